// The qd voice's oscillator "qd_vco": kernel, controls and state, the shapes
// of its waves, pitch, sync and aliasing against independent measures, and
// bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/state_text.h"
#include "modules/generators/qd_vco.h"
#include "plugin/module_queues.h"
#include "tests/modules/generators/alias_oracle.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/pitch_estimate.h"

namespace {

constexpr double kRate = 44100.0;

class QdRig : public RecordRig {
public:
  explicit QdRig(const char* line = "44100 1024 osc") : RecordRig(create_qd_vco(line)) {}
  t_qd_vco* r() const { return reinterpret_cast<t_qd_vco*>(m); }
  // Holds the base pitch, the running period and the master at p frames.
  void hold_period(float p) {
    linear_ramp_init(&r()->base_period, p, 100);
    linear_ramp_init(&r()->period, p, 40);
    linear_ramp_init(&r()->master_period, p, 40);
  }
  void wave(int type, bool sync = false) {
    set(13, sync ? 1.0f : 0.0f);
    set(4, static_cast<float>(type));
  }
};

TEST(QdVcoKernel, MatchesTheWindowedSincAndPeaksAtOne) {
  const float* table = qd_vco_step_table();
  EXPECT_EQ(table[416], 1.0f);
  const std::vector<double> expected = modal_test::python_numbers(
      "import numpy as np\n"
      "x = np.arange(833) / 32.0 - 13.0\n"
      "k = (0.5 * np.sinc(x) * (1.0 + np.cos(0.23271056693257725 * x))).astype(np.float32)\n"
      "print(' '.join(repr(float(v)) for v in k))\n");
  ASSERT_EQ(expected.size(), 833u) << "python3 with numpy is needed";
  for (int i = 0; i < 833; ++i)
    EXPECT_NEAR(table[i], expected[static_cast<size_t>(i)], 1e-7) << i;
}

TEST(QdVco, NewRecordRunsTheSyncedPulseWhileReportingWave2) {
  QdRig o;
  EXPECT_EQ(o.m->n_inputs, 4);
  EXPECT_EQ(o.m->n_outputs, 2);
  EXPECT_EQ(o.m->process, qd_vco_process);
  EXPECT_EQ(o.m->tick, nullptr);
  EXPECT_EQ(o.value_of(4), 2);
  EXPECT_EQ(o.value_of(13), 0);
  EXPECT_NEAR(o.r()->base_period.value, 168.561, 0.001);
  EXPECT_NEAR(o.r()->master_period.value, 168.565, 0.001);
  o.ports.out(2)[7] = 42.0f;
  const std::vector<float> y = o.run(64);
  EXPECT_TRUE(all_finite(y));
  // From the first update (frame 0) the master follows the base period.
  EXPECT_NEAR(o.r()->master_period.target, 168.561 * 1.0003, 0.06);
  EXPECT_EQ(o.ports.out(2)[7], 42.0f); // output 2 is never written
}

TEST(QdVco, TuningControls) {
  QdRig o;
  o.set(2, 36.0f);
  EXPECT_EQ(o.r()->semitones, 24);
  EXPECT_EQ(o.value_of(2), 36);
  o.set(2, 12.0f);
  struct Case {
    float position;
    int octave, ratio;
  };
  for (const Case c : {Case{-5.0f, -3, 0}, Case{2.0f, -1, 0}, Case{3.0f, 0, 1}, Case{4.0f, 1, 2}, Case{9.0f, 3, 8}}) {
    o.set(1, c.position);
    EXPECT_EQ(o.r()->octave, c.octave) << c.position;
    EXPECT_EQ(o.value_of(9), c.ratio) << c.position;
  }
  o.set(3, 96.0f);
  EXPECT_FLOAT_EQ(o.r()->fine, 0.0625f);
  EXPECT_EQ(o.value_of(3), 96);
  o.set(5, 64.0f);
  EXPECT_EQ(o.r()->mod1, 1.0f);
  EXPECT_EQ(o.value_of(5), 64);
  o.set(8, 127.0f);
  EXPECT_NEAR(o.r()->pwm_amount, 1.0f, 1e-3f);
}

TEST(QdVco, SubAmountSyncRatioAndPitchEnvelope) {
  QdRig o;
  o.set(12, 100.0f);
  const float sub = o.r()->sub_amount.value();
  const float ratio = o.r()->ratio.value();
  EXPECT_GT(sub, 0.1f);
  EXPECT_GT(ratio, 5.0f);
  EXPECT_EQ(o.r()->sync_ratio.target, ratio);
  EXPECT_EQ(o.r()->edges[0].level, 1.0f + sub);
  EXPECT_EQ(o.value_of(12), 100);
  EXPECT_EQ(o.value_of(18), 100);
  o.set(17, 50.0f); // the sub amount alone
  EXPECT_EQ(o.value_of(17), 50);
  EXPECT_EQ(o.value_of(18), 100);
  o.set(18, 20.0f); // the ratio alone
  EXPECT_EQ(o.value_of(12), 50);
  EXPECT_EQ(o.value_of(18), 20);
  // A state text restores both from "sub_amount".
  QdRig p;
  load_block(p.m, " sub_amount " + std::to_string(sub));
  EXPECT_EQ(p.value_of(12), 100);
  EXPECT_EQ(p.value_of(18), 100);
  EXPECT_NEAR(p.r()->sync_ratio.target, ratio, ratio * 1e-4);

  // An envelope amount of 0.01 is no envelope, by message or by state.
  o.set(10, 0.0f);
  EXPECT_EQ(o.r()->envelope_active, 0);
  o.set(10, 64.0f);
  EXPECT_EQ(o.r()->envelope_active, 1);
  load_block(o.m, " pitch_env_amount 0.01");
  EXPECT_EQ(o.r()->envelope_active, 0);

  // Plain values only for 19..22.
  o.set(19, 2.0f, MSG_POSITION_FLOAT);
  EXPECT_NE(o.r()->mod1, 2.0f);
  o.set(19, 2.0f, MSG_VALUE);
  EXPECT_EQ(o.r()->mod1, 2.0f);
  o.set(20, -0.5f, MSG_VALUE);
  EXPECT_EQ(o.r()->mod2, 0.5f);
  EXPECT_EQ(o.r()->mod2_sign, -1.0f);
  EXPECT_EQ(o.answer(20).kind, MSG_VALUE);
  EXPECT_EQ(o.answer(20).value.f, -0.5f);
  EXPECT_EQ(o.value_of(14), 1);
  o.set(22, -1.5f, MSG_VALUE);
  EXPECT_EQ(o.r()->envelope_active, 1);
  EXPECT_EQ(o.answer(22).value.f, -1.5f);
  o.set(21, 0.25f, 99);
  EXPECT_EQ(o.answer(21).value.f, 0.0f);

  // The envelope: amount x sign octaves at the rising gate, to 0 over
  // time x 1.025 s.
  QdRig e;
  e.set(22, 1.0f, MSG_VALUE);
  e.r()->envelope_time.setValue(0.1f);
  e.input(1, 1.0f);
  e.run(1);
  EXPECT_EQ(e.r()->envelope, 1.0f);
  e.run(40); // the first update steps it
  EXPECT_FLOAT_EQ(e.r()->envelope, 1.0f - 1.0f / 110.0f);
  e.run(109 * 41 - 1);
  EXPECT_GT(e.r()->envelope, 0.0f);
  e.run(1);
  EXPECT_EQ(e.r()->envelope, 0.0f);
}

TEST(QdVco, StateTextIsExactAndRoundTrips) {
  QdRig o;
  o.set(2, 14.0f);
  o.set(3, 80.0f);
  o.set(1, 4.0f);
  o.set(5, 32.0f);
  o.set(7, 64.0f);
  o.set(12, 40.0f);
  o.set(15, 1.0f);
  o.set(13, 1.0f);
  o.set(4, 1.0f);
  const std::string text = saved_state(o.m);
  const std::string body = text.substr(text.find("{\n") + 2);
  EXPECT_EQ(body.rfind("   on_off                1\n   semitones             2\n   fine                  0.015625\n"
                       "   octave                1\n   wave_type             1\n",
                       0),
            0u)
      << text;
  const char* const keys[] = {"on_off", "semitones", "fine", "octave", "wave_type", "freq_mod1", "freq_mod2",
                              "pulse_width", "pulse_width_mod", "sub_amount", "pitch_env_amount", "pitch_env_time",
                              "sync_on", "freq_mod2_inv", "pulse_width_mod_inv", "pitch_env_amount_inv"};
  size_t at = 0;
  for (const char* key : keys) {
    const std::string padded = "   " + (std::string(key) + std::string(22 - std::strlen(key), ' '));
    const size_t found = text.find("\n" + padded, at);
    EXPECT_NE(found, std::string::npos) << key;
    at = found;
  }
  QdRig p;
  BufferedGuiQueueWriter writer;
  p.m->gui_writer = &writer;
  std::istringstream in(text);
  p.m->save_flag = 1;
  state_read_tree(p.m, in, false);
  EXPECT_EQ(saved_state(p.m), text);
  EXPECT_EQ(p.m->process, qd_vco_process_wave1_sync);
  std::vector<int> ids;
  for (const auto& e : posted(writer))
    ids.push_back(e.first);
  EXPECT_EQ(ids, (std::vector<int>{65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13, 14, 15, 16}));
  p.m->gui_writer = nullptr;
}

TEST(QdVco, SwitchedOffWritesZerosOnce) {
  QdRig o;
  o.run(256);
  o.set(65535, 0.0f);
  EXPECT_EQ(o.value_of(65535), 0);
  o.run(256);
  EXPECT_EQ(o.ports.out(1)[100], 0.0f);
  o.ports.out(1)[100] = 3.0f;
  o.run(256);
  o.run(128);
  EXPECT_EQ(o.ports.out(1)[100], 3.0f);
}

TEST(QdVco, SawtoothPlacesAnEdgeEveryPeriodAndSettles) {
  QdRig o;
  o.hold_period(100.0f);
  o.wave(1);
  std::vector<int> placed;
  const t_qd_vco_edge* last = o.r()->current;
  for (int k = 0; k < 1000; ++k) {
    o.run(1);
    if (o.r()->current != last)
      placed.push_back(k);
    last = o.r()->current;
  }
  ASSERT_GE(placed.size(), 9u);
  for (size_t i = 1; i < placed.size(); ++i)
    EXPECT_NEAR(placed[i] - placed[i - 1], 100, 1) << i;

  QdRig s;
  s.hold_period(50.0f);
  s.wave(1);
  const std::vector<float> y = s.run(40000);
  EXPECT_NEAR(*std::min_element(y.end() - 500, y.end()), -0.49f, 0.03f);
  EXPECT_NEAR(*std::max_element(y.end() - 500, y.end()), 0.49f, 0.03f);
}

TEST(QdVco, PulseSitsAtItsLevelsAndRisesAfter93Frames) {
  QdRig o;
  o.hold_period(100.0f);
  linear_ramp_init(&o.r()->high_time, 20.0f, 40);
  o.wave(2);
  const std::vector<float> y = o.run(1000);
  const long rise = std::find_if(y.begin(), y.end(), [](float v) { return v > 0.3f; }) - y.begin();
  EXPECT_NEAR(rise, 93, 1);
  EXPECT_NEAR(y[50], -0.205f, 0.01f); // the start value centres it
  for (long start = rise; start + 100 < 1000; start += 100) {
    EXPECT_NEAR(y[static_cast<size_t>(start + 10)], 0.8f, 0.06f) << start;
    EXPECT_NEAR(y[static_cast<size_t>(start + 60)], -0.2f, 0.06f) << start;
    const long high = std::count_if(y.begin() + start, y.begin() + start + 100, [](float v) { return v > 0.3f; });
    EXPECT_NEAR(high, 20, 1) << start;
  }
}

TEST(QdVco, SubAmountAddsTheOctaveBelow) {
  double below[2];
  for (int with = 0; with < 2; ++with) {
    QdRig o;
    o.hold_period(100.0f);
    if (with)
      o.r()->sub_amount.setValue(0.5f);
    o.wave(1);
    if (with) {
      EXPECT_EQ(o.r()->edges[0].level, 1.5f);
      EXPECT_EQ(o.r()->edges[1].level, 0.5f);
    }
    const std::vector<float> y = o.run(30000);
    below[with] = kvf_test::componentLevel(y, 8000, y.size(), kRate / 200.0, kRate);
  }
  EXPECT_GT(below[1], 0.1);
  EXPECT_LT(below[0], 0.01);
}

TEST(QdVco, PeriodLimitsAndLatePlacement) {
  QdRig o;
  o.set(2, 127.0f); // +115 semitones
  o.wave(1);
  o.run(4200); // past the base period's glide
  EXPECT_EQ(o.r()->period.target, 4.0f);
  QdRig s;
  s.set(2, 127.0f);
  s.set(5, 127.0f);
  s.input(2, 8.0f); // the master too
  s.wave(2, true);
  s.run(4200);
  EXPECT_EQ(s.r()->master_period.target, 5.0f);
  EXPECT_EQ(s.r()->period.target, 4.0f);
  EXPECT_EQ(s.r()->high_time.target, 2.0f);

  QdRig l;
  l.hold_period(100.0f);
  l.wave(2);
  l.run(5);
  l.r()->current->age = 300.0f; // its part ended long ago
  l.run(1);
  EXPECT_FLOAT_EQ(l.r()->current->age, 1.99f);
  EXPECT_EQ(l.r()->current->index, 63);
  EXPECT_NEAR(l.r()->current->fraction, 0.68f, 1e-5f);
}

// Every wave at several tunings, measured, within the fast power of two's
// 0.08 % (the sync cases by autocorrelation, within 0.5 %).
TEST(QdVco, PitchOfEveryWave) {
  struct Case {
    int wave;
    bool sync;
    int octave, semitones, fine;
    float modulation;
  };
  const Case cases[] = {{0, false, 3, 12, 64, 0.0f}, {1, false, 3, 12, 64, 0.0f}, {2, false, 3, 12, 64, 0.0f},
                        {0, false, 4, 17, 80, -1.0f}, {1, false, 2, 5, 40, 1.0f},  {2, false, 3, 19, 70, -1.0f},
                        {1, true, 3, 12, 64, 1.0f},  {2, true, 4, 7, 64, -1.0f},  {4, false, 3, 12, 64, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << c.wave << (c.sync ? " sync" : "") << " octave " << c.octave
                                    << " semitones " << c.semitones << " fine " << c.fine << " mod "
                                    << c.modulation);
    QdRig o;
    o.set(1, static_cast<float>(c.octave));
    o.set(2, static_cast<float>(c.semitones));
    o.set(3, static_cast<float>(c.fine));
    o.set(5, 64.0f);
    o.wave(c.wave, c.sync);
    o.input(2, c.modulation);
    const std::vector<float> y = o.run(30000 + 32768);
    ASSERT_TRUE(all_finite(y));
    const double expected = std::exp2(8.031359672546387 + o.r()->semitones / 12.0 + o.r()->fine + o.r()->octave +
                                      c.modulation);
    if (c.sync || c.wave == 4) {
      const double measured = kvf_test::estimateFundamental(y, 30000, y.size(), kRate, expected / 1.3, expected * 1.3);
      EXPECT_NEAR(measured / expected, 1.0, 0.005) << measured;
    } else {
      const double measured = kvf_test::crossingFrequency(y, 30000, y.size(), kRate);
      EXPECT_NEAR(measured / expected, 1.0, 0.0008) << measured;
    }
  }
}

// With sync the wave restarts at the master's period: the fundamental stays
// the master's while the ratio moves the energy up the harmonics.
TEST(QdVco, SyncKeepsTheMastersPitchAndBrightensWithTheRatio) {
  double previous = 0.0;
  for (float ratio : {1.0f, 2.5f, 4.5f}) {
    SCOPED_TRACE(ratio);
    QdRig o;
    o.r()->ratio.setValue(ratio);
    linear_ramp_init(&o.r()->sync_ratio, ratio, 100);
    o.wave(1, true);
    const std::vector<float> y = o.run(30000 + 32768);
    ASSERT_TRUE(all_finite(y));
    const double f0 = 261.6256;
    EXPECT_NEAR(kvf_test::estimateFundamental(y, 30000, y.size(), kRate, f0 / 1.3, f0 * 1.3) / f0, 1.0, 0.005);
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k <= 30; ++k) {
      const double a = kvf_test::componentLevel(y, 30000, y.size(), k * f0, kRate);
      weighted += k * a;
      total += a;
    }
    const double centroid = weighted / total;
    EXPECT_GT(centroid, previous);
    previous = centroid;
  }
}

