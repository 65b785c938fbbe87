// The compressors "kvf_compressor" and "kvf_st_compressor" and the limiter
// "kvf_limiter".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modules/effects/kvf_dynamics.h"
#include "tests/modules/effects/band_response.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_kvf_compressor* mono(t_module* m) { return reinterpret_cast<t_kvf_compressor*>(m); }

constexpr float kInf = std::numeric_limits<float>::infinity();

// The last value posted under id by call, or NaN.
float last_post(const std::vector<PostLog::Post>& posts, char call, int id) {
  float v = std::nanf("");
  for (const auto& p : posts)
    if (p.call == call && p.id == id)
      v = p.value;
  return v;
}

// A mono compressor fed constant audio and control for `frames` samples;
// the output.
std::vector<float> run_constant(t_module* m, TestPorts& ports, float audio, float control, int frames) {
  std::vector<float> out;
  const int block = static_cast<int>(ports.in(1).size());
  for (int done = 0; done < frames; done += block) {
    std::fill(ports.in(1).begin(), ports.in(1).end(), audio);
    std::fill(ports.in(2).begin(), ports.in(2).end(), control);
    m->process(m, block);
    out.insert(out.end(), ports.out(1).begin(), ports.out(1).end());
  }
  return out;
}

double soft_knee_oracle(double r) {
  if (r <= 0.2)
    return 1.0;
  if (r < 1.8)
    return 1.0 + 0.8 * std::pow((r - 0.2) / 1.6, 2.0);
  return r;
}

}  // namespace

// The static curve on steady control levels: the output level is threshold
// + (level - threshold) / ratio with the hard knee, the knee's parabola
// with the soft one; RMS detection of a sine reads peak / sqrt 2.
TEST(KvfCompressor, StaticCurve) {
  EXPECT_EQ(compressor_soft_knee(0.2f), 1.0f);
  EXPECT_EQ(compressor_soft_knee(0.1f), 1.0f);
  EXPECT_NEAR(compressor_soft_knee(1.8f), 1.8f, 1e-6f);
  EXPECT_NEAR((compressor_soft_knee(1.8f) - compressor_soft_knee(1.799f)) / 0.001f, 1.0f, 2e-3f);
  struct Case {
    float ratio, threshold_db, side_chain_db, output_db;
    int soft, rms;
    double level_db; // control peak x 10, dB
    bool sine;
  };
  const Case cases[] = {
      {1, 0, 0, 6, 0, 0, 12, false},     {2, 0, 0, 0, 0, 0, 6, false},     {4, -6, 0, 0, 0, 0, 6, false},
      {16, 12, 0, 0, 0, 0, 18, false},   {3, 0, 6, -4, 0, 0, 2, false},    {2, 0, 0, 0, 0, 0, -10, false},
      {2, 0, 0, 0, 1, 0, 3, false},      {2, 0, 0, 0, 1, 0, -6, false},    {6, -3, 0, 0, 1, 0, 6, false},
      {2, 0, 0, 0, 0, 1, 8, false},      {2, -6, 0, 0, 0, 1, 9, true},     {4, 0, 0, 0, 1, 1, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " threshold " << c.threshold_db << " soft " << c.soft
                                      << " rms " << c.rms << " level " << c.level_db << " sine " << c.sine);
    t_module* m = create_kvf_compressor("44100 1024 comp");
    RecordGuard guard(m);
    TestPorts ports(m, 1024);
    std::ostringstream text;
    text << " ratio " << c.ratio << "\n threshold " << c.threshold_db << "\n side_chain_gain " << c.side_chain_db
         << "\n output_gain " << c.output_db << "\n soft_knee_on " << c.soft << "\n rms_on " << c.rms << "\n}";
    load(m, text.str());
    const double peak = std::pow(10.0, (c.level_db - c.side_chain_db) / 20.0) / 10.0;
    std::vector<float> out;
    for (int b = 0; b < 60; ++b) {
      for (int n = 0; n < 1024; ++n) {
        ports.in(1)[n] = 0.05f;
        ports.in(2)[n] = c.sine ? static_cast<float>(peak * std::sin(2 * M_PI * 5000.0 * (b * 1024 + n) / 44100.0))
                                : static_cast<float>(peak);
      }
      m->process(m, 1024);
    }
    const double gain_db = 20.0 * std::log10(ports.out(1)[1023] / 0.05) - c.output_db;
    const double level = c.sine ? c.level_db - 20.0 * std::log10(std::sqrt(2.0)) : c.level_db;
    const double r = std::pow(10.0, (level - c.threshold_db) / 20.0);
    const double y = c.soft ? soft_knee_oracle(r) : std::max(r, 1.0);
    const double expected = 20.0 * std::log10(y) * (1.0 / c.ratio - 1.0);
    EXPECT_NEAR(gain_db, expected, c.sine ? 0.15 : 0.01);
    if (!c.soft && r > 1.0) {
      EXPECT_NEAR(level + gain_db, c.threshold_db + (level - c.threshold_db) / c.ratio, c.sine ? 0.15 : 0.01);
    }
  }
}

