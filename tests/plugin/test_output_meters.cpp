/*
 * Checks the output level meters, the soft and hard clippers and the stage that joins them. The
 * meter tests compare the smoothed mean square with its closed formula, then try empty, silent and
 * broken input. The clipper tests compare the soft curve with a double precision reference and
 * check the fixed limit of the hard one. The stage tests run a stereo chunk through everything:
 * levels are measured first and published to a table of atomic slots, then the samples are clipped
 * in place, so a chunk has to be refilled before it is used again.
 */
#include "plugin/output_meters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The clipper's curve evaluated in double precision.
double softClipReference(double x) {
  // Up to 0.7 the signal passes unchanged; above, the rest of the way to 1 shrinks with the cube
  // of d. At x = 1.6, d = 0.9 * 10 / 9 + 1 = 2, giving 1 - 0.3 / 8 = 0.9625. At 0.7, d is 1 and
  // the result 0.7, so the pieces meet.
  if (x > 0.7) {
    const double d = (x - 0.7) * 10.0 / 9.0 + 1.0;
    return 1.0 - 0.3 / (d * d * d);
  }
  if (x < -0.7) {
    // The mirror image: here d is negative and so is its cube, which is why the term is still
    // subtracted. For -1.6, d = -2 and -1 - 0.3 / -8 = -0.9625.
    const double d = (x + 0.7) * 10.0 / 9.0 - 1.0;
    return -1.0 - 0.3 / (d * d * d);
  }
  return x;
}

TEST(OutputLevelMeter, CoefficientFromTheTimeConstant) {
  OutputLevelMeter m;
  m.init(44100.0f, 0.01f);
  // The coefficient is 2 pi / (rate * time): 44100 * 0.01 gives 441 samples, and the 4 second case
  // below gives 192000.
  EXPECT_NEAR(m.k, 2.0 * M_PI / 441.0, 1e-8);
  EXPECT_NEAR(m.k, 0.0142476, 1e-7);
  EXPECT_EQ(m.kMinus1, m.k - 1.0f);
  EXPECT_EQ(m.state, 0.0f);
  m.init(48000.0f, 4.0f);
  EXPECT_NEAR(m.k, 2.0 * M_PI / 192000.0, 1e-10);
}

TEST(OutputLevelMeter, ConstantInputTendsToItsSquare) {
  OutputLevelMeter m;
  m.init(44100.0f, 0.01f);
  const std::vector<float> half(256, 0.5f);
  const double k = m.k;
  for (int block = 1; block <= 172; ++block) { // about one second
    const OutputLevelReading r = m.process(half.data(), 256);
    // A one-pole smoother fed a constant closes the fraction k of the gap on each sample, so after
    // n samples (1 - k)^n of it is left. Counting n over all blocks also proves that the state
    // carries over from call to call.
    const double expected = 0.25 * (1.0 - std::pow(1.0 - k, 256.0 * block));
    ASSERT_NEAR(r.meanSquare, expected, 1e-5) << block;
    // Unlike the mean square, the peak describes this call's samples alone.
    ASSERT_EQ(r.peak, 0.5f);
  }
  EXPECT_NEAR(m.state, 0.25, 1e-6);
}

