#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "modules/midi/midi_to_cv_engine.h"
#include "platform/random15.h"
#include "tests/modules/midi/midi_event_test_util.h"

namespace {

using Signals = std::array<std::vector<float>, 5>;

class Cv : public ::testing::Test {
protected:
  void SetUp() override {
    eng.init(44100);
    // What registration does: every parameter reports itself once.
    for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
      eng.parameterChanged(id, 0);
  }

  // One process call of `frames` frames; the outputs of this call.
  Signals run(const std::vector<Ev>& events, int frames) {
    MidiEventList in;
    fill_list(in, events);
    Signals s;
    float* outs[5];
    for (int k = 0; k < 5; ++k) {
      s[k].assign(frames, -99.0f);
      outs[k] = s[k].data();
    }
    eng.process(in, outs, frames);
    return s;
  }

  MidiToCvEngine eng;
};

TEST_F(Cv, GatePitchAndVelocityOfANote) {
  Signals s = run({{10, 0x93, 64, 127}}, 32);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[0][i], i < 10 ? 0.0f : 1.0f);
    const float pitch = i < 10 ? 0.0f : 4.0f / 12.0f;
    EXPECT_EQ(s[1][i], pitch);
    EXPECT_EQ(s[3][i], pitch);
    EXPECT_EQ(s[2][i], i < 10 ? 0.0f : 1.0f);
    EXPECT_EQ(s[4][i], 0.0f);
  }
  // Off of another note leaves the gate on; off of the note closes it. The
  // release velocity changes nothing.
  s = run({{3, 0x80, 65, 0}, {5, 0x8A, 64, 127}}, 8);
  EXPECT_EQ(s[0], (std::vector<float>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(s[2], std::vector<float>(8, 1.0f));
  // Velocity 1 after the gate closed: no retrigger gap.
  s = run({{0, 0x90, 48, 1}}, 4);
  EXPECT_EQ(s[0], std::vector<float>(4, 1.0f));
  EXPECT_EQ(s[2], std::vector<float>(4, -1.0f));
  EXPECT_EQ(s[1], std::vector<float>(4, static_cast<float>(48 - 60) / 12.0f));
}

TEST_F(Cv, DetuneAndFineTuneAddToBothPitchOutputs) {
  eng.direct(MidiToCvEngine::ID_DETUNE).setValue(0.5f);
  eng.direct(MidiToCvEngine::ID_FINE_TUNE).setValue(0.01f);
  Signals s = run({{0, 0x90, 72, 100}}, 2);
  EXPECT_EQ(s[1][1], 1.0f + 0.5f + 0.01f);
  EXPECT_EQ(s[3][1], 1.0f + 0.5f + 0.01f);
}

TEST_F(Cv, RetriggerGapsCarryAcrossBlocks) {
  run({{0, 0x90, 60, 64}}, 8);
  // The second note at frame 60 of 64: the gap continues in the next block.
  Signals a = run({{60, 0x90, 72, 127}}, 64);
  Signals b = run({}, 32);
  std::vector<float> gate(a[0]), pitch(a[1]), raw(a[3]), vel(a[2]);
  gate.insert(gate.end(), b[0].begin(), b[0].end());
  pitch.insert(pitch.end(), b[1].begin(), b[1].end());
  raw.insert(raw.end(), b[3].begin(), b[3].end());
  vel.insert(vel.end(), b[2].begin(), b[2].end());
  for (int i = 0; i < 96; ++i) {
    SCOPED_TRACE(i);
    const bool hold = i >= 60 && i < 76;
    EXPECT_EQ(gate[i], hold ? 0.0f : 1.0f);
    const float p = i < 76 ? 0.0f : 1.0f;
    EXPECT_EQ(pitch[i], p);
    EXPECT_EQ(raw[i], p);
    EXPECT_EQ(vel[i], i < 68 ? 0.0f : 1.0f);
  }
  // A note-off and a note-on at the same frame retrigger too.
  Signals c = run({{4, 0x80, 72, 0}, {4, 0x90, 67, 100}}, 24);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(c[0][i], i >= 4 && i < 20 ? 0.0f : 1.0f) << i;
}

TEST_F(Cv, PitchBendGlidesOverAMillisecondWithinTheRange) {
  EXPECT_EQ(eng.bend.steps, 44);
  EXPECT_EQ(eng.vibratoAmount().smooth.steps, 2205);
  eng.direct(MidiToCvEngine::ID_PITCH_BEND_RANGE).setValue(2.0f);
  eng.parameterChanged(MidiToCvEngine::ID_PITCH_BEND_RANGE, 2);
  Signals s = run({{0, 0x90, 60, 100}, {8, 0xE0, 0, 0}}, 64);
  const float target = -2.0f / 12.0f;
  const float step = target / 44.0f;
  float v = 0.0f;
  for (int i = 8; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[4][i], v);
    EXPECT_EQ(s[1][i], v + 0.0f);
    EXPECT_EQ(s[3][i], 0.0f);
    v = i - 8 == 43 ? target : (i - 8 < 43 ? v + step : v);
  }
  EXPECT_EQ(s[4][52], target);
  EXPECT_NE(s[4][51], target);

  s = run({{0, 0xEF, 0x7F, 0x7F}}, 128);
  EXPECT_EQ(s[4][127], 2.0f / 12.0f);
  // A range change moves the held bend.
  eng.direct(MidiToCvEngine::ID_PITCH_BEND_RANGE).setValue(12.0f);
  eng.parameterChanged(MidiToCvEngine::ID_PITCH_BEND_RANGE, 2);
  s = run({}, 64);
  EXPECT_EQ(s[4][63], 1.0f);
  EXPECT_EQ(s[1][63], 1.0f);
}

