// The band-limited oscillator "vco": its kernel, pitch laws and glides, the
// shapes of its block and per-frame waves, aliasing against a naive
// waveform, its values and state, and bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/generators/vco.h"
#include "tests/modules/generators/alias_oracle.h"
#include "plugin/module_queues.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/test_messages.h"

namespace {

constexpr double kVcoRate = 44100.0;

// A vco record with a buffer of its own on every port.
class VcoRig : public RecordRig {
public:
  explicit VcoRig(const char* line = "44100 1024 osc") : RecordRig(create_vco(line)) {}
  t_vco* r() const { return reinterpret_cast<t_vco*>(m); }
  // Holds the base period at p frames, with no glide.
  void hold_period(float p) { linear_ramp_init(&r()->base_period, p, 100); }
};

TEST(VcoKernel, MatchesTheWindowedSincAndPeaksAtOne) {
  const float* table = vco_step_table();
  EXPECT_EQ(table[192], 1.0f);
  EXPECT_EQ(vco_step_table(), table); // one table for every record
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\n"
      "x = np.arange(385) / 32.0 - 6.0\n"
      "k = (0.5 * np.sinc(x) * (1.0 + np.cos(x * 0.48332194670612205))).astype(np.float32)\n"
      "print(' '.join(repr(float(v)) for v in k))\n");
  ASSERT_EQ(expected.size(), 385u) << "python3 with numpy is needed";
  for (int i = 0; i < 385; ++i)
    EXPECT_NEAR(table[i], expected[static_cast<size_t>(i)], 1e-7) << i;
}

TEST(Vco, NewRecordPlaysMiddleC) {
  VcoRig o;
  EXPECT_STREQ(o.m->type_id, "vco");
  EXPECT_STREQ(o.m->name, "osc");
  EXPECT_EQ(o.m->n_inputs, 3);
  EXPECT_EQ(o.m->n_outputs, 1);
  EXPECT_NEAR(o.r()->base_period.value, 168.565, 0.001);
  EXPECT_NEAR(o.r()->period, 168.565, 0.001);
  EXPECT_EQ(o.value_of(1), 64);
  EXPECT_EQ(o.value_of(9), 261);
  EXPECT_EQ(o.value_of(2), 64);
  EXPECT_EQ(o.value_of(3), 2);
  EXPECT_EQ(o.value_of(4), 1);
  EXPECT_EQ(o.value_of(7), 45); // width 0.2 lies between positions 44 and 45
  EXPECT_EQ(o.value_of(12), 0);
}

// Each wave's pitch, measured, against 2^(coarse + fine + range + modulation)
// within the fast power of two's 0.08 %.
TEST(Vco, PitchFollowsTheControlsAndTheModulation) {
  struct Case {
    int wave;
    bool tick;
    int coarse, fine, range;
    float modulation; // octaves, through Mod #1 at 64
  };
  const Case cases[] = {
      {0, false, 64, 64, 2, 0.0f},   {1, false, 64, 64, 2, 0.0f},  {2, false, 64, 64, 2, 0.0f},
      {0, false, 70, 80, 2, 1.0f},   {1, false, 80, 70, 2, 1.0f},  {2, false, 50, 40, 3, -1.0f},
      {1, false, 58, 64, 1, 1.0f},   {2, false, 72, 90, 2, -1.0f}, {0, true, 70, 64, 2, 1.0f},
      {1, true, 64, 64, 2, -1.0f},   {2, true, 60, 64, 1, 1.0f},   {4, false, 66, 64, 2, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << c.wave << (c.tick ? " tick" : " block") << " coarse "
                                    << c.coarse << " fine " << c.fine << " range " << c.range << " mod "
                                    << c.modulation);
    VcoRig o;
    o.set(1, static_cast<float>(c.coarse));
    o.set(2, static_cast<float>(c.fine));
    o.set(3, static_cast<float>(c.range));
    o.set(5, 64.0f);
    o.set(4, static_cast<float>(c.wave));
    o.input(1, c.modulation);
    // The sawtooth's integrator needs a while to lose the start's offset.
    const int settle = 30000;
    const std::vector<float> y = c.tick ? o.ticks(settle + 32768) : o.run(settle + 32768);
    ASSERT_TRUE(all_finite(y));
    const double expected = std::exp2(static_cast<double>(o.r()->coarse) + o.r()->fine + o.r()->range + c.modulation);
    const double measured = kvf_test::crossingFrequency(y, settle, y.size(), kVcoRate);
    EXPECT_NEAR(measured / expected, 1.0, 0.0008) << measured << " Hz for " << expected;
  }
}