TEST(OutputLevelMeter, SineSettlesAtHalfTheSquaredAmplitude) {
  OutputLevelMeter m;
  m.init(48000.0f, 0.01f);
  std::vector<float> sine(48000);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<float>(0.8 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
  const OutputLevelReading r = m.process(sine.data(), static_cast<int>(sine.size()));
  // 0.8 squared, halved, is 0.32. The squared sine swings at 2000 Hz and the smoothing does not
  // remove all of it, hence the wide tolerance. The peak can be tight: a period is 48 samples, so
  // every twelfth-sample crest is hit exactly.
  EXPECT_NEAR(r.meanSquare, 0.32, 0.01);
  EXPECT_NEAR(r.peak, 0.8f, 1e-6);
}

TEST(OutputLevelMeter, PeakIsTheLargestMagnitudeAndEmptyRunsKeepTheState) {
  OutputLevelMeter m;
  m.init(44100.0f, 0.01f);
  const float run[] = {0.1f, -0.8f, 0.3f, 0.79f};
  const OutputLevelReading r = m.process(run, 4);
  EXPECT_EQ(r.peak, 0.8f);
  const float before = m.state;
  // A count of 0 must not touch the pointer. The reading then repeats the stored mean square and
  // reports a peak of 0.
  const OutputLevelReading none = m.process(nullptr, 0);
  EXPECT_EQ(none.meanSquare, before);
  EXPECT_EQ(none.peak, 0.0f);
  EXPECT_EQ(m.state, before);
}

TEST(OutputLevelMeter, SilenceDecaysWithoutDenormals) {
  OutputLevelMeter m;
  m.init(44100.0f, 0.01f);
  const float one = 1.0f;
  m.process(&one, 1);
  // Without a floor the state would fall into the denormal range, where arithmetic can be very
  // slow, after fewer than 6000 of these 88200 samples.
  const std::vector<float> silence(44100 * 2, 0.0f);
  const OutputLevelReading r = m.process(silence.data(), static_cast<int>(silence.size()));
  // The state settles on the guard's own level, far above the denormal range.
  EXPECT_GE(r.meanSquare, std::numeric_limits<float>::min());
  EXPECT_LT(r.meanSquare, 1e-19f);
}

TEST(OutputLevelMeter, BrokenSampleDoesNotFreezeTheMeter) {
  OutputLevelMeter m;
  m.init(44100.0f, 0.01f);
  // The state feeds back into itself, so one NaN let in would stay for good. The second run shows
  // that the meter also finds its way back to the right level.
  const float bad[] = {0.5f, std::nanf(""), 0.5f};
  m.process(bad, 3);
  EXPECT_TRUE(std::isfinite(m.state));
  const std::vector<float> half(44100, 0.5f);
  EXPECT_NEAR(m.process(half.data(), 44100).meanSquare, 0.25, 1e-5);
}

TEST(OutputClipper, SoftCurve) {
  EXPECT_EQ(output_soft_clip(0.7f), 0.7f);
  EXPECT_EQ(output_soft_clip(-0.7f), -0.7f);
  EXPECT_EQ(output_soft_clip(0.5f), 0.5f);
  EXPECT_EQ(output_soft_clip(0.0f), 0.0f);
  EXPECT_FLOAT_EQ(output_soft_clip(1.6f), 0.9625f);
  EXPECT_FLOAT_EQ(output_soft_clip(-1.6f), -0.9625f);
  EXPECT_NEAR(output_soft_clip(100.0f), 1.0f, 1e-6f);
  // At 100, d is about 111.3 and the distance to 1 about 2.2e-7, still several float steps, so the
  // result must be strictly below 1.
  EXPECT_LT(output_soft_clip(100.0f), 1.0f);
  EXPECT_NEAR(output_soft_clip(-100.0f), -1.0f, 1e-6f);
  // Against the curve in double precision, and bounded, odd and rising.
  float last = -2.0f;
  // Sweeps -10 to 10 in steps of 0.0025. last starts at -2, below any possible output, so the
  // first comparison holds.
  for (int i = -4000; i <= 4000; ++i) {
    const float x = i * 0.0025f;
    const float y = output_soft_clip(x);
    ASSERT_NEAR(y, softClipReference(x), 2e-7) << x;
    ASSERT_EQ(y, -output_soft_clip(-x)) << x;
    ASSERT_GT(y, -1.0f);
    ASSERT_LT(y, 1.0f);
    ASSERT_GE(y, last) << x;
    last = y;
  }
  // The knee joins with slope 1.
  const float above = output_soft_clip(0.7001f);
  // Rounding near 0.7 is about 6e-8; divided by the step of 0.0001 that is already 6e-4 of slope
  // error, so the tolerance cannot be much tighter.
  EXPECT_NEAR((above - 0.7f) / 0.0001f, 1.0f, 2e-3f);
}

TEST(OutputClipper, HardLimit) {
  EXPECT_EQ(output_hard_clip(1.5f), 0.99999f);
  EXPECT_EQ(output_hard_clip(-2.0f), -0.99999f);
  EXPECT_EQ(output_hard_clip(0.5f), 0.5f);
  // The limit itself is let through unchanged.
  EXPECT_EQ(output_hard_clip(0.99999f), 0.99999f);
  EXPECT_EQ(output_hard_clip(-0.9f), -0.9f);
}

// The controller's slot table and a stereo chunk.
struct OutputMeterStageTest : ::testing::Test {
  std::atomic<float> slots[151];
  std::vector<float> left, right;
  float* outs[2];
  OutputMeterStage stage;

  OutputMeterStageTest() {
    // Levels are never negative, so -1 marks a slot nobody has written. The peak slots start at 0
    // instead, the cleared state of a peak hold.
    for (auto& s : slots)
      s.store(-1.0f);
    slots[OUTPUT_SLOT_LEFT_PEAK].store(0.0f);
    slots[OUTPUT_SLOT_RIGHT_PEAK].store(0.0f);
    stage.init(44100.0f);
  }

  void fill(float l, float r, int n = 512) {
    left.assign(n, l);
    right.assign(n, r);
    // assign() may move the vector's storage, so the channel pointers are taken again after each
    // fill.
    outs[0] = left.data();
    outs[1] = right.data();
  }

  void run(bool soft = true) {
    stage.process(outs, static_cast<int>(left.size()), 2, slots, soft);
  }
};

TEST_F(OutputMeterStageTest, PublishesBothMetersAndLeavesQuietSamples) {
  fill(0.5f, -0.25f);
  run();
  // The fast meter uses 0.01 s and the slow one 4 s. After 512 samples of 0.5 the fast one is
  // almost at 0.25, while the slow one has reached only about 0.0045.
  const double kf = 2.0 * M_PI / 441.0, ks = 2.0 * M_PI / (4.0 * 44100.0);
  EXPECT_NEAR(slots[OUTPUT_SLOT_LEFT_FAST].load(), 0.25 * (1 - std::pow(1 - kf, 512)), 1e-6);
  EXPECT_NEAR(slots[OUTPUT_SLOT_RIGHT_FAST].load(), 0.0625 * (1 - std::pow(1 - kf, 512)), 1e-6);
  EXPECT_NEAR(slots[OUTPUT_SLOT_LEFT_SLOW].load(), 0.25 * (1 - std::pow(1 - ks, 512)), 1e-6);
  EXPECT_NEAR(slots[OUTPUT_SLOT_RIGHT_SLOW].load(), 0.0625 * (1 - std::pow(1 - ks, 512)), 1e-6);
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_PEAK].load(), 0.5f);
  EXPECT_EQ(slots[OUTPUT_SLOT_RIGHT_PEAK].load(), 0.25f);
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(left[i], 0.5f);
    ASSERT_EQ(right[i], -0.25f);
  }
  // The stage's meters give what each meter gives on its own, bit for bit.
  OutputLevelMeter alone;
  alone.init(44100.0f, 4.0f);
  fill(0.5f, -0.25f);
  for (int i = 0; i < 40; ++i)
    left[i * 12] = (i % 3 - 1) * 0.3f;
  const OutputLevelMeter slowBefore = stage.leftSlow;
  // The lone meter takes over the state from before the run, then reads the chunk after it. That
  // works only because no sample exceeds 0.7, so the clipper left the chunk as the stage's meter
  // saw it.
  alone.state = slowBefore.state;
  run();
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_SLOW].load(), alone.process(left.data(), 512).meanSquare);
  // Nothing else in the table is touched.
  for (int s : {0, 128, 133, 134, 141, 144, 150})
    EXPECT_EQ(slots[s].load(), -1.0f) << s;
}