// Below 1000 Hz a millisecond is no whole sample: the bend and depth glides
// take one sample instead of dividing by a length of 0.
TEST_F(Cv, RatesBelowAThousandHertzStillGlide) {
  eng.init(500);
  for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
    eng.parameterChanged(id, 0);
  EXPECT_EQ(eng.bend.steps, 1);
  EXPECT_EQ(eng.depth.steps, 1);
  EXPECT_EQ(eng.vibratoAmount().smooth.steps, 25);
  Signals s = run({{2, 0xE0, 0x7F, 0x7F}}, 4);
  EXPECT_EQ(s[4], (std::vector<float>{0.0f, 0.0f, 0.0f, 5.0f / 12.0f}));
}

TEST_F(Cv, TuningMessages) {
  run({{0, 0x90, 64, 100}}, 4);
  Signals s = run({{2, 0xF0, 0x80, 64, 0, 0.05f}, {3, 0xF0, 0x80, 67, 0, -0.25f},
                   {4, 0xF0, 0x81, 64, 0, 0.5f}},
                  8);
  const float base = 4.0f / 12.0f;
  for (int i = 0; i < 8; ++i) {
    const float p = i < 2 ? base : base + (0.05f - 0.0f);
    EXPECT_EQ(s[1][i], p) << i;
    EXPECT_EQ(s[3][i], p) << i;
  }
  // The other note's tuning shows at its next note-on.
  s = run({{1, 0x80, 64, 0}, {4, 0x90, 67, 100}}, 8);
  EXPECT_EQ(s[1][5], 7.0f / 12.0f + -0.25f);
  // A note byte of 0x80 and above names the note of its low seven bits, and
  // so does a note-on's.
  s = run({{2, 0xF0, 0x80, 67 | 0x80, 0, 0.125f}, {3, 0x80, 67, 0}, {4, 0x90, 64 | 0x80, 100}},
          8);
  EXPECT_FLOAT_EQ(s[3][2], 7.0f / 12.0f + 0.125f);
  EXPECT_EQ(s[3][7], 4.0f / 12.0f + 0.05f);
  EXPECT_EQ(eng.note, 64);
}

