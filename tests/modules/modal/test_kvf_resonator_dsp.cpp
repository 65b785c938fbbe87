#include "modules/modal/kvf_resonator_dsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/modal/kvf_resonator_coefficients.h"
#include "tests/modules/modal/autocorrelation.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/every_target.h"
#include "tests/support/pi.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

constexpr float rate = 44100.0f;
using kvf_test::kPi;
const double ones[4] = {1, 1, 1, 1};

using CorePtr = std::unique_ptr<KvfResonatorCore, void (*)(KvfResonatorCore*)>;

CorePtr make_core() {
  CorePtr core(kvf_resonator_core_create(rate), kvf_resonator_core_free);
  EXPECT_NE(core, nullptr);
  return core;
}

KvfResonatorControls controls(double frequency, double tone, double decay_time,
                              double tracking = 1, double tilt = 0) {
  KvfResonatorControls c;
  c.frequency = frequency;
  c.frequency_mod = tracking;
  c.tone = tone;
  c.imp_freq = tilt;
  c.decay_time = decay_time;
  return c;
}

// A unit impulse on the force input, then `frames` frames of output.
std::vector<float> strike_core(KvfResonatorCore& core, int frames, float pitch_mod = 0.0f) {
  std::vector<float> force(frames, 0.0f), pm(frames, pitch_mod), out(frames);
  force[0] = 1.0f;
  core.process(force.data(), pm.data(), out.data(), frames);
  return out;
}

// Pole of a free-ringing single mode, identified from its output by a least
// squares fit of x[n+1] = beta x[n] - gamma x[n-1]: radius sqrt(gamma) and
// angle acos(beta / (2 radius)).
struct Pole {
  double radius, angle;
};
Pole fit_pole(const std::vector<float>& x, int from, int to) {
  double s11 = 0, s12 = 0, s22 = 0, b1 = 0, b2 = 0;
  for (int n = from + 1; n + 1 < to; ++n) {
    const double p = x[n], q = -static_cast<double>(x[n - 1]), t = x[n + 1];
    s11 += p * p;
    s12 += p * q;
    s22 += q * q;
    b1 += p * t;
    b2 += q * t;
  }
  const double det = s11 * s22 - s12 * s12;
  const double beta = (b1 * s22 - b2 * s12) / det;
  const double gamma = (s11 * b2 - s12 * b1) / det;
  const double radius = std::sqrt(gamma);
  return {radius, std::acos(beta / (2 * radius))};
}

// Seconds for a 60 dB fall at that pole radius.
double t60(const Pole& p) { return std::log(1000.0) / (-std::log(p.radius)) / rate; }

// Resonator A as a single mode of ratio f (manual set, quality 0).
void single_mode_a(KvfResonatorCore& core, double f) {
  const double manual[4] = {f, 1, 1, 1};
  kvf_resonator_select(core.a, 58, 0, manual);
}

TEST(KvfResonatorDsp, FastPowerOfTwo) {
  for (int n = -20; n <= 20; ++n) EXPECT_EQ(kvf_resonator_exp2(n), std::ldexp(1.0, n));
  double worst = 0;
  for (double x = -8; x <= 8; x += 0.001)
    worst = std::max(worst, std::fabs(kvf_resonator_exp2(x) / std::exp2(x) - 1));
  EXPECT_LT(worst, 8e-4);
  EXPECT_GT(worst, 1e-4);  // the short polynomial, not the library function
  // Continuous across integers.
  EXPECT_NEAR(kvf_resonator_exp2(std::nextafter(3.0, 0.0)), 8.0, 8 * 8e-4);
  EXPECT_TRUE(std::isnan(kvf_resonator_exp2(std::nan(""))));
  EXPECT_EQ(kvf_resonator_exp2(1e9), HUGE_VAL);
  EXPECT_EQ(kvf_resonator_exp2(-1e9), 0.0);
  // The scaling by 2^floor(x) is exact, to the bit of ldexp, at and past the
  // ends of the normal exponents (overflow, subnormal results).
  for (double x : {-2000.0, -1075.3, -1074.0, -1060.7, -1023.2, -1022.0, -1021.6, -0.3, 0.7, 1022.9,
                   1023.0, 1023.999, 1024.0, 1500.5, 2000.0}) {
    const double n = std::floor(x), t = 0.6931471805599453 * (x - n);
    const double want = std::ldexp(1 + t + t * t * (0.5 + 0.200064f * t), static_cast<int>(n));
    EXPECT_EQ(kvf_resonator_exp2(x), want) << x;
  }
}

// The force high-pass against the cookbook filter run by scipy.
TEST(KvfResonatorDsp, InputHighPassIsTheCookbookFilter) {
  const float rates[] = {44100.0f, 48000.0f};
  std::vector<double> x(300);
  std::string xs;
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(0.37 * i) + (i == 3 ? 1.0 : 0.0);
    xs += py(x[i]) + ",";
  }
  // Both rates in one interpreter run.
  const std::vector<double> ref = python_numbers(
      "import math\nfrom scipy.signal import lfilter\n"
      "for fs in [" + py(rates[0]) + "," + py(rates[1]) + "]:\n"
      "  w=2*math.pi*80/fs\n  al=math.sin(w)/(2*0.9)\n"
      "  b=[(1+math.cos(w))/2,-(1+math.cos(w)),(1+math.cos(w))/2]\n"
      "  a=[1+al,-2*math.cos(w),1-al]\n"
      "  print(*[repr(float(v)) for v in lfilter(b,a,[" + xs + "])])\n");
  ASSERT_EQ(ref.size(), 2 * x.size());
  for (size_t n = 0; n < 2; ++n) {
    KvfResonatorHighPass hp;
    hp.design(rates[n]);
    for (size_t i = 0; i < x.size(); ++i)
      EXPECT_NEAR(hp.process(x[i]), ref[n * x.size() + i], 1e-7) << rates[n] << " " << i;
  }
  KvfResonatorHighPass off;
  off.design(0.0f);
  EXPECT_EQ(off.process(1.0), 0.0);
}

