// The one-resonator modules' kernels: mode frequencies, decay times and
// timing of the modal kernel, the excitation scatter, the zv_reso_col rows,
// and the tube kernels' numbers and pitch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/random15.h"
#include "tests/modules/modal/autocorrelation.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/modules/modal/zv_rig.h"

using namespace zv_test;

namespace {

constexpr double kKernelRate = 44100.0;

// A strike: damper up from frame 0 (unless damped), gate up from `at`,
// a unit force impulse at `at`.
void strike_rig(Rig& rig, int at, bool damped = false) {
  const int n = static_cast<int>(rig.input(1).size());
  if (!damped) rig.fill(1, 0, n, 1.0f);
  rig.fill(6, at, n, 1.0f);
  rig.input(2)[at] = 1.0f;
}

// Mode frequencies of a rendered signal, by numpy's FFT: the peak of the
// Hann-windowed spectrum (zero-padded to 2^20 points, refined by a parabola
// through the log magnitudes) within 40 Hz of each frequency asked for.
std::vector<double> fft_peaks(const std::vector<float>& x, const std::vector<double>& near) {
  char path[] = "/tmp/zv_render_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const size_t bytes = x.size() * sizeof(float);
  const bool written = write(fd, x.data(), bytes) == static_cast<ssize_t>(bytes);
  close(fd);
  std::string list;
  for (double f : near) list += modal_test::py(f) + ",";
  const std::string script =
      "import numpy as np\n"
      "x = np.fromfile('" + std::string(path) + "', dtype=np.float32).astype(float)\n"
      "n = 1 << 20\n"
      "X = np.abs(np.fft.rfft(x * np.hanning(len(x)), n))\n"
      "df = " + modal_test::py(kKernelRate) + " / n\n"
      "for f in [" + list + "]:\n"
      "    lo, hi = int((f - 40) / df), int((f + 40) / df)\n"
      "    k = lo + int(np.argmax(X[lo:hi]))\n"
      "    a, b, c = np.log(X[k - 1:k + 2])\n"
      "    print((k + 0.5 * (a - c) / (a - 2 * b + c)) * df)\n";
  std::vector<double> out = written ? modal_test::python_numbers(script) : std::vector<double>{};
  unlink(path);
  return out;
}

// Exponential decay rate (1/s) of the component at f between two windows.
double decay_rate(const std::vector<float>& x, double f, int t1, int t2, int length = 2048) {
  const double a1 = tone_amplitude(x, t1, length, f), a2 = tone_amplitude(x, t2, length, f);
  return std::log(a1 / a2) / ((t2 - t1) / kKernelRate);
}

// The decay rate of a mode whose decay factor is s (1/s): the pole radius
// of the coefficients k = pi / (pi - th) sin(th) s / w, a2 = (1 - k) / (1 + k).
double expected_rate(double w, double s) {
  const double th = w / kKernelRate;
  const double k = kPi / (kPi - th) * std::sin(th) * s / w;
  return -kKernelRate * std::log(std::sqrt((1 - k) / (1 + k)));
}

TEST(ZvModalKernel, HarmonicModeFrequencies) {
  Rig rig(false, "44100 1024 0 r", 1 << 16);
  rig.message(45, 3);    // 70 modes
  rig.message(20, 127);  // decay 35 s
  rig.message(34, 13);   // excitation and listening points off the nodes of the lower modes
  rig.message(30, 9);
  strike_rig(rig, 1);
  rig.run(1 << 16);
  ASSERT_EQ(rig.r->set.mode_count, 70);
  EXPECT_EQ(rig.r->active_modes, 70);
  EXPECT_EQ(rig.r->residual_active, 1);

  const double pe = rig.r->exci_x.value(), pl = rig.r->list_l_x.value();
  std::vector<double> expected;
  std::vector<int> modes;
  for (int m = 0; m < 70; ++m) {
    // Modes with the excitation or the listening point near a node ring too
    // softly to find.
    if (std::fabs(std::sin(kPi * (m + 1) * pe) * std::sin(kPi * (m + 1) * pl)) < 0.1) continue;
    expected.push_back((m + 1) * 261.62);
    modes.push_back(m);
  }
  ASSERT_GT(modes.size(), 40u);
  const std::vector<double> found = fft_peaks(rig.out[0], expected);
  ASSERT_EQ(found.size(), expected.size()) << "python3 with numpy is needed";
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_NEAR(found[i], expected[i], 0.02 + 2e-6 * expected[i]) << "mode " << modes[i];

  // 0.01 octave higher the 70th mode reaches 5 pi / 6 of the rate.
  Rig high(false);
  high.message(45, 3);
  high.message(3, 64);  // frequency_mod 1
  high.fill(3, 0, 4096, 0.01f);
  strike_rig(high, 1);
  high.run(4096);
  EXPECT_EQ(high.r->active_modes, 69);
  EXPECT_EQ(high.r->residual_active, 0);
}

TEST(ZvModalKernel, DecayTimesAndToneTilt) {
  struct Case {
    const char* what;
    bool damped;
    int tone_position;  // 64: tone 0
  } const cases[] = {{"free", false, 64}, {"damped", true, 64}, {"tone up", false, 95}, {"tone down", false, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(false, "44100 1024 0 r", 16384);
    rig.message(45, 0);  // 4 modes
    rig.message(22, c.tone_position);
    rig.message(34, 20);
    rig.message(30, 30);
    strike_rig(rig, 1, c.damped);
    rig.run(16384);
    const double tone = rig.r->tone.value();
    const double decay = rig.r->decay.value();
    const double D = decay / ((decay - 0.05) * rig.r->decay_muted.value() + 0.05);
    if (c.damped) EXPECT_NEAR(D, 4.1667, 1e-4);
    for (int m = 0; m < 4; ++m) {
      const double L = std::log2(m + 1.0);
      const double E = tone >= 0 ? std::min(tone, 1.0) * (5 - L) : -std::max(tone, -1.0) * L;
      const double s = std::pow(2.0, E) * 8 / decay * (c.damped ? D : 1.0);
      const double f = (m + 1) * 261.62;
      const double measured = c.damped ? decay_rate(rig.out[0], f, 600, 2600) : decay_rate(rig.out[0], f, 2000, 12000);
      EXPECT_NEAR(measured / expected_rate(2 * kPi * f, s), 1.0, 0.01) << "mode " << m << ", s " << s;
    }
  }
}

// Coefficients move only at onsets, control ticks and damper changes.
TEST(ZvModalKernel, RecomputationPoints) {
  Rig rig;
  rig.fill(1, 500, 1 << 16, 1.0f);  // damper up at 500
  rig.fill(6, 450, 1 << 16, 1.0f);  // onset at 450
  float a2 = rig.r->bank.a2[0];
  std::vector<int> changes;
  for (int n = 0; n < 700; ++n) {
    if (n == 250 || n == 420) rig.message(20, 90);  // decay: recompute at the next point
    if (n == 420) rig.message(20, 100);
    rig.run(1);
    if (rig.r->bank.a2[0] != a2) changes.push_back(n);
    a2 = rig.r->bank.a2[0];
  }
  // The first tick (frame 200), the tick after the message (400), the onset
  // after the next one (450), the damper change (500); nothing at frame 600.
  EXPECT_EQ(changes, (std::vector<int>{200, 400, 450, 500}));
  EXPECT_EQ(rig.r->active_modes, 30);
}

TEST(ZvModalKernel, ListeningPointGlide) {
  Rig rig;
  rig.message(40, 1);  // stereo
  strike_rig(rig, 1);
  rig.run(1000);
  const float right = rig.r->right_gains[0];
  rig.message(30, 20);
  const float target = rig.r->list_l_x.value();
  const int first_step = rig.pos + rig.r->ramp_countdown;
  const float start_gain = rig.r->left_gains[1];
  rig.run_to(first_step);
  EXPECT_EQ(rig.r->left_gains[1], start_gain);
  rig.run(1);
  EXPECT_NE(rig.r->left_gains[1], start_gain) << "the gains move with the first step";
  rig.run_to(first_step + 3980);
  EXPECT_EQ(rig.r->list_l_x_ramp.remaining, 1);
  EXPECT_NE(rig.r->list_l_x_ramp.current, target);
  rig.run(1);
  EXPECT_EQ(rig.r->list_l_x_ramp.current, target);
  EXPECT_EQ(rig.r->list_l_x_ramp.remaining, 0);
  // The gains at the target: the harmonic shape there, times 0.5.
  const int w = rig.r->set.grid_width;
  const double v = target * (w - 1);
  const int i = static_cast<int>(v);
  const double g = 0.5 * ((i + 1 - v) * std::sin(kPi * i / (w - 1)) + (v - i) * std::sin(kPi * (i + 1) / (w - 1)));
  EXPECT_NEAR(rig.r->left_gains[0], g, 1e-6);
  EXPECT_EQ(rig.r->right_gains[0], right);
}

TEST(ZvModalKernel, MonoAndStereoOutputs) {
  for (int stereo : {0, 1}) {
    Rig rig(false, "44100 1024 0 r", 4096);
    rig.message(40, stereo);
    rig.message(32, 20);  // the right point elsewhere
    rig.message(45, 1);
    strike_rig(rig, 1);
    rig.run(4096);
    // The glide of the right point is under way; both points differ.
    double differ = 0, peak = 0;
    for (int i = 0; i < 4096; ++i) {
      differ = std::max(differ, std::fabs(static_cast<double>(rig.out[0][i]) - rig.out[1][i]));
      peak = std::max(peak, std::fabs(static_cast<double>(rig.out[0][i])));
    }
    EXPECT_GT(peak, 0.01);
    if (stereo)
      EXPECT_GT(differ, 0.01 * peak);
    else
      EXPECT_EQ(differ, 0.0);
  }
}

// The excitation point of a one-dimensional set from the gains of its
// first two modes (sin(pi p) and sin(2 pi p) = 2 sin(pi p) cos(pi p)).
double excitation_point(const t_zv_resonator& r) {
  return std::acos(std::clamp(r.set.excitation_gains[1] / (2.0 * r.set.excitation_gains[0]), -1.0, 1.0)) / kPi;
}

TEST(ZvModalKernel, ExcitationScatter) {
  Rig rig(false, "44100 1024 0 r", 4 << 12);
  rig.message(45, 3);  // a fine grid
  rig.message(39, 127);  // exci_error 1: sd 0.2
  rig.run(1);
  kvf_srand(1);
  std::vector<double> points;
  for (int k = 0; k < 2000; ++k) {
    // One onset per two frames.
    rig.input(6)[rig.pos] = 1.0f;
    rig.input(6)[rig.pos + 1] = 0.0f;
    rig.run(2);
    points.push_back(excitation_point(*rig.r));
  }
  double mean = 0, sq = 0;
  for (double p : points) {
    EXPECT_GE(p, 0.02 - 2e-3);
    EXPECT_LE(p, 0.98 + 2e-3);
    mean += p;
  }
  mean /= points.size();
  for (double p : points) sq += (p - mean) * (p - mean);
  const double sd = std::sqrt(sq / points.size());
  EXPECT_NEAR(mean, 0.5, 0.015);
  EXPECT_NEAR(sd, 0.2, 0.015);
  EXPECT_GT(*std::max_element(points.begin(), points.end()), 0.9);

  // exci_error 0 places the point exactly: the excitation gains equal the
  // pick-up gains at the same point.
  rig.message(39, 0);
  rig.input(6)[rig.pos] = 1.0f;
  rig.input(6)[rig.pos + 1] = 0.0f;
  rig.run(2);
  for (int m = 0; m < 70; ++m) ASSERT_EQ(rig.r->set.excitation_gains[m], rig.r->left_gains[m]) << m;
}

// What zv_reso_col does differently in its modal kernel.
TEST(ZvModalKernel, ResoColRows) {
  // Decay input 9 scales the decay factor by 2^-in9, and input 10 adds to
  // the tone: in9 = 1 at decay 1 rings as decay 2, in10 = 0.5 as tone 0.5.
  auto poles = [](float decay, float in9, float tone, float in10) {
    Rig rig(true, "44100 1024 0 c", 1024);
    rig.r->decay.setValue(decay);
    rig.r->tone.setValue(tone);
    rig.fill(9, 0, 1024, in9);
    rig.fill(10, 0, 1024, in10);
    strike_rig(rig, 1);
    rig.run(16);
    return std::vector<float>(rig.r->bank.a2, rig.r->bank.a2 + 30);
  };
  EXPECT_EQ(poles(1.0f, 1.0f, 0.0f, 0.0f), poles(2.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_NE(poles(1.0f, 1.0f, 0.0f, 0.0f), poles(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(poles(1.0f, 0.0f, 0.0f, 0.5f), poles(1.0f, 0.0f, 0.5f, 0.0f));
  EXPECT_NE(poles(1.0f, 0.0f, 0.0f, 0.5f), poles(1.0f, 0.0f, 0.0f, 0.0f));

  // The tone in use stays until the next computation with recompute or an onset.
  {
    Rig rig(true, "44100 1024 0 c", 4096);
    rig.fill(10, 0, 100, 0.5f);
    rig.fill(1, 0, 300, 1.0f);  // damper falls at 300: a computation without recompute
    rig.fill(6, 1, 4096, 1.0f);
    rig.run(400);
    EXPECT_EQ(rig.r->tone_in_use, 0.5f);
  }

  // The excitation point before scattering is held within 0.5..0.72323.
  for (int position : {0, 127}) {
    Rig col(true), plain(false);
    for (Rig* r : {&col, &plain}) {
      r->message(45, 3);
      r->message(34, position);
      r->input(6)[1] = 1.0f;
      r->run(2);
    }
    EXPECT_NEAR(excitation_point(*col.r), position == 0 ? 0.5 : 0.72323, 3e-3);
    EXPECT_NEAR(excitation_point(*plain.r), position == 0 ? 0.05 : 0.95, 3e-3);
  }

  // An onset with a pitch change clears the modes of zv_reso_col; the
  // zv_resonator carries them over, rescaled.
  for (bool col : {false, true}) {
    Rig rig(col, "44100 1024 0 c", 4096);
    rig.message(3, 64);  // frequency_mod 1
    rig.fill(1, 0, 4096, 1.0f);
    rig.fill(6, 1, 1000, 1.0f);
    rig.fill(6, 1001, 4096, 1.0f);  // a second onset at 1001
    rig.fill(3, 1001, 4096, 0.5f);  // half an octave up
    rig.input(2)[1] = 1.0f;
    rig.run(1001);
    ASSERT_GT(std::fabs(rig.r->bank.y1[0]), 1e-6f);
    rig.run(1);
    if (col)
      EXPECT_LT(std::fabs(rig.r->bank.y1[0]), 1e-20f);
    else
      EXPECT_GT(std::fabs(rig.r->bank.y1[0]), 1e-7f);
  }

  // The aspect of a rectangular set is taken at an onset only (at a tick as
  // well in zv_resonator).
  for (bool col : {false, true}) {
    Rig rig(col, "44100 1024 0 c", 4096);
    rig.message(54, 1);  // membrane
    const float before = rig.r->set.ratios[1];
    rig.message(36, 120);
    rig.run(450);  // two ticks
    EXPECT_EQ(rig.r->set.ratios[1] != before, !col);
    rig.fill(6, 450, 4096, 1.0f);
    rig.run(10);
    EXPECT_NE(rig.r->set.ratios[1], before);
  }
}

// The vectorised mode loop against the recursion written out per mode, for
// every active count: states to the bit, sums to rounding.
TEST(ZvModeBank, MatchesTheScalarRecursion) {
  unsigned seed = 3;
  auto random = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  };
  std::vector<float> x(300);
  for (float& v : x) v = random();
  for (int active = 0; active <= zv_bank_capacity; active += (active < 20 ? 1 : 7)) {
    for (bool stereo : {false, true}) {
      SCOPED_TRACE(std::to_string(active) + (stereo ? " stereo" : " mono"));
      ZvModeBank bank{};
      float a1[zv_bank_capacity], a2[zv_bank_capacity], y1[zv_bank_capacity], y2[zv_bank_capacity];
      for (int m = 0; m < zv_bank_capacity; ++m) {
        const bool live = m < active;
        bank.gain[m] = random();
        bank.left[m] = live ? random() : 0.0f;
        bank.right[m] = live ? random() : 0.0f;
        const float radius = 0.99f + 0.009f * random(), angle = 1.5f + 2.8f * random();
        bank.a1[m] = a1[m] = -2.0f * radius * std::cos(angle);
        bank.a2[m] = a2[m] = radius * radius;
        bank.y1[m] = y1[m] = random();
        bank.y2[m] = y2[m] = random();
      }
      std::vector<float> left(x.size()), right(x.size(), 5.0f);
      zv_mode_bank_run(bank, active, x.data(), left.data(), stereo ? right.data() : nullptr,
                       static_cast<int>(x.size()));
      for (size_t n = 0; n < x.size(); ++n) {
        double l = 0, r = 0, scale = 0;
        for (int m = 0; m < active; ++m) {
          const float yn = bank.gain[m] * x[n] + 1e-22f - a2[m] * y2[m] - a1[m] * y1[m];
          const float v = yn - y2[m];
          l += bank.left[m] * v;
          r += bank.right[m] * v;
          scale += std::fabs(bank.left[m] * v) + std::fabs(bank.right[m] * v);
          y2[m] = y1[m];
          y1[m] = yn;
        }
        ASSERT_NEAR(left[n], l, 1e-6 * scale + 1e-30) << n;
        if (stereo)
          ASSERT_NEAR(right[n], r, 1e-6 * scale + 1e-30) << n;
        else
          ASSERT_EQ(right[n], 5.0f) << "mono leaves the right buffer alone";
      }
      for (int m = 0; m < active; ++m) {
        ASSERT_EQ(bank.y1[m], y1[m]) << m;
        ASSERT_EQ(bank.y2[m], y2[m]) << m;
      }
    }
  }
}

// A block longer than the buffers' 1024 frames runs in pieces, as two
// blocks would.
TEST(ZvModalKernel, LongBlocksRunInPieces) {
  for (bool tube : {false, true}) {
    Rig once(false, "44100 1024 0 r", 4096), twice(false, "44100 1024 0 r", 4096);
    for (Rig* r : {&once, &twice}) {
      if (tube) r->message(57, 1);
      strike_rig(*r, 5);
    }
    for (int i = 0; i < once.m->n_inputs; ++i) once.m->buffers[i].data = once.in[static_cast<size_t>(i)].data();
    for (int i = 0; i < 2; ++i) once.m->buffers[once.m->n_inputs + i].data = once.out[i].data();
    once.m->process(once.m, 2048);
    twice.run(2048);
    for (int i = 0; i < 2048; ++i) ASSERT_EQ(once.out[0][i], twice.out[0][i]) << i;
  }
}

// --- Tube kernels -------------------------------------------------------------

TEST(ZvTube, Numbers) {
  // Line lengths at p = 0, 44.1 kHz.
  struct Line {
    double hz;
    double n;
    int i;
    double d;
  } const lines[] = {{1046.48, 42.1413, 41, 1.8913}, {523.24, 84.2825, 83, 2.0325}};
  for (const Line& l : lines) {
    int i;
    float d;
    const float n = static_cast<float>(kKernelRate) / static_cast<float>(l.hz);
    EXPECT_NEAR(n, l.n, 1e-4);
    zv_tube_delay(n, &i, &d);
    EXPECT_EQ(i, l.i);
    EXPECT_NEAR(d, l.d, 1e-4);
    EXPECT_NEAR(i + d, n + 0.75, 1e-4);
  }
  int i;
  float d;
  zv_tube_delay(2.0f, &i, &d);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(d, 1.5f);
  zv_tube_delay(5000.0f, &i, &d);
  EXPECT_EQ(i, 2046);
  EXPECT_EQ(d, 1.5f);

  // Lagrange weights: the interpolating polynomial through 0..4, at 1.5.
  float h[5];
  zv_tube_lagrange(1.5f, h);
  const float expected[5] = {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f};
  for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(h[k], expected[k]);
  zv_tube_lagrange(2.3f, h);
  double sum = 0, moment = 0;
  for (int k = 0; k < 5; ++k) {
    sum += h[k];
    moment += k * h[k];
  }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(moment, 2.3, 1e-5);

  // The DC blocker: the bilinear 30 Hz high-pass.
  float g, a;
  zv_tube_dc_blocker(44100.0f, &g, &a);
  const double t = std::tan(kPi * 30 / kKernelRate);
  EXPECT_NEAR(t, 0.0021371, 1e-7);
  EXPECT_NEAR(g, 0.997867, 1e-6);
  EXPECT_NEAR(a, -0.995735, 1e-6);

  // Radiation coefficients against the formulas, and a gain of -1 at 0 Hz.
  struct Radiation {
    float radius, opening, rate;
    double d;
  } const radiations[] = {{0.02f, 1.0f, 44100.0f, 344.0 / 882.0},
                          {0.005f, 1.0f, 4000.0f, 2.8274333},
                          {0.4f, 0.005f, 44100.0f, 344.0 / (0.4 * 44100)},
                          {0.05f, 0.3f, 22050.0f, 344.0 / (0.05 * 22050)}};
  for (const Radiation& r : radiations) {
    float c[3];
    zv_tube_radiation(r.radius, r.opening, r.rate, c);
    const double b = r.opening, e = (r.d + b) * b, f = 1 / (1 + e);
    EXPECT_NEAR(c[0], f * ((r.d - b) * b - 1), 1e-5);
    EXPECT_NEAR(c[1], f * (1 - e), 1e-5);
    EXPECT_NEAR(c[2], f * (b * (b - r.d) - 1), 1e-5);
    // 1 + c0 = 2 d b f is small for small openings: the float sums cancel.
    EXPECT_NEAR((c[1] + c[2]) / (1.0 + c[0]), -1.0, 1e-6 / std::fabs(1.0 + c[0]));
  }
  EXPECT_NEAR(344.0 / 882.0, 0.390023, 1e-6);

  // Loop gain with decay 1, decay_mod 0, p = 0.
  Rig rig(false, "44100 1024 0 t", 1024);
  rig.message(56, 1);
  strike_rig(rig, 1);
  rig.run(20);
  EXPECT_NEAR(rig.r->tube.loop_gain, 0.984827, 1e-6);
  EXPECT_EQ(rig.r->tube_recompute, 0);
  EXPECT_EQ(rig.r->tube_variant_in_use, 0);
}

TEST(ZvTube, ResetState) {
  for (bool col : {false, true}) {
    Rig rig(col);
    rig.message(57, 1);
    strike_rig(rig, 1);
    rig.run(2000);
    rig.m->reset(rig.m);
    const ZvTube& t = rig.r->tube;
    EXPECT_EQ(t.write_a, 10);
    EXPECT_EQ(t.write_b, 10);
    EXPECT_EQ(t.read_a, 0);
    EXPECT_EQ(t.read_b, 0);
    const float weights[5] = {0, 0, 1, 0, 0};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.weights[k], weights[k]);
    EXPECT_EQ(t.loop_gain, 0.0f);
    EXPECT_EQ(rig.r->tube_variant_in_use, 1) << "the variant follows the selected type";
    EXPECT_EQ(rig.m->process, col ? zv_reso_col_tube_kernel : zv_resonator_tube_kernel);
  }
}

// Fundamental of an impulse response by autocorrelation.
double tube_period(bool col, int button, float pitch, std::vector<float>* out = nullptr) {
  Rig rig(col, "44100 1024 0 t", 1 << 14);
  rig.message(button, 1);
  rig.message(20, 127);  // long decay
  rig.message(3, 64);    // frequency_mod 1
  rig.fill(3, 0, 1 << 14, pitch);
  strike_rig(rig, 1);
  rig.run(1 << 14);
  if (out) *out = rig.out[0];
  const double nominal = kKernelRate / (261.62 * std::pow(2.0, pitch));
  return modal_test::autocorrelation_peak(rig.out[0], 2000, static_cast<int>(nominal * 0.8),
                                          static_cast<int>(nominal * 1.2), 1.0);
}

TEST(ZvTube, FundamentalNearThePitch) {
  for (bool col : {false, true}) {
    for (int button : {56, 57}) {
      for (float pitch : {0.0f, 0.5f}) {
        SCOPED_TRACE(std::to_string(col) + " " + std::to_string(button) + " " + std::to_string(pitch));
        std::vector<float> x;
        const double period = tube_period(col, button, pitch, &x);
        // The loop: both lines N + 0.75 samples each and the radiation
        // filter (c1 + c2 z^-1) / (1 + c0 z^-1), whose delay at low
        // frequencies is c2 / (c1 + c2) - c0 / (1 + c0). Variant 0 inverts
        // the wave at each pass: its period is two loops.
        const double hz = button == 56 ? 1046.48 : 523.24;
        const double n = kKernelRate / (hz * std::pow(2.0, pitch));
        float c[3];
        zv_tube_radiation(0.02f, 1.0f, 44100.0f, c);
        const double filter = c[2] / (c[1] + c[2]) - c[0] / (1 + c[0]);
        const double loop = 2 * (n + 0.75) + filter;
        const double expected = button == 56 ? 2 * loop : loop;
        EXPECT_NEAR(period, expected, 1.0) << "nominal " << kKernelRate / (261.62 * std::pow(2.0, pitch));
        if (button == 56 && pitch == 0.0f) {
          // Odd harmonics only.
          const double f0 = kKernelRate / period;
          const double h1 = tone_amplitude(x, 2000, 8192, f0), h2 = tone_amplitude(x, 2000, 8192, 2 * f0),
                       h3 = tone_amplitude(x, 2000, 8192, 3 * f0);
          EXPECT_LT(h2, 0.05 * h1);
          EXPECT_GT(h3, 0.05 * h1);
        }
      }
    }
  }
}

TEST(ZvTube, ClampedEnds) {
  // The shortest line (3.5 samples) and the longest (2047.5) run in range.
  struct Case {
    int button;
    float pitch;
    int i;
  } const cases[] = {{56, 5.583333f, 2},
                     {57, 5.583333f, 2},
                     {57, -5.0f, 2046},
                     {56, -5.0f, static_cast<int>(std::floor(kKernelRate / (1046.48 / 32) - 0.75))}};
  for (const Case& c : cases) {
    for (bool col : {false, true}) {
      Rig rig(col, "44100 1024 0 t", 8192);
      rig.message(c.button, 1);
      rig.message(1, 0);     // frequency -2
      rig.message(3, 127);   // frequency_mod 2
      rig.fill(3, 0, 8192, (c.pitch + 2.0f) / 2.0f);
      strike_rig(rig, 1);
      rig.run(8192);
      const ZvTube& t = rig.r->tube;
      const int delay = (t.write_a - t.read_a) & (zv_tube_line - 1);
      EXPECT_EQ(delay, c.i) << c.button << " " << c.pitch;
      for (int i = 0; i < 8192; ++i) ASSERT_TRUE(std::isfinite(rig.out[0][i]));
    }
  }
}

// zv_reso_col keeps its radiation filter: the radius is taken at onsets and
// at the first frame of a block after message 71 or a reset (radiation
// dirty), the opening at every tube tick.
TEST(ZvTube, ResoColRadiusRefresh) {
  Rig rig(true, "44100 1024 0 t", 8192);
  rig.message(57, 1);
  rig.fill(7, 0, 8192, 1.0f);  // radius halved
  rig.run(1);
  EXPECT_FLOAT_EQ(rig.r->radius_in_use, 0.01f);
  EXPECT_EQ(rig.r->radiation_dirty, 0);
  rig.fill(7, 0, 8192, 0.0f);
  rig.run(1023);
  EXPECT_FLOAT_EQ(rig.r->radius_in_use, 0.01f) << "no refresh without an onset";
  rig.message(71, 127);  // 0.4 m
  EXPECT_EQ(rig.r->radiation_dirty, 1);
  rig.run(1);
  EXPECT_FLOAT_EQ(rig.r->radius_in_use, 0.4f);
  float c[3];
  zv_tube_radiation(0.4f, 1.0f, 44100.0f, c);
  EXPECT_EQ(rig.r->tube.radiation[0], c[0]);
  // The opening (variant 1) at the next tube tick, modulated by input 8.
  rig.message(72, 0);
  rig.fill(8, 1024, 8192, 1.0f);
  rig.run(20);
  zv_tube_radiation(0.4f, std::min(std::max(rig.r->tube_opening.value() * 2.0f, 0.1f), 1.0f), 44100.0f, c);
  EXPECT_EQ(rig.r->tube.radiation[1], c[1]);
  // An onset takes the radius input again.
  rig.fill(7, 1044, 8192, -1.0f);
  rig.fill(6, 1050, 8192, 1.0f);
  rig.run(10);
  EXPECT_FLOAT_EQ(rig.r->radius_in_use, 0.8f);
}

// Modulation inputs that are not numbers read as 0: the struck ring goes on
// exactly as with 0 there, in both kernels and both types.
TEST(ZvModalKernel, NonNumbersOnModulationInputsReadAsZero) {
  struct Case {
    bool col;
    int type;  // 0 modal, 6 tube
  } cases[] = {{false, 0}, {true, 0}, {false, 6}, {true, 6}};
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "col " << c.col << " type " << c.type);
    Rig clean(c.col, "44100 1024 0 z", 4096), poisoned(c.col, "44100 1024 0 z", 4096);
    for (Rig* rig : {&clean, &poisoned}) {
      if (c.type == 6) rig->message(50 + c.type, 1);
      strike_rig(*rig, 100);
    }
    const int ports = poisoned.m->n_inputs;
    for (int port = 3; port <= ports; ++port) {
      if (port == 6) continue;  // the gate
      for (int i = 0; i < 3; ++i) poisoned.input(port)[300 + 40 * port + i] = bad[i];
    }
    clean.run(4096);
    poisoned.run(4096);
    for (int n = 0; n < 4096; ++n) {
      ASSERT_TRUE(std::isfinite(poisoned.out[0][n])) << n;
      ASSERT_EQ(poisoned.out[0][n], clean.out[0][n]) << n;
    }
  }
}

}  // namespace
