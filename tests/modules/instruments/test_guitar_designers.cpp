/*
 * Checks the functions that design the guitar string's filters, delays and gains against closed
 * formulas and against scipy. A test calls a designer, turns its coefficients into Python text
 * with list or py, and gets the printed answers back from python_numbers as doubles. Two tests
 * also build whole guitar_string modules and hold the filters in their state record to the same
 * formulas. One-poles lie in four floats, numerator at 0 and 1 and the denominator's z^-1
 * coefficient at 3; second-order sections take six, three numerator then three denominator.
 */
#include "modules/instruments/guitar/string_designers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

using modal_test::py;
using modal_test::python_numbers;

std::string list(const float* c, int n) {
  std::string s = "[";
  for (int k = 0; k < n; ++k)
    s += (k ? ", " : "") + py(c[k]);
  return s + "]";
}

std::string list(const double* c, int n) {
  std::string s = "[";
  for (int k = 0; k < n; ++k)
    s += (k ? ", " : "") + py(c[k]);
  return s + "]";
}

// scipy's response of b/a at the angles: magnitude and phase delay (the
// unwrapped phase from 0 Hz up to each angle).
std::vector<double> scipy_response(const std::string& b, const std::string& a, const std::vector<double>& w) {
  // The result holds two numbers per angle: {w, 0.5} yields magnitude and delay at w, then the
  // pair for 0.5. An angle must not be 0, as the delay divides by it.
  std::string ws = "[";
  for (size_t i = 0; i < w.size(); ++i)
    ws += (i ? ", " : "") + py(w[i]);
  ws += "]";
  // freqz gives the phase only within one turn, so unwrap follows it along 2000 steps from just
  // above 0. This holds while the phase moves by less than pi per step: at w = 0.5 a step is
  // 0.00025, and a delay of 25 samples turns it by 0.00625.
  return python_numbers(
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "b, a, ws = " + b + ", " + a + ", " + ws + "\n"
      "for w in ws:\n"
      "    grid = np.linspace(0.0, w, 2001)[1:]\n"
      "    _, h = freqz(b, a, worN=grid)\n"
      "    ph = np.unwrap(np.angle(h))\n"
      "    print(repr(float(abs(h[-1]))), repr(float(-ph[-1] / w)))\n");
}

TEST(GuitarDesigners, DispersionAllPass) {
  float num[5], den[5];
  // h = 0: a pure four-sample delay, phase delay exactly 4.
  string_dispersion_allpass(0.0f, 84.3f, num, den);
  float delay[5], one[5];
  string_four_sample_delay(delay, one);
  // Exact equality is meant: h = 0 must leave the plain delay's coefficients with no rounding.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(num[k], delay[k]);
    EXPECT_EQ(den[k], one[k]);
  }
  for (double w : {0.001, 0.037, 0.3, 0.7})
    EXPECT_EQ(static_cast<float>(string_phase_delay(num, den, 4, w)), 4.0f) << w;

  struct Case {
    float h, half_period;
  } cases[] = {{0.01f, 84.3f}, {0.25f, 84.3f}, {0.1f, 300.0f}, {0.03f, 25.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    string_dispersion_allpass(c.h, c.half_period, num, den);
    // (1 - a) / (1 + a) is k again, so the expected delay is half_period * h + 4. For h = 0.25 and
    // 84.3 that gives k = 6.26875, a = -0.7249 and 25.075 samples.
    const double k = (c.half_period * c.h + 4.0) / 4.0, a = (1.0 - k) / (1.0 + k);
    const double w = string_angle(261.625f, 44100.0f);
    // Low frequency: four first-order all-passes of delay (1 - a)/(1 + a).
    const double low = 4.0 * (1.0 - a) / (1.0 + a);
    EXPECT_NEAR(string_phase_delay(num, den, 4, 1e-4), low, 1e-4 * low);
    const std::vector<double> r = scipy_response(list(num, 5), list(den, 5), {w, 0.5});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], 1.0, 1e-5);  // an all-pass
    EXPECT_NEAR(string_phase_delay(num, den, 4, w), r[1], 1e-3 * r[1]);
  }
}

