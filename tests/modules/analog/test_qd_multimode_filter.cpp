// The qd voice filter: its classic responses against cookbook designs run
// by scipy, the vowel tables and formants, the drive curves, the update
// schedule with its declick, slave pairing and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/analog/qd_multimode_filter.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

class FilterRig : public RecordRig {
public:
  explicit FilterRig(const char* line = "44100 1024 f") : RecordRig(create_qd_multimode_filter(line)) {}
  t_qd_multimode_filter* r() const { return reinterpret_cast<t_qd_multimode_filter*>(m); }
  // Sets the knobs directly and resets, so that the glides start where the
  // knobs stand.
  void configure(int type, int resp, float cutoff, float resonance) {
    r()->type.setValue(static_cast<float>(type));
    r()->resp.setValue(static_cast<float>(resp));
    r()->cutoff.setValue(cutoff);
    r()->resonance.setValue(resonance);
    m->reset(m);
  }
  // The response to a unit impulse on input 1, after the start-up fade.
  std::vector<float> impulse_response(int frames) {
    input(1, 0.0f);
    run(400);
    ports.in(1)[0] = 1.0f;
    std::vector<float> h = run(frames);
    ports.in(1)[0] = 0.0f;
    return h;
  }
};

double section_gain(const SmoothedBiquad& s) { return s.gain.value; }

TEST(QdMultimodeFilter, ClassicResponsesAreCookbookSections) {
  struct Case {
    int type, resp;
    float cutoff, resonance;
  };
  const Case cases[] = {{0, 0, 1000, 4}, {0, 1, 1000, 4}, {1, 0, 2000, 3},  {1, 1, 500, 2},
                        {2, 0, 3000, 1}, {2, 1, 800, 5},  {3, 0, 1500, 0.7f}, {3, 1, 4000, 9}};
  constexpr int kFrames = 256;
  // Q = D / 2 of each section: the cascaded low- and high-pass take the
  // square root of the resonance.
  std::string program = R"(
import math, numpy as np, scipy.signal as ss
def cook(t, w, Q):
    s, k = math.sin(w), math.cos(w); al = s / (2 * Q)
    b = [[(1 - k) / 2, 1 - k, (1 - k) / 2], [s / 2, 0, -s / 2], [1, -2 * k, 1], [(1 + k) / 2, -(1 + k), (1 + k) / 2]][t]
    return b, [1 + al, -2 * k, 1 - al]
x = np.zeros(256); x[0] = 1
def show(t, resp, f, q):
    Q = math.sqrt(q) if resp and t in (0, 3) else q
    b, a = cook(t, 2 * math.pi * f / 44100, Q)
    y = ss.lfilter(b, a, x)
    if resp: y = ss.lfilter(b, a, y)
    print(' '.join('%.10g' % v for v in y))
)";
  for (const Case& c : cases)
    program += "show(" + std::to_string(c.type) + ", " + std::to_string(c.resp) + ", " + py(c.cutoff) +
               ", " + py(c.resonance) + ")\n";
  const std::vector<double> expected = python_numbers(program);
  ASSERT_EQ(expected.size(), std::size(cases) * kFrames) << "python3 with scipy is needed";
  for (size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(testing::Message() << "type " << c.type << " resp " << c.resp);
    FilterRig f;
    f.configure(c.type, c.resp, c.cutoff, c.resonance);
    const std::vector<float> h = f.impulse_response(kFrames);
    double peak = 0.0;
    for (int i = 0; i < kFrames; ++i)
      peak = std::max(peak, std::fabs(expected[n * kFrames + i]));
    for (int i = 0; i < kFrames; ++i)
      ASSERT_NEAR(h[i], expected[n * kFrames + i], 1e-4 * peak) << i;
  }
}