// Frequencies and decay times identified from the ringing output.
TEST(KvfResonatorDsp, ModeFrequencyAndDecayFollowTheFormulas) {
  struct Case {
    double ratio, pitch, tone, T;
    double seconds;  // expected 60 dB time
  };
  const Case cases[] = {
      {1, 0, 0, 1.0, 1.0},        // tone 0: every mode in T
      {3, 0, 0, 0.5, 0.5},        //
      {3, 0, -1, 1.2, 1.2 / 3},   // tone -1: T / (P ratio)
      {2, 1, -1, 2.0, 2.0 / 4},   // P = 2 at pitch input 1
      {1, -1, -0.5, 1.0, 1.0 / std::sqrt(0.5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("ratio " + std::to_string(c.ratio) + " tone " + std::to_string(c.tone));
    CorePtr core = make_core();
    single_mode_a(*core, c.ratio);
    kvf_resonator_update_a(core->a, controls(0, c.tone, c.T), c.pitch, rate, true);
    ASSERT_EQ(core->a.active, 1);
    const std::vector<float> out = strike_core(*core, 30000);
    const Pole p = fit_pole(out, 4410, 30000);
    const double hz = 261.62 * c.ratio * std::exp2(c.pitch);
    // Damping lowers the ringing frequency by about d^2 / (2 w^2).
    EXPECT_NEAR(p.angle * rate / (2 * kPi), hz, hz * 3e-5);
    // ln(1000) = 6.9078 against the 6.9 of the damping: 0.11 % longer.
    EXPECT_NEAR(t60(p) / c.seconds, 1.00113, 1e-3);
  }
}

// The harmonic bank of four rings at 261.62 Hz and its multiples (peaks of
// the output spectrum found by numpy).
TEST(KvfResonatorDsp, HarmonicModesSitOnTheC4Series) {
  CorePtr core = make_core();
  kvf_resonator_update_a(core->a, controls(0, 0, 10), 0, rate, true);
  ASSERT_EQ(core->a.active, 4);
  const std::vector<float> out = strike_core(*core, 44100);
  std::string xs;
  xs.reserve(out.size() * 16);
  for (float v : out) xs += py(v) + ",";
  const std::vector<double> peaks = python_numbers(
      "import numpy as np\nx=np.array([" + xs + "])\nfs=44100.0\n"
      "X=np.abs(np.fft.rfft(x*np.hanning(len(x)), 8*len(x)))\n"
      "f=np.arange(len(X))*fs/(8*len(x))\n"
      "for c in (261.62,523.24,784.86,1046.48):\n"
      "    lo,hi=np.searchsorted(f,[c-3,c+3]); k=lo+int(np.argmax(X[lo:hi]))\n"
      "    a,b,d=np.log(X[k-1:k+2]); print(repr(float(f[k]+(a-d)/(2*(a-2*b+d))*fs/(8*len(x)))))\n");
  ASSERT_EQ(peaks.size(), 4u);
  const double want[] = {261.62, 523.24, 784.86, 1046.48};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(peaks[i], want[i], 0.02) << i;
}

// Modes above 0.95 pi radians per frame are dropped; the manual set keeps
// its first such mode at 2.984513 and drops the rest.
TEST(KvfResonatorDsp, ModeCutOffAt095Pi) {
  CorePtr core = make_core();
  kvf_resonator_select(core->a, 50, 3, ones);  // 71 harmonic modes
  ASSERT_EQ(core->a.mode_count, 71);
  for (int k = 0; k < 71; ++k) core->a.y1[k] = core->a.y2[k] = 1;
  kvf_resonator_update_a(core->a, controls(0, 0, 1), 1.0, rate, false);
  // Pitch input 1: 523.24 Hz; mode 40 at 20.93 kHz sounds, 41 at 21.45 kHz not.
  EXPECT_EQ(core->a.active, 40);
  EXPECT_LT(40 * 2 * 1643.807 / rate, 0.95 * kPi);
  EXPECT_GT(41 * 2 * 1643.807 / rate, 0.95 * kPi);
  for (int k = 40; k < 71; ++k) EXPECT_EQ(core->a.y1[k], 0.0) << k;
  EXPECT_EQ(core->a.y1[39], 1.0);  // high modes are left alone when not marked

  const double manual[4] = {1, 30, 50, 60};
  kvf_resonator_select(core->a, 58, 3, manual);
  kvf_resonator_update_a(core->a, controls(0, 0, 1), 1.0, rate, true);
  EXPECT_EQ(core->a.active, 3);
  EXPECT_DOUBLE_EQ(core->a.a1[2], -2 * std::cos(2.984513) / (1 + 6.9 / (1 * rate)));

  // The clamped manual mode rings at 2.984513 radians per frame.
  CorePtr one = make_core();
  single_mode_a(*one, 50);
  kvf_resonator_update_a(one->a, controls(0, 0, 1), 1.0, rate, true);
  ASSERT_EQ(one->a.active, 1);
  const Pole p = fit_pole(strike_core(*one, 8000), 4410, 8000);
  EXPECT_NEAR(p.angle, 2.984513, 1e-6);

  // Resonator B uses 258 as its manual code and 58 means harmonic there.
  kvf_resonator_select(core->b, 58, 3, manual);
  EXPECT_EQ(core->b.mode_count, 71);
  kvf_resonator_select(core->b, 258, 3, manual);
  kvf_resonator_update_b(core->b, controls(0, 0, 1), 1.0, rate, true, 1.0);
  EXPECT_EQ(core->b.active, 3);
}

TEST(KvfResonatorDsp, ModeCountsAndTypeCodes) {
  const int counts[] = {4, 17, 31, 71, 31, 31};
  for (int q = 0; q < 6; ++q) EXPECT_EQ(kvf_resonator_mode_count(0, q), counts[q]);
  const int manual[] = {1, 2, 3, 4, 1, 1};
  for (int q = 0; q < 6; ++q) EXPECT_EQ(kvf_resonator_mode_count(8, q), manual[q]);
  CorePtr core = make_core();
  kvf_resonator_select(core->a, 55, 1, ones);
  EXPECT_EQ(core->a.two_dimensional, 1);
  EXPECT_EQ(core->a.grid_width, 4 + 7);
  kvf_resonator_select(core->a, 999, 0, ones);  // outside the table: harmonic
  EXPECT_EQ(core->a.two_dimensional, 0);
  EXPECT_EQ(core->a.body(), 0);
  EXPECT_EQ(core->a.ratios[3], 4.0);
  kvf_resonator_select(core->a, 53, 2, ones);
  EXPECT_NEAR(core->a.ratios[1], 1.5933, 1e-4);
  core->b.tube.line1[5] = 1;
  kvf_resonator_select(core->b, 257, 0, ones);
  EXPECT_TRUE(core->b.is_tube());
  EXPECT_EQ(core->b.tube.line1[5], 0.0);
}

// Type 57 at 261.62 Hz: L = 84.2825, n = 83, delta = 2.565; the loop of
// 168.565 frames is measured with an autocorrelation of the impulse
// response. Type 56 inverts every 84.28 frames (odd harmonics).
TEST(KvfResonatorDsp, TubeLoopLengthAndPitch) {
  struct Case {
    int type;
    int n;
    double delta;
  };
  for (const Case& c : {Case{57, 83, 2.565}, Case{56, 41, 2.2825}}) {
    SCOPED_TRACE(c.type);
    CorePtr core = make_core();
    kvf_resonator_select(core->a, c.type, 0, ones);
    // A very bright tone makes the loop filter transparent, leaving the
    // delay lines and the interpolator.
    kvf_resonator_update_a(core->a, controls(0, 10, 5), 0, rate, true);
    EXPECT_EQ(core->a.tube.offset, c.n);
    EXPECT_NEAR(core->a.tube.delta, c.delta, 1e-3);
    const std::vector<float> out = strike_core(*core, 20000);
    auto peak = [&](int from, int to, double sign) {
      return modal_test::autocorrelation_peak(out, 2000, from, to, sign);
    };
    const double loop = peak(150, 190, 1.0);
    EXPECT_NEAR(loop, 168.565, 0.03);
    EXPECT_NEAR(rate / loop, 261.62, 0.05);
    if (c.type == 56) {
      EXPECT_NEAR(peak(70, 100, -1.0), 168.565 / 2, 0.03);
    }
  }
}

// The loop gain makes a tube fall by 60 dB in the decay time.
TEST(KvfResonatorDsp, TubeDecayTime) {
  CorePtr core = make_core();
  kvf_resonator_select(core->a, 57, 0, ones);
  kvf_resonator_update_a(core->a, controls(0, 10, 1.0), 0, rate, true);
  const std::vector<float> out = strike_core(*core, 44100);
  // Level of the fundamental in a Hann window starting at `from`.
  auto level = [&](int from) {
    const int n = 4410;
    const double w = 2 * kPi * 261.62 / rate;
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double v = out[from + i] * (0.5 - 0.5 * std::cos(2 * kPi * i / n));
      re += v * std::cos(w * i);
      im -= v * std::sin(w * i);
    }
    return std::hypot(re, im);
  };
  // Half a second later: 30 dB down.
  EXPECT_NEAR(20 * std::log10(level(30870) / level(8820)), -30.0, 0.05);
}

// The read offset stays inside the line at any pitch.
TEST(KvfResonatorDsp, TubeOffsetStaysInsideTheLine) {
  for (double frequency : {4.0, -4.0}) {
    for (double ptc : {6.0, -8.0, 0.0}) {
      CorePtr core = make_core();
      kvf_resonator_select(core->a, 56, 0, ones);
      kvf_resonator_update_a(core->a, controls(frequency, 0, 1), ptc, rate, true);
      const KvfResonatorTube& t = core->a.tube;
      EXPECT_GE(t.offset, 1);
      EXPECT_LE(t.offset, kvf_tube_length - 1);
      EXPECT_EQ((t.write1 - t.read1 + kvf_tube_length) % kvf_tube_length, t.offset);
      EXPECT_GE(t.delta, 1.5);
      EXPECT_LT(t.delta, 3.5);
      for (float v : strike_core(*core, 5000)) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

// The interpolator is exact on polynomials up to degree 4 and uses the
// window that centres the point.
TEST(KvfResonatorDsp, LagrangeWeights) {
  double w[6];
  kvf_resonator_lagrange_weights(1.5, w);
  const double known[] = {-0.0390625, 0.46875, 0.703125, -0.15625, 0.0234375, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(w[i], known[i], 1e-15);
  auto poly = [](double t) { return 0.3 - 1.1 * t + 0.7 * t * t - 0.2 * t * t * t + 0.05 * t * t * t * t; };
  for (double d : {1.5, 1.9, 2.4999, 2.5, 2.565, 3.2, 3.4999}) {
    kvf_resonator_lagrange_weights(d, w);
    double v = 0;
    for (int j = 0; j < 6; ++j) v += w[j] * poly(-j);  // tap j is j frames old
    EXPECT_NEAR(v, poly(-d), 1e-12) << d;
    EXPECT_EQ(d < 2.5 ? w[5] : w[0], 0.0) << d;
  }
}

TEST(KvfResonatorDsp, StrikePosition) {
  // Velocity tracking 1 at velocity 1 strikes the middle from anywhere.
  for (double p0 : {0.03, 0.29, 0.5})
    EXPECT_DOUBLE_EQ(kvf_resonator_strike_position(p0, 1, 1, 0, 0, 0, nullptr), 0.5);
  EXPECT_DOUBLE_EQ(kvf_resonator_strike_position(0.4, -0.5, 1, 0, 0, 0, nullptr), 0.2);
  EXPECT_DOUBLE_EQ(kvf_resonator_strike_position(0.2, 0, 0, 1, 1, 0, nullptr), 0.25);
  EXPECT_EQ(kvf_resonator_strike_position(0.4, -1, 1, 0, 0, 0, nullptr), 0.01);
  EXPECT_EQ(kvf_resonator_strike_position(0.5, 0, 0, 1, 4, 0, nullptr), 0.99);
  EXPECT_EQ(kvf_resonator_strike_position(0.5, 1, std::nan(""), 0, 0, 0, nullptr), 0.01);
  EXPECT_EQ(kvf_resonator_strike_position(std::nan(""), 0, 0, 0, 0, 0, nullptr), 0.01);

  // Box-Muller with fixed draws: u1 = 0.5 and u2 = 1 give +sqrt(2 ln 2).
  static int calls;
  static const int draws[] = {16384, 0};
  calls = 0;
  auto fixed = [] { return draws[calls++ % 2]; };
  EXPECT_NEAR(kvf_resonator_strike_position(0.3, 0, 0, 0, 0, 0.1, fixed),
              0.3 + 0.1 * 0.3 * std::sqrt(2 * std::log(2.0)), 1e-15);
  EXPECT_EQ(calls, 2);
  kvf_resonator_strike_position(0.3, 0, 0, 0, 0, 0.02, fixed);
  EXPECT_EQ(calls, 2);  // no scatter, no draws

  // A uniform 15-bit source gives a Gaussian scatter of deviation e p.
  static unsigned state;
  state = 12345;
  auto lcg = [] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7fff);
  };
  double sum = 0, sq = 0;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    const double p = kvf_resonator_strike_position(0.3, 0, 0, 0, 0, 0.1, lcg);
    sum += p;
    sq += p * p;
  }
  const double mean = sum / count;
  EXPECT_NEAR(mean, 0.3, 0.001);
  EXPECT_NEAR(std::sqrt(sq / count - mean * mean), 0.03, 0.001);
}

TEST(KvfResonatorDsp, ExcitationGains) {
  CorePtr core = make_core();
  KvfResonatorBody& a = core->a;  // harmonic, 4 modes, W = 6
  // On a grid point and half way between two.
  kvf_resonator_interpolate_shape_a(a, 0.4, 0, 0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(a.gain[k], std::fabs(std::sin(kPi * (k + 1) * 0.4)) / 2, 1e-15);
  kvf_resonator_interpolate_shape_a(a, 0.3, 0, 0);
  for (int k = 0; k < 4; ++k) {
    const double s = std::sin(kPi * (k + 1) / 5) + std::sin(kPi * (k + 1) * 2 / 5);
    EXPECT_NEAR(a.gain[k], std::max(std::fabs(s) / 4, 0.00001), 1e-15) << k;
  }
  // Mode 2 has a node in the middle: floored, so gain ratios stay finite.
  const double before = a.gain[1];
  kvf_resonator_interpolate_shape_a(a, 0.5, 0, 0);
  EXPECT_EQ(a.gain[1], 0.00001);
  EXPECT_DOUBLE_EQ(a.gain_ratio[1], 0.00001 / before);
  EXPECT_DOUBLE_EQ(a.gain_ratio[0], a.gain[0] / (std::sin(kPi / 5) + std::sin(2 * kPi / 5)) * 4);
  // Low cut: L = 3, modes below it weighted by (ratio / L)^(4 slope).
  kvf_resonator_interpolate_shape_a(a, 0.4, 0.1, 0.5);
  EXPECT_NEAR(a.gain[0], std::sin(kPi * 0.4) / 2 / 9, 1e-15);
  EXPECT_NEAR(a.gain[1], std::fabs(std::sin(kPi * 0.8)) / 2 * 4 / 9, 1e-15);
  EXPECT_NEAR(a.gain[2], std::fabs(std::sin(kPi * 1.2)) / 2, 1e-15);

  // Rectangular plate (grid 9 x 9): columns follow x = p, rows y = 0.9 p.
  kvf_resonator_select(a, 55, 0, ones);
  kvf_resonator_interpolate_shape_a(a, 0.5, 0, 0);
  const float fy = static_cast<float>(8 * 0.45) - 3.0f;
  const int mk[4][2] = {{1, 1}, {2, 1}, {1, 2}, {3, 1}};  // plate order for aspect 1.3
  for (int i = 0; i < 4; ++i) {
    const int m = mk[i][0], k = mk[i][1];
    auto s = [&](int p, int q) { return std::sin(kPi * k * p / 8) * std::sin(kPi * m * q / 8); };
    const double v = std::fabs((1 - fy) * s(3, 4) + fy * s(4, 4)) / 2;
    EXPECT_NEAR(a.gain[i], std::max(v, 0.00001), 1e-12) << i;
  }
}

// B carries its gains in its coefficients: its states are rescaled with the
// gains so the output stays continuous, except when A drives B.
TEST(KvfResonatorDsp, ResonatorBStatesFollowItsGains) {
  for (int topology : {310, 311, 312, 313}) {
    CorePtr core = make_core();
    core->topology = topology;
    KvfResonatorBody& b = core->b;
    for (int k = 0; k < 4; ++k) b.y1[k] = b.y2[k] = 1;
    kvf_resonator_interpolate_shape_b(b, 0.4, 0, 0, topology);
    for (int k = 0; k < 4; ++k) {
      const double want = topology == 313 ? 1.0 : 1.0 / b.gain[k];
      EXPECT_DOUBLE_EQ(b.y1[k], want);
      EXPECT_DOUBLE_EQ(b.y2[k], want);
    }
  }
}

TEST(KvfResonatorDsp, FrequencyChangesCarryRingingModesOver) {
  CorePtr core = make_core();
  KvfResonatorBody& a = core->a;
  // First computation: the start fundamental is above pi / 2, so nothing is
  // carried over and unmarked states stay.
  a.y1[0] = 1;
  a.y2[0] = 0.5;
  kvf_resonator_update_a(a, controls(0, 0, 1), 0, rate, false);
  EXPECT_EQ(a.y1[0], 1.0);
  const double w_old = a.w_prev;
  kvf_resonator_update_a(a, controls(0.1, 0, 1), 0, rate, false);
  const double scale = w_old / a.w_prev;
  EXPECT_NEAR(scale, 1 / kvf_resonator_exp2(0.1), 1e-15);
  EXPECT_DOUBLE_EQ(a.y1[0], scale);
  EXPECT_DOUBLE_EQ(a.y2[0], scale - 0.5);
  // A mode at or above pi / 2 is cleared only when the frequencies are marked.
  const double manual[4] = {60, 1, 1, 1};  // 2.24 radians per frame
  kvf_resonator_select(a, 58, 0, manual);
  kvf_resonator_update_a(a, controls(0, 0, 1), 0, rate, false);
  a.y1[0] = 1;
  kvf_resonator_update_a(a, controls(0.01, 0, 1), 0, rate, false);
  EXPECT_EQ(a.y1[0], 1.0);
  kvf_resonator_update_a(a, controls(0.01, 0, 1), 0, rate, true);
  EXPECT_EQ(a.y1[0], 0.0);
}

// Factors kept from earlier computations give the same coefficients, to
// the bit, as a computation from scratch.
TEST(KvfResonatorDsp, ReusedFactorsMatchAFreshComputation) {
  CorePtr core = make_core(), fresh = make_core();
  auto check = [&](bool is_b, const KvfResonatorControls& c, double ptc, double D) {
    KvfResonatorBody& r = is_b ? core->b : core->a;
    KvfResonatorBody& f = is_b ? fresh->b : fresh->a;
    if (is_b) {
      kvf_resonator_update_b(r, c, ptc, rate, false, D);
    } else {
      kvf_resonator_update_a(r, c, ptc, rate, false);
    }
    f = r;
    f.factors.forget();
    if (is_b) {
      kvf_resonator_update_b(f, c, ptc, rate, false, D);
    } else {
      kvf_resonator_update_a(f, c, ptc, rate, false);
    }
    ASSERT_EQ(f.active, r.active);
    for (int k = 0; k < r.active; ++k) {
      ASSERT_EQ(f.a1[k], r.a1[k]) << k;
      ASSERT_EQ(f.a1s[k], r.a1s[k]) << k;
      ASSERT_EQ(f.a2[k], r.a2[k]) << k;
      ASSERT_EQ(f.c[k], r.c[k]) << k;
      ASSERT_EQ(f.cs[k], r.cs[k]) << k;
      ASSERT_EQ(f.h[k], r.h[k]) << k;
    }
    ASSERT_EQ(f.Y, r.Y);
    ASSERT_EQ(f.Yg, r.Yg);
    ASSERT_EQ(f.S, r.S);
  };
  for (bool is_b : {false, true}) {
    SCOPED_TRACE(is_b ? "B" : "A");
    KvfResonatorBody& r = is_b ? core->b : core->a;
    kvf_resonator_select(r, r.base + 1, 3, ones);
    kvf_resonator_interpolate_shape_a(r, 0.3, 0, 0);
    check(is_b, controls(2, -1, 1), 0, 1);    // few modes below the cut-off
    check(is_b, controls(0, -1, 1), 0, 1);    // more modes, same pitch and tone
    check(is_b, controls(0, -0.5, 1), 0, 1);  // tone
    check(is_b, controls(0, -0.5, 2), 0, 1);  // decay
    check(is_b, controls(0, 0.5, 2, 1, 0.7), 0, 2);   // tilt, coupling
    check(is_b, controls(0, 0.5, 2, 1, -0.7), 1, 2);  // pitch
    check(is_b, controls(0, 0.5, 2, 0.5, -0.7), 1, 2);  // tracking
    // The fundamental alone: the decay values are kept and the bank keeps
    // the coefficients that follow from them, also for modes that a higher
    // fundamental had cut off and a lower one brings back.
    check(is_b, controls(0.3, 0.5, 2, 0.5, -0.7), 1, 2);
    check(is_b, controls(1.5, 0.5, 2, 0.5, -0.7), 1, 2);
    check(is_b, controls(0.2, 0.5, 2, 0.5, -0.7), 1, 2);
    kvf_resonator_select(r, r.base + 8, 3, ones);
    const double manual[4] = {1.5, 2.5, 3.5, 90};
    kvf_resonator_set_manual_ratios(r, manual);
    check(is_b, controls(0, 0.5, 2, 1, -0.7), 1, 2);
  }
}

// The decay and tilt factors of every mode, on every instruction set,
// against a plain std::pow loop: 1 / (P ratio)^tone (0.05 P ratio above tone
// 0) and ratio^-tilt (0.05 ratio above tilt 0), P = 2^(tracking x pitch), for
// tones, tilts, pitches and mode sets out to the ends of their ranges; and
// the pole radius a2 = (1 - d) / (1 + d), d = 6.9 / (T rate t), that the
// rebuild forms from them. Bases that are not positive (a manual ratio of 0
// or below) take std::pow's own values.
TEST(KvfResonatorDsp, ModePowersFollowThePlainFormulas) {
  struct Set {
    int body, quality;
    double manual[4];
  };
  const Set sets[] = {{0, 3, {}},  {1, 3, {}},  {3, 2, {}}, {5, 3, {}},
                      {8, 3, {1, 2.76, 5.4, 100}}, {8, 3, {0.001, 1, 37, 99.9}},
                      {8, 3, {1, 0, -2, 3}}};
  on_every_target([&](const std::string&) {
    for (const Set& set : sets) {
      for (bool is_b : {false, true}) {
        CorePtr core = make_core();
        KvfResonatorBody& r = is_b ? core->b : core->a;
        kvf_resonator_select(r, r.base + set.body, set.quality, set.manual);
        kvf_resonator_interpolate_shape_a(r, 0.3, 0, 0);
        for (double pitch : {-9.0, -1.3, 0.0, 2.5}) {
          for (double tone : {-3.0, -1.7, -1.0, -0.0, 0.0, 0.4, 1.0}) {
            for (double tilt : {-2.0, -0.3, 0.0, 1.1, 2.0}) {
              SCOPED_TRACE("body " + std::to_string(set.body) + (is_b ? " B" : " A") + " pitch " +
                           std::to_string(pitch) + " tone " + std::to_string(tone) + " tilt " +
                           std::to_string(tilt));
              const KvfResonatorControls c = controls(-3, tone, 0.8, 0.7, tilt);
              if (is_b)
                kvf_resonator_update_b(r, c, pitch, rate, false, 1.5);
              else
                kvf_resonator_update_a(r, c, pitch, rate, false);
              const double P = kvf_resonator_exp2(0.7 * pitch);
              ASSERT_GT(r.active, 0);
              for (int k = 0; k < r.active; ++k) {
                const double ratio = r.ratios[k];
                const double t = tone <= 0 ? std::pow(P * ratio, tone) : std::pow(0.05 * P * ratio, tone);
                const double q = tilt <= 0 ? std::pow(ratio, -tilt) : std::pow(0.05 * ratio, -tilt);
                const double inverse = 1 / t;
                if (!std::isfinite(inverse) || !std::isfinite(q) || !(ratio > 0)) {
                  // std::pow's own answers where the base is not positive.
                  EXPECT_TRUE(r.factors.inverse_tone[k] == inverse ||
                              (std::isnan(inverse) && std::isnan(r.factors.inverse_tone[k])))
                      << k << " " << ratio;
                  EXPECT_TRUE(r.factors.tilt[k] == q || (std::isnan(q) && std::isnan(r.factors.tilt[k])))
                      << k << " " << ratio;
                  continue;
                }
                ASSERT_NEAR(r.factors.inverse_tone[k], inverse, 4e-15 * inverse) << k << " " << ratio;
                ASSERT_NEAR(r.factors.tilt[k], q, 4e-15 * q) << k << " " << ratio;
                const double d = 6.9 / (0.8 * rate * t);
                const double a2 = (1 - d) / (1 + d);
                ASSERT_NEAR(r.a2[k], a2, 1e-14 * std::max(1.0, std::fabs(a2))) << k;
              }
            }
          }
        }
      }
    }
  });
}

// The angles and their sines and cosines, on every instruction set: the
// cosines and sines within two units in the last place of the library's,
// the count of modes up to the first angle above the cut-off (or not a
// number) as a plain loop finds it.
TEST(KvfResonatorDsp, AnglesSinesAndCosinesOnEveryTarget) {
  on_every_target([&](const std::string&) {
    alignas(64) double w[1032], c[1032], s[1032];
    for (int i = 0; i < 1032; ++i) w[i] = -4 + 8.0 * i / 1023;
    w[3] = 0;
    w[4] = kPi / 2;
    w[5] = -kPi;
    w[6] = 2.9845130209103035;
    kvf_resonator_sincos(w, c, s, 0, 1024);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_NEAR(c[i], std::cos(w[i]), 4.5e-16) << w[i];
      ASSERT_NEAR(s[i], std::sin(w[i]), 4.5e-16) << w[i];
    }
    c[8] = 0;
    kvf_resonator_sincos(w, c, nullptr, 8, 9);  // cosines alone
    EXPECT_NEAR(c[8], std::cos(w[8]), 4.5e-16);

    alignas(64) double ratios[kvf_modes_ratio_capacity] = {}, angles[kvf_mode_bank_capacity];
    for (int k = 0; k < 81; ++k) ratios[k] = 1 + 0.5 * k;
    const double cutoff = 2.9845130209103035;
    auto plain = [&](double w0, int n) {
      int k = 0;
      while (k < n && w0 * ratios[k] <= cutoff) ++k;
      return k;
    };
    for (double w0 : {0.01, 0.05, 0.1, 0.37, 3.0}) {
      for (int n : {0, 1, 7, 8, 9, 71, 81}) {
        const int count = kvf_resonator_angles(w0, ratios, n, cutoff, angles);
        ASSERT_EQ(count, plain(w0, n)) << w0 << " " << n;
        for (int k = 0; k < std::min(count + 1, n); ++k) ASSERT_EQ(angles[k], w0 * ratios[k]);
      }
    }
    ratios[20] = std::nan("");
    EXPECT_EQ(kvf_resonator_angles(0.01, ratios, 81, cutoff, angles), 20);
    ratios[20] = cutoff / 0.01;  // exactly at the cut-off: still below it
    EXPECT_EQ(kvf_resonator_angles(0.01, ratios, 81, cutoff, angles), plain(0.01, 81));
  });
}

// The rebuild's formulas over a bank, from the same inputs, give the same
// coefficients, states and sums of h on every set, to the bit: the sums add
// the modes in the bank's own order, whatever the width. Inputs whose h
// differ by many decades make a sum in any other order round differently.
// For A, B, with the decay values kept, and with the states carried to a
// new fundamental or marked, over counts that end inside a vector and on
// its end. (The limit-free size is left out: the widest set takes it from a
// reciprocal of its own, which only picks a run's path; the runs' outputs
// agree to the bit, tests/modules/modal/test_mode_bank.cpp.)
TEST(KvfResonatorDsp, TheRebuildsCoefficientsAreTheSameOnEverySet) {
  auto rebuild = [](int count, bool is_b, bool kept, bool marked) {
    std::unique_ptr<KvfModeBank> b(new KvfModeBank());
    alignas(64) double ratios[kvf_mode_bank_capacity + 8], w[kvf_mode_bank_capacity + 8],
        inverse_tone[kvf_mode_bank_capacity + 8], k_scale[kvf_mode_bank_capacity + 8],
        cos_w[kvf_mode_bank_capacity + 8], sin_w[kvf_mode_bank_capacity + 8], r[kvf_mode_bank_capacity + 8];
    for (int k = 0; k < kvf_mode_bank_capacity + 8; ++k) {
      ratios[k] = 1 + 0.37 * k + 0.01 * (k % 3);
      w[k] = 0.021 * ratios[k];
      inverse_tone[k] = std::pow(10.0, (k * 7) % 11 - 5);
      k_scale[k] = std::pow(10.0, (k * 5) % 13 - 6) * (1 + 0.1 * k);
      cos_w[k] = std::cos(w[k]);
      sin_w[k] = std::sin(w[k]);
      r[k] = 1 / (1 + 0.5 * inverse_tone[k] * 1e-4);
    }
    for (int k = 0; k < kvf_mode_bank_capacity; ++k) {
      b->gain[k] = 0.3 + 0.05 * (k % 9);
      b->y1[k] = 1e-3 * std::sin(0.37 * k);
      b->y2[k] = 1e-3 * std::cos(0.91 * k);
      b->a2[k] = 0.99;
      b->e[k] = -1e-3 * (k + 1);
      b->h[k] = 2e-3 * (k + 1);
      b->a1max[k] = 1.9;
      b->cmax[k] = 1e-2;
    }
    KvfModeCoefficientInputs in;
    in.ratios = ratios;
    in.w = w;
    in.inverse_tone = inverse_tone;
    in.k_scale = k_scale;
    in.cos_w = cos_w;
    in.sin_w = sin_w;
    in.count = count;
    in.decay_scale = 6.9 / (0.8 * rate);
    in.w_prev = marked ? 0.021 : 0.023;
    in.w0 = 0.021;
    in.is_b = is_b;
    in.marked = marked;
    in.r = r;
    in.kept = kept;
    b->active = count;
    const KvfModeCoefficientSums sums = kvf_resonator_mode_coefficients(*b, in);
    std::vector<double> all = {sums.h, sums.gain_h, b->rest_is_raw ? 1.0 : 0.0};
    for (const double* a : std::initializer_list<const double*>{b->a1, b->a1s, b->a1max, b->a2, b->c, b->cs, b->cmax, b->e, b->h, b->y1,
                            b->y2, b->a1_rest, b->c_rest})
      all.insert(all.end(), a, a + kvf_mode_bank_capacity);
    all.insert(all.end(), r, r + count);  // past the count r is scratch
    return all;
  };
  std::vector<std::vector<double>> first;
  on_every_target([&](const std::string& name) {
    size_t at = 0;
    for (int count : {1, 5, 8, 13, 37, 81, kvf_mode_bank_capacity})
      for (bool is_b : {false, true})
        for (bool kept : {false, true})
          for (bool marked : {false, true}) {
            const std::vector<double> now = rebuild(count, is_b, kept, marked);
            if (first.size() <= at) {
              first.push_back(now);
            } else {
              ASSERT_EQ(now.size(), first[at].size());
              for (size_t i = 0; i < now.size(); ++i)
                ASSERT_EQ(std::memcmp(&now[i], &first[at][i], sizeof(double)), 0)
                    << name << ": " << count << " modes" << (is_b ? " B" : " A") << (kept ? " kept" : "")
                    << (marked ? " marked" : "") << ", value " << i << ": " << now[i] << " against "
                    << first[at][i];
            }
            ++at;
          }
  });
}

// The sines, cosines and powers take fused multiply-adds (their kernels'
// polynomials, and the library's vector exponential), which the sets with
// them (AVX-512 and AVX2) round once and the sets without them (SSE4 and
// the baseline) round twice. The fusing sets agree to the bit; the others
// lie within 2 units in the last place of them (1 measured, in about one
// value in a hundred), over every angle up to the cut-off and the powers
// of the ratios and tones the resonator takes.
TEST(KvfResonatorDsp, TheFusedKernelsAgreeOnTheFusingSetsAndWithinTwoUlpsElsewhere) {
  auto ulps = [](double a, double b) {
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    if (x < 0) x = INT64_MIN - x;
    if (y < 0) y = INT64_MIN - y;
    return x > y ? static_cast<uint64_t>(x) - static_cast<uint64_t>(y)
                 : static_cast<uint64_t>(y) - static_cast<uint64_t>(x);
  };
  constexpr int n = 1 << 16;
  std::vector<double> w(n + 8), logs(n + 8);
  for (int i = 0; i < n + 8; ++i) {
    w[i] = 3.0 * i / n;
    logs[i] = std::log(0.05 + 100.0 * i / n);
  }
  std::vector<double> fused;  // cosines, sines, then powers, on the first fusing set
  bool any_fused = false;
  on_every_target([&](const std::string& name) {
    std::vector<double> c(n + 8), s(n + 8), p(n + 8);
    kvf_resonator_sincos(w.data(), c.data(), s.data(), 0, n);
    ASSERT_TRUE(kvf_resonator_powers(logs.data(), 0.3, -1.7, p.data(), 0, n));
    std::vector<double> now(c.begin(), c.begin() + n);
    now.insert(now.end(), s.begin(), s.begin() + n);
    now.insert(now.end(), p.begin(), p.begin() + n);
    const bool fuses = name == "AVX3" || name == "AVX2";
    if (fuses && !any_fused) {
      fused = now;
      any_fused = true;
      return;
    }
    if (!any_fused) return;  // no fusing set on this processor: nothing to compare with
    const uint64_t limit = fuses ? 0 : 2;
    for (size_t i = 0; i < now.size(); ++i)
      ASSERT_LE(ulps(now[i], fused[i]), limit) << name << " value " << i << ": " << now[i] << " against " << fused[i];
  });
  if (!any_fused) std::printf("no set with fused multiply-adds runs on this processor\n");
}

// A rebuild settles A's limits as the bank's own settling does; where its
// rest values are a1 and c themselves it keeps none, and a run at rest and
// under modulation gives the same output to the bit as the settled bank.
TEST(KvfResonatorDsp, RebuildSettlesTheLimitsAsTheBankDoes) {
  for (double frequency : {-5.5, -3.0, 0.0, 1.0}) {
    SCOPED_TRACE(frequency);
    CorePtr core = make_core(), settled = make_core();
    core->topology = kvf_topology_a_drives_b;
    KvfResonatorBody& a = core->a;
    kvf_resonator_select(a, a.base + 3, 3, ones);
    kvf_resonator_select(core->b, core->b.base + 1, 2, ones);
    kvf_resonator_interpolate_shape_a(a, 0.3, 0, 0);
    kvf_resonator_update_a(a, controls(frequency, -0.5, 0.7), 0, rate, false);
    kvf_resonator_update_b(core->b, controls(0, -0.5, 0.7), 0, rate, false, 1);
    ASSERT_GT(a.active, 0);
    *settled = *core;
    kvf_mode_bank_settle(settled->a);
    EXPECT_FALSE(settled->a.rest_is_raw);
    EXPECT_EQ(a.unlimited_pm, settled->a.unlimited_pm);
    EXPECT_GE(a.unlimited_pm, 0);
    for (int k = 0; k < kvf_mode_bank_capacity; ++k) {
      ASSERT_EQ(a.rest_is_raw ? a.a1[k] : a.a1_rest[k], settled->a.a1_rest[k]) << k;
      ASSERT_EQ(a.rest_is_raw ? a.c[k] : a.c_rest[k], settled->a.c_rest[k]) << k;
    }
    std::vector<float> force(600, 0.0f), pm(600, 0.0f), out(600), expected(600);
    force[0] = 1;
    for (int i = 300; i < 600; ++i) pm[i] = i % 3 == 0 ? 0.0f : 0.01f * static_cast<float>(i % 7);
    core->process(force.data(), pm.data(), out.data(), 600);
    settled->process(force.data(), pm.data(), expected.data(), 600);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(out[i], expected[i]) << i;
  }
  // The lowest modes of a very low set sit at their pole limit even at
  // rest: the rebuild keeps their rest values.
  CorePtr low = make_core();
  kvf_resonator_select(low->a, low->a.base, 3, ones);
  kvf_resonator_update_a(low->a, controls(-8, 0, 1), 0, rate, false);
  EXPECT_FALSE(low->a.rest_is_raw);
}

// B carries the excitation gains in its coefficients: a strike that moves
// them between two rebuilds of the same controls is not answered from the
// values kept for the decay.
TEST(KvfResonatorDsp, KeptDecayValuesFollowNewGains) {
  CorePtr core = make_core(), fresh = make_core();
  KvfResonatorBody& b = core->b;
  kvf_resonator_select(b, 251, 2, ones);
  kvf_resonator_interpolate_shape_b(b, 0.3, 0, 0, 312);
  kvf_resonator_update_b(b, controls(0, -1, 1), 0, rate, false, 2);
  kvf_resonator_interpolate_shape_b(b, 0.45, 0, 0, 312);
  kvf_resonator_update_b(b, controls(0, -1, 1), 0, rate, false, 2);
  KvfResonatorBody& f = fresh->b;
  f = b;
  f.factors.forget();
  kvf_resonator_update_b(f, controls(0, -1, 1), 0, rate, false, 2);
  ASSERT_GT(b.active, 0);
  for (int k = 0; k < b.active; ++k) {
    ASSERT_EQ(f.c[k], b.c[k]) << k;
    ASSERT_EQ(f.h[k], b.h[k]) << k;
  }
  EXPECT_EQ(f.S, b.S);
}

TEST(KvfResonatorDsp, DecayTimeCouplingAndDampingGlide) {
  EXPECT_DOUBLE_EQ(kvf_resonator_decay_time(1, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(kvf_resonator_decay_time(3, -1, 1), 1.5);
  EXPECT_EQ(kvf_resonator_decay_time(2000, -1, -5), 64000.0);
  EXPECT_EQ(kvf_resonator_decay_time(2000, 1, 6), 1e5);
  EXPECT_EQ(kvf_resonator_decay_time(0.005, 0, 0), 0.01);
  EXPECT_EQ(kvf_resonator_decay_time(std::nan(""), 0, 0), 0.01);

  EXPECT_DOUBLE_EQ(kvf_resonator_coupling(312, 0, 1, 0, 0, 0), 2.0);
  EXPECT_DOUBLE_EQ(kvf_resonator_coupling(310, 0, 0, 0.5, 1.5, 2), 4.0);
  EXPECT_DOUBLE_EQ(kvf_resonator_coupling(313, 6, -6, 0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(kvf_resonator_coupling(313, 0, 0, 1, 0, -3), std::ldexp(1.0, -15));

  // Release with damped factor 0.5 at 44.1 kHz: 88 steps, the first at once.
  KvfDampingGlide g;
  g.set(2.0);
  g.start(1.0, static_cast<int>(rate * 0.002));
  EXPECT_EQ(g.remaining, 87);
  EXPECT_FLOAT_EQ(g.step, -1.0f / 88);
  EXPECT_DOUBLE_EQ(g.current, 2.0 + static_cast<double>(-1.0f / 88));
  int moves = 0;
  while (g.advance()) ++moves;
  EXPECT_EQ(moves, 87);
  EXPECT_NEAR(g.current, 1.0, 1e-5);
  g.start(0.25, 0);
  EXPECT_EQ(g.current, 0.25);
  g.start(1.0, 10);
  g.set(3.0);  // a strike restores the decay and stops the glide
  EXPECT_FALSE(g.advance());
  EXPECT_EQ(g.current, 3.0);
}

// Idle resonators do not move; 312 mixes the 310 and 311 outputs by D.
TEST(KvfResonatorDsp, TopologiesAndOutputScales) {
  auto prepared = [](int topology, double D) {
    CorePtr core = make_core();
    core->topology = topology;
    kvf_resonator_select(core->b, 251, 1, ones);
    kvf_resonator_interpolate_shape_a(core->a, 0.29, 0, 0);
    kvf_resonator_interpolate_shape_b(core->b, 0.29, 0, 0, topology);
    kvf_resonator_update_a(core->a, controls(0, -1, 1), 0, rate, true);
    kvf_resonator_update_b(core->b, controls(0.5, -1, 1), 0, rate, true, D);
    core->a.y1[0] = core->b.y1[0] = 1e-3;
    return core;
  };
  std::vector<float> outs[4];
  for (double D : {1.0, 2.0}) {
    for (int t = 0; t < 4; ++t) {
      CorePtr core = prepared(310 + t, D);
      const double a0 = core->a.y1[0], b0 = core->b.y1[0];
      outs[t] = strike_core(*core, 2000, 0.0f);
      EXPECT_EQ(core->b.y1[0] == b0, t == 0) << t;
      EXPECT_EQ(core->a.y1[0] == a0, t == 1) << t;
    }
    for (int i = 0; i < 2000; ++i) {
      const double mix = (outs[0][i] + outs[1][i] / D) * D / (D + 1);
      ASSERT_NEAR(outs[2][i], mix, 1e-6 * (std::fabs(mix) + 1e-3)) << i;
    }
  }
  // Unknown topology: silence, nothing moves.
  CorePtr core = prepared(314, 1);
  for (float v : strike_core(*core, 100)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(core->a.y1[0], 1e-3);
  EXPECT_EQ(core->b.y1[0], 1e-3);
}

// With the weakest coupling B hardly loads A: A rings as if alone, and B
// answers at A's frequencies.
TEST(KvfResonatorDsp, ADrivesB) {
  auto run = [](int topology) {
    CorePtr core = make_core();
    core->topology = topology;
    kvf_resonator_select(core->a, 50, 1, ones);
    kvf_resonator_select(core->b, 252, 1, ones);
    kvf_resonator_interpolate_shape_a(core->a, 0.29, 0, 0);
    kvf_resonator_interpolate_shape_b(core->b, 0.29, 0, 0, topology);
    kvf_resonator_update_a(core->a, controls(0, -1, 1), 0, rate, true);
    const double D = kvf_resonator_coupling(topology, 6, -6, 0, 0, 0);
    kvf_resonator_update_b(core->b, controls(1, -1, 1), 0, rate, true, D);
    std::vector<float> out = strike_core(*core, 4000, 0.1f);
    return std::make_pair(std::move(core), std::move(out));
  };
  auto [alone, out_alone] = run(310);
  auto [coupled, out_coupled] = run(313);
  double diff = 0, norm = 0;
  for (int k = 0; k < 17; ++k) {
    diff += std::pow(coupled->a.y1[k] - alone->a.y1[k], 2);
    norm += std::pow(alone->a.y1[k], 2);
  }
  EXPECT_GT(diff, 0.0);
  EXPECT_LT(std::sqrt(diff / norm), 1e-3);
  double energy = 0;
  for (float v : out_coupled) {
    ASSERT_TRUE(std::isfinite(v));
    energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 0.0);
}

TEST(KvfResonatorDsp, ResetAndFrameByFrameMatchTheBlock) {
  CorePtr block = make_core(), frames = make_core();
  for (KvfResonatorCore* c : {block.get(), frames.get()}) {
    c->topology = 313;
    kvf_resonator_select(c->a, 57, 0, ones);
    kvf_resonator_update_a(c->a, controls(0, 0, 1), 0, rate, true);
    kvf_resonator_update_b(c->b, controls(0, 0, 1), 0, rate, true, 0.5);
  }
  const std::vector<float> out = strike_core(*block, 500, 0.2f);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(frames->process_frame(i == 0 ? 1.0f : 0.0f, 0.2f), out[i]);
  block->reset();
  for (double v : block->a.tube.line1) ASSERT_EQ(v, 0.0);
  for (double v : block->b.y1) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(block->input.m1, 0.0);
}

// A signal that is not finite is taken as 0 and leaves the state intact.
TEST(KvfResonatorDsp, NonFiniteInputsDoNotPoisonTheState) {
  CorePtr core = make_core();
  core->topology = 312;
  kvf_resonator_update_a(core->a, controls(0, 0, 1), 0, rate, true);
  kvf_resonator_update_b(core->b, controls(0, 0, 1), 0, rate, true, 1);
  strike_core(*core, 100);
  const float bad[3] = {NAN, INFINITY, -INFINITY};
  float out[3];
  core->process(bad, bad, out, 3);
  kvf_resonator_update_a(core->a, controls(0, 0, 1), NAN, rate, true);
  for (float v : strike_core(*core, 100)) ASSERT_TRUE(std::isfinite(v));
  for (double v : core->a.y1) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
