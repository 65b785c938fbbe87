// eq_3band and tone_stack: responses of their current coefficients against
// scipy, glides, switching and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/analog/tone_shaping.h"
#include "tests/modules/analog/filter_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using filter_test::load_body;
using filter_test::noise_signal;
using filter_test::run;
using filter_test::send;
using modal_test::py;
using modal_test::python_numbers;

namespace {

t_eq_3band* eq(t_module* m) { return reinterpret_cast<t_eq_3band*>(m); }
t_tone_stack* ts(t_module* m) { return reinterpret_cast<t_tone_stack*>(m); }

std::string section(const SmoothedBiquad& s) {
  return "([" + py(s.b0.value) + ", " + py(s.b1.value) + ", " + py(s.b2.value) + "], [" +
         py(s.a0.value) + ", " + py(s.a1.value) + ", " + py(s.a2.value) + "])";
}

// Magnitudes in dB of the equaliser's current coefficients (the three
// sections and the output gain) at the given angular frequencies.
std::vector<double> eq_response_db(t_module* m, const std::string& ws) {
  const t_eq_3band* r = eq(m);
  const std::string program =
      "import numpy as np, scipy.signal as ss\n"
      "h = " + py(r->output_gain.value) + " * np.ones(len(" + ws + "), dtype=complex)\n"
      "for b, a in (" + section(r->low) + ", " + section(r->peak) + ", " + section(r->high) + "):\n"
      "    h = h * ss.freqz(b, a, worN=np.array(" + ws + "))[1]\n"
      "print(' '.join('%.9g' % v for v in 20 * np.log10(np.abs(h))))\n";
  return python_numbers(program);
}


}  // namespace

// ---------------------------------------------------------------- eq_3band

TEST(Eq3Band, ResponsesOfTheCurrentCoefficients) {
  const std::string ws = "[1e-9, 2 * np.pi * 400 / 44100, 1.0, np.pi]";
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> positions; // (id, position) messages
    double db[4];                               // at 0 Hz, 400 Hz, 1 rad, Nyquist
    double tolerance;
  } cases[] = {
      {"flat", {}, {0, 0, 0, 0}, 1e-4},
      {"low shelf +30 dB", {{3, 127}}, {30.0, NAN, NAN, 0.0}, 0.01},
      {"peak -29.5 dB at its cutoff", {{5, 0}}, {0.0, 20 * std::log10(0.0334), NAN, 0.0}, 0.01},
      {"high shelf +30 dB", {{8, 127}}, {0.0, NAN, NAN, 30.0}, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t_module* m = create_eq_3band("44100 1024 eq");
    ASSERT_NE(m, nullptr);
    RecordGuard g(m);
    run(m, std::vector<float>(30, 0.0f));
    for (const auto& p : c.positions)
      send(m, MSG_POSITION_INT, p.first, static_cast<float>(p.second));
    run(m, std::vector<float>(30, 0.0f)); // the coefficients land in 30 samples
    const std::vector<double> db = eq_response_db(m, ws);
    ASSERT_EQ(db.size(), 4u) << "the Python oracle did not run";
    for (int k = 0; k < 4; ++k) {
      if (!std::isnan(c.db[k])) {
        EXPECT_NEAR(db[static_cast<size_t>(k)], c.db[k], c.tolerance) << k;
      }
    }
  }
}

