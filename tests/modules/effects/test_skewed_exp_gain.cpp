#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/effects/skewed_exp_gain.h"

namespace {

// The curve with an exact power of two.
double exact(double x) { return x > 0 ? x * std::pow(2.0, -0.833329975605011 * x) : x * std::pow(2.0, -1.2000048160552979 * x); }

TEST(SkewedExpGain, FollowsTheCurveWithinTheFastPowersError) {
  for (double x = -3.0; x <= 6.0; x += 0.0037) {
    if (x == 0.0)
      continue;
    const double want = exact(static_cast<float>(x));
    EXPECT_NEAR(skewed_exp_gain(static_cast<float>(x)), want, std::fabs(want) * 8e-4 + 1e-7) << x;
  }
  struct {
    float x;
    double about;
  } points[] = {{1.0f, 0.5613}, {2.0f, 0.6301}, {-0.5f, -0.7584}, {-1.0f, -2.2976}, {1.7312f, 0.637}};
  for (const auto& p : points)
    EXPECT_NEAR(skewed_exp_gain(p.x), p.about, 6e-4) << p.x;
  EXPECT_EQ(skewed_exp_gain(0.0f), 0.0f);
  EXPECT_EQ(skewed_exp_gain(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(skewed_exp_gain(1e30f), 0.0f);
  EXPECT_TRUE(std::isinf(skewed_exp_gain(-1e30f)));
}

} // namespace