TEST(QdVcoAliasing, BandLimitedWavesStayFarUnderANaiveOne) {
  const int n = 65536;
  for (int wave : {1, 2}) {
    SCOPED_TRACE(wave);
    QdRig o;
    o.hold_period(static_cast<float>(kRate / 1000.3));
    linear_ramp_init(&o.r()->high_time, o.r()->period.value * 0.2f, 40);
    o.wave(wave);
    o.run(20000);
    const std::vector<float> y = o.run(n);
    const double f0 = kRate / o.r()->period.value;
    std::vector<float> naive;
    for (int k = 0; k < n; ++k) {
      const double phase = std::fmod(k * f0 / kRate, 1.0);
      naive.push_back(static_cast<float>(wave == 1 ? phase : (phase < 0.2 ? 1.0 : 0.0)));
    }
    const std::vector<double> levels = alias_oracle::worst_non_harmonics(y, naive, f0);
    ASSERT_EQ(levels.size(), 2u) << "python3 with numpy is needed";
    EXPECT_LT(levels[0], levels[1] - 20.0) << "qd_vco " << levels[0] << " dB, naive " << levels[1] << " dB";
  }
}

TEST(QdVco, BadInputLeavesAFiniteOscillatorWithAPitch) {
  for (const char* line : {"", "44100", "1 1024 low", "nan x"}) {
    SCOPED_TRACE(line);
    QdRig o(line);
    for (int wave = 0; wave <= 4; ++wave) {
      o.wave(wave, wave == 4);
      EXPECT_TRUE(all_finite(o.run(2048)));
    }
  }
  for (const char* body : {" fine nan\n sub_amount inf", " semitones garbage\n octave 99999",
                           " pulse_width -1e30\n pitch_env_amount 1e30", " wave_type 1\n sync_on"}) {
    SCOPED_TRACE(body);
    QdRig o;
    load_block(o.m, body);
    o.input(1, 1.0f);
    EXPECT_TRUE(all_finite(o.run(4096)));
  }
  // Octave and semitone counts at the int limits are read back without an
  // overflow (their positions are offsets from them).
  for (const char* body : {" octave 2147483647\n semitones 2147483647", " octave -2147483648\n semitones -2147483648"}) {
    SCOPED_TRACE(body);
    QdRig o;
    load_block(o.m, body);
    for (int id : {1, 2, 9}) {
      t_message answer{};
      o.m->get_value(o.m, id, &answer);
    }
    EXPECT_TRUE(all_finite(o.run(1024)));
  }
  QdRig k;
  const int before = k.r()->semitones;
  for (int kind : {4, 99}) {
    t_message msg{};
    msg.kind = kind;
    msg.id = 2;
    msg.value.i = 40;
    k.m->set_value(k.m, &msg);
  }
  k.set(2, std::numeric_limits<float>::quiet_NaN(), MSG_POSITION_FLOAT);
  EXPECT_EQ(k.r()->semitones, before);

  // A block of absurd or missing numbers, then quiet: the pitch comes back.
  for (int wave : {0, 1, 2}) {
    for (bool sync : {false, true}) {
      for (float absurd : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
        SCOPED_TRACE(testing::Message() << "wave " << wave << (sync ? " sync " : " ") << absurd);
        QdRig o;
        o.set(5, 127.0f);
        o.set(6, 127.0f);
        o.set(8, 127.0f);
        o.wave(wave, sync);
        for (int i = 2; i <= 4; ++i)
          o.input(i, absurd);
        o.run(2048);
        for (int i = 2; i <= 4; ++i)
          o.input(i, 0.0f);
        const std::vector<float> y = o.run(60000);
        ASSERT_TRUE(all_finite(y));
        std::vector<float> d(y.size() - 1);
        for (size_t i = 0; i + 1 < y.size(); ++i)
          d[i] = y[i + 1] - y[i];
        EXPECT_NEAR(kvf_test::estimateFundamental(d, 36000, d.size(), kRate, 150.0, 400.0), 261.63, 1.5);
      }
    }
  }
}

}  // namespace