TEST_F(Cv, VibratoFollowsTheControllerDepthAndThePolynomialSine) {
  // 1 Hz at 8 Hz sample rate would be coarse; use a rate giving 1/16 cycle
  // per sample: phase k/16 at sample k after the note-on.
  eng.init(1600);
  for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
    eng.parameterChanged(id, 0);
  eng.direct(MidiToCvEngine::ID_VIBRATO_RATE).setValue(100.0f);
  eng.parameterChanged(MidiToCvEngine::ID_VIBRATO_RATE, 2);
  ASSERT_EQ(eng.phaseIncrement, 100.0f / 1600.0f);
  // Controller 1 at 127 with depth 0.05: depth smoother 1 step long at 1600 Hz.
  run({{0, 0xB0, 1, 127}}, 4);
  EXPECT_EQ(eng.depth.value, 0.05f);
  Signals s = run({{0, 0x90, 60, 100}}, 16);
  for (int k = 0; k < 16; ++k) {
    SCOPED_TRACE(k);
    const double p = k / 16.0;
    const double y = 6.094263 * p + 6.094263 * p * p - 85.31969 * p * p * p +
                     121.88526 * p * p * p * p - 48.754105 * p * p * p * p * p;
    EXPECT_NEAR(s[1][k], 0.05 * y, 1e-6);
    EXPECT_EQ(s[3][k], 0.0f);
    // The polynomial is a sine-like wave.
    EXPECT_NEAR(y, std::sin(2 * M_PI * p), 0.17);
  }
  EXPECT_NEAR(MidiToCvEngine::vibratoShape(0.25f), 1.0f, 2e-4);
  EXPECT_NEAR(MidiToCvEngine::vibratoShape(0.75f), -1.0f, 2e-4);
  // Vibrato off: constant pitch.
  eng.direct(MidiToCvEngine::ID_VIBRATO_ON_OFF).setValue(0.0f);
  s = run({}, 16);
  EXPECT_EQ(s[1], std::vector<float>(16, 0.0f));
}

TEST_F(Cv, VibratoRateErrorUsesTheFifteenBitSource) {
  kvf_srand(7);
  const int r15 = kvf_rand();
  kvf_srand(7);
  eng.direct(MidiToCvEngine::ID_VIBRATO_ERROR).setValue(0.5f);
  eng.parameterChanged(MidiToCvEngine::ID_VIBRATO_ERROR, 2);
  const double r = 1.0 - static_cast<double>(r15) * 32769.0 / 536870912.0;
  const double expected = std::pow(2.0, 0.5 * r) * 0.25 / 44100.0;
  EXPECT_NEAR(eng.phaseIncrement, expected, expected * 1e-3);
  EXPECT_NE(eng.phaseIncrement, static_cast<float>(0.25 / 44100.0));
}

TEST_F(Cv, SilentPassFollowsTheEventsAndSettlesTheNextBlock) {
  MidiEventList in;
  fill_list(in, {{0, 0x90, 67, 127}, {5, 0xE0, 0x7F, 0x7F}});
  eng.processSilent(in, 16);
  EXPECT_TRUE(eng.gate);
  EXPECT_EQ(eng.note, 67);
  Signals s = run({}, 4);
  EXPECT_EQ(s[0], std::vector<float>(4, 1.0f));
  EXPECT_EQ(s[4], std::vector<float>(4, 5.0f / 12.0f));
  EXPECT_EQ(s[1][0], 7.0f / 12.0f + 5.0f / 12.0f);
}

// A voice that fell silent while its key was held sleeps through the
// note-off: the outputs last showed the gate high, and the modules that slept
// with the voice still take the key for held. The next note must show them
// the gate fall, or they strike nothing.
TEST_F(Cv, ANoteAfterAReleaseOnlyASilentPassFollowedShowsTheGateFallFirst) {
  MidiEventList off;
  // Struck again at the first frame of the block that wakes the voice: a
  // retrigger gap, with the released note's pitch and velocity in it.
  run({{0, 0x90, 60, 127}}, 8);
  fill_list(off, {{3, 0x80, 60, 0}});
  eng.processSilent(off, 8);
  Signals s = run({{0, 0x90, 72, 1}}, 24);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s[0][i], i < 16 ? 0.0f : 1.0f);
    EXPECT_EQ(s[1][i], i < 16 ? 0.0f : 1.0f);
    EXPECT_EQ(s[2][i], i < 8 ? 1.0f : -1.0f);
  }
  // Struck later in that block, the frames before the note show the gate
  // fall already: no gap.
  fill_list(off, {{0, 0x80, 72, 0}});
  eng.processSilent(off, 8);
  s = run({{5, 0x90, 60, 127}}, 8);
  EXPECT_EQ(s[0], (std::vector<float>{0, 0, 0, 0, 0, 1, 1, 1}));
}

TEST_F(Cv, EveryChannelCountsAndUnknownEventsAreIgnored) {
  Signals s = run({{0, 0x9C, 72, 100}, {1, 0xF8, 0, 0}, {2, 0xAC, 72, 5}, {3, 0x8C, 72, 0}}, 4);
  EXPECT_EQ(s[0], (std::vector<float>{1, 1, 1, 0}));
}

} // namespace
