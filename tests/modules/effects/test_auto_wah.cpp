// The envelope-controlled wah ("auto_wah", "auto_wah_minus_20_db").
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/effects/auto_wah.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_auto_wah* auto_wah_rec(t_module* m) { return reinterpret_cast<t_auto_wah*>(m); }

// The targets of one design, from a fresh coefficient set.
SmoothedBiquad targets(int type, int variant, float f0, float r, float env, float depth, float fs = 44100.0f) {
  SmoothedBiquad s;
  s.prepare(fs);
  EXPECT_TRUE(auto_wah_targets(s, type, variant, f0, r, env, depth, fs));
  return s;
}

// The frequency a band-pass's a1 = -2 cos w stands for.
double frequency_of(const SmoothedBiquad& s, double fs = 44100.0) {
  return std::acos(-s.a1.target / 2.0) * fs / (2.0 * M_PI);
}

}  // namespace

// Q and level of the wah band-pass (type 0) and the pedal wah (type 5) at the
// ends of their sweeps.
TEST(AutoWah, QAndLevelTable) {
  const double fs = 44100.0;
  const struct {
    int type;
    float f;
    double q, level;
  } rows[] = {{0, 976.0f, 5.0, 1.0}, {0, 2200.0f, 2.218, 2.59}, {5, 430.0f, 15.0, 7.08}, {5, 2200.0f, 3.0, 6.31},
              {6, 430.0f, 15.0, 7.08}, {6, 2200.0f, 3.0, 6.31}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " at " << row.f);
    const SmoothedBiquad s = targets(row.type, 0, row.f, 5.0f, 0.0f, 0.0f);
    const double w = 2.0 * M_PI * row.f / fs;
    double q;
    if (row.type == 0) {
      q = std::sin(w) / (2.0 * (s.a0.target - 1.0));
      EXPECT_NEAR(s.b0.target, std::sin(w) / 2.0, 1e-6);
    } else {
      q = w / (s.b0.target / 2.0);
      EXPECT_NEAR(s.a0.target, w * w + 1.0 + w / row.q, 1e-5);
      EXPECT_EQ(s.a2.target, 1.0f);
    }
    EXPECT_NEAR(q, row.q, 1e-3);
    EXPECT_NEAR(s.gain.target, row.level, 0.01);
  }
  // Variant 0 sweeps past 2642 Hz, where the Q law would reach 0: held at 3.
  const SmoothedBiquad high = targets(5, 0, 976.0f, 5.0f, 2.0f, 3.0f);
  const double w = 2.0 * M_PI * (976.0 + 2.0 * 3.0 * 885.0) / fs;
  EXPECT_NEAR(w / (high.b0.target / 2.0), 3.0, 1e-3);
  EXPECT_NEAR(high.gain.target, std::pow(10.0, 0.8), 1e-3);
  // Above 0.9 pi the design takes the values there.
  const SmoothedBiquad top = targets(5, 0, 30000.0f, 5.0f, 0.0f, 0.0f);
  EXPECT_NEAR(top.a0.target, 8.994379 + 2.8274333 / 3.0, 1e-5);
  // A type outside 0..6 designs nothing.
  SmoothedBiquad s;
  s.prepare(44100.0f);
  EXPECT_FALSE(auto_wah_targets(s, 7, 0, 976.0f, 5.0f, 0.0f, 0.0f, 44100.0f));
  EXPECT_EQ(s.a0.target, 0.1f);
}

