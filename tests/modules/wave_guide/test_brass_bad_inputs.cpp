// The brass model with inputs far outside their range: while they last the
// outputs stay finite (a bore driven past its limit writes silence and is
// cleared at the end of the block), and once normal inputs return the horn
// sounds again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/wave_guide/brass.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int kBlock = 256;

// Inputs: 1 pitch, 2 pressure, 3 gate, 4 vibrato, 5 mod wheel, 6 breath, 7 bend.
void normal(const ModuleRig& rig) {
  rig.fill(1, 0.0f, kBlock);
  rig.fill(2, 0.7f, kBlock);
  rig.fill(3, 1.0f, kBlock);
  for (int i = 4; i <= 7; ++i)
    rig.fill(i, 0.0f, kBlock);
}

// The peak of both outputs over some blocks; NaN when one was not finite.
double run(const ModuleRig& rig, int blocks) {
  double peak = 0;
  for (int b = 0; b < blocks; ++b) {
    rig.run(kBlock);
    for (int o = 1; o <= 2; ++o)
      for (int i = 0; i < kBlock; ++i) {
        const double v = rig.out(o)[i];
        if (!std::isfinite(v))
          return std::numeric_limits<double>::quiet_NaN();
        peak = std::fmax(peak, std::fabs(v));
      }
  }
  return peak;
}

TEST(BrassBadInputs, StayFiniteAndSoundAgain) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    int input;  // 0: every input
    float value;
  } cases[] = {{0, 1e30f}, {0, -1e30f}, {4, 1e30f}, {4, -1e30f}, {7, 1e30f}, {7, -1e30f},
               {2, 1e30f}, {1, 1e30f},  {0, inf},   {0, -inf},   {0, 1e-40f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "input " << c.input << " at " << c.value);
    ModuleRig rig(create_brass("44100 256 horn"));
    normal(rig);
    run(rig, 8);
    if (c.input == 0)
      for (int i = 1; i <= 7; ++i)
        rig.fill(i, c.value, kBlock);
    else
      rig.fill(c.input, c.value, kBlock);
    EXPECT_FALSE(std::isnan(run(rig, 8))) << "with the bad input";
    normal(rig);
    rig.run(kBlock);  // the gate's fall and rise (a new note) if it changed
    rig.fill(3, 0.0f, kBlock);
    rig.run(kBlock);
    rig.fill(3, 1.0f, kBlock);
    const double peak = run(rig, 30);
    ASSERT_FALSE(std::isnan(peak)) << "after normal inputs";
    EXPECT_GT(peak, 1e-4) << "the horn sounds again";
  }
}

}  // namespace
