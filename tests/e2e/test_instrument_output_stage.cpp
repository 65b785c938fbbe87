// The output stage through the plug-in's entry point: what a player strikes
// at each factory sound's own Volume, a single note, a chord, a double
// trigger, against what leaves the instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_strike_rig.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

double dbfs(float peak) { return 20 * std::log10(std::max(peak, 1e-30f)); }

using InstrumentOutputStage = StrikeRig;

// The loudest single strikes, at velocity 127 as each sound is set (its
// room, Width and Variation), 20 dB down and measured back up: their peak
// on either channel over the first 200 ms stays at -7 dBFS or below, so a
// single note leaves 3 dB of room under -4 dBFS. The cases are the keys
// where a sweep of 300 strikes on every key found each sound's loudest, and
// the Electronic Tom's top keys, where its noise burst, at the top of its
// filter's band (0.46 of the rate), rang its highest modes as its pitch
// glided down through them: with its Noise Level at 0.3 its C8 peaked from
// -12.7 to -0.4 dBFS over 300 strikes and its B7 and A8 reached -1.9 and
// -3.0; at 0.06 its loudest key over 300 strikes lay at -10.8 dBFS, in two
// sweeps (its strikes at velocity 40 and 100 keep their level at every key,
// and at 127 its middle C sounds 0.6 dB softer). Over 300 strikes the others'
// loudest lay at -9.9 (Wood Block A#6) to -10.7 dBFS (Tubular Bell G1).
// Over 9 random states the cases here lay at -9.2 dBFS at the most (the
// Wood Block), the Electronic Tom's at -10.4.
TEST_F(InstrumentOutputStage, TheLoudestSingleStrikesLeaveRoomUnderTheOutputStage) {
  struct Case {
    const char* sound;
    int key;
    int strikes;
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Electronic Tom", 107, 300}, {"Electronic Tom", 108, 300}, {"Electronic Tom", 117, 300},
                        {"Electronic Tom", 121, 100}, {"Wood Block", 97, 100}, {"Tubular Bell", 31, 100},
                        {"Frame Drum", 36, 100}, {"Timpani", 95, 100}},
      3);
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(use(c.sound, {}, 20));
    float worst = 0.0f;
    for (int k = 0; k < c.strikes; ++k) {
      play({{c.key, 127}}, kRate / 5);
      worst = std::max(worst, peak());
    }
    const double figure = dbfs(worst) + 20;
    std::printf("%-15s key %d: loudest of %d strikes %.1f dBFS\n", c.sound, c.key, c.strikes, figure);
    EXPECT_LE(figure, -7.0) << c.sound << " key " << c.key;
  }
}

}  // namespace
