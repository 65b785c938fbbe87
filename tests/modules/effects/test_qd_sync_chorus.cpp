// The tempo-synced chorus: its clock follower and modulation period, the
// quintic sine and the cubic reads against numpy, the value laws, the
// state text of the multi-effect's presets, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/effects/delay_line.h"
#include "modules/effects/qd_sync_chorus.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/support/click_train.h"
#include "tests/modules/modal/python_oracle.h"

using namespace delay_test;
using modal_test::python_numbers;

namespace {

t_qd_sync_chorus* qd(const Rig& r) { return reinterpret_cast<t_qd_sync_chorus*>(r.module()); }

Rig fresh() { return Rig(create_qd_sync_chorus("44100 1024 Chorus")); }

TEST(QdSyncChorus, CreationState) {
  Rig r = fresh();
  ASSERT_NE(r.module(), nullptr);
  EXPECT_EQ(qd(r)->write_index, 1764);
  EXPECT_EQ(qd(r)->second_read_base, 740);
  EXPECT_EQ(qd(r)->read_base, 0);
  EXPECT_EQ(qd(r)->clock_source, 1);
  EXPECT_EQ(qd(r)->ticks_per_cycle, 1440);
  EXPECT_EQ(qd(r)->tempo, 120.0f);
  EXPECT_EQ(r.get(2), 119);
  EXPECT_EQ(r.get(4), 7);
  EXPECT_NE(module_find_parameter_by_name(r.module(), "alt_tempo"), nullptr);
  EXPECT_NE(module_find_parameter_by_name(r.module(), "mix"), nullptr);
  EXPECT_EQ(module_find_parameter_by_name(r.module(), "delay"), nullptr);
  for (const char* bad : {"", "0 1024 c", "-44100 1024 c", "nan 1024 c", "44100 1024"})
    EXPECT_EQ(create_qd_sync_chorus(bad), nullptr) << bad;
}

TEST(QdSyncChorus, ShapeAndCubicReadsAgainstNumpy) {
  const auto want = python_numbers(
      "import numpy as np\n"
      "c = [0, 6.094263, 6.094263, -85.319687, 121.885262, -48.754105]\n"
      "x = np.arange(0, 1, 1 / 256.0)\n"
      "s = np.polyval(c[::-1], x)\n"
      "print(' '.join(repr(v) for v in s)); print(s.max(), s.min())\n"
      "print(np.abs(s - np.sin(2 * np.pi * x)).max())\n");
  ASSERT_EQ(want.size(), 259u);
  double top = -2.0, bottom = 2.0;
  for (int i = 0; i < 256; ++i) {
    const double s = qd_chorus_sine(static_cast<float>(i) / 256.0f);
    EXPECT_NEAR(s, want[static_cast<size_t>(i)], 1e-5) << i;
    top = std::max(top, s);
    bottom = std::min(bottom, s);
  }
  EXPECT_NEAR(qd_chorus_sine(0.25f), 0.99984, 1e-5);
  EXPECT_NEAR(top, 1.0003, 1e-4);
  EXPECT_NEAR(bottom, -1.0003, 1e-4);
  EXPECT_LT(want[258], 0.02); // a close sine
  // The four-point weights reproduce a cubic in time at every fraction.
  auto cubic = [](double n) { return 0.001 * n * n * n - 0.02 * n * n + 0.5 * n - 3.0; };
  for (double f : {0.0, 0.125, 0.5, 0.9375}) {
    float w[4];
    cubic_weights(static_cast<float>(f), w);
    // minus read: m + 1 behind base, with E = 2, f
    const double base = 50.0, e = 2.0;
    const double minus = w[0] * cubic(base - e) + w[1] * cubic(base - e - 1) + w[2] * cubic(base - e - 2) +
                         w[3] * cubic(base - e - 3);
    EXPECT_NEAR(minus, cubic(base - (e + f + 1.0)), 1e-4) << f;
    const double plus = w[3] * cubic(base + e) + w[2] * cubic(base + e - 1) + w[1] * cubic(base + e - 2) +
                        w[0] * cubic(base + e - 3);
    EXPECT_NEAR(plus, cubic(base - (2.0 - (e + f))), 1e-4) << f;
  }
}

// Free running at tempo 35: an edge every 315 frames, 144 a cycle, so the
// arrival times of a click train through mode 2 swing with a period of
// 45,360 frames (35 / 36 Hz).
TEST(QdSyncChorus, FreeRunningPeriodFromTheOutput) {
  Rig r = fresh();
  r.load("tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 mix 1 depth 0.0005 mode 2 }");
  EXPECT_EQ(qd(r)->clock_source, 0);
  EXPECT_FLOAT_EQ(qd(r)->half_tick, 157.5f);
  const size_t frames = 4 * 45360 + 4000;
  const auto out = r.run({std::vector<float>(frames), kvf_test::click_train(frames, 256),
                          std::vector<float>(frames)})[0];
  const auto delays = kvf_test::click_delays(out, 256, 1764 - 30, 1764 + 30);
  const double period = kvf_test::modulation_period(delays, 256, 45360 / 256);
  EXPECT_NEAR(period, 44100.0 * 36.0 / 35.0, 100.0);
}

TEST(QdSyncChorus, ClockEdgesAndSyncFields) {
  struct Case {
    size_t edge_at;
    float increment;
  } cases[] = {{100, 1.0f / (1440.0f * 100.0f)}, {0, 0.0f}, {37, 1.0f / (1440.0f * 37.0f)}};
  for (const Case& c : cases) {
    Rig r = fresh();
    std::vector<float> clock(200, 0.0f);
    clock[c.edge_at] = 1.0f;
    r.run({clock, std::vector<float>(200), std::vector<float>(200)});
    EXPECT_FLOAT_EQ(qd(r)->increment, c.increment) << c.edge_at;
  }
  Rig r = fresh();
  r.set(4, 30);
  EXPECT_EQ(r.get(4), 24);
  EXPECT_EQ(qd(r)->ticks_per_cycle, 10);
  r.load("steps_param -3 }");
  EXPECT_EQ(r.get(4), -3);
  EXPECT_EQ(qd(r)->clock_source, 0);
  // Source 5 holds the level whatever input 1 does, until a recompute.
  r.set(1, 5);
  const float level = qd(r)->clock_level;
  r.run({std::vector<float>(500, 1.0f), std::vector<float>(500), std::vector<float>(500)});
  EXPECT_EQ(qd(r)->clock_level, level);
  r.load("steps_param 14 }");
  EXPECT_EQ(qd(r)->clock_source, 1);
  EXPECT_EQ(qd(r)->ticks_per_cycle, 240);
  // A block of no frames changes nothing.
  const std::string before = r.save();
  const float phase = qd(r)->phase;
  r.rig.run(0);
  EXPECT_EQ(r.save(), before);
  EXPECT_EQ(qd(r)->phase, phase);
}

TEST(QdSyncChorus, ValueLaws) {
  Rig r = fresh();
  r.set(2, 34);
  EXPECT_EQ(qd(r)->tempo_coarse, 35);
  EXPECT_EQ(r.get(2), 34);
  r.set(3, 5);
  EXPECT_FLOAT_EQ(qd(r)->tempo, 35.5f);
  EXPECT_FLOAT_EQ(qd(r)->half_tick, 44100.0f * 30.0f / (35.5f * 240.0f));
  // alt_tempo: 2 x 120^(p/127) split into coarse and tenths.
  r.set(10, 100.5f, MSG_POSITION_FLOAT);
  const double v = 2.0 * std::pow(120.0, 100.5 / 127.0);
  EXPECT_EQ(qd(r)->tempo_coarse, static_cast<int>(v));
  EXPECT_EQ(qd(r)->tempo_fine, static_cast<int>((v - std::trunc(v)) * 10.0 + 1e-9));
  r.set(16, 127);
  EXPECT_FLOAT_EQ(qd(r)->delay.value(), 0.15f);
  EXPECT_EQ(r.get(16), 127);
  EXPECT_EQ(qd(r)->write_index, static_cast<int>(0.15f * 44100.0f) & 8191);
  r.set(17, 127);
  EXPECT_FLOAT_EQ(qd(r)->mix.value(), 1.0f);
  r.set(19, 3);
  EXPECT_EQ(r.get(19), 3);
  EXPECT_NE(r.save().find("mode                 3\n"), std::string::npos);
  EXPECT_NE(r.module()->process, nullptr);
  const auto p3 = r.module()->process;
  r.set(19, 1);
  EXPECT_EQ(r.module()->process, p3); // mode 3 runs mode 1
  r.set(19, 0);
  EXPECT_NE(r.module()->process, p3);
  r.set(21, 64, 7); // another kind changes nothing
  EXPECT_FLOAT_EQ(qd(r)->feedback.value(), 0.01f);
  EXPECT_EQ(r.get(99), 0);
}

TEST(QdSyncChorus, PresetStateTextRoundTrip) {
  const std::string text =
      "  clock_source_param   0\n"
      "  tempo_coarse_param   35\n"
      "  tempo_fine_param     0\n"
      "  steps_param          0\n"
      "  delay                0.00313981\n"
      "  mix                  0.5\n"
      "  spread               0.5\n"
      "  depth                0.000554384\n"
      "  feedback             0.0160206\n"
      "  mode                 1\n";
  Rig r = fresh();
  std::vector<float> noise(3000);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<float>((i * 7919) % 101) / 101.0f;
  r.run({std::vector<float>(3000), noise, noise});
  const float kept = qd(r)->left_line[100];
  r.load(text + "}");
  std::ostringstream out;
  r.module()->save(r.module(), out, "  ");
  EXPECT_EQ(out.str(), text);
  EXPECT_EQ(r.gui.ids(), (std::vector<int>{1, 10, 2, 3, 4, 16, 17, 18, 20, 21, 19}));
  // "delay" moves the read base without clearing the lines.
  EXPECT_EQ(qd(r)->read_base, 0);
  EXPECT_EQ(qd(r)->write_index, static_cast<int>(0.00313981f * 44100.0f));
  EXPECT_EQ(qd(r)->left_line[100], kept);
}

// Width held to 0.95 (modes 0, 2) or 0.399 (mode 1) of the delay: with depth
// 0.05 s and delay 0.01 s a click's arrival swings by about +-0.0095 s x
// rate in mode 2.
TEST(QdSyncChorus, WidthIsHeldToTheDelay) {
  Rig r = fresh();
  r.load("steps_param 0 tempo_coarse_param 35 delay 0.01 depth 0.05 mix 1 mode 2 }");
  const size_t frames = 100000;
  const auto out = r.run({std::vector<float>(frames), kvf_test::click_train(frames, 1000),
                          std::vector<float>(frames)})[0];
  const auto delays = kvf_test::click_delays(out, 1000, 0, 1000);
  double lo = 1e9, hi = -1e9;
  for (size_t j = 46; j < delays.size(); ++j) {
    lo = std::min(lo, delays[j]);
    hi = std::max(hi, delays[j]);
  }
  EXPECT_NEAR(hi - lo, 2.0 * 0.0095 * 44100.0, 6.0);
}

TEST(QdSyncChorus, BadStateTextsKeepReadsInside) {
  for (const char* body : {"delay nan }", "delay 5 }", "tempo_coarse_param 0 }", "steps_param 99 }",
                           "garbage words here }", "delay 0.01 mix", "depth 1e30 feedback 7 mode -4 }"}) {
    Rig r = fresh();
    r.load(body);
    std::vector<float> audio(5000, 0.5f), clock(5000);
    for (size_t i = 0; i < clock.size(); i += 50) clock[i] = 1.0f;
    const auto out = r.run({clock, audio, audio});
    for (const auto& o : out)
      for (float v : o) ASSERT_TRUE(std::isfinite(v)) << body;
    EXPECT_GE(qd(r)->write_index, 0);
    EXPECT_LT(qd(r)->write_index, kQdChorusLineFrames);
    EXPECT_TRUE(std::isfinite(qd(r)->phase)) << body;
  }
  Rig r = fresh();
  r.load("tempo_coarse_param 0 steps_param 0 }");
  r.run({std::vector<float>(2000), std::vector<float>(2000), std::vector<float>(2000)});
  EXPECT_EQ(qd(r)->clock_level, 0.0f); // the internal clock stopped
}

}  // namespace
