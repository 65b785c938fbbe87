#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/instruments/electric_piano/mode_index.h"
#include "modules/instruments/exciters/mallet_filters.h"

namespace {

// Noise share of a strike. t = 0.5 + c atan(2a - 1) for kvf_mallet, limited
// by 0.035224 / 0.999 (input strike) or 0.05 / 0.95 (manual strike); zv_mallet
// takes t = 0.5 + c atan(a), cubed for an input strike, never limited; c is
// the design's 0.31831014 (close to 1 / pi).
TEST(MalletStrikeLaw, NoiseShare) {
  const double c1 = 0.31831014;
  auto kvf = [c1](double a) { return 0.5 + c1 * std::atan(2.0 * a - 1.0); };
  auto zv = [c1](double a) { return 0.5 + c1 * std::atan(a); };
  struct Case {
    MalletVariant variant;
    float a;
    bool manual;
    double expected;
  } cases[] = {
      {mallet_variant_kvf, 0.0f, false, 0.25},         // the default strike
      {mallet_variant_kvf, 0.0f, true, 0.25},
      {mallet_variant_kvf, -4.0f, false, 0.0},         // t just under 0.035224
      {mallet_variant_kvf, -4.0f, true, 0.0},
      {mallet_variant_kvf, -3.0f, false, kvf(-3.0)},   // t = 0.0452: kept for an input strike
      {mallet_variant_kvf, -3.0f, true, 0.0},          // under 0.05 for a manual one
      {mallet_variant_kvf, 4.0f, false, kvf(4.0)},     // t = 0.9548
      {mallet_variant_kvf, 4.0f, true, 1.0},           // over 0.95
      {mallet_variant_kvf, 1000.0f, false, 1.0},       // over 0.999
      {mallet_variant_kvf, 1.25f, true, kvf(1.25)},
      {mallet_variant_zv, 0.0f, false, 0.125},
      {mallet_variant_zv, 0.0f, true, 0.5},
      {mallet_variant_zv, 1.0f, false, 0.421875},
      {mallet_variant_zv, 1.0f, true, 0.75},
      {mallet_variant_zv, -100.0f, false, std::pow(zv(-100.0), 3.0)},  // no lower limit
      {mallet_variant_zv, 100.0f, true, zv(100.0)},                     // no upper limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " a=" << c.a << " manual=" << c.manual);
    EXPECT_NEAR(mallet_noise_mix(c.variant, c.a, c.manual), c.expected, 2e-7 + 2e-6 * c.expected);
  }
  EXPECT_LT(kvf(-4.0), 0.035224);
  EXPECT_GT(kvf(-4.0), 0.0352);
}

// The filter angle never exceeds 2.9919932, whatever the frequency or rate.
TEST(MalletFilters, AngleLimit) {
  float num[3], den[3], numLimit[3], denLimit[3];
  kvf_mallet_filter_coeffs_1(30000.0f, 44100.0f, mallet_variant_kvf, numLimit, denLimit);
  const float w = 2.9919932f;
  EXPECT_FLOAT_EQ(denLimit[2], (1.0f - std::sin(w)) / (1.0f + std::sin(w)));
  for (float rate : {4000.0f, 1000.0f, 0.0f}) {
    kvf_mallet_filter_coeffs_1(30000.0f, rate, mallet_variant_kvf, num, den);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(num[i], numLimit[i]);
      EXPECT_FLOAT_EQ(den[i], denLimit[i]);
    }
  }
  // zv_mallet's gain scales with the rate; equal to kvf_mallet's at 44100 Hz.
  kvf_mallet_filter_coeffs_1(500.0f, 44100.0f, mallet_variant_kvf, numLimit, denLimit);
  kvf_mallet_filter_coeffs_1(500.0f, 44100.0f, mallet_variant_zv, num, den);
  EXPECT_FLOAT_EQ(num[0], numLimit[0]);
  EXPECT_FLOAT_EQ(den[1], denLimit[1]);
  // At 96 kHz the same poles, and a gain 96000 / 44100 times kvf_mallet's.
  kvf_mallet_filter_coeffs_1(500.0f, 96000.0f, mallet_variant_kvf, numLimit, denLimit);
  kvf_mallet_filter_coeffs_1(500.0f, 96000.0f, mallet_variant_zv, num, den);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(num[i], numLimit[i] * (96000.0f / 44100.0f)) << i;
    EXPECT_EQ(den[i], denLimit[i]) << i;
  }
}

// The noise filter is the standard two-pole high-pass: no gain at DC, unit
// gain at Nyquist (b0 - b1 + b2 = 1 - a1 + a2).
TEST(MalletFilters, NoiseHighpass) {
  float num[3], den[3];
  for (float q : {0.5f, 0.7f}) {
    kvf_mallet_filter_coeffs_2(1000.0f, q, 44100.0f, num, den);
    EXPECT_NEAR(num[0] + num[1] + num[2], 0.0f, 1e-7f);
    EXPECT_NEAR(num[0] - num[1] + num[2], 1.0f - den[1] + den[2], 1e-6f);
    const double w = 2.0 * M_PI * 1000.0 / 44100.0;
    const double alpha = std::sin(w) / (2.0 * q);
    EXPECT_NEAR(den[2], (1.0 - alpha) / (1.0 + alpha), 1e-6);
  }
}

TEST(ModeIndexForPosition, NearestPoint) {
  struct Case {
    float length, position;
    int count, expected;
  } cases[] = {
      {1.0f, 0.5f, 10, 4},  {1.0f, 0.05f, 10, 0}, {1.0f, 2.0f, 10, 9},
      {1.0f, 0.5f, 1, 0},   {1.0f, 0.1f, 1, 0},   {1.0f, -3.0f, 10, 0},
      // 0.55 / (1/11) = 6.05 points: rounds up only from a fraction of 0.6.
      {1.0f, 6.55f / 11.0f, 10, 5}, {1.0f, 6.65f / 11.0f, 10, 6},
      {2.0f, 1.0f, 10, 4},
      // Degenerate inputs stay in range.
      {0.0f, 0.5f, 10, 9},  {0.0f, 0.0f, 10, 0},  {1.0f, 0.5f, 0, 0},
      {1.0f, std::numeric_limits<float>::quiet_NaN(), 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mode_index_for_position(c.length, c.position, c.count), c.expected)
        << c.length << " " << c.position << " " << c.count;
}

}  // namespace
