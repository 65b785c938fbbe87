// The three-point reads at 1/64 frame against the Lagrange basis, and the comb
// filter: its delay, resonances, laws, state text and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_helpers.h"
#include "modules/effects/comb.h"
#include "modules/effects/delay_line.h"
#include "tests/modules/effects/delay_rig.h"
#include "tests/modules/modal/python_oracle.h"

using namespace delay_test;
using modal_test::python_numbers;

namespace {

t_comb* as_comb(const Rig& r) { return reinterpret_cast<t_comb*>(r.module()); }

TEST(QuadraticReads, WeightTablesAreTheLagrangeBasis) {
  const auto want = python_numbers(
      "import numpy as np\n"
      "from scipy.interpolate import lagrange\n"
      "x = 0.5 + np.arange(64) / 64.0\n"
      "for node in range(3):\n"
      "    y = np.zeros(3); y[node] = 1.0\n"
      "    print(' '.join(repr(v) for v in np.polyval(lagrange([0, 1, 2], y), x)))\n");
  ASSERT_EQ(want.size(), 192u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(kQuadWeights.w0[i], want[static_cast<size_t>(i)], 1e-7) << i;
    EXPECT_NEAR(kQuadWeights.w1[i], want[static_cast<size_t>(64 + i)], 1e-7) << i;
    EXPECT_NEAR(kQuadWeights.w2[i], want[static_cast<size_t>(128 + i)], 1e-7) << i;
  }
  EXPECT_EQ(kQuadWeights.w1[32], 1.0f);
  EXPECT_EQ(kQuadWeights.w0[32], 0.0f);
  EXPECT_EQ(kQuadWeights.w2[32], 0.0f);
}

// A line holding a quadratic in time gives back its value at D + 0.5 + k/64
// behind the write index, at every fraction index, through both readers.
TEST(QuadraticReads, QuadraticLineComesBackExactlyAtEveryFraction) {
  std::vector<float> line(256);
  auto q = [](double n) { return 0.002 * n * n - 0.3 * n + 1.5; };
  for (int n = 0; n < 256; ++n) line[static_cast<size_t>(n)] = static_cast<float>(q(n));
  const int write = 200;
  for (int whole : {0, 3, 40}) {
    for (int k = 0; k < 64; ++k) {
      const float d = static_cast<float>(whole) + static_cast<float>(k) / 64.0f;
      const double want = q(write - (whole + 0.5 + k / 64.0));
      t_cached_quad_tap tap{};
      tap.delay = -1;
      EXPECT_NEAR(cached_quad_tap_read(&tap, line.data(), 255, write, d), want, 2e-5) << whole << " " << k;
      t_slew_voice voice{};
      slew_voice_start(&voice, d, write, 255);
      voice.h1 = line[static_cast<size_t>(write - whole)]; // the voice's history, as if it had run
      voice.h2 = line[static_cast<size_t>(write - whole - 1)];
      voice.h3 = line[static_cast<size_t>(write - whole - 2)];
      EXPECT_NEAR(voice.w0 * voice.h1 + voice.w1 * voice.h2 + voice.w2 * voice.h3, want, 2e-5);
    }
  }
}

TEST(Comb, FreshModuleDelaysOnePeriodOf256Hz) {
  Rig r(create_comb("44100 1024 c"));
  ASSERT_NE(r.module(), nullptr);
  const t_comb* c = as_comb(r);
  EXPECT_EQ(c->base_delay, 171.765625f);
  EXPECT_EQ(c->exponent, 8.0f);
  EXPECT_EQ(c->tap.fraction, 49);
  EXPECT_EQ(c->tap.w0, -0.0975341796875f);
  EXPECT_EQ(c->tap.w1, 0.929443359375f);
  EXPECT_EQ(c->tap.w2, 0.1680908203125f);
  // A quadratic ramp comes out exactly 44100 / 256 = 172.265625 frames later.
  auto q = [](double n) { return 1e-6 * n * n - 1e-3 * n + 0.1; };
  std::vector<float> in(2000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(q(static_cast<double>(i)));
  const auto out = r.run({in, std::vector<float>(2000, 0.0f), std::vector<float>(2000, 0.0f)})[0];
  EXPECT_EQ(c->tap.delay, 171);
  for (size_t i = 175; i < out.size(); ++i)
    ASSERT_NEAR(out[i], q(static_cast<double>(i) - 172.265625), 2e-6) << i;
}

// With feedback the impulse response rings at 256 Hz and its multiples.
TEST(Comb, FeedbackResonatesAtTheHarmonicsOfTheFundamental) {
  Rig r(create_comb("44100 1024 c"));
  r.set(7, 120); // feedback (120/127)^(1/8), about 0.993
  r.set(1, 64);  // coarse 8.03133: 2^8.03133 Hz
  const t_comb* c = as_comb(r);
  const double f0 = std::pow(2.0, c->exponent);
  const size_t n = 65536;
  const auto out = r.run({impulse(n), std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)})[0];
  char path[] = "/tmp/kvf_comb_ir_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "wb");
  std::fwrite(out.data(), sizeof(float), out.size(), f);
  std::fclose(f);
  const auto peaks = python_numbers(std::string("import numpy as np\n"
                                                "x = np.fromfile('") + path + "', dtype=np.float32)\n"
                                    "s = np.abs(np.fft.rfft(x))\n"
                                    "hz = np.fft.rfftfreq(len(x), 1 / 44100.0)\n"
                                    "for h in range(1, 9):\n"
                                    "    lo, hi = np.searchsorted(hz, [(h - 0.5) * " + std::to_string(f0) +
                                    ", (h + 0.5) * " + std::to_string(f0) + "])\n"
                                    "    print(hz[lo + np.argmax(s[lo:hi])])\n");
  std::remove(path);
  ASSERT_EQ(peaks.size(), 8u);
  const double bin = 44100.0 / static_cast<double>(n);
  for (size_t h = 0; h < peaks.size(); ++h)
    EXPECT_NEAR(peaks[h], static_cast<double>(h + 1) * f0, bin) << "harmonic " << h + 1;
}

TEST(Comb, LawsAndReadbacks) {
  Rig r(create_comb("44100 1024 c"));
  const t_comb* c = as_comb(r);
  struct {
    int id;
    float position;
    float (*field)(const t_comb*);
    float value;
    int readback;
  } rows[] = {
      {1, 0, [](const t_comb* x) { return x->coarse; }, 5.64386f, 0},
      {1, 127, [](const t_comb* x) { return x->coarse; }, 11.28771f, 127},
      {1, 64, [](const t_comb* x) { return x->coarse; }, 8.03133f, 64},
      {2, 64, [](const t_comb* x) { return x->fine; }, 0.0f, 64},
      {2, 127, [](const t_comb* x) { return x->fine; }, 0.24491f, 127},
      {2, 0, [](const t_comb* x) { return x->fine; }, -0.249975f, 0},
      {3, 0, [](const t_comb* x) { return static_cast<float>(x->range); }, -2.0f, 0},
      {3, 4, [](const t_comb* x) { return static_cast<float>(x->range); }, 2.0f, 4},
      {3, 3, [](const t_comb* x) { return static_cast<float>(x->range); }, 1.0f, 3},
      // The range is not held to the knob: position - 2 octaves, truncated.
      {3, 7, [](const t_comb* x) { return static_cast<float>(x->range); }, 5.0f, 7},
      {3, 200, [](const t_comb* x) { return static_cast<float>(x->range); }, 198.0f, 200},
      {3, -3, [](const t_comb* x) { return static_cast<float>(x->range); }, -5.0f, -3},
      {5, 32, [](const t_comb* x) { return x->modulation1; }, 0.5f, 32},
      {6, 127, [](const t_comb* x) { return x->modulation2; }, 1.984375f, 127},
      {7, 127, [](const t_comb* x) { return x->feedback; }, 1.0f, 127},
      {7, 64, [](const t_comb* x) { return x->feedback; }, 0.91790f, 64},
  };
  for (const auto& row : rows) {
    r.set(row.id, row.position);
    EXPECT_NEAR(row.field(c), row.value, 2e-4) << row.id << " at " << row.position;
    EXPECT_EQ(r.get(row.id), row.readback) << row.id << " at " << row.position;
  }
  // A float position: trunc(1.5 - 2) = 0 octaves.
  r.set(3, 1.5f, MSG_POSITION_FLOAT);
  EXPECT_EQ(c->range, 0);
  // Range position 7 raises the fundamental by 5 octaves.
  r.set(3, 7);
  EXPECT_EQ(c->exponent, c->coarse + c->fine + 5.0f);
  EXPECT_NEAR(c->base_delay, 44100.0 / std::pow(2.0, c->exponent) - 0.5, 1e-4);
  r.set(3, 2);
  r.set(2, 64);
  r.set(1, 127);
  EXPECT_NEAR(c->exponent, 11.28771f, 1e-5);
  EXPECT_NEAR(c->base_delay, 44100.0 / std::pow(2.0, 11.28771) - 0.5, 1e-3);
  EXPECT_EQ(r.get(9), static_cast<int>(fast_exp2(c->exponent)));
  EXPECT_NEAR(r.get(9), 2500, 2);
  EXPECT_EQ(r.gui.posts.back().first, 9);
  // Other ids and other kinds change nothing.
  r.gui.posts.clear();
  r.set(4, 100);
  r.set(1, 3.0f, MSG_VALUE);
  r.set(1, NAN, MSG_POSITION_FLOAT);
  EXPECT_NEAR(c->exponent, 11.28771f, 1e-5);
  EXPECT_TRUE(r.gui.posts.empty());
  EXPECT_EQ(r.get(4), -77);
}

// The cached read against a plain loop that reads all three taps each frame.
TEST(Comb, CachedReadMatchesAFreshReadUnderModulation) {
  Rig r(create_comb("44100 1024 c"));
  r.set(7, 110);
  r.set(5, 40);
  const float amount = 40.0f * 0.015625f;
  const float feedback = as_comb(r)->feedback;
  const float base = as_comb(r)->base_delay;
  const size_t n = 20000;
  std::vector<float> in(n), mod(n);
  for (size_t i = 0; i < n; ++i) {
    in[i] = std::sin(0.05f * static_cast<float>(i)) + (i % 300 == 0 ? 1.0f : 0.0f);
    mod[i] = std::sin(0.0007f * static_cast<float>(i)) * 1.3f;
  }
  const auto out = r.run({in, mod, std::vector<float>(n, 0.0f)})[0];
  std::vector<float> line(8192, 0.0f);
  int write = static_cast<int>(base);
  for (size_t i = 0; i < n; ++i) {
    line[static_cast<size_t>(write)] = in[i];
    const float d = fast_exp2(-(mod[i] * amount) - 0.0f * 0.0f) * base;
    const int whole = static_cast<int>(d);
    const int k = static_cast<int>((d - static_cast<float>(whole)) * 64.0f);
    const float y = kQuadWeights.w0[k] * line[static_cast<size_t>((write - whole) & 8191)] +
                    kQuadWeights.w1[k] * line[static_cast<size_t>((write - whole - 1) & 8191)] +
                    kQuadWeights.w2[k] * line[static_cast<size_t>((write - whole - 2) & 8191)];
    ASSERT_EQ(out[i], y) << i;
    line[static_cast<size_t>(write)] += y * feedback;
    write = (write + 1) & 8191;
  }
}

TEST(Comb, StateText) {
  Rig r(create_comb("44100 1024 c"));
  EXPECT_EQ(r.save(), "   coarse       8\n   fine         0\n   range        0\n   feedback     0\n"
                      "   modulation1  0\n   modulation2  0\n");
  r.set(1, 90);
  r.set(2, 20);
  r.set(3, 4);
  r.set(7, 100);
  r.set(5, 12);
  r.set(6, 70);
  const std::string text = r.save();
  Rig back(create_comb("44100 1024 back"));
  back.load(text + "}");
  EXPECT_EQ(back.save(), text);
  EXPECT_EQ(back.gui.ids(), (std::vector<int>{1, 2, 3, 7, 5, 6, 9}));
  for (int id : {1, 2, 3, 5, 6, 7, 9}) EXPECT_EQ(back.get(id), r.get(id)) << id;
  // "srate" is taken; a text without "range" keeps the range.
  back.load("srate 22050 coarse 8 fine 0 }");
  EXPECT_EQ(as_comb(back)->range, 2);
  EXPECT_EQ(as_comb(back)->base_delay, 22050.0f / 1024.0f - 0.5f);
}

TEST(Comb, BadInputNeverReadsOutsideTheLine) {
  for (const char* line : {"1024 c", "0 1024 c", "-44100 1024 c", "nan 1024 c", "44100 1024", ""})
    EXPECT_EQ(create_comb(line), nullptr) << line;
  const char* texts[] = {"range 9 }", "range -50 }", "coarse nan fine inf }", "coarse -1000 }",
                         "coarse 1e30 }", "garbage", "coarse", "srate -5 srate 0 }"};
  const size_t n = 3000;
  std::vector<float> wild(n);
  for (size_t i = 0; i < n; ++i) wild[i] = i % 3 == 0 ? 1e9f : (i % 3 == 1 ? -1e9f : NAN);
  std::vector<float> signal(n, 0.25f);
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Rig r(create_comb("44100 1024 c"));
    r.load(text);
    r.set(5, 127);
    r.set(6, 127);
    r.set(7, 100);
    EXPECT_GT(as_comb(r)->sample_rate, 0.0f);
    const auto out = r.run({signal, wild, wild})[0];
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
  }
  Rig r(create_comb("192000 1024 c"));
  r.set(3, 1e6f, MSG_POSITION_FLOAT); // range 999998 octaves: no delay at all
  EXPECT_EQ(r.get(3), 1000000);
  r.set(3, -1e12f, MSG_POSITION_FLOAT); // the longest delay the line holds
  const auto longest = r.run({signal, std::vector<float>(n, 1e9f), std::vector<float>(n, 0.0f)})[0];
  for (float v : longest) ASSERT_TRUE(std::isfinite(v));
  r.set(3, -5.0f, MSG_POSITION_FLOAT);
  r.set(1, 0);
  const auto out = r.run({signal, std::vector<float>(n, -1e9f), std::vector<float>(n, 0.0f)})[0];
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
