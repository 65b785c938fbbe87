#include <gtest/gtest.h>

#include <vector>

#include "modules/midi/control_signal_logic.h"
#include "tests/modules/midi/midi_event_test_util.h"

namespace {

TEST(OneSampleBend, FrameZeroShowsAtOnceLaterBendsInTheNextBlock) {
  OneSampleBend b;
  MidiEventList in;
  std::vector<float> out(64, 5.0f);
  fill_list(in, {{0, 0xE3, 0, 0}});
  b.process(in, out.data(), 64, 2.0f);
  EXPECT_EQ(out[0], -2.0f / 12.0f);
  EXPECT_EQ(out[1], 5.0f); // only sample 0 is written

  fill_list(in, {{10, 0xE0, 0x7F, 0x7F}, {70, 0xE0, 0, 0x40}});
  b.process(in, out.data(), 64, 2.0f);
  EXPECT_EQ(out[0], -2.0f / 12.0f);
  EXPECT_EQ(b.bend, 1.0f); // the event at 70 belongs to a later block
  in.clear();
  b.process(in, out.data(), 64, 2.0f);
  EXPECT_EQ(out[0], 1.0f * 0.083333336f * 2.0f);
}

TEST(RepeatingGate, WritesOnlyWhatIsMissing) {
  RepeatingGate g;
  std::vector<float> out(1024, 7.0f);
  g.process(out.data(), 256);
  EXPECT_EQ(out[0], 1.0f);
  for (int i = 1; i < 256; ++i)
    ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[256], 7.0f);
  out[5] = 3.0f; // not looked at: the first sample still holds the pattern
  g.process(out.data(), 512);
  EXPECT_EQ(out[5], 3.0f);
  for (int i = 256; i < 512; ++i)
    ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[512], 7.0f);
  g.process(out.data(), 128);
  EXPECT_EQ(g.written, 512);
  // Sample 0 overwritten: the whole pattern again.
  out[0] = 0.5f;
  g.process(out.data(), 64);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[5], 0.0f);
}

TEST(BendSplitter, PositiveBendRampsTheCrossfadeOverAHundredMilliseconds) {
  BendSplitter s;
  s.init(44100);
  ASSERT_EQ(s.length, 4410);
  const int n = 5000;
  std::vector<float> pitch(n, 0.25f), bend(n, -0.1f), o1(n), o2(n), o3(n), o4(n);
  for (int i = 100; i < n; ++i)
    bend[i] = 0.2f;
  float* outs[4] = {o1.data(), o2.data(), o3.data(), o4.data()};
  s.process(pitch.data(), bend.data(), outs, n);
  EXPECT_EQ(o1[99], 0.25f + -0.1f);
  EXPECT_EQ(o2[99], 0.0f);
  EXPECT_EQ(o3[99], 1.0f);
  EXPECT_EQ(o4[99], 0.0f);
  EXPECT_EQ(o1[100], 0.25f);
  EXPECT_EQ(o2[100], 0.2f);
  const float step = -1.0f / 4410.0f;
  float g = 1.0f;
  for (int i = 100; i < 100 + 4410 + 5; ++i) {
    ASSERT_EQ(o3[i], g) << i;
    ASSERT_EQ(o4[i], 1.0f - g) << i;
    const int k = i - 100; // steps taken after this sample: k + 1
    g = k + 1 == 4410 ? 0.0f : (k + 1 < 4410 ? g + step : g);
  }
  EXPECT_EQ(o3[100 + 4410], 0.0f);
  // Back down: the ramp to 1 starts from the present mix.
  std::vector<float> down(10, -0.5f);
  s.process(pitch.data(), down.data(), outs, 10);
  EXPECT_EQ(o1[0], 0.25f - 0.5f);
  EXPECT_EQ(o3[0], 0.0f);
  EXPECT_EQ(o3[1], 1.0f / 4410.0f);
  s.reset();
  EXPECT_EQ(s.mix, 1.0f);
}

TEST(BendSplitter, TinySampleRatesStillRamp) {
  BendSplitter s;
  s.init(5);
  EXPECT_EQ(s.length, 1);
  float p = 0, b = 1, o[4];
  float* outs[4] = {&o[0], &o[1], &o[2], &o[3]};
  s.process(&p, &b, outs, 1);
  EXPECT_EQ(s.mix, 0.0f);
}

} // namespace