TEST(QdMultimodeFilter, DampingAndAngleLimits) {
  const float w = kTwoPi * 1000.0f / 44100.0f;
  { // two sections of Q 2 for a resonance of 4, one of Q 4
    FilterRig f;
    f.configure(0, 1, 1000.0f, 4.0f);
    f.run(1);
    EXPECT_FLOAT_EQ(f.r()->section[0].a0.value, 1.0f + std::sin(w) / 4.0f);
    f.configure(0, 0, 1000.0f, 4.0f);
    f.run(1);
    EXPECT_FLOAT_EQ(f.r()->section[0].a0.value, 1.0f + std::sin(w) / 8.0f);
  }
  { // resonance modulation beyond Q 100: D = 200
    FilterRig f;
    f.configure(1, 0, 1000.0f, 50.0f);
    f.r()->env_q.setValue(4.0f);
    f.input(7, 1.0f);
    f.run(400);
    EXPECT_FLOAT_EQ(f.r()->section[0].a0.value, 1.0f + std::sin(w) / 200.0f);
  }
  struct Above {
    int type;
    float b0, b1, b2;
  };
  for (const Above& c : {Above{0, 0.97552824f, 1.9510565f, 0.97552824f}, Above{1, 0.15450852f, 0.0f, -0.15450852f},
                         Above{2, 1.0f, 1.902113f, 1.0f}, Above{3, 0.02447176f, -0.04894352f, 0.02447176f}}) {
    SCOPED_TRACE(c.type);
    FilterRig f;
    f.configure(c.type, 0, 22000.0f, 1.0f);
    f.r()->kbd_cutoff.setValue(1.0f);
    f.input(2, 0.5f);
    f.run(400);
    const SmoothedBiquad& s = f.r()->section[0];
    EXPECT_FLOAT_EQ(s.b0.value, c.b0);
    EXPECT_FLOAT_EQ(s.b1.value, c.b1);
    EXPECT_FLOAT_EQ(s.b2.value, c.b2);
    EXPECT_FLOAT_EQ(s.a1.value, 1.902113f);
    EXPECT_FLOAT_EQ(s.a0.value, 1.0f + 0.30901703f / 2.0f);
  }
}

TEST(QdMultimodeFilter, VowelTablesFollowTheAnchorRule) {
  const std::vector<double> rule = python_numbers(R"(
A = [[270, 390, 530, 650, 660, 570, 440, 300, 640], [0.63, 0.71, 0.79, 0.89, 0.89, 1.0, 0.89, 0.71, 0.89, 0.56],
     [2290, 1990, 1840, 1720, 1090, 840, 1020, 870, 1190], [0.063, 0.071, 0.14, 0.25, 0.56, 0.45, 0.25, 0.11, 0.89, 0.18],
     [3010, 2550, 2480, 2410, 2440, 2410, 2240, 2240, 2390], [0.05, 0.045, 0.063, 0.089, 0.04, 0.02, 0.02, 0.0071, 0.045, 0.1]]
S = [[8, 10, 8, 0, -7, -10, -10, 24, -11], None, [-22, -11, -9, -45, -18, 12, -11, 22, 11], None,
     [-33, -5, -5, 2, -3, -13, 0, 10, -58], None]
for a, s in zip(A, S):
    t = [0.0] * 128
    for k in range(9):
        for j in range(14):
            t[1 + 14 * k + j] = a[k] + j * s[k] if s else round(a[k] + j * (a[k + 1] - a[k]) / 14, 6)
    t[0], t[127] = t[1], t[126]
    print(' '.join(repr(v) for v in t))
)");
  ASSERT_EQ(rule.size(), 768u) << "python3 is needed";
  for (int table = 0; table < 6; ++table) {
    const float* t = qd_formant_table(table);
    for (int i = 0; i < 128; ++i) {
      const double want = rule[table * 128 + i];
      if (table % 2 == 0)
        ASSERT_EQ(t[i], static_cast<float>(want)) << table << " " << i;
      else
        ASSERT_EQ(std::round(t[i] * 1e6), std::round(want * 1e6)) << table << " " << i;
    }
  }
  const float rows[3][7] = {{1, 270, 0.63f, 2290, 0.063f, 3010, 0.05f},
                            {71, 570, 1.0f, 840, 0.45f, 2410, 0.02f},
                            {127, 497, 0.583571f, 1333, 0.230714f, 1636, 0.096071f}};
  for (const auto& row : rows)
    for (int table = 0; table < 6; ++table)
      EXPECT_FLOAT_EQ(qd_formant_table(table)[static_cast<int>(row[0])], row[table + 1]) << row[0];
  EXPECT_EQ(qd_formant_table(6), nullptr);
}