// The attack and release sets against scipy.signal.bilinear of one-poles at
// 45/attack and 216/release Hz (pre-warped); a step down and a step up of the
// control follow scipy.signal.lfilter of those sets from the steady state, so
// the envelope stays continuous where the set switches.
TEST(KvfCompressor, AttackReleaseAgainstScipy) {
  const float attacks[] = {0.1f, 1.0f, 37.0f, 200.0f};
  const float releases[] = {1.0f, 100.0f, 2000.0f};
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\nfs = 44100.0\n"
        "def pole(fc):\n  wc = 2 * fs * np.tan(np.pi * fc / fs)\n  b, a = signal.bilinear([wc], [1, wc], fs)\n"
        "  print(b[0], b[1], a[1])\n  return b, a\n";
  for (float a : attacks)
    py << "pole(45.0 / " << modal_test::py(a) << ")\n";
  for (float r : releases)
    py << "pole(216.0 / " << modal_test::py(r) << ")\n";
  // Ratio 2, hard knee, threshold 0 dB: y = r = 10 x control, g = y^-0.5.
  py << "ba, aa = pole(45.0 / 1.0)\nbr, ar = pole(216.0 / 100.0)\n"
        "y = signal.lfilter(br, ar, [1.5] * 3000, zi=signal.lfiltic(br, ar, [2.0], [2.0]))[0]\n"
        "print(*y[::100])\n"
        "y = signal.lfilter(ba, aa, [2.5] * 3000, zi=signal.lfiltic(ba, aa, [1.5], [1.5]))[0]\n"
        "print(*y[::100])\n";
  const std::vector<double> o = modal_test::python_numbers(py.str());
  ASSERT_EQ(o.size(), 3 * (std::size(attacks) + std::size(releases) + 2) + 60) << "python3 with scipy is needed";
  size_t k = 0;
  for (int i = 0; i < 7; ++i) {
    t_module* m = create_kvf_compressor("44100 1024 comp");
    RecordGuard guard(m);
    TestPorts ports(m, 16);
    std::ostringstream text;
    text << " attack " << attacks[std::min(i, 3)] << "\n release " << releases[std::max(i - 4, 0)] << "\n}";
    load(m, text.str());
    m->process(m, 1);
    const t_one_pole& s = i < 4 ? mono(m)->c.attack_set : mono(m)->c.release_set;
    EXPECT_NEAR(s.b, o[k], 1e-6 + 1e-5 * o[k]) << i;
    EXPECT_NEAR(s.d, s.b - s.a * s.b, 1e-7) << i;
    EXPECT_NEAR(s.a, o[k + 2], 1e-6) << i;
    k += 3;
  }
  k += 6;

  t_module* m = create_kvf_compressor("44100 1000 comp");
  RecordGuard guard(m);
  TestPorts ports(m, 1000);
  load(m, " ratio 2\n}");
  run_constant(m, ports, 0.05f, 0.2f, 44000);
  std::vector<float> down = run_constant(m, ports, 0.05f, 0.15f, 44000);
  for (int n = 0; n < 3000; n += 100) {
    const double y = std::pow(down[n] / 0.05, -2.0);
    EXPECT_NEAR(y, o[k++], 2e-4) << "release " << n;
  }
  // Float settles the slow release within a few 1e-4 of its input.
  ASSERT_NEAR(mono(m)->c.envelope.y, 1.5, 1e-3);
  std::vector<float> up = run_constant(m, ports, 0.05f, 0.25f, 3000);
  for (int n = 0; n < 3000; n += 100) {
    const double y = std::pow(up[n] / 0.05, -2.0);
    EXPECT_NEAR(y, o[k++], 5e-4) << "attack " << n; // from the float-settled level
  }
}

