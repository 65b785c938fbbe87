// The ringing run's shortcuts against the per-sample steps they stand for:
// the force filter left unrun at rest, and the test for controls held over
// a block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "modules/instruments/guitar/string_ringing_steps.h"

namespace {

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// From every state (zeros of either sign, and one still ringing) and for
// runs of 0, 1, 2 and 5 samples, ForceTail gives what one_pole of input 0
// over 0.4 plus the floor gives, and leaves the same state bits.
TEST(StringRingingSteps, ForceTailMatchesTheFilterItSkips) {
  const float filter[4] = {0.3f, -0.25f, 1.0f, -0.85f};
  const float states[][2] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {1e-3f, -2e-4f}};
  for (const auto& start : states) {
    for (int t : {0, 1, 2, 5}) {
      float stepped[2] = {start[0], start[1]};
      float skipped[2] = {start[0], start[1]};
      string_ringing::ForceTail tail;
      tail.load(filter, skipped);
      for (int n = 0; n < t; ++n) {
        const float expected = string_steps::one_pole(filter, stepped, 0.0f) / 0.4f + string_steps::kHammerFloor;
        EXPECT_TRUE(same_bits(tail.step(), expected)) << start[0] << " " << start[1] << " sample " << n;
      }
      tail.store(skipped, t);
      EXPECT_TRUE(same_bits(skipped[0], stepped[0]) && same_bits(skipped[1], stepped[1]))
          << start[0] << " " << start[1] << " after " << t << ": " << skipped[0] << " " << skipped[1];
    }
  }
}

TEST(StringRingingSteps, InputsHeldOnlyWhenEveryBitRepeats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value, last;  // every sample value, the last one `last`
    bool held;
  };
  const Case cases[] = {{0.5f, 0.5f, true}, {0.5f, 0.50000006f, false}, {0.0f, -0.0f, false}, {nan, nan, true}};
  for (const Case& c : cases) {
    std::vector<float> a(64, 0.25f), b(64, c.value);
    b.back() = c.last;
    const float* in[2] = {a.data(), b.data()};
    EXPECT_EQ(string_ringing::inputs_held(in, 2, 3, 64), c.held) << c.value << " " << c.last;
    // Only the first `count` inputs and the samples from `from` on count.
    EXPECT_TRUE(string_ringing::inputs_held(in, 1, 3, 64));
    b[2] = -1.0f;
    EXPECT_EQ(string_ringing::inputs_held(in, 2, 3, 64), c.held);
  }
}

// The bridge may read a sample ahead unless the nut, a junction or a
// plucking tap on the returning line writes, one sample before, exactly
// where it reads: a tap one place ahead of the bridge's read. Other
// distances, either way, leave it free.
TEST(StringRingingSteps, BridgeReadsAheadUnlessAWriteLandsOnItsNextRead) {
  static float line[2][64];
  struct Case {
    int polarisation, nut, junction, tap;
    bool ahead;
  };
  const Case cases[] = {{0, 40, 30, 20, true}, {0, 9, 30, 20, true},  {0, 11, 30, 20, false}, {1, 40, 11, 20, false},
                        {1, 40, 30, 11, false}, {1, 12, 10, 0, true}, {0, 10, 12, 30, true}};
  for (const Case& c : cases) {
    string_ringing::Waveguide<false> wg{};
    for (int k = 0; k < 2; ++k) {
      const bool moved = k == c.polarisation;
      wg.bridge_l[k] = line[k] + 10;
      wg.nut_l[k] = line[k] + (moved ? c.nut : 40);
      wg.junction_l[k] = line[k] + (moved ? c.junction : 30);
      wg.tap_l[k] = line[k] + (moved ? c.tap : 20);
    }
    EXPECT_EQ(wg.bridge_reads_ahead(), c.ahead) << c.polarisation << " " << c.nut << " " << c.junction << " " << c.tap;
  }
}

}  // namespace