TEST(QdMultimodeFilter, VowelFormantsPeakAtTheTableFrequencies) {
  const float p = fast_exp2(64.0f * 0.015748031f - 1.0f); // cutoff position 64
  for (int resp : {0, 1}) {
    SCOPED_TRACE(resp);
    const float Q = resp ? 45.0f : 20.0f;
    FilterRig f;
    f.configure(4, resp, 1000.0f, 1.0f);
    f.r()->cutoff.setPosition(64);
    f.r()->resonance.setPosition(1);
    f.m->reset(f.m);
    f.run(1);
    const float formant[3] = {270.0f, 2290.0f, 3010.0f};
    const float level[3] = {0.63f, 0.063f, 0.05f};
    std::string program = "import numpy as np, scipy.signal as ss\n";
    for (int k = 0; k < 3; ++k) {
      const SmoothedBiquad& s = f.r()->section[k];
      EXPECT_FLOAT_EQ(static_cast<float>(section_gain(s)), level[k] * 8.0f * std::sqrt(Q));
      program += "w, h = ss.freqz([" + py(s.b0.value) + ", 0, " + py(s.b2.value) + "], [" + py(s.a0.value) +
                 ", " + py(s.a1.value) + ", " + py(s.a2.value) + "], worN=np.linspace(" +
                 py(formant[k] * 0.8) + ", " + py(formant[k] * 1.25) + ", 400001), fs=44100)\n" +
                 "print(w[np.argmax(np.abs(h))])\n";
    }
    const std::vector<double> peaks = python_numbers(program);
    ASSERT_EQ(peaks.size(), 3u) << "python3 with scipy is needed";
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(peaks[k] / (formant[k] * p), 1.0, 2e-5) << k;
    EXPECT_NEAR(p, std::exp2(1.0 / 127.0), 1e-4);
  }
  // Resonance modulation +1 moves the vowel 64 places; beyond 126.9 it stops.
  const float* level1 = qd_formant_table(1);
  struct Move {
    int position;
    float q, want;
  };
  for (const Move& c : {Move{1, 1.0f, level1[65]}, Move{127, 1.0f, level1[126] * (1.0f - (126.9f - 126.0f)) + level1[127] * (126.9f - 126.0f)},
                        Move{20, -1.0f, level1[0]}}) {
    SCOPED_TRACE(c.position);
    FilterRig f;
    f.configure(5, 0, 1000.0f, 1.0f);
    f.r()->resonance.setPosition(c.position);
    f.m->reset(f.m);
    f.r()->env_q.setValue(1.0f);
    f.input(7, c.q);
    f.run(400);
    EXPECT_FLOAT_EQ(f.r()->section[0].gain.value, c.want * 8.0f * std::sqrt(20.0f));
  }
}

TEST(QdMultimodeFilter, DriveCurves) {
  struct Curve {
    float gain, upper, lower;
  };
  const Curve curves[7] = {{1, 0, 0}, {1, 8, 8}, {1.4142135f, 4, 4}, {2, 2, 2}, {1, 4, 8}, {1.4142135f, 2, 8}, {2, 1.3f, 8}};
  const float samples[] = {-50.0f, -3.0f, -1.2f, -0.7f, -0.2f, 0.0f, 0.3f, 0.5f, 0.9f, 1.0f, 1.5f, 4.0f, 60.0f};
  for (int drive = 0; drive <= 7; ++drive) {
    SCOPED_TRACE(drive);
    std::vector<float> block(std::begin(samples), std::end(samples));
    qd_multimode_filter_shape(drive, block.data(), static_cast<int>(block.size()));
    for (size_t i = 0; i < block.size(); ++i) {
      double want = samples[i];
      if (drive >= 1 && drive <= 6) {
        const Curve& c = curves[drive];
        const double u = c.gain * samples[i];
        // Leaves the line with slope 1 at +-1 and tends to the limit.
        auto bend = [](double v, double limit) {
          const double d = 1 + (v - 1) / (3 * (limit - 1));
          return limit - (limit - 1) / (d * d * d);
        };
        want = u > 1 ? bend(u, c.upper) : u < -1 ? -bend(-u, c.lower) : u;
      }
      EXPECT_NEAR(block[i], want, 2e-6 * std::max(1.0, std::fabs(want))) << samples[i];
    }
  }
  float two[2] = {0.5f, 1.0f};
  qd_multimode_filter_shape(3, two, 2);
  EXPECT_FLOAT_EQ(two[0], 1.0f);
  EXPECT_FLOAT_EQ(two[1], 1.578125f);
  float big[2] = {1e6f, -1e6f};
  qd_multimode_filter_shape(6, big, 2);
  EXPECT_NEAR(big[0], 1.3f, 1e-6f);
  EXPECT_NEAR(big[1], -8.0f, 1e-6f);
}