TEST(Vco, WaveChangeActsOnTheNextFrameAndCoarseGlidesOver2100Frames) {
  VcoRig o;
  o.run(100);
  o.set(4, 0.0f);
  EXPECT_EQ(o.r()->countdown, 0);
  EXPECT_EQ(o.m->process, vco_process_sine);
  EXPECT_EQ(o.m->tick, vco_tick_sine);
  const std::vector<float> y = o.run(1);
  EXPECT_NEAR(o.r()->sine_increment, 1.0 / 168.565, 1e-6);
  EXPECT_EQ(y[0], sine_quintic(o.r()->sine_increment));
  EXPECT_EQ(o.r()->countdown, 20);

  // Updates come every 21 frames from frame 20; the 100th ends the glide.
  VcoRig g;
  g.set(1, 76.0f);
  EXPECT_EQ(g.r()->base_period.remaining, 100);
  const float target = g.r()->base_period.target;
  EXPECT_NEAR(target, kVcoRate / std::exp2(static_cast<double>(g.r()->coarse)), target * 0.0008);
  g.run(2099);
  EXPECT_EQ(g.r()->base_period.remaining, 1);
  EXPECT_NE(g.r()->base_period.value, target);
  g.run(1);
  EXPECT_EQ(g.r()->base_period.remaining, 0);
  EXPECT_EQ(g.r()->base_period.value, target);
}

TEST(Vco, BlockPulseAndSawShapes) {
  // Width 0.2 at a period of 100 frames: high for 20 frames, between 0 and 1.
  VcoRig p;
  p.hold_period(100.0f);
  p.set(4, 1.0f);
  const std::vector<float> y = p.run(10000);
  const auto tail_lo = std::min_element(y.end() - 2000, y.end());
  const auto tail_hi = std::max_element(y.end() - 2000, y.end());
  EXPECT_NEAR(*tail_lo, 0.0f, 0.12f);
  EXPECT_NEAR(*tail_hi, 1.0f, 0.12f);
  for (size_t start = y.size() - 2000; start < y.size(); start += 100) {
    const long high = std::count_if(y.begin() + static_cast<long>(start), y.begin() + static_cast<long>(start) + 100,
                                    [](float v) { return v > 0.5f; });
    EXPECT_NEAR(high, 20, 1) << start;
  }

  // The sawtooth at 50 frames falls 1/50 a frame and jumps about 1 at each
  // edge. The start's burst of edges leaves the leaky integrator an offset:
  // a thousand frames on it runs between about 0 and 1.25, and it settles
  // about 0 as the offset leaks away.
  VcoRig s;
  s.hold_period(50.0f);
  s.set(4, 2.0f);
  const std::vector<float> w = s.run(40000);
  ASSERT_TRUE(all_finite(w));
  EXPECT_GT(*std::min_element(w.begin() + 1024, w.begin() + 2048), -0.05f);
  EXPECT_LT(*std::max_element(w.begin() + 1024, w.begin() + 2048), 1.35f);
  EXPECT_NEAR(*std::min_element(w.end() - 500, w.end()), -0.49f, 0.02f);
  EXPECT_NEAR(*std::max_element(w.end() - 500, w.end()), 0.49f, 0.02f);
  int falling = 0, jumps = 0;
  for (size_t k = w.size() - 500; k + 1 < w.size(); ++k) {
    const float step = w[k + 1] - w[k];
    if (std::fabs(step + 1.0f / 50.0f) < 0.002f)
      ++falling;
    else if (std::fabs(step - 0.98f) < 0.05f)
      ++jumps;
  }
  EXPECT_EQ(falling + jumps, 499);
  EXPECT_EQ(jumps, 10);
}