// Meters: a silent period posts minus infinity once; the LED steps of the
// input level, the reduction (0 below the threshold, 1 above it with less
// than 2 dB of reduction) and the output level.
TEST(KvfCompressor, MetersAndLeds) {
  t_module* m = create_kvf_compressor("44100 1000 comp");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  TestPorts ports(m, 1000);
  run_constant(m, ports, 0.0f, 0.0f, 3000);
  EXPECT_TRUE(log.posts.empty());
  m->process(m, 0);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'f', 40, -kInf}, {'f', 44, -kInf}}));
  run_constant(m, ports, 0.0f, 0.0f, 5000);
  EXPECT_TRUE(log.take().empty());

  struct Case {
    float ratio, threshold_db;
    double level_db;
    float audio;
    int input_led, reduction_led, output_led;
  };
  // input LED trunc(dB/3 + 7), reduction trunc(dB/2 + 1), output trunc(dB/3 + 7).
  const Case cases[] = {
      {2, 0, 6, 0.5f, 9, 2, 10},     // reduction 3 dB; output 20 log10(5 / 2^0.5) = 10.97 dB
      {1.2f, 0, 3, 0.05f, 8, 1, 4},  // 0.5 dB of reduction above the threshold; output -6.5 dB
      {2, 6, 3, 0.05f, 8, 0, 4},     // below the threshold; output -6 dB
      {16, -12, 12, 0.02f, 11, 11, 0} // 22.5 dB of reduction; output -28.5 dB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level_db);
    t_module* e = create_kvf_compressor("44100 1000 comp");
    RecordGuard g(e);
    PostLog posts;
    e->gui_writer = &posts;
    TestPorts p(e, 1000);
    load(e, " ratio " + std::to_string(c.ratio) + "\n threshold " + std::to_string(c.threshold_db) + "\n}");
    run_constant(e, p, c.audio, static_cast<float>(std::pow(10.0, c.level_db / 20) / 10), 30000);
    e->process(e, 0);
    const auto& all = posts.posts;
    EXPECT_EQ(std::isnan(last_post(all, 'i', 15)) ? 0 : last_post(all, 'i', 15), c.input_led);
    EXPECT_EQ(std::isnan(last_post(all, 'i', 20)) ? 0 : last_post(all, 'i', 20), c.reduction_led);
    EXPECT_EQ(std::isnan(last_post(all, 'i', 31)) ? 0 : last_post(all, 'i', 31), c.output_led);
    EXPECT_NEAR(last_post(all, 'f', 40), c.level_db, 0.01);
  }
}

// The stereo compressor: the larger control drives both channels; a loaded
// on_off 0 passes the inputs and posts -100000, 0, -100000; mix 0 gives the
// dry inputs while the meters run.
TEST(KvfStCompressor, LinkSwitchAndMix) {
  float gains[2];
  for (int side = 0; side < 2; ++side) {
    t_module* m = create_kvf_st_compressor("44100 1000 st");
    RecordGuard guard(m);
    TestPorts ports(m, 1000);
    load(m, " ratio 4\n}");
    for (int b = 0; b < 20; ++b) {
      for (int n = 0; n < 1000; ++n) {
        ports.in(1)[n] = 0.1f;
        ports.in(2)[n] = -0.2f;
        ports.in(3)[n] = side ? 0.04f : -0.4f;
        ports.in(4)[n] = side ? 0.4f : 0.04f;
      }
      m->process(m, 1000);
    }
    gains[side] = ports.out(1)[999] / 0.1f;
    EXPECT_FLOAT_EQ(ports.out(2)[999] / -0.2f, gains[side]);
  }
  EXPECT_FLOAT_EQ(gains[0], gains[1]);
  EXPECT_NEAR(20 * std::log10(gains[0]), 20 * std::log10(4.0) * (0.25 - 1), 0.01);

  t_module* m = create_kvf_st_compressor("44100 1000 st");
  RecordGuard guard(m);
  PostLog log;
  m->gui_writer = &log;
  TestPorts ports(m, 1000);
  for (int i = 1; i <= 4; ++i)
    fill(ports.in(i), noise(1000, 5 + i));
  load(m, " on_off 0\n ratio 8\n}");
  m->process(m, 1000);
  EXPECT_EQ(ports.out(1), ports.in(1));
  EXPECT_EQ(ports.out(2), ports.in(2));
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'f', 40, -100000}, {'f', 42, 0}, {'f', 44, -100000}}));
  m->process(m, 1000);
  EXPECT_TRUE(log.take().empty());

  load(m, " on_off 1\n mix 0\n}");
  for (int b = 0; b < 3; ++b) {
    m->process(m, 1000);
    EXPECT_EQ(ports.out(1), ports.in(1));
    EXPECT_EQ(ports.out(2), ports.in(2));
  }
  EXPECT_FALSE(std::isnan(last_post(log.posts, 'i', 15)));
  EXPECT_FALSE(std::isnan(last_post(log.posts, 'f', 40)));
}

