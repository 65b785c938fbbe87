// Frame counts of times and rates: the truncation the modules' fade, ramp and
// glide lengths go through, defined for every input a creation line or a
// parameter can give.
#include <gtest/gtest.h>

#include <limits>

#include "modular/toolkit/record_dsp.h"

namespace {

TEST(FrameCount, TruncatesWithinTheRangeAndSaturatesBeyondIt) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double frames;
    int count;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {inf, kMostFrames},
      {-inf, -kMostFrames},
      {3.4e38, kMostFrames},      // the largest rate a creation line reads
      {-3.4e38, -kMostFrames},
      {4150101024.0, kMostFrames},  // beyond the int range
      {1e9, kMostFrames},
      {999999999.9, 999999999},   // just inside
      {-999999999.9, -999999999},
      {-1e9, -kMostFrames},
      {882.9, 882},
      {-2.5, -2},
      {0.7, 0},
      {-0.0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frame_count(c.frames), c.count) << c.frames;
}

// The product keeps the precision of its factors, so that a count is the
// one the plain float conversion gave wherever that was defined.
TEST(FrameCount, FramesInTakesTheProductInItsArgumentsPrecision) {
  const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f};
  const float seconds[] = {0.002f, 0.01f, 0.02f, 0.053f, 0.1f, 1.0f};
  for (float rate : rates)
    for (float s : seconds)
      EXPECT_EQ(frames_in(s, rate), static_cast<int>(s * rate)) << s << " s at " << rate;
  for (float rate : rates)
    EXPECT_EQ(frames_in(0.002, static_cast<double>(rate)), static_cast<int>(0.002 * rate)) << rate;
  EXPECT_EQ(frames_in(0.053f, 4.4e15f), kMostFrames);
  EXPECT_EQ(frames_in(-1.0f, std::numeric_limits<float>::max()), -kMostFrames);
  EXPECT_EQ(frames_in(0.0f, std::numeric_limits<float>::infinity()), 0);  // 0 x inf is not a number
}

}  // namespace