TEST(GuitarDesigners, LagrangeWeights) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
  for (float d : {1.5f, 1.52f, 1.77f, 2.0f, 2.31f, 2.48f, 2.5f}) {
    SCOPED_TRACE(d);
    float c[5];
    string_lagrange5(d, c);
    double sum = 0.0;
    for (float x : c)
      sum += x;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    // Exact on every polynomial up to degree 4 sampled at delays 0..4.
    for (int degree = 0; degree <= 4; ++degree) {
      // Coefficients above the current degree stay 0, so degree 0 tests a constant and each
      // further pass adds one power.
      double p[5] = {};
      for (int j = 0; j <= degree; ++j)
        p[j] = coefficient(random);
      auto at = [&](double x) { return p[0] + x * (p[1] + x * (p[2] + x * (p[3] + x * p[4]))); };
      double interpolated = 0.0;
      for (int k = 0; k < 5; ++k)
        interpolated += c[k] * at(k);
      EXPECT_NEAR(interpolated, at(d), 2e-5 * (1.0 + std::fabs(at(d)))) << degree;
    }
    float c3[3];
    // The three taps start one sample later, hence d - 1: a delay of 1.77 becomes 0.77. A weight
    // sum of 1 and a first moment equal to the delay make constants and straight lines exact.
    string_lagrange3(d - 1.0f, c3);
    EXPECT_NEAR(c3[0] + c3[1] + c3[2], 1.0, 1e-6);
    EXPECT_NEAR(c3[1] + 2.0f * c3[2], d - 1.0f, 1e-6);
  }
  // The fixed sets of the bend at the edges are these weights.
  float c[5];
  string_lagrange5(1.52f, c);
  const float edge[5] = {-0.038172163f, 0.44632065f, 0.72527105f, -0.15681535f, 0.02339584f};
  for (int k = 0; k < 5; ++k)
    EXPECT_NEAR(c[k], edge[k], 1e-6f);
}

TEST(GuitarDesigners, OnePolesAndPrewarp) {
  // The tangent rule's -3 dB point lies at the cut-off; the nut limit holds
  // it at 0.4 fs.
  struct Case {
    float fc, fs;
    bool limit;
    double expect;
  } cases[] = {{1000.0f, 44100.0f, true, 1000.0}, {5000.0f, 48000.0f, false, 5000.0},
               {52325.0f, 44100.0f, true, 17640.0}};
  for (const Case& c : cases) {
    float f[4];
    string_tangent_one_pole(c.fc, c.fs, c.limit, f);
    // Searches 200000 points from 0 Hz to fs / 2 for the magnitude closest to 2^-0.5. At 44.1 kHz
    // they lie 0.11 Hz apart, well inside the tolerance of 2 Hz at 1000 Hz.
    const std::vector<double> cut = python_numbers(
        "import numpy as np\nfrom scipy.signal import freqz\n"
        "w, h = freqz([" + py(f[0]) + ", " + py(f[1]) + "], [1.0, " + py(f[3]) + "], worN=200000, fs=" +
        py(c.fs) + ")\n"
        "print(repr(float(w[np.argmin(abs(abs(h) - 2 ** -0.5))])), repr(float(abs(h[0]))))\n");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_NEAR(cut[0], c.expect, 0.002 * c.expect) << c.fc;
    EXPECT_NEAR(cut[1], 1.0, 1e-6);
  }
  // At 44.1 kHz the prewarp changes nothing; at other rates it moves the
  // squared magnitude at 10 kHz towards its value at 44.1 kHz.
  for (float x : {0.01f, 0.1f, 0.6f})
    EXPECT_NEAR(string_filter_prewarp(x, 44100.0f), x, 1e-5f * x + 1e-7f);
  // Squared magnitude at 10 kHz of y / (1 + y - z^-1), a smoother whose gain at 0 Hz is 1.
  auto magnitude = [](double y, double fs) {
    const double c = std::cos(2.0 * M_PI * 10000.0 / fs);
    return y * y / ((1.0 + y) * (1.0 + y) + 1.0 - 2.0 * (1.0 + y) * c);
  };
  for (float fs : {48000.0f, 96000.0f}) {
    const float x = 0.1f;
    // A fixed time constant makes x inversely proportional to the rate, so 0.1 at 48 kHz matches
    // 0.10884 at 44.1 kHz. The prewarp has to remove more than four fifths of the error that plain
    // x leaves.
    const double target = magnitude(x * fs / 44100.0, 44100.0);
    const float warped = string_filter_prewarp(x, fs);
    EXPECT_LT(std::fabs(magnitude(warped, fs) - target), 0.2 * std::fabs(magnitude(x, fs) - target)) << fs;
  }
  // The loss one-pole's 0 Hz gain is the loop gain exp(-delta0 N / fs).
  float loss[4];
  string_loss_one_pole(0.004f, 3.0f, 195.998f, 44100.0f, loss);
  // N is half a period in whole samples: 44100 / 391.996 = 112.5 is floored to 112, and the gain
  // is exp(-3 * 112 / 44100) = 0.9924. The 0 Hz gain of b0 / (1 + a1 z^-1) is b0 / (1 + a1), hence
  // the quotient.
  const double n = std::floor(44100.0 / (2.0 * 195.998));
  EXPECT_NEAR(loss[0] / (1.0f + loss[3]), std::exp(-3.0 * n / 44100.0), 1e-6);
  // The force one-pole passes 0 Hz unchanged.
  string_force_one_pole(5000.0f, 44100.0f, loss);
  EXPECT_NEAR(loss[0] / (1.0f + loss[3]), 1.0, 1e-6);
}