TEST(QdMultimodeFilter, SwitchedOffCopiesAndFreshFadesIn) {
  for (float rate : {44100.0f, 48000.0f}) {
    SCOPED_TRACE(rate);
    const std::string line = std::to_string(static_cast<int>(rate)) + " 1024 f";
    FilterRig f(line.c_str());
    f.input(1, 1.0f);
    const int fade = static_cast<int>(std::trunc(rate * 0.0033333334f));
    const std::vector<float> first = f.run(1);
    EXPECT_LT(std::fabs(first[0]), 1e-18f);
    f.run(fade - 2);
    EXPECT_LT(f.r()->fade.value, 1.0f);
    f.run(1);
    EXPECT_EQ(f.r()->fade.value, 1.0f);
  }
  FilterRig f;
  f.r()->drive.setValue(3.0f);
  for (int i = 0; i < RecordRig::kBlock; ++i)
    f.ports.in(1)[i] = std::sin(0.37f * i) * 3.0f;
  f.run(500);
  const float y1 = f.r()->y1, w0 = f.r()->w0;
  const int countdown = f.r()->countdown;
  f.set(65535, 0.0f);
  const std::vector<float> copy = f.run(RecordRig::kBlock);
  for (int i = 0; i < RecordRig::kBlock; ++i)
    ASSERT_EQ(copy[i], f.ports.in(1)[i]) << i;
  EXPECT_EQ(f.r()->y1, y1);
  EXPECT_EQ(f.r()->w0, w0);
  EXPECT_EQ(f.r()->countdown, countdown);
}

// A modulation step on input 2 after the filter has settled, watched frame
// by frame.
TEST(QdMultimodeFilter, ModulationJumpsAreDeclicked) {
  const int m = 44, fade_in = 147;
  for (float step : {1.0f / 12.0f, 0.05f}) {
    SCOPED_TRACE(step);
    FilterRig f;
    f.r()->kbd_cutoff.setValue(1.0f);
    f.input(1, 1.0f);
    f.run(1000);
    const SmoothedBiquad& a = f.r()->section[0];
    const float before = a.b0.value;
    f.input(2, step);
    f.run(1);
    if (step < 1.0f / 13.0f) {
      for (int i = 0; i < 62; ++i) {
        ASSERT_EQ(f.r()->fade.value, 1.0f) << i;
        f.run(1);
      }
      EXPECT_NE(a.b0.value, before); // through the ordinary updates and glides
      continue;
    }
    EXPECT_EQ(f.r()->fade.target, 0.0f);
    EXPECT_EQ(f.r()->countdown, 3 * m);
    f.run(m - 2);
    EXPECT_GT(f.r()->fade.value, 0.0f);
    f.run(1);
    EXPECT_EQ(f.r()->fade.value, 0.0f); // out over 1 ms, the step's frame included
    f.run(2 * m + 1);
    EXPECT_EQ(a.b0.value, before); // no design for 3 ms
    f.run(1);
    EXPECT_NE(a.b0.value, before); // then the new one at once
    EXPECT_EQ(a.b0.remaining, 0);
    const float w = kTwoPi * 1000.0f / 44100.0f * fast_exp2(step);
    EXPECT_FLOAT_EQ(a.b0.value, (1.0f - std::cos(w)) / 2.0f);
    f.run(fade_in - 2);
    EXPECT_LT(f.r()->fade.value, 1.0f);
    f.run(1);
    EXPECT_EQ(f.r()->fade.value, 1.0f); // and in over 3.3 ms
  }
}

TEST(QdMultimodeFilter, CutoffGlidesOver200Updates) {
  FilterRig f;
  f.run(310); // the next update falls on the next frame
  f.set(2, 2000.0f, MSG_VALUE);
  f.run(199 * 31);
  EXPECT_LT(f.r()->cutoff_smooth.value, 2000.0f);
  EXPECT_GT(f.r()->cutoff_smooth.value, 1990.0f);
  f.run(1);
  EXPECT_EQ(f.r()->cutoff_smooth.value, 2000.0f);
  EXPECT_FLOAT_EQ(f.r()->w0, kTwoPi * 2000.0f / 44100.0f);
}

void attach(t_module* slave, t_module* master) {
  slave->control(slave, CTRL_MASTER_FILTER, master ? reinterpret_cast<char*>(master) + sizeof(t_module) : nullptr);
}