TEST(Vco, ShortestHighPart) {
  // tick: 1.1 frames; block: 4 frames on each side.
  struct Case {
    bool tick;
    float period, width;
    float high, low;
  };
  const Case cases[] = {
      {true, 20.0f, 0.0365f, 1.1f, 18.9f},
      {false, 20.0f, 0.0365f, 4.0f, 16.0f},
      {false, 6.0f, 0.5f, 2.0f, 4.0f},
      {false, 100.0f, 0.2f, 20.0f, 80.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.tick ? "tick " : "block ") << c.period << " " << c.width);
    VcoRig o;
    o.hold_period(c.period);
    linear_ramp_init(&o.r()->pulse_width, c.width, 100);
    o.set(4, 1.0f);
    if (c.tick) {
      o.ticks(1);
      EXPECT_FLOAT_EQ(o.r()->edges[0].duration, c.high);
      EXPECT_FLOAT_EQ(o.r()->edges[2].duration, c.high);
      EXPECT_FLOAT_EQ(o.r()->edges[1].duration, c.low);
      EXPECT_FLOAT_EQ(o.r()->edges[3].duration, c.low);
    } else {
      o.run(1);
      EXPECT_FLOAT_EQ(o.r()->block_duration[0], c.high);
      EXPECT_FLOAT_EQ(o.r()->block_duration[1], c.low);
    }
  }
}

TEST(Vco, ImpulseTrainKeepsTheSignsOfTheWaveBefore) {
  struct Case {
    int before;
    bool alternating;
  };
  for (const Case c : {Case{2, false}, Case{1, true}}) {
    SCOPED_TRACE(c.before);
    VcoRig o;
    o.set(4, static_cast<float>(c.before));
    o.run(3000);
    o.set(4, 4.0f);
    EXPECT_EQ(o.m->process, vco_process_pulse);
    const std::vector<float> y = o.run(3000);
    EXPECT_GT(*std::max_element(y.begin(), y.end()), 0.7f);
    const float lowest = *std::min_element(y.begin(), y.end());
    if (c.alternating)
      EXPECT_LT(lowest, -0.7f);
    else
      EXPECT_GT(lowest, -0.2f);
  }
}

// A steady block sawtooth and pulse at 1000.3 Hz, where the aliases of a
// naive waveform fall 87 Hz beside the harmonics: below a third of the
// rate, everything that is not a harmonic lies at least 20 dB under the
// naive waveform's largest alias (both against their fundamentals).
TEST(VcoAliasing, BandLimitedWavesStayFarUnderANaiveOne) {
  const int n = 65536;
  for (int wave : {2, 1}) {
    SCOPED_TRACE(wave);
    VcoRig o;
    o.hold_period(static_cast<float>(kVcoRate / 1000.3));
    o.set(4, static_cast<float>(wave));
    o.run(20000);
    std::vector<float> y = o.run(n);
    const double f0 = kVcoRate / o.r()->period;
    for (int k = 0; k < n; ++k) {
      const double phase = std::fmod(k * f0 / kVcoRate, 1.0);
      y.push_back(static_cast<float>(wave == 2 ? 1.0 - phase : (phase < 0.2 ? 1.0 : 0.0)));
    }
    const std::vector<float> naive(y.begin() + n, y.end());
    y.resize(static_cast<size_t>(n));
    const std::vector<double> levels = alias_oracle::worst_non_harmonics(y, naive, f0);
    ASSERT_EQ(levels.size(), 2u) << "python3 with numpy is needed";
    EXPECT_LT(levels[0], levels[1] - 20.0) << "vco " << levels[0] << " dB, naive " << levels[1] << " dB";
  }
}