// The limiter: quiet input one sample late; a constant 1.0 settles at
// 1.4^-0.984375 and lights id 10; a lone 5.0 comes out as 1.0 and lights
// id 20 until a clean period; a loud left attenuates the right; random loud
// input never leaves +-1.
TEST(KvfLimiter, DelayGainClipAndLink) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_kvf_limiter(line), nullptr) << line;
  t_module* m = create_kvf_limiter("44100 1000 lim");
  ASSERT_NE(m, nullptr);
  RecordGuard guard(m);
  EXPECT_EQ(m->parameters == nullptr || m->parameters->count == 0, true);
  EXPECT_EQ(saved(m), "");
  PostLog log;
  m->gui_writer = &log;
  TestPorts ports(m, 1000);
  const std::vector<float> x = noise(1000, 2);
  for (int n = 0; n < 1000; ++n) {
    ports.in(1)[n] = 0.7f * x[n];
    ports.in(2)[n] = -0.71f * x[n];
  }
  m->process(m, 1000);
  EXPECT_EQ(ports.out(1)[0], 0.0f);
  for (int n = 1; n < 1000; ++n) {
    ASSERT_EQ(ports.out(1)[n], 0.7f * x[n - 1]) << n;
    ASSERT_EQ(ports.out(2)[n], -0.71f * x[n - 1]) << n;
  }

  std::fill(ports.in(1).begin(), ports.in(1).end(), 1.0f);
  std::fill(ports.in(2).begin(), ports.in(2).end(), 1.0f);
  for (int b = 0; b < 30; ++b)
    m->process(m, 1000);
  EXPECT_NEAR(ports.out(1)[999], std::pow(1.4, -0.984375), 1e-4);
  EXPECT_NEAR(ports.out(1)[999], 0.718, 1e-3);
  EXPECT_EQ(log.take(), (std::vector<PostLog::Post>{{'i', 10, 1}}));

  kvf_limiter_reset(m);
  std::fill(ports.in(1).begin(), ports.in(1).end(), 0.0f);
  std::fill(ports.in(2).begin(), ports.in(2).end(), 0.0f);
  for (int b = 0; b < 4; ++b)
    m->process(m, 1000);
  log.take();
  ports.in(1)[10] = 5.0f;
  m->process(m, 1000);
  EXPECT_EQ(ports.out(1)[11], 1.0f);
  std::vector<PostLog::Post> posts;
  ports.in(1)[10] = 0.0f;
  for (int b = 0; b < 6; ++b) {
    m->process(m, 1000);
    const auto p = log.take();
    posts.insert(posts.end(), p.begin(), p.end());
  }
  // The slow release keeps the gain below 0.98 for seconds after the spike.
  EXPECT_EQ(posts, (std::vector<PostLog::Post>{{'i', 10, 1}, {'i', 20, 1}, {'i', 20, 0}}));

  for (int n = 0; n < 1000; ++n) {
    ports.in(1)[n] = 3.0f;
    ports.in(2)[n] = 0.3f;
  }
  for (int b = 0; b < 5; ++b)
    m->process(m, 1000);
  EXPECT_LT(ports.out(2)[999], 0.3f * 0.3f);

  const std::vector<float> loud = noise(1000, 9);
  for (int b = 0; b < 20; ++b) {
    for (int n = 0; n < 1000; ++n) {
      ports.in(1)[n] = loud[n] * (b % 7 + 1) * 3;
      ports.in(2)[n] = -loud[(n * 7) % 1000] * (b % 3) * 4;
    }
    m->process(m, 1000);
    for (int n = 0; n < 1000; ++n) {
      ASSERT_LE(std::fabs(ports.out(1)[n]), 1.0f);
      ASSERT_LE(std::fabs(ports.out(2)[n]), 1.0f);
    }
  }
}

// Ratio 1 is unity at any level; bad creation lines create nothing; bad
// state values leave finite outputs.
TEST(KvfCompressor, UnityAndBadInput) {
  for (const char* line : bad_creation_lines()) {
    EXPECT_EQ(create_kvf_compressor(line), nullptr) << line;
    EXPECT_EQ(create_kvf_st_compressor(line), nullptr) << line;
  }
  {
    t_module* m = create_kvf_compressor("44100 1000 comp");
    RecordGuard guard(m);
    TestPorts ports(m, 1000);
    fill(ports.in(1), noise(1000));
    fill(ports.in(2), noise(1000, 4));
    for (float& v : ports.in(2))
      v *= 30.0f;
    m->process(m, 1000);
    EXPECT_EQ(ports.out(1), ports.in(1));
  }
  const char* texts[] = {" ratio nan\n attack inf\n}", " threshold garbage\n release -5\n}",
                         " side_chain_gain 1e9\n output_gain -1e9\n}", " attack 0\n ratio 0\n}", " rms_on 7\n soft"};
  for (const char* text : texts) {
    for (auto creator : {create_kvf_compressor, create_kvf_st_compressor}) {
      t_module* m = creator("8000 1000 comp");
      RecordGuard guard(m);
      TestPorts ports(m, 1000);
      load(m, text);
      for (int i = 1; i <= m->n_inputs; ++i) {
        fill(ports.in(i), noise(1000, i));
        for (float& v : ports.in(i))
          v *= 20.0f;
      }
      for (int b = 0; b < 5; ++b) {
        m->process(m, 1000);
        for (float y : ports.out(1))
          ASSERT_TRUE(std::isfinite(y) && std::fabs(y) <= 200.0f) << text;
      }
    }
  }
}