TEST(Eq3Band, FadesInFlatTimesTheAmplitude) {
  t_module* m = create_eq_3band("44100 1024 eq");
  RecordGuard g(m);
  const std::vector<float> x = noise_signal(2000);
  {  // The glide from silence takes 30 frames.
    t_module* fresh = create_eq_3band("44100 1024 eq");
    RecordGuard g2(fresh);
    run(fresh, std::vector<float>(29, 0.0f));
    EXPECT_EQ(eq(fresh)->low.b0.remaining, 1);
    EXPECT_EQ(eq(fresh)->peak.a0.remaining, 1);
    run(fresh, std::vector<float>(1, 0.0f));
    EXPECT_EQ(eq(fresh)->high.b1.remaining, 0);
  }
  const std::vector<float> y = run(m, x);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_NE(y[29], x[29]);
  // Flat once the glide's transient has died away (the low shelf's pole
  // lies at 0.972).
  for (size_t i = 1000; i < x.size(); ++i)
    ASSERT_NEAR(y[i], x[i], 1e-5) << i;
  // Amplitude by message: a 4000-frame glide; by state text: at once.
  send(m, MSG_POSITION_INT, 9, 127);
  std::vector<float> held = run(m, std::vector<float>(4000, 1.0f));
  for (size_t j = 0; j < held.size(); j += 500)
    ASSERT_NEAR(held[j], 1.0 + j / 4000.0, 1e-4) << j;
  EXPECT_LT(held.back(), 2.0f);
  held = run(m, std::vector<float>(1, 1.0f));
  EXPECT_NEAR(held.back(), 2.0f, 1e-4);
  m->save_flag = 1;
  load_body(m, "amplitude 0.5");
  held = run(m, std::vector<float>(10, 1.0f));
  EXPECT_NEAR(held[0], 0.5f, 1e-4);
}

TEST(Eq3Band, SwitchedOffCopiesBitExactAndKeepsItsState) {
  t_module* m = create_eq_3band("44100 1024 eq");
  RecordGuard g(m);
  send(m, MSG_POSITION_INT, 5, 100);
  const std::vector<float> x = noise_signal(3000);
  run(m, x);
  const t_eq_3band before = *eq(m);
  send(m, MSG_POSITION_INT, 65535, 0);
  EXPECT_EQ(run(m, x), x);
  EXPECT_EQ(eq(m)->pk1, before.pk1);
  EXPECT_EQ(eq(m)->peak.b0.value, before.peak.b0.value);
  send(m, MSG_POSITION_INT, 65535, 1);
  EXPECT_NE(run(m, x), x);
}

TEST(Eq3Band, OutOfRangeValuesStayFinite) {
  t_module* m = create_eq_3band("44100 1024 eq");
  RecordGuard g(m);
  load_body(m, "low_gain -4 peak_Q 0 peak_gain nan high_cutoff 1e30 high_gain 0 amplitude 1e38 "
               "low_cutoff garbage");
  send(m, MSG_POSITION_FLOAT, 3, 1e9f);
  send(m, MSG_POSITION_FLOAT, 6, -1e9f);
  const std::vector<float> y = run(m, noise_signal(3000));
  for (float v : y)
    ASSERT_TRUE(std::isfinite(v));
}

// -------------------------------------------------------------- tone_stack

// At the defaults and 44100 Hz the branches are the bilinear images of the
// analogue one-poles: the low-pass at 100 Hz with gain 113 / (2 pi 100), the
// high-pass at 2500 Hz with gain 0.129 at half the rate.
TEST(ToneStack, DefaultsAreTheBilinearOnePoles) {
  t_module* m = create_tone_stack("44100 1024 t");
  ASSERT_NE(m, nullptr);
  RecordGuard g(m);
  run(m, std::vector<float>(1, 0.0f));
  const t_tone_stack* r = ts(m);
  const std::vector<double> oracle = python_numbers(
      "import math, scipy.signal as ss\n"
      "fs = 44100.0\n"
      "wl = 2 * fs * math.tan(math.pi * 100 / fs); G = 113 / (2 * math.pi * 100)\n"
      "bl, al = ss.bilinear([G * wl], [1, wl], fs)\n"
      "wh = 2 * fs * math.tan(math.pi * 2500 / fs); H = 0.18 - 0.051\n"
      "bh, ah = ss.bilinear([H, 0], [1, wh], fs)\n"
      "print(bl[0], bl[1], al[1], bh[0], bh[1], ah[1], math.tan(math.pi * 2500 / fs))\n");
  ASSERT_EQ(oracle.size(), 7u) << "the Python oracle did not run";
  EXPECT_NEAR(r->c1, oracle[0], 1e-7);
  EXPECT_NEAR(r->c1, oracle[1], 1e-7);
  EXPECT_NEAR(r->c2, oracle[2], 1e-6);
  EXPECT_NEAR(r->g2, oracle[3], 1e-7);
  EXPECT_NEAR(-r->g2, oracle[4], 1e-7);
  EXPECT_NEAR(r->c3, oracle[5], 1e-6);
  const double k = 1.0 / std::tan(M_PI * 100 / 44100);
  EXPECT_NEAR(r->c1 * (1 + k), 0.1798, 1e-4);
  EXPECT_NEAR(r->c3, -0.6949, 1e-4);
  EXPECT_NEAR(oracle[6], 0.1800, 1e-4);
  EXPECT_EQ(r->dry, 0.03f);
  // A constant 1 settles to 8 x (0.03 + 0.1798).
  const std::vector<float> y = run(m, std::vector<float>(20000, 1.0f));
  EXPECT_NEAR(y.back(), 1.678, 1e-3);
  EXPECT_NEAR(y.back(), 8 * (0.03 + 113 / (2 * M_PI * 100)), 1e-5);
}