TEST(Vco, ValueLawsAndReadBack) {
  VcoRig o;
  BufferedGuiQueueWriter writer;
  o.m->gui_writer = &writer;
  o.m->save_flag = 1;
  o.set(1, 0.0f);
  EXPECT_EQ(o.r()->coarse, 0.0f);
  o.set(1, 127.0f);
  EXPECT_NEAR(o.r()->coarse, 11.99986, 1e-5);
  EXPECT_EQ(o.value_of(1), 127);
  o.set(1, 64.0f);
  EXPECT_NEAR(o.r()->coarse, 8.0313597, 1e-6);
  EXPECT_EQ(posted(writer).size(), 3u); // the frequency display after each
  EXPECT_EQ(posted(writer)[0].first, 9);
  o.set(2, 96.0f);
  EXPECT_FLOAT_EQ(o.r()->fine, 0.0625f);
  EXPECT_EQ(o.value_of(2), 96);
  o.set(2, 32.0f);
  EXPECT_FLOAT_EQ(o.r()->fine, -0.0625f);
  EXPECT_EQ(o.value_of(2), 32);
  o.set(3, 9.0f);
  EXPECT_EQ(o.r()->range, 2.0f);
  o.set(3, -3.0f);
  EXPECT_EQ(o.r()->range, -2.0f);
  o.set(3, 1.5f, MSG_POSITION_FLOAT);
  EXPECT_EQ(o.r()->range, -0.5f);
  o.set(5, 32.0f);
  EXPECT_EQ(o.r()->mod1, 0.5f);
  EXPECT_EQ(o.value_of(5), 32);
  o.set(6, 128.0f);
  EXPECT_EQ(o.r()->mod2, 2.0f);
  o.set(7, 0.0f);
  EXPECT_FLOAT_EQ(o.r()->pulse_width.target, 10.0f * 0.003649635f);
  EXPECT_EQ(o.r()->pulse_width.remaining, 100);
  o.set(7, 127.0f);
  EXPECT_NEAR(o.r()->pulse_width.target, 0.5f, 1e-6);
  EXPECT_EQ(o.value_of(7), 127);
  o.set(8, 127.0f);
  EXPECT_NEAR(o.r()->pwm_amount, 1.0f, 1e-6);
  EXPECT_EQ(o.value_of(8), 127);
  o.set(4, 9.0f); // stored, the running wave goes on
  EXPECT_EQ(o.r()->wave_type, 9);
  EXPECT_EQ(o.m->process, vco_process);
  o.m->gui_writer = nullptr;
}

