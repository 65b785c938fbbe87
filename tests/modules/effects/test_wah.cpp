// The swept wah filter.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/effects/wah.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_wah* wah_rec(t_module* m) { return reinterpret_cast<t_wah*>(m); }

// |H(e^jw)| of a biquad b0..a2 at w.
double table_magnitude(const float t[7], double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const double b0 = t[0], b1 = t[1], b2 = t[2], a0 = t[3], a1 = t[4], a2 = t[5];
  return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

}  // namespace

// Selectors 1 to 4 against the cookbook designs (low-pass, band-pass,
// high-pass, notch) at a few sweep frequencies, by their magnitude responses
// from scipy.signal.freqz.
TEST(Wah, TargetsAgainstTheCookbook) {
  const float fs = 44100.0f, r = 3.0f;
  const float sweeps[] = {430.0f, 976.0f, 2200.0f};
  const double probes[] = {0.01, 0.05, 0.2, 1.0};
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\n"
        "fs, Q = 44100.0, 3.0\n"
        "for f0 in (430.0, 976.0, 2200.0):\n"
        "  w0 = 2 * np.pi * f0 / fs\n"
        "  al = np.sin(w0) / (2 * Q); c = np.cos(w0)\n"
        "  a = [1 + al, -2 * c, 1 - al]\n"
        "  designs = [[(1 - c) / 2, 1 - c, (1 - c) / 2], [np.sin(w0) / 2, 0, -np.sin(w0) / 2],\n"
        "             [(1 + c) / 2, -(1 + c), (1 + c) / 2]]\n"
        "  for b in designs:\n"
        "    _, h = signal.freqz(b, a, worN=[0.01, 0.05, 0.2, 1.0])\n"
        "    print(*np.abs(h))\n"
        "  _, h = signal.freqz([1, -2 * c, 1], a, worN=[0.01, 0.05, 0.2, 1.0])\n"
        "  print(*np.abs(h))\n";
  const std::vector<double> oracle = modal_test::python_numbers(py.str());
  ASSERT_EQ(oracle.size(), 3u * 4u * 4u) << "python3 with scipy is needed";
  size_t k = 0;
  for (float fw : sweeps) {
    for (int sel = 1; sel <= 4; ++sel) {
      float t[7];
      wah_targets(sel, fw, r, fs, t);
      EXPECT_EQ(t[6], 1.0f);
      for (double w : probes) {
        // Within single precision of the coefficients.
        EXPECT_NEAR(table_magnitude(t, w), oracle[k], 2e-4 * std::max(1.0, oracle[k]))
            << "sel " << sel << " fw " << fw << " w " << w;
        ++k;
      }
    }
  }
}

// Selector 5 against the backward-difference band-pass derived here: k s /
// (s^2 + k s + w^2) with s = 1 - z^-1, numerator doubled, k = w / Q, Q = 15
// - 12 t, t = (fw - 430) / 1770, gain 10^((17 - t) / 20). Selector 0: Q =
// 4880 / fw and a gain of 1.173^(fw / 976).
TEST(Wah, BackwardDifferenceBandPassAndSelectorZero) {
  for (float fw : {430.0f, 1000.0f, 2200.0f}) {
    SCOPED_TRACE(fw);
    float t[7];
    wah_targets(5, fw, 5.0f, 44100.0f, t);
    const double w = 2 * M_PI * fw / 44100.0, x = (fw - 430.0) / 1770.0, k = w / (15 - 12 * x);
    const double expected[7] = {2 * k, -2 * k, 0, 1 + k + w * w, -(2 + k), 1, std::pow(10.0, (17 - x) / 20)};
    for (int i = 0; i < 7; ++i)
      EXPECT_NEAR(t[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i]))) << i;
  }
  float t[7];
  wah_targets(0, 976.0f, 5.0f, 44100.0f, t);
  EXPECT_NEAR(t[6], 1.173f, 1e-6);
  const double w = 2 * M_PI * 976.0 / 44100.0;
  EXPECT_NEAR(t[3], 1 + std::sin(w) / (2 * 4880.0005 / 976.0), 1e-6);
  // w is held within 0.0006 pi .. 0.9 pi.
  wah_targets(1, 1.0f, 5.0f, 44100.0f, t);
  EXPECT_NEAR(t[4], -2 * std::cos(0.0006 * M_PI), 1e-6);
  wah_targets(1, 30000.0f, 5.0f, 44100.0f, t);
  EXPECT_NEAR(t[4], -2 * std::cos(0.9 * M_PI), 1e-6);
}