TEST_F(OutputMeterStageTest, PeakHoldOnlyGrowsUntilCleared) {
  fill(0.95f, 0.2f);
  run();
  fill(0.9f, 0.3f);
  run();
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_PEAK].load(), 0.95f);
  EXPECT_EQ(slots[OUTPUT_SLOT_RIGHT_PEAK].load(), 0.3f);
  // The held maximum lives in the slot itself, so storing 0 there is enough to start a new hold.
  slots[OUTPUT_SLOT_LEFT_PEAK].store(0.0f); // a script clears it
  fill(0.9f, 0.3f);                          // (the last run clipped the chunk)
  run();
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_PEAK].load(), 0.9f);
}

TEST_F(OutputMeterStageTest, ClipsBothChannelsSoftOrHard) {
  const float in[] = {0.7f, 1.6f, -1.6f, 100.0f, 1.5f, -2.0f, 0.5f};
  left.assign(std::begin(in), std::end(in));
  // The right channel is the left one reversed, so swapped channels or one channel processed twice
  // would show.
  right.assign(std::rbegin(in), std::rend(in));
  outs[0] = left.data();
  outs[1] = right.data();
  run(true);
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i], output_soft_clip(in[i]));
    EXPECT_EQ(right[i], output_soft_clip(in[left.size() - 1 - i]));
  }
  // Peaks are taken before clipping.
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_PEAK].load(), 100.0f);

  left.assign(std::begin(in), std::end(in));
  right.assign(std::rbegin(in), std::rend(in));
  outs[0] = left.data();
  outs[1] = right.data();
  run(false);
  const float hard[] = {0.7f, 0.99999f, -0.99999f, 0.99999f, 0.99999f, -0.99999f, 0.5f};
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(left[i], hard[i]);
    EXPECT_EQ(right[i], hard[left.size() - 1 - i]);
  }
}

TEST_F(OutputMeterStageTest, NotRunWithoutTwoChannels) {
  fill(1.6f, 1.6f);
  // Each call lacks one thing: the second channel, its pointer, the channel array or the slot
  // table. All must return before anything happens: 1.6 stays unclipped, the slots keep their
  // start values and the meter state stays 0.
  stage.process(outs, 512, 1, slots, true);
  float* oneMissing[2] = {left.data(), nullptr};
  stage.process(oneMissing, 512, 2, slots, true);
  stage.process(nullptr, 512, 2, slots, true);
  stage.process(outs, 512, 2, nullptr, true);
  EXPECT_EQ(left[0], 1.6f);
  EXPECT_EQ(right[511], 1.6f);
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_FAST].load(), -1.0f);
  EXPECT_EQ(slots[OUTPUT_SLOT_LEFT_PEAK].load(), 0.0f);
  EXPECT_EQ(stage.leftFast.state, 0.0f);
}

} // namespace