TEST(Vco, StateTextRoundTripsAndRangeStaysAFloat) {
  VcoRig o;
  o.set(1, 80.0f);
  o.set(3, 1.5f, MSG_POSITION_FLOAT);
  o.set(4, 2.0f);
  o.set(7, 100.0f);
  o.set(8, 50.0f);
  o.set(5, 64.0f);
  const std::string text = saved_state(o.m);
  EXPECT_NE(text.find(" coarse           9.409"), std::string::npos) << text;
  EXPECT_NE(text.find(" range            -0.5\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" wave_type        2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" freq_mod1        1\n"), std::string::npos) << text;

  VcoRig p;
  BufferedGuiQueueWriter writer;
  p.m->gui_writer = &writer;
  p.m->save_flag = 1;
  std::istringstream in(text);
  state_read_tree(p.m, in, false);
  EXPECT_EQ(p.r()->range, -0.5f);
  EXPECT_EQ(p.r()->coarse, o.r()->coarse);
  EXPECT_EQ(p.m->process, vco_process_saw);
  EXPECT_NEAR(p.r()->pulse_width.target, o.r()->pulse_width.target, 1e-5f);
  EXPECT_EQ(saved_state(p.m), text);
  std::vector<int> ids;
  for (const auto& e : posted(writer))
    ids.push_back(e.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  p.m->gui_writer = nullptr;

  // A loaded sine keeps its countdown.
  VcoRig q;
  q.run(5);
  load_block(q.m, " wave_type 0");
  EXPECT_EQ(q.m->process, vco_process_sine);
  EXPECT_EQ(q.r()->countdown, 15);
}

TEST(Vco, SampleRateAloneKeepsThePitch) {
  VcoRig o;
  o.m->set_sample_rate(o.m, 96000);
  EXPECT_EQ(o.r()->sample_rate, 96000.0f);
  EXPECT_NEAR(o.r()->base_period.value, 168.565, 0.001);
}

TEST(Vco, NoiseStaysWithinItsBounds) {
  VcoRig o;
  o.set(4, 3.0f);
  const std::vector<float> y = o.run(20000);
  EXPECT_GE(*std::min_element(y.begin(), y.end()), -0.9f);
  EXPECT_LE(*std::max_element(y.begin(), y.end()), 0.9f);
  EXPECT_EQ(o.r()->countdown, 0); // no pitch update runs
}

// Bad creation lines, state texts, messages and inputs leave a finite
// oscillator that comes back to its pitch.
TEST(Vco, BadInputLeavesAFiniteOscillatorWithAPitch) {
  for (const char* line : {"", "44100", "abc 12", "-5 1024 x", "nan 1024 v", "0 0"}) {
    SCOPED_TRACE(line);
    VcoRig o(line);
    ASSERT_NE(o.m, nullptr);
    EXPECT_EQ(o.r()->sample_rate, 44100.0f);
    EXPECT_TRUE(all_finite(o.run(2048)));
  }
  for (const char* body : {" coarse nan", " coarse garbage", " range 1e30", " fine -1e30", " pulse_width inf",
                           " wave_type 77777777777", " freq_mod1 3e38", " coarse"}) {
    SCOPED_TRACE(body);
    for (int wave = 0; wave <= 4; ++wave) {
      VcoRig o;
      o.set(4, static_cast<float>(wave));
      load_block(o.m, body);
      EXPECT_TRUE(all_finite(o.run(4096)));
      EXPECT_TRUE(all_finite(o.ticks(64)));
    }
  }
  VcoRig k;
  const t_vco before = *k.r();
  for (int kind : {4, 7, 99}) {
    t_message msg = test_message(kind, 1, 3.0f);
    k.m->set_value(k.m, &msg);
  }
  k.set(1, std::numeric_limits<float>::quiet_NaN(), MSG_POSITION_FLOAT);
  k.set(7, std::numeric_limits<float>::infinity(), MSG_POSITION_FLOAT);
  EXPECT_EQ(k.r()->coarse, before.coarse);
  EXPECT_EQ(k.r()->pulse_width.target, before.pulse_width.target);

  // A block of input that is not a number, or absurd, then quiet again: the
  // pulse, sawtooth and sine come back to their pitch.
  for (int wave : {0, 1, 2}) {
    for (bool tick : {false, true}) {
      for (float absurd : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, 3e38f}) {
        SCOPED_TRACE(testing::Message() << "wave " << wave << (tick ? " tick " : " block ") << absurd);
        VcoRig o;
        o.set(5, 127.0f);
        o.set(6, 127.0f);
        o.set(8, 127.0f);
        o.set(4, static_cast<float>(wave));
        o.input(1, absurd);
        o.input(2, absurd);
        o.input(3, absurd);
        tick ? o.ticks(2048) : o.run(2048);
        o.input(1, 0.0f);
        o.input(2, 0.0f);
        o.input(3, 0.0f);
        const std::vector<float> y = tick ? o.ticks(60000) : o.run(60000);
        ASSERT_TRUE(all_finite(y));
        // The integrators may take a while to lose what the absurd block
        // gave them; the pitch shows in the differences at once.
        std::vector<float> d(y.size() - 1);
        for (size_t i = 0; i + 1 < y.size(); ++i)
          d[i] = y[i + 1] - y[i];
        const double measured = kvf_test::estimateFundamental(d, 36000, d.size(), kVcoRate, 150.0, 400.0);
        EXPECT_NEAR(measured, 261.62, 1.0);
      }
    }
  }
}

}  // namespace