// Control updates every 401 samples (the first on the first sample), each
// gliding the coefficients over 30 samples; a selector change takes effect
// on the next sample with cleared states.
TEST(Wah, ControlUpdatesGlidesAndSelectorChanges) {
  t_module* m = create_wah("44100 1024 w");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  fill(ports.in(3), noise(1024));
  std::vector<int> updates;
  for (int n = 0; n < 900; ++n) {
    const float target = wah_rec(m)->coefficient[6].target;
    m->process(m, 1);
    if (wah_rec(m)->coefficient[6].target != target || wah_rec(m)->coefficient[6].remaining == 29)
      updates.push_back(n);
    if (n == 29) {
      EXPECT_EQ(wah_rec(m)->coefficient[0].remaining, 0);
    }
  }
  EXPECT_EQ(updates, (std::vector<int>{0, 401, 802}));
  // A selector change: the next sample updates and clears the states.
  send(m, WAH_FILTER_SELECTOR, 3);
  ports.in(3)[0] = 0.5f;
  m->process(m, 1);
  EXPECT_EQ(wah_rec(m)->selector_in_use, 3);
  EXPECT_EQ(wah_rec(m)->s2, 0.0f);
  EXPECT_EQ(wah_rec(m)->y2, 0.0f);
  EXPECT_EQ(wah_rec(m)->s1, 0.5f + 1e-22f);
  EXPECT_EQ(wah_rec(m)->coefficient[0].remaining, 29);
}

// Off: an exact copy. On by message: reset and a fade from the dry signal
// over 2205 samples; on from a state text: at once, memories cleared.
TEST(Wah, SwitchingFadesByMessageAndJumpsFromStateText) {
  t_module* m = create_wah("44100 1024 w");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  fill(ports.in(3), noise(1024));
  load(m, " on_off 0\n}");
  m->process(m, 1024);
  EXPECT_EQ(ports.out(1), ports.in(3));

  send(m, WAH_ON_OFF, 1);
  EXPECT_TRUE(wah_rec(m)->is_fading);
  EXPECT_EQ(wah_rec(m)->fade.value, 0.0f);
  EXPECT_EQ(wah_rec(m)->fade.remaining, 2205);
  m->process(m, 1000);
  EXPECT_NEAR(wah_rec(m)->fade.value, 1000.0f / 2205.0f, 1e-5);
  m->process(m, 1000);
  m->process(m, 205);
  EXPECT_FALSE(wah_rec(m)->is_fading);
  EXPECT_EQ(wah_rec(m)->fade.value, 1.0f);

  // Off by message fades out; on by message restarts from gain 0 whatever
  // the gain was.
  send(m, WAH_ON_OFF, 0);
  m->process(m, 500);
  send(m, WAH_ON_OFF, 1);
  EXPECT_EQ(wah_rec(m)->fade.value, 0.0f);

  m->process(m, 300);
  load(m, " on_off 0\n}");
  EXPECT_FALSE(wah_rec(m)->is_on);
  EXPECT_EQ(wah_rec(m)->fade.value, 0.0f);
  load(m, " on_off 1\n}");
  EXPECT_TRUE(wah_rec(m)->is_on);
  EXPECT_FALSE(wah_rec(m)->is_fading);
  EXPECT_EQ(wah_rec(m)->fade.value, 1.0f);
  EXPECT_EQ(wah_rec(m)->s1, 0.0f);
  EXPECT_EQ(wah_rec(m)->y1, 0.0f);
  EXPECT_EQ(wah_rec(m)->control_countdown, 0);
}

