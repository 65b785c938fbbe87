#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "modular/time_saver.h"
#include "modules/effects/skewed_exp_gain.h"
#include "modules/guitar/midi/guitar_midi_creators.h"
#include "tests/modules/guitar/midi/guitar_module_harness.h"

namespace {

using Cv = PellowMidiToCvModule;

int port(int string, int kind) { return 7 * (string - 1) + kind + 1; }

class MidiToCv : public ::testing::Test {
protected:
  MidiToCv() : h(create_pellow_midi_to_cv("44100 1024 cv"), 1024) {}
  Cv& cv() { return *static_cast<Cv*>(standard_module_of(h.m)); }
  const std::vector<float>& out(int string, int kind) { return h.ports.out(port(string, kind)); }
  GuitarHarness h;
};

TEST_F(MidiToCv, NotesPlucksAndTheirFrames) {
  t_time_saver_group strings;
  time_saver_group_init(&strings, 6, 100, 0.001f);
  EXPECT_EQ(h.m->control(h.m, CTRL_POLY_CPU_TIME_SAVER, &strings), 1);
  h.run({{0, 0x91, 67, 90}, {10, 0xB6, 31, 100}, {20, 0x81, 65, 64}}, 256);
  const float fret = 7.0f / 12.0f + 0.002f / 12.0f;
  for (int i = 0; i < 256; ++i) {
    EXPECT_FLOAT_EQ(out(2, Cv::FRET_PITCH)[i], fret) << i;
    EXPECT_EQ(out(2, Cv::LEFT_MUTE)[i], 1.0f) << i; // the foreign note-off changes nothing
    EXPECT_EQ(out(2, Cv::RIGHT_TRIG)[i], i == 10 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(out(2, Cv::LEFT_TRIG)[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(out(2, Cv::VELOCITY)[i], (i < 10 ? 90 : 100) / 127.0f) << i;
    EXPECT_EQ(out(1, Cv::LEFT_MUTE)[i], 0.0f) << i; // string 1 has no note
    EXPECT_EQ(out(1, Cv::PALM_MUTE)[i], 1.0f) << i;
  }
  // The note and the pluck woke string 2 (entry 1) of the activity list.
  EXPECT_TRUE(strings.states[1].active);
  EXPECT_FALSE(strings.states[0].active);
  EXPECT_EQ(strings.activeCount, 1);

  h.run({{5, 0x91, 67, 0}, {7, 0xB6, 36, 1}}, 256); // released (stored as a note-off), palm mute on
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(out(2, Cv::RIGHT_TRIG)[i], 0.0f) << i;
    EXPECT_EQ(out(2, Cv::LEFT_MUTE)[i], i < 5 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(out(4, Cv::PALM_MUTE)[i], i < 7 ? 1.0f : 0.0f) << i;
  }
  time_saver_group_free(&strings);
}

TEST_F(MidiToCv, BendMovesTheSelectedStringIn5Ms) {
  h.set(Cv::ID_PITCH_BEND_RANGE, 2);
  h.run({{0, 0xE6, 0x7F, 0x7F}, {300, 0xB6, 53, 9}}, 1024);
  const float full = skewed_exp_gain(2.0f / 12.0f);
  EXPECT_LT(out(1, Cv::PITCH_MOD)[219], full);
  EXPECT_FLOAT_EQ(out(1, Cv::PITCH_MOD)[220], full); // 44100 / 200 frames
  EXPECT_FLOAT_EQ(out(1, Cv::PITCH_MOD)[299], full);
  for (int s = 2; s <= 6; ++s)
    EXPECT_EQ(out(s, Cv::PITCH_MOD)[299], 0.0f) << s;
  // Code 53 with 9 selects string 6: the bend moves over to it.
  EXPECT_EQ(cv().selected, 5);
  EXPECT_FLOAT_EQ(out(6, Cv::PITCH_MOD)[520], full);
  EXPECT_FLOAT_EQ(out(1, Cv::PITCH_MOD)[520], 0.0f);
  EXPECT_GT(out(1, Cv::PITCH_MOD)[519], 0.0f);
}

TEST_F(MidiToCv, SlideFretsWithOneSoftTrigger) {
  // Keyswitch 18: the wheel slides over 12 semitones. Half a bend is six frets.
  h.run({{0, 0x97, 18, 100}, {1, 0x90, 66, 100}, {5, 0xE6, 0, 96}}, 256);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(out(1, Cv::LEFT_TRIG)[i], i == 5 ? 1.0f : 0.0f) << i;
    const float fret = i < 5 ? 6.0f / 12.0f + 0.04f / 12.0f : 12.0f / 12.0f + 0.002f / 12.0f;
    if (i >= 1) {
      EXPECT_FLOAT_EQ(out(1, Cv::FRET_PITCH)[i], fret) << i;
    }
    if (i >= 5) {
      EXPECT_FLOAT_EQ(out(1, Cv::VELOCITY)[i], 8.0f / 127.0f) << i;
    }
  }
  h.run({{0, 0xE6, 0, 64}}, 256); // back to the centre: down to fret 2, another soft trigger
  EXPECT_EQ(out(1, Cv::LEFT_TRIG)[0], 1.0f);
  // A full bend down would slide below the nut: the offset follows, no trigger.
  h.run({{0, 0xE6, 0, 0}}, 256);
  EXPECT_EQ(cv().strings[0].slide, -12);
  EXPECT_EQ(cv().strings[1].slide, -12);
  EXPECT_EQ(out(1, Cv::LEFT_TRIG)[0], 0.0f);
  EXPECT_EQ(out(2, Cv::LEFT_TRIG)[0], 0.0f);
}

// Outputs are rendered again only after a real change: a buffer marked with
// a value no rendering writes shows which frames were written.
TEST_F(MidiToCv, OnlyRealChangesRenderTheFollowingBlock) {
  const float mark = 7.0f;
  const int kinds[] = {Cv::FRET_PITCH, Cv::VELOCITY, Cv::LEFT_MUTE};
  auto markAll = [&] {
    for (int kind : kinds)
      h.ports.out(port(2, kind)).assign(h.ports.out(port(2, kind)).size(), mark);
  };
  // Written from frame 0 up to this one, the rest as the last block left it.
  auto writtenUpTo = [&](int kind) {
    const std::vector<float>& o = out(2, kind);
    int n = 0;
    while (n < 256 && o[n] != mark)
      ++n;
    for (int i = n; i < 256; ++i)
      EXPECT_EQ(o[i], mark) << kind << " frame " << i;
    return n;
  };
  h.run({}, 256);
  h.run({{10, 0x91, 67, 90}}, 256); // string 2 sounds 67 at velocity 90
  h.run({}, 256);                   // written once more after the change
  markAll();
  h.run({}, 256);
  for (int kind : kinds)
    EXPECT_EQ(writtenUpTo(kind), 0) << kind;
  // The same note at the same velocity again changes nothing: the outputs
  // are written up to its frame only, and the next block leaves them alone.
  markAll();
  h.run({{20, 0x91, 67, 90}}, 256);
  for (int kind : kinds)
    EXPECT_EQ(writtenUpTo(kind), 20) << kind;
  markAll();
  h.run({}, 256);
  for (int kind : kinds)
    EXPECT_EQ(writtenUpTo(kind), 0) << kind;
  // Another velocity changes the velocity alone.
  markAll();
  h.run({{30, 0x91, 67, 100}}, 256);
  EXPECT_EQ(writtenUpTo(Cv::FRET_PITCH), 30);
  EXPECT_EQ(writtenUpTo(Cv::LEFT_MUTE), 30);
  EXPECT_EQ(writtenUpTo(Cv::VELOCITY), 256);
  EXPECT_FLOAT_EQ(out(2, Cv::VELOCITY)[255], 100.0f / 127.0f);
  // Muting a held string changes its left-hand mute; releasing it then
  // changes nothing that shows.
  h.run({{0, 0xB6, 39, 1}}, 256);
  EXPECT_EQ(out(2, Cv::LEFT_MUTE)[255], 0.0f);
  h.run({}, 256);
  markAll();
  h.run({{40, 0x81, 67, 0}}, 256);
  EXPECT_EQ(writtenUpTo(Cv::LEFT_MUTE), 40);
  // Lifting the mute of the released string shows nothing either.
  markAll();
  h.run({{50, 0xB6, 39, 0}}, 256);
  EXPECT_EQ(writtenUpTo(Cv::LEFT_MUTE), 50);
  EXPECT_FALSE(cv().strings[1].leftMuted);
  // A pluck counts as a change even at the same velocity.
  markAll();
  h.run({{60, 0xB6, 31, 100}}, 256);
  EXPECT_EQ(writtenUpTo(Cv::VELOCITY), 256);
}

// The test's own reading of the vibrato wave.
double wave(double x) {
  return -48.754105 * std::pow(x, 5) + 121.88526 * std::pow(x, 4) - 85.31969 * std::pow(x, 3) +
         6.094263 * x * x + 6.094263 * x;
}

TEST(MidiToCvWave, SineLikeWaveOfPeriodOne) {
  double maxV = -9, minV = 9, maxX = 0, minX = 0;
  for (int k = 0; k <= 100000; ++k) {
    const double x = k / 100000.0;
    const double w = wave(x);
    EXPECT_NEAR(Cv::vibratoWave(static_cast<float>(x)), w, 2e-5) << x;
    if (w > maxV)
      maxV = w, maxX = x;
    if (w < minV)
      minV = w, minX = x;
  }
  EXPECT_NEAR(maxV, 1.0003, 1e-4);
  EXPECT_NEAR(minV, -1.0003, 1e-4);
  EXPECT_NEAR(maxX, 0.2452, 5e-4);
  EXPECT_NEAR(minX, 0.7548, 5e-4);
  EXPECT_NEAR(Cv::vibratoWave(0.0f), 0.0f, 1e-6);
  EXPECT_NEAR(Cv::vibratoWave(1.0f), 0.0f, 1e-4);
}

TEST_F(MidiToCv, VibratoSwingsFrettedStringsOnly) {
  h.set(Cv::ID_VIBRATO_DEPTH, 0.5f);
  float hi = -1, lo = 1, open = 0;
  h.run({{0, 0x90, 64, 100}, {0, 0x91, 61, 100}, {0, 0xB6, 1, 127}}, 1024);
  for (int block = 0; block < 20; ++block) {
    for (int i = 0; i < 1024; ++i) {
      hi = std::max(hi, out(2, Cv::PITCH_MOD)[i]);
      lo = std::min(lo, out(2, Cv::PITCH_MOD)[i]);
      open = std::max(open, std::fabs(out(1, Cv::PITCH_MOD)[i]));
    }
    h.run({}, 1024);
  }
  EXPECT_EQ(open, 0.0f);
  double wmax = 0, wmin = 0;
  for (int k = 0; k <= 100000; ++k) {
    wmax = std::max(wmax, wave(k / 100000.0));
    wmin = std::min(wmin, wave(k / 100000.0));
  }
  // Up by the whole depth, down by a tenth of it.
  EXPECT_NEAR(hi, skewed_exp_gain(static_cast<float>(wmax * 0.5 / 12)), 1e-6);
  EXPECT_NEAR(lo, skewed_exp_gain(static_cast<float>(wmin * 0.1 * 0.5 / 12)), 1e-6);
}

TEST_F(MidiToCv, TriggerAftertouchFiresOnRisesOverTheThreshold) {
  h.set(Cv::ID_AFTER_TOUCH_MODE, Cv::TRIGGER);
  h.set(Cv::ID_AFTER_TOUCH_THRESHOLD, 4); // "64"
  h.run({{0, 0xD6, 40, 0}, {10, 0xD6, 70, 0}, {20, 0xD6, 90, 0}}, 256);
  std::vector<uint32_t> frames;
  int lastValue = -1;
  for (const Ev& e : list_events(cv().triggerEvents())) {
    EXPECT_EQ(e.status, 0xD6);
    EXPECT_GE(e.data1, lastValue); // rising: one attack only
    lastValue = e.data1;
    frames.push_back(e.frame);
  }
  EXPECT_EQ(frames, (std::vector<uint32_t>{10, 44, 88, 132, 176, 220}));
  // After the envelope has run out, a fall and a new rise fire it again.
  for (int b = 0; b < 20; ++b)
    h.run({}, 1024);
  EXPECT_EQ(cv().triggerEvents().count, 0u);
  h.run({{0, 0xD6, 20, 0}, {5, 0xD6, 80, 0}}, 64);
  const std::vector<Ev> again = list_events(cv().triggerEvents());
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0].frame, 5u);
}

TEST_F(MidiToCv, KeyswitchOverridesInTheirOrder) {
  struct {
    std::vector<int> down;
    int range, mode;
    float depth, speed, vibrato;
  } cases[] = {
      {{}, 1, Cv::BEND, 1.0f, 5.0f, 0.0f},
      {{15}, 2, Cv::TREMOLO_BAR, 1.0f, 5.0f, 0.0f},
      {{16}, 12, Cv::TREMOLO_BAR, 1.0f, 5.0f, 0.0f},
      {{17}, 2, Cv::SLIDE, 1.0f, 5.0f, 0.0f},
      {{18}, 12, Cv::SLIDE, 1.0f, 5.0f, 0.0f},
      {{16, 17}, 2, Cv::TREMOLO_BAR, 1.0f, 5.0f, 0.0f},
      {{15, 18}, 2, Cv::TREMOLO_BAR, 1.0f, 5.0f, 0.0f},
      {{19}, 1, Cv::BEND, 2.0f, 5.0f, 0.0f},
      {{20}, 1, Cv::BEND, 1.0f, 3.5f, 0.125f},
      {{21, 22}, 1, Cv::BEND, 1.0f, 4.6f, 0.125f},
      {{20, 22}, 1, Cv::BEND, 1.0f, 3.5f, 0.125f},
      {{22}, 1, Cv::BEND, 1.0f, 6.0f, 0.125f},
  };
  Cv& m = cv();
  for (const auto& c : cases) {
    std::fill(m.keyswitches, m.keyswitches + KEYSWITCH_COUNT, 0);
    for (int k : c.down)
      m.keyswitches[k] = 100;
    EXPECT_EQ(m.bendRange(), c.range);
    EXPECT_EQ(m.wheelMode(), c.mode);
    EXPECT_FLOAT_EQ(m.afterTouchDepth(), c.depth);
    EXPECT_FLOAT_EQ(m.vibratoSpeed(), c.speed);
    EXPECT_FLOAT_EQ(m.vibratoDepth(), c.vibrato);
  }
}

TEST_F(MidiToCv, StrayBytesAndFarEventsAreHarmless) {
  h.run({{0, 0x90, 200, 255}, {1, 0xB6, 200, 255}, {2, 0xB6, 53, 255}, {3, 0xE6, 255, 255},
         {4, 0xD6, 255, 0}, {5, 0x97, 250, 9}, {6, 0xF4, 1, 2}, {7, 0xB6, 1, 255}, {8, 0xB7, 123, 0},
         {9, 0xB0, 123, 0}, {4000000000u, 0x91, 60, 100}},
        256);
  EXPECT_EQ(cv().selected, 5);
  for (int k = 1; k <= 42; ++k)
    for (int i = 0; i < 256; ++i)
      EXPECT_TRUE(std::isfinite(h.ports.out(k)[i])) << k;
  EXPECT_TRUE(cv().strings[1].released); // the far event is not taken
}

TEST(MidiToCvRate, ARateOfZeroStaysFinite) {
  for (int mode : {Cv::CONTINUOUS, Cv::TRIGGER}) {
    GuitarHarness h(create_pellow_midi_to_cv("0 1024 cv"), 64);
    h.set(Cv::ID_VIBRATO_DEPTH, 0.5f);
    h.set(Cv::ID_AFTER_TOUCH_MODE, static_cast<float>(mode));
    for (int b = 0; b < 3; ++b) {
      h.run({{0, 0x91, 61, 100}, {0, 0xB6, 1, 127}, {1, 0xD6, 100, 0}, {2, 0xE6, 0, 100}}, 64);
      for (int k = 1; k <= 42; ++k)
        for (int i = 0; i < 64; ++i)
          ASSERT_TRUE(std::isfinite(h.ports.out(k)[i])) << k << " " << i;
    }
  }
}

// Every split of one event stream renders the same 42 signals, sample for
// sample: events act at their absolute frames, ramps, vibrato phases and the
// aftertouch ticks carry across blocks, and unrendered outputs keep their
// constant values.
std::vector<std::vector<float>> render_split(const std::vector<Ev>& stream, const std::vector<int>& blocks, int total,
                                             bool trigger) {
  GuitarHarness h(create_pellow_midi_to_cv("44100 1024 cv"), 1024);
  h.set(Cv::ID_VIBRATO_DEPTH, 0.3f);
  h.set(Cv::ID_PITCH_BEND_RANGE, 3);
  if (trigger) {
    h.set(Cv::ID_AFTER_TOUCH_MODE, Cv::TRIGGER);
    h.set(Cv::ID_AFTER_TOUCH_THRESHOLD, 4);
  }
  fill_list(h.ports.inEvents(1), stream);
  std::vector<std::vector<float>> signals(42);
  int done = 0;
  for (size_t b = 0; done < total; ++b) {
    const int n = std::min(blocks[b % blocks.size()], total - done);
    h.m->process(h.m, n);
    for (int k = 0; k < 42; ++k)
      signals[k].insert(signals[k].end(), h.ports.out(k + 1).begin(), h.ports.out(k + 1).begin() + n);
    h.ports.inEvents(1).consumeFrames(n);
    done += n;
  }
  return signals;
}

TEST(MidiToCvBlocks, AnySplitRendersTheSameSignals) {
  std::vector<Ev> stream;
  uint32_t t = 3;
  for (int k = 0; k < 120; ++k, t += 97 + (k * 13) % 50) {
    const int s = k % 6;
    switch (k % 12) {
    case 0: stream.push_back({t, 0x90 | s, 45 + (k * 5) % 30, 60 + k % 60}); break;
    case 1: stream.push_back({t, 0xB6, 30 + s, 90}); break;
    case 2: stream.push_back({t, 0xE6, static_cast<int>((k * 37) % 128), static_cast<int>((k * 11) % 128)}); break;
    case 3: stream.push_back({t, 0xB6, 1, (k * 17) % 128}); break;
    case 4: stream.push_back({t, 0xD6, (k * 29) % 128, 0}); break;
    case 5: stream.push_back({t, 0xB6, 44 + s, k % 3 ? 70 : 0}); break;
    case 6: stream.push_back({t, 0xB6, 36, k % 2}); break;
    case 7: stream.push_back({t, 0xB6, 38 + s, k % 2}); break;
    case 8: stream.push_back({t, 0xB6, 53, k % 7}); break;
    case 9: stream.push_back({t, 0x97, 15 + k % 8, k % 4 ? 100 : 0}); break;
    case 10: stream.push_back({t, 0x80 | s, 45 + ((k - 10) * 5) % 30, 64}); break;
    default: stream.push_back({t, 0xB6, 37, k % 2}); break;
    }
  }
  stream.push_back({t + 10, 0xB7, 123, 0});
  const int total = static_cast<int>(t) + 3000;
  for (bool trigger : {false, true}) {
    SCOPED_TRACE(trigger ? "Trigger" : "Continuous");
    const auto whole = render_split(stream, {1024}, total, trigger);
    for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{64}, {32}, {1}, {100, 7, 1024, 1, 333}}) {
      const auto split = render_split(stream, blocks, total, trigger);
      for (int k = 0; k < 42; ++k) {
        const auto mismatch = std::mismatch(whole[k].begin(), whole[k].end(), split[k].begin());
        EXPECT_TRUE(mismatch.first == whole[k].end())
            << "output " << k + 1 << " blocks of " << blocks[0] << " differ at frame "
            << (mismatch.first - whole[k].begin());
      }
    }
  }
}

} // namespace