TEST(QdMultimodeFilter, SlavePairsUpdatesByRankWithinTheMastersCount) {
  FilterRig master, slave, other("44100 1024 o");
  EXPECT_EQ(slave.m->query(slave.m, CTRL_MASTER_FILTER), 1);
  EXPECT_EQ(slave.m->query(slave.m, CTRL_CAN_STOP_VOICE), 0);
  slave.r()->slave_mode.setValue(1.0f);
  attach(slave.m, master.m);
  ASSERT_EQ(slave.r()->master, master.r());
  master.r()->kbd_cutoff.setValue(1.0f);
  master.input(2, 0.0f);
  master.run(1000);
  slave.run(1000);
  // A jump pauses the master's updates: the slave keeps its latest.
  for (int i = 0; i < RecordRig::kBlock; ++i)
    master.ports.in(2)[i] = i < 100 ? 0.0f : 1.0f;
  master.run(RecordRig::kBlock);
  slave.run(RecordRig::kBlock);
  const int made = master.r()->update_index;
  ASSERT_LT(made, slave.r()->update_index);
  // The slave's cutoff knob, at 1000 Hz, stands at position 67: +3/32 octave.
  ASSERT_EQ(slave.r()->cutoff.getPosition(), 67);
  for (int k = 0; k < slave.r()->update_index; ++k) {
    const int j = k < made ? k : made - 1;
    ASSERT_EQ(slave.r()->update_angle[k], master.r()->update_angle[j]) << k;
    ASSERT_EQ(slave.r()->update_exponent[k], master.r()->update_exponent[j] + 0.09375f) << k;
  }
  // Only another filter becomes the master.
  attach(slave.m, slave.m);
  EXPECT_EQ(slave.r()->master, nullptr);
  attach(slave.m, master.m);
  attach(slave.m, nullptr);
  EXPECT_EQ(slave.r()->master, nullptr);
  RecordRig amp(create_qd_multimode_filter("44100 1024 x"));
  amp.m->process = [](t_module*, int) {}; // any other type's process
  attach(slave.m, amp.m);
  EXPECT_EQ(slave.r()->master, nullptr);
  EXPECT_EQ(slave.m->control(slave.m, CTRL_POINTER, other.m), 0);
  EXPECT_EQ(slave.r()->master, nullptr);
}

TEST(QdMultimodeFilter, BadInputKeepsAWorkingFilter) {
  for (const char* line : {"", "44100", "1 1024 low", "200 16 low", "nan 1024 x", "-5 1024 x", "1e-30 1 tiny"}) {
    SCOPED_TRACE(line);
    FilterRig f(line);
    EXPECT_EQ(f.m->n_inputs, 7);
    for (int i = 0; i < RecordRig::kBlock; ++i)
      f.ports.in(1)[i] = std::sin(0.1f * i);
    f.input(2, 0.0f);
    for (int type = 0; type <= 5; ++type) {
      f.r()->type.setValue(static_cast<float>(type));
      f.r()->kbd_cutoff.setValue(1.0f);
      for (int i = 0; i < RecordRig::kBlock; ++i)
        f.ports.in(2)[i] = (i / 7) % 2 ? 1.0f : 0.0f; // jumps all along
      ASSERT_TRUE(all_finite(f.run(2 * RecordRig::kBlock))) << type;
    }
  }
  FilterRig f;
  for (const char* body : {" cutoff nan\n resonance garbage\n type 9", " resonance -4\n cutoff inf", " cutoff"})
    load_block(f.m, body);
  f.set(16, 5.0f);
  f.set(2, 200.0f);   // a position far beyond 127
  f.set(3, -300.0f, MSG_POSITION_FLOAT);
  for (int i = 0; i < RecordRig::kBlock; ++i)
    f.ports.in(1)[i] = std::sin(0.1f * i);
  for (int k = 2; k <= 7; ++k)
    f.input(k, k % 2 ? std::numeric_limits<float>::quiet_NaN() : 1e30f);
  f.r()->env_cutoff.setValue(16.0f);
  f.r()->lfo_q.setValue(4.0f);
  for (int type = 0; type <= 5; ++type) {
    f.r()->type.setValue(static_cast<float>(type));
    for (int resp = 0; resp <= 1; ++resp) {
      f.r()->resp.setValue(static_cast<float>(resp));
      f.r()->drive.setValue(static_cast<float>(type + resp));
      ASSERT_TRUE(all_finite(f.run(2 * RecordRig::kBlock))) << type << " " << resp;
    }
  }
  f.input(2, -1e30f);
  f.input(7, -1e30f);
  ASSERT_TRUE(all_finite(f.run(2 * RecordRig::kBlock)));
}

}  // namespace