// The multi-effect's three "WahWah" blocks.
TEST(Wah, MultiEffectBlocksLoad) {
  const struct {
    const char* text;
    float resonance, speed;
    int selector;
    float cutoff;
  } blocks[] = {
      {" on_off 1\n cutoff 600\n resonance 4.21163\n depth 0.6\n sync_index 0\n speed 120\n filter_selector 0\n}",
       4.21163f, 120.0f, 0, 600.0f},
      {" on_off 1\n cutoff 600\n resonance 0.5\n depth 0.6\n sync_index 0\n speed 60\n filter_selector 4\n}",
       0.5f, 60.0f, 4, 600.0f},
      {" on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 0.6\n sync_index 0\n speed 120\n filter_selector 5\n}",
       4.21163f, 120.0f, 5, 972.6f},
  };
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.selector);
    t_module* m = create_wah("44100 1024 WahWah");
    RecordGuard guard(m);
    load(m, b.text);
    EXPECT_EQ(value_of(m, WAH_RESONANCE), b.resonance);
    EXPECT_EQ(value_of(m, WAH_CUTOFF), b.cutoff);
    EXPECT_EQ(value_of(m, WAH_DEPTH), 0.6f);
    EXPECT_EQ(wah_rec(m)->clock.tempo, b.speed);
    EXPECT_EQ(wah_rec(m)->filter_selector.getPosition(), b.selector);
    TestPorts ports(m, 1024);
    fill(ports.in(3), noise(1024));
    for (int k = 0; k < 20; ++k)
      m->process(m, 1024);
    for (float y : ports.out(1))
      ASSERT_TRUE(std::isfinite(y));
  }
}

TEST(Wah, BadInput) {
  for (const char* line : {"", "0 1024 w", "-44100 1024 w", "nan 1024 w", "44100", "44100 1024"}) {
    EXPECT_EQ(create_wah(line), nullptr) << line;
  }
  t_module* m = create_wah("44100 1024 w");
  RecordGuard guard(m);
  load(m, " cutoff nan\n resonance inf\n depth garbage\n sync_index 99\n speed -4\n resonance 0\n filter_selector 9\n}");
  EXPECT_EQ(value_of(m, WAH_CUTOFF), 976.0f);
  EXPECT_EQ(value_of(m, WAH_RESONANCE), 0.1f);
  EXPECT_EQ(value_of(m, WAH_SYNC_INDEX), 24.0f);
  EXPECT_EQ(value_of(m, WAH_SPEED), 5.0f);
  EXPECT_EQ(value_of(m, WAH_FILTER_SELECTOR), 5.0f);
  load(m, " cutoff"); // a block cut short
  EXPECT_EQ(value_of(m, WAH_CUTOFF), 976.0f);
  TestPorts ports(m, 1024);
  fill(ports.in(3), noise(1024));
  for (int k = 0; k < 10; ++k)
    m->process(m, 1024);
  for (float y : ports.out(1))
    ASSERT_TRUE(std::isfinite(y));
}

// At a rate so low that the 50 ms fade is shorter than a sample, switching
// by message takes effect at once.
TEST(Wah, FadeShorterThanASampleSwitchesAtOnce) {
  t_module* m = create_wah("10 1024 w");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  TestPorts ports(m, 64);
  fill(ports.in(3), noise(64));
  send(m, WAH_ON_OFF, 0);
  EXPECT_EQ(wah_rec(m)->fade.value, 0.0f);
  m->process(m, 64);
  m->process(m, 64);
  EXPECT_EQ(ports.out(1), ports.in(3));
  send(m, WAH_ON_OFF, 1);
  EXPECT_EQ(wah_rec(m)->fade.value, 1.0f);
  m->process(m, 64);
  EXPECT_FALSE(wah_rec(m)->is_fading);
  for (float y : ports.out(1))
    ASSERT_TRUE(std::isfinite(y));
}