TEST(GuitarDesigners, ShelvingLoss) {
  // Gain `gain` at 0 Hz; at fs / 2 the three sections' g_i^2 on top, which
  // make exp(-16400 loss / fs) (e1 e3 / e2, squared).
  struct Case {
    float loss, gain, fs;
  } cases[] = {{0.004f * 84.0f, 0.9f, 44100.0f}, {0.02f * 40.0f, 0.5f, 48000.0f}, {0.0001f * 300.0f, 1.0f, 44100.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss);
    float num[4], den[4], g[3];
    string_shelving_loss(c.loss, c.gain, c.fs, num, den, g);
    const std::vector<double> r = python_numbers(
        "import numpy as np\nfrom scipy.signal import freqz\n"
        "_, h = freqz(" + list(num, 4) + ", " + list(den, 4) + ", worN=[0.0, np.pi])\n"
        "print(repr(float(abs(h[0]))), repr(float(abs(h[1]))))\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0], c.gain, 1e-5 * c.gain);
    // For loss 0.336 and gain 0.9 at 44.1 kHz the exponent is -0.12495, so the magnitude at fs / 2
    // is 0.9 * 0.8825 = 0.794. g[0] is also checked alone, since a product could hide errors that
    // cancel.
    const double nyquist = c.gain * std::exp(-16400.0 * c.loss / c.fs);
    EXPECT_NEAR(r[1], nyquist, 1e-4 * nyquist);
    EXPECT_NEAR(r[1], c.gain * g[0] * g[0] * g[1] * g[1] * g[2] * g[2], 1e-4 * nyquist);
    EXPECT_NEAR(g[0], std::exp(-200.0 * c.loss / c.fs), 1e-6);
  }
}

TEST(GuitarDesigners, BodyPeaksAndHammer) {
  // Peaking sections: |H| at the centre is the gain.
  struct Case {
    double hz, g, q;
  } cases[] = {{97.0, 0.84139514, 24.2}, {187.0, 0.7498942, 18.1}, {150.0, 2.0, 5.0}};
  for (const Case& c : cases) {
    double peak[6];
    const double w = 2.0 * M_PI * c.hz / 44100.0;
    string_body_peak(w, c.g, c.q, peak);
    const std::vector<double> r = python_numbers(
        "import numpy as np\nfrom scipy.signal import freqz\n"
        "_, h = freqz(" + list(peak, 3) + ", " + list(peak + 3, 3) + ", worN=[" + py(w) + ", 0.0, np.pi])\n"
        "print(' '.join(repr(float(abs(x))) for x in h))\n");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0], c.g, 1e-7) << c.hz;
    EXPECT_NEAR(r[1], 1.0, 1e-9);
    EXPECT_NEAR(r[2], 1.0, 1e-9);
  }
  // The default guitar_string designs its peaks at 97 and 187 Hz with those
  // gains (size "2" is factor 1).
  t_module* module = create_guitar_string("44100 1024 0 s");
  ASSERT_NE(module, nullptr);
  // s refers into the module's own record, so it must be read before module_free_tree below.
  const GuitarStringState& s = guitar_string_record(module)->state;
  // The angles are 2 pi * 97 = 609.469 and 2 pi * 187 = 1174.956, each over the sample rate.
  const std::vector<double> r = python_numbers(
      "import numpy as np\nfrom scipy.signal import freqz\n"
      "_, h1 = freqz(" + list(s.body_peak_1, 3) + ", " + list(s.body_peak_1 + 3, 3) + ", worN=[" +
      py(609.4689917564392 / 44100.0) + "])\n"
      "_, h2 = freqz(" + list(s.body_peak_2, 3) + ", " + list(s.body_peak_2 + 3, 3) + ", worN=[" +
      py(1174.9556851387024 / 44100.0) + "])\n"
      "print(repr(float(abs(h1[0]))), repr(float(abs(h2[0]))))\n");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(r[0], 0.84139514, 1e-7);
  EXPECT_NEAR(r[1], 0.7498942, 1e-7);
  module_free_tree(module);

  // The hammer low-pass (Q 0.5): gain 1 at 0 Hz, 1/2 at its cut-off; limited
  // to 0.4 fs.
  for (float fc : {200.0f, 2000.0f, 30000.0f}) {
    float h[6];
    string_hammer_lowpass(fc, 44100.0f, h);
    // A second-order low-pass has a magnitude equal to Q at its cut-off, hence 1/2. For 30000 Hz
    // the half must appear at 17640 Hz.
    const double at = std::min(fc, 17640.0f);
    const std::vector<double> m = python_numbers(
        "from scipy.signal import freqz\n"
        "_, h = freqz(" + list(h, 3) + ", " + list(h + 3, 3) + ", worN=[0.0, " + py(at) + "], fs=44100.0)\n"
        "print(repr(float(abs(h[0]))), repr(float(abs(h[1]))))\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NEAR(m[0], 1.0, 1e-4) << fc;  // single-precision coefficients
    EXPECT_NEAR(m[1], 0.5, 1e-4) << fc;
  }
}