TEST(ToneStack, DryPositionsUpTo15GiveNoDrySignal) {
  for (int p = 0; p <= 17; ++p) {
    t_module* m = create_tone_stack("44100 1024 t");
    RecordGuard g(m);
    send(m, MSG_POSITION_INT, 24, static_cast<float>(p));
    run(m, std::vector<float>(4000, 0.0f));
    const float expected = -0.01f + 0.08f * p / 127.0f;
    if (p <= 15)
      EXPECT_EQ(ts(m)->dry, 0.0f) << p;
    else
      EXPECT_NEAR(ts(m)->dry, expected, 1e-6) << p;
  }
}

// A message glides over 4000 samples (400 steps every 10th); a state text
// applies at once.
TEST(ToneStack, MessagesGlideAndLoadsJump) {
  t_module* m = create_tone_stack("44100 1024 t");
  RecordGuard g(m);
  run(m, std::vector<float>(16, 0.0f));
  send(m, MSG_POSITION_INT, 1, 0); // frequency_int 2000
  EXPECT_EQ(ts(m)->frequency_used, 50.0f);
  run(m, std::vector<float>(3990, 0.0f));
  EXPECT_GT(ts(m)->frequency_used, 1900.0f);
  EXPECT_LT(ts(m)->frequency_used, 2000.0f);
  run(m, std::vector<float>(10, 0.0f));
  EXPECT_EQ(ts(m)->frequency_used, 2000.0f);
  load_body(m, "frequency_int 200 highpass_amp 0.5 dry_amp 0.07");
  run(m, std::vector<float>(1, 0.0f));
  EXPECT_EQ(ts(m)->frequency_used, 200.0f);
  EXPECT_EQ(ts(m)->highpass_used, 0.5f);
  EXPECT_EQ(ts(m)->dry, 0.07f);
  // Switched off, the input passes unchanged.
  send(m, MSG_POSITION_INT, 65535, 0);
  const std::vector<float> x = noise_signal(500);
  EXPECT_EQ(run(m, x), x);
}

TEST(ToneStack, OutOfRangeValuesStayFinite) {
  t_module* m = create_tone_stack("44100 1024 t");
  RecordGuard g(m);
  load_body(m, "frequency_int -80 highpass_amp 1e30 dry_amp nan");
  send(m, MSG_POSITION_FLOAT, 1, 1e9f);
  const std::vector<float> y = run(m, noise_signal(5000));
  for (float v : y)
    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f);
}

// At a low creation rate the corners (the equaliser's up to 8000 Hz, the
// tone stack's up to 2050 Hz and 2500 Hz) would lie above half the rate,
// where the bilinear sections are unstable: they are held below it and the
// output stays bounded.
TEST(ToneShaping, LowRatesKeepTheCornersBelowHalfTheRate) {
  for (t_module* (*create)(const char*) : {create_eq_3band, create_tone_stack})
    for (const char* line : {"4410 1024 t", "1000 1024 t", "100 1024 t"}) {
      SCOPED_TRACE(line);
      t_module* m = create(line);
      ASSERT_NE(m, nullptr);
      RecordGuard g(m);
      if (create == create_eq_3band)
        load_body(m, "high_cutoff 8000 peak_cutoff 4000 low_cutoff 400");
      else
        send(m, MSG_POSITION_INT, 1, 127); // the highest low-pass corner
      const std::vector<float> y = run(m, noise_signal(20000));
      for (float v : y)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 100.0f) << m->type_id;
    }
}