// Types 1-4 are the cookbook low-pass, band-pass, high-pass and notch at
// W = 2^(E depth) x 2 pi F0 / rate, Q = min(R, 100), with w held within
// 0.0003 x 2 pi .. 0.9 pi; types 1-3 are the smoothed biquad's exponential
// designs to the bit.
TEST(AutoWah, ResonantTypesFollowTheExponentialSweep) {
  const struct {
    float f0, r, env, depth;
  } cases[] = {{976.0f, 5.0f, 0.3f, 3.0f}, {215.0f, 0.7f, 0.0f, 1.0f}, {2200.0f, 150.0f, 1.0f, 2.5f},
               {0.5f, 3.0f, 0.0f, 0.0f},   {2200.0f, 2.0f, 1.0f, 4.0f}};
  for (const auto& c : cases) {
    double w = std::pow(2.0, double(c.env) * c.depth) * 2.0 * M_PI * c.f0 / 44100.0;
    w = std::max(w, 0.0003 * 2.0 * M_PI);
    w = std::min(w, 0.9 * M_PI);
    const double q = std::min<double>(c.r, 100.0), cs = std::cos(w), sn = std::sin(w), alpha = sn / (2 * q);
    const double want[4][6] = {{(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha},
                               {sn / 2, 0, -sn / 2, 1 + alpha, -2 * cs, 1 - alpha},
                               {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha},
                               {1, -2 * cs, 1, 1 + alpha, -2 * cs, 1 - alpha}};
    for (int type = 1; type <= 4; ++type) {
      SCOPED_TRACE(testing::Message() << "type " << type << " f0 " << c.f0 << " E " << c.env);
      const SmoothedBiquad s = targets(type, 0, c.f0, c.r, c.env, c.depth);
      const float got[6] = {s.b0.target, s.b1.target, s.b2.target, s.a0.target, s.a1.target, s.a2.target};
      for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(got[k], want[type - 1][k], 2e-3 * std::max(1.0, std::fabs(want[type - 1][k]))) << k;
      EXPECT_EQ(s.gain.target, 1.0f);
      if (type == 4)
        continue;
      // The smoothed biquad's exponential designs, exactly.
      SmoothedBiquad e;
      e.prepare(44100.0f);
      const float w0 = 6.2831855f * c.f0 / 44100.0f, exponent = c.env * c.depth;
      if (type == 1)
        e.setLowpassExp(w0, exponent, c.r, 0.0f);
      else if (type == 2)
        e.setBandpassExp(w0, exponent, c.r, 0.0f);
      else
        e.setHighpassExp(w0, exponent, c.r, 0.0f);
      EXPECT_EQ(s.b0.target, e.b0.target);
      EXPECT_EQ(s.b1.target, e.b1.target);
      EXPECT_EQ(s.a0.target, e.a0.target);
      EXPECT_EQ(s.a2.target, e.a2.target);
    }
  }
}

// The ten-stage follower's step response against scipy.signal.lfilter of ten
// one-poles in series (pole 1 - a as the float a - 1 is stored).
TEST(AutoWah, FollowerStepResponse) {
  const int n = 3000;
  t_module* m = create_auto_wah("44100 1024 w");
  RecordGuard guard(m);
  EXPECT_NEAR(auto_wah_rec(m)->env_a, 10.0 * 2.0 * M_PI / 44100.0, 1e-8);
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\n"
        "a, b = " << modal_test::py(auto_wah_rec(m)->env_a) << ", " << modal_test::py(auto_wah_rec(m)->env_b) << "\n"
        "x = np.ones(" << n << ")\n"
        "for k in range(10): x = signal.lfilter([a], [1, b], x)\n"
        "print(*x[[0, 9, 99, 499, 999, 1999, 2999]])\n";
  const std::vector<double> oracle = modal_test::python_numbers(py.str());
  ASSERT_EQ(oracle.size(), 7u) << "python3 with scipy is needed";
  TestPorts ports(m, n);
  std::fill(ports.in(1).begin(), ports.in(1).end(), -1.0f); // rectified: a step of 1
  std::vector<float> e;
  for (int i = 0; i < n; ++i) {
    m->process(m, 1);
    e.push_back(auto_wah_rec(m)->envelope[9]);
  }
  const int at[7] = {0, 9, 99, 499, 999, 1999, 2999};
  for (int k = 0; k < 7; ++k)
    EXPECT_NEAR(e[static_cast<size_t>(at[k])], oracle[static_cast<size_t>(k)], 1e-5 * oracle[static_cast<size_t>(k)] + 1e-20)
        << at[k];
}

// Variant 1 idles at the halved cutoff, 486.3 Hz, and stops at 2200 Hz on a
// strong signal; updates fall on every 401st frame; a selector change takes
// effect on the next frame with cleared states.
TEST(AutoWah, VariantOneUpdatesAndSelectorChanges) {
  t_module* m = create_auto_wah_minus_20_db("44100 1024 w");
  RecordGuard guard(m);
  EXPECT_STREQ(m->type_id, "auto_wah");
  TestPorts ports(m, 4000);
  m->process(m, 1);
  EXPECT_NEAR(frequency_of(auto_wah_rec(m)->coefficients), 486.31, 0.05);
  fill(ports.in(1), noise(4000));
  for (float& v : ports.in(1))
    v *= 4.0f;
  m->process(m, 4000);
  EXPECT_NEAR(frequency_of(auto_wah_rec(m)->coefficients), 2200.0, 0.5);

  t_module* w = create_auto_wah("44100 1024 w");
  RecordGuard guard_w(w);
  TestPorts wp(w, 1024);
  fill(wp.in(1), noise(1024));
  std::vector<int> updates;
  for (int n = 0; n < 900; ++n) {
    w->process(w, 1);
    if (auto_wah_rec(w)->coefficients.b0.remaining == 29 || auto_wah_rec(w)->countdown == 400)
      updates.push_back(n);
  }
  EXPECT_EQ(updates, (std::vector<int>{0, 401, 802}));
  send(w, AUTO_WAH_FILTER_SELECTOR, 3);
  EXPECT_EQ(auto_wah_rec(w)->countdown, 0);
  wp.in(1)[0] = 0.5f;
  w->process(w, 1);
  EXPECT_EQ(auto_wah_rec(w)->filter_type, 3);
  EXPECT_EQ(auto_wah_rec(w)->x2, 0.0f);
  EXPECT_EQ(auto_wah_rec(w)->y2, 0.0f);
  EXPECT_EQ(auto_wah_rec(w)->x1, 0.5f + 1e-22f);
}

// A new module fades in from the dry signal; switched off by message it
// fades to dry over 2205 frames and then copies bit for bit; a load applies
// on_off at once. auto_wah_tick leaves the output alone.
TEST(AutoWah, SwitchingFades) {
  t_module* m = create_auto_wah("44100 1024 w");
  RecordGuard guard(m);
  EXPECT_TRUE(auto_wah_rec(m)->fading);
  EXPECT_EQ(auto_wah_rec(m)->fade.value, 0.0f);
  EXPECT_EQ(auto_wah_rec(m)->fade.remaining, 2205);
  TestPorts ports(m, 2205);
  fill(ports.in(1), noise(2205));
  m->process(m, 2205);
  EXPECT_FALSE(auto_wah_rec(m)->fading);
  send(m, AUTO_WAH_ON_OFF, 0);
  EXPECT_EQ(auto_wah_rec(m)->fade.remaining, 2205);
  m->process(m, 1000);
  EXPECT_NEAR(auto_wah_rec(m)->fade.value, 1.0 - 1000.0 / 2205.0, 1e-4);
  m->process(m, 1205);
  EXPECT_FALSE(auto_wah_rec(m)->fading);
  EXPECT_EQ(auto_wah_rec(m)->fade.value, 0.0f);
  const float state = auto_wah_rec(m)->y1;
  fill(ports.in(1), noise(2205, 3));
  m->process(m, 2205);
  EXPECT_EQ(ports.out(1), ports.in(1));
  EXPECT_EQ(auto_wah_rec(m)->y1, state);
  ports.out(1)[0] = 42.0f;
  m->tick(m);
  EXPECT_EQ(ports.out(1)[0], 42.0f);
  load(m, " on_off 1\n}");
  EXPECT_TRUE(auto_wah_rec(m)->on);
  EXPECT_FALSE(auto_wah_rec(m)->fading);
  EXPECT_EQ(auto_wah_rec(m)->fade.value, 1.0f);
  EXPECT_EQ(auto_wah_rec(m)->y1, 0.0f);
}

// The multi-effect's auto-wah blocks (filter_selector 0, 5 and 6) load and
// play.
TEST(AutoWah, MultiEffectBlocksLoad) {
  for (int selector : {0, 5, 6}) {
    SCOPED_TRACE(selector);
    t_module* m = create_auto_wah_minus_20_db("44100 1024 AutoWah");
    RecordGuard guard(m);
    load(m, " on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 1\n env_follow_freq 20\n filter_selector " +
                std::to_string(selector) + "\n}");
    EXPECT_EQ(value_of(m, AUTO_WAH_CUTOFF), 972.6f);
    EXPECT_EQ(value_of(m, AUTO_WAH_RESONANCE), 4.21163f);
    EXPECT_EQ(value_of(m, AUTO_WAH_DEPTH), 1.0f);
    EXPECT_EQ(value_of(m, AUTO_WAH_ENV_FOLLOW_FREQ), 20.0f);
    EXPECT_FLOAT_EQ(auto_wah_rec(m)->env_a, 20.0f * 6.2831855f / 44100.0f);
    TestPorts ports(m, 1024);
    fill(ports.in(1), noise(1024));
    for (int k = 0; k < 20; ++k)
      m->process(m, 1024);
    EXPECT_EQ(auto_wah_rec(m)->filter_type, selector);
    for (float y : ports.out(1))
      ASSERT_TRUE(std::isfinite(y));
  }
}

// Bad creation lines create nothing; bad state texts leave every value in
// range; at depth 10 a 1e6 input leaves no NaN, and at 8 kHz every type
// stays finite.
TEST(AutoWah, BadInput) {
  for (const char* line : bad_creation_lines()) {
    EXPECT_EQ(create_auto_wah(line), nullptr) << line;
    EXPECT_EQ(create_auto_wah_minus_20_db(line), nullptr) << line;
  }
  for (const char* text : {" cutoff nan\n depth inf\n}", " resonance garbage\n env_follow_freq\n}",
                           " cutoff 1e9\n depth -3\n env_follow_freq 0\n filter_selector 99\n}", " depth 50\n cutoff"}) {
    SCOPED_TRACE(text);
    t_module* m = create_auto_wah("44100 1024 w");
    RecordGuard guard(m);
    load(m, text);
    EXPECT_LE(value_of(m, AUTO_WAH_CUTOFF), 2200.0f);
    EXPECT_GE(value_of(m, AUTO_WAH_DEPTH), 0.0f);
    EXPECT_LE(value_of(m, AUTO_WAH_DEPTH), 10.0f);
    EXPECT_GE(value_of(m, AUTO_WAH_ENV_FOLLOW_FREQ), 4.0f);
    EXPECT_LE(value_of(m, AUTO_WAH_FILTER_SELECTOR), 6.0f);
    ASSERT_TRUE(std::isfinite(noise_peak(m, 1)));  // every sample of a block of noise
  }
  for (int variant = 0; variant < 2; ++variant)
    for (float rate : {44100.0f, 8000.0f})
      for (int type = 0; type <= 6; ++type) {
        SCOPED_TRACE(testing::Message() << "variant " << variant << " rate " << rate << " type " << type);
        const std::string line = std::to_string(rate) + " 1024 w";
        t_module* m = variant ? create_auto_wah_minus_20_db(line.c_str()) : create_auto_wah(line.c_str());
        RecordGuard guard(m);
        load(m, " depth 10\n resonance 120\n filter_selector " + std::to_string(type) + "\n}");
        TestPorts ports(m, 1024);
        std::vector<float> loud = noise(1024);
        for (float& v : loud)
          v *= 1e6f;
        fill(ports.in(1), loud);
        for (int b = 0; b < 10; ++b) {
          m->process(m, 1024);
          for (float y : ports.out(1))
            ASSERT_FALSE(std::isnan(y));
        }
      }
}