TEST(GuitarDesigners, StringRecordDesigns) {
  // guitar_string: the loss filters' 0 Hz gain and phase delays; the nut
  // cut-off limited to 0.4 fs.
  t_module* module = create_guitar_string("44100 1024 -5 s");
  ASSERT_NE(module, nullptr);
  t_guitar_string* g = guitar_string_record(module);
  // Id 5 changes the 0 Hz loss of loss_filter_s1; loss_filter_s2 must keep 0.05. No block is
  // processed here, so the test calls guitar_string_update_loss itself.
  t_message m{};
  m.kind = MSG_VALUE;
  m.id = 5;
  m.value.f = 2.5f;
  module->set_value(module, &m);
  guitar_string_update_loss(g);
  const GuitarStringState& s = g->state;
  const double n = std::floor(44100.0 / (2.0 * s.open_frequency));
  EXPECT_NEAR(s.loss_filter_s1[0] / (1.0 + s.loss_filter_s1[3]), std::exp(-2.5 * n / 44100.0), 1e-6);
  EXPECT_NEAR(s.loss_filter_s2[0] / (1.0 + s.loss_filter_s2[3]), std::exp(-0.05 * n / 44100.0), 1e-6);
  const double w = string_angle(s.open_frequency, 44100.0f);
  const std::vector<double> r = scipy_response(
      "[" + py(s.loss_filter_s1[0]) + ", 0.0]", "[1.0, " + py(s.loss_filter_s1[3]) + "]", {w});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_NEAR(s.loss_delay_s1, r[1], 1e-4);
  EXPECT_EQ(s.loss_delay_s1_open, s.loss_delay_s1);
  // The value 200 pushes the nut cut-off past its limit, so b0 follows from 0.4 fs: t = 3.0777 and
  // t / (t + 1) = 0.7548. The filter is read straight after set_value, with no update call
  // between.
  m.id = 57;
  m.value.f = 200.0f;
  module->set_value(module, &m);
  const double t = std::tan(3.14159 * 0.4);
  EXPECT_NEAR(s.nut_lowpass[0], t / (t + 1.0), 1e-6);
  module_free_tree(module);

  // kt1: the open sets use 0.8 times Gamma and delta0; the palm tap lies
  // ahead of the bridge by the one-pole's phase delay.
  module = create_guitar_string_kt1("44100 1024 0 s");
  ASSERT_NE(module, nullptr);
  g = guitar_string_record(module);
  const GuitarStringState& k = g->state;
  const double nk = std::floor(44100.0 / (2.0 * k.open_frequency));
  // Sets 0 and 1 carry the full loss, sets 2 and 3 the 0.8 scale. Each holds four numerator and
  // then four denominator coefficients, with the 0 Hz gain folded in.
  for (int set = 0; set < 4; ++set) {
    SCOPED_TRACE(set);
    const double scale = set >= 2 ? 0.8 : 1.0;
    const float* f = k.loss_sets[set];
    const double gain = std::exp(-scale * 0.05 * nk / 44100.0);
    const std::vector<double> h = python_numbers(
        "import numpy as np\nfrom scipy.signal import freqz\n"
        "_, h = freqz(" + list(f, 4) + ", " + list(f + 4, 4) + ", worN=[0.0, np.pi])\n"
        "print(repr(float(abs(h[0]))), repr(float(abs(h[1]))))\n");
    ASSERT_EQ(h.size(), 2u);
    EXPECT_NEAR(h[0], gain, 1e-5);
    EXPECT_NEAR(h[1], gain * std::exp(-16400.0 * scale * 0.004 * nk / 44100.0), 1e-4);
  }
  // A fresh module starts on the two full-loss sets.
  EXPECT_EQ(k.loss_set_in_use[0], 0);
  EXPECT_EQ(k.loss_set_in_use[1], 1);
  EXPECT_LT(k.palm_offset, 0);
  const std::vector<double> palm = scipy_response(
      "[" + py(k.palm_lowpass[0]) + ", " + py(k.palm_lowpass[1]) + "]", "[1.0, " + py(k.palm_lowpass[3]) + "]",
      {6.28318596 * k.open_frequency / 44100.0});
  ASSERT_EQ(palm.size(), 2u);
  // The three weights delay by d = P - offset, P being minus the phase delay.
  const double d = -palm[1] - k.palm_offset;
  EXPECT_NEAR(k.palm_weights[1] + 2.0 * k.palm_weights[2], d, 1e-3);
  EXPECT_GE(d, 0.5);
  EXPECT_LT(d, 1.5);
  module_free_tree(module);
}

TEST(GuitarDesigners, RampRatesAndGains) {
  struct Case {
    // rate is 7 pi over the ramp length in frames: 0.01 s at 44.1 kHz is 441 frames, giving
    // 0.0499. It is capped at 1, as 1e-6 s shows: 0.0441 frames would give about 499. Zero,
    // negative, NaN and infinite times take 1 as well.
    float seconds, fs;
    double rate;
  } cases[] = {{0.01f, 44100.0f, 21.991148575128552 / 441.0},
               {0.6f, 48000.0f, 21.991148575128552 / 28800.0},
               {0.0f, 44100.0f, 1.0},
               {-0.1f, 44100.0f, 1.0},
               {1e-6f, 44100.0f, 1.0},
               {NAN, 44100.0f, 1.0},
               {INFINITY, 44100.0f, 1.0}};
  for (const Case& c : cases)
    EXPECT_NEAR(string_ramp_rate(c.seconds, c.fs), c.rate, 1e-6 * c.rate) << c.seconds;
  // These values fit sqrt(2) cos and sqrt(2) sin over a quarter turn, so the middle gives 1. The
  // mode weights take radians: 12 sin^2 cos^2 at pi / 4 is 12 / 4 = 3.
  EXPECT_EQ(equal_power_gain_cos(0.0f), 1.41421354f);
  EXPECT_NEAR(equal_power_gain_cos(1.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(equal_power_gain_sin(0.5f), 1.0f, 1e-6f);
  EXPECT_NEAR(mode_weight_cos4(0.0f), 12.0f, 1e-6f);
  EXPECT_NEAR(mode_weight_sin2cos2(0.7853982f), 3.0f, 1e-5f);
  const float factors[] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
  // Indices -1 and 5 lie just outside the table and must fall back to the neutral factor 1.
  for (int i = -1; i <= 5; ++i)
    EXPECT_EQ(string_body_size_factor(i), (i >= 0 && i <= 4) ? factors[i] : 1.0f);
}

}  // namespace
