// The oversampled distortion ("distortion" and "cordwell_distortion").
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/effects/distortion.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_distortion* distortion_rec(t_module* m) { return reinterpret_cast<t_distortion*>(m); }

// |H| at w of the coefficient set's targets.
double magnitude(const SmoothedBiquad& s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> num = double(s.b0.target) + double(s.b1.target) * z1 + double(s.b2.target) * z2;
  const std::complex<double> den = double(s.a0.target) + double(s.a1.target) * z1 + double(s.a2.target) * z2;
  return std::abs(num / den);
}

// The power of x at DFT bin k.
double bin_power(const std::vector<float>& x, size_t k) {
  std::complex<double> sum = 0.0;
  const double n = static_cast<double>(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / n);
  return std::norm(sum) / (n * n);
}

}  // namespace

// The six curves: knees pass unchanged, the branches are continuous with the
// stated slopes there, and they tend to their ceilings and floors.
TEST(Distortion, ClippingCurves) {
  const struct {
    int type;
    float upper, lower;
    double upper_slope, lower_slope, ceiling, floor;
  } curves[] = {{0, 0.35f, -0.5f, 1.0, 1.0, 0.97, -1.0},  {1, 0.8f, -0.4f, 1.0, 1.0, 1.0, -0.85},
                {2, 0.8f, -0.8f, 0.6, 1.0, 0.96, -1.03},  {3, 0.15f, -0.15f, 1.5, 1.0, 1.0, -1.0},
                {4, 0.55f, -0.9f, 0.6, 1.0, 1.0, -1.0},   {5, 0.4f, -0.01f, 1.0, 1.0, 1.0, -0.2},
                {6, 0.35f, -0.5f, 1.0, 1.0, 0.97, -1.0}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(distortion_curve(c.type, c.upper), c.upper);
    EXPECT_EQ(distortion_curve(c.type, c.lower), c.lower);
    EXPECT_EQ(distortion_curve(c.type, 0.0f), 0.0f);
    const float e = 1e-3f;
    EXPECT_NEAR((distortion_curve(c.type, c.upper + e) - c.upper) / e, c.upper_slope, 0.01);
    EXPECT_NEAR((distortion_curve(c.type, c.lower - e) - c.lower) / -e, c.lower_slope, 0.02);
    EXPECT_NEAR(distortion_curve(c.type, 1e4f), c.ceiling, 1e-4);
    EXPECT_NEAR(distortion_curve(c.type, -1e4f), c.floor, 2e-3);
  }
  EXPECT_NEAR(distortion_curve(0, 10.0f), 0.96738, 1e-5);
  EXPECT_NEAR(distortion_curve(0, -10.0f), -0.99873, 1e-5);
}

// The prototypes' phase sums and totals, and the 2:1 decimator's weights.
TEST(Distortion, PrototypeSums) {
  double phase[4] = {0, 0, 0, 0}, total27 = 0, total8 = 0, even = 0, odd = 0;
  for (int i = 0; i < 27; ++i) {
    phase[i % 4] += distortion_prototype27[i];
    total27 += distortion_prototype27[i];
    EXPECT_EQ(distortion_prototype27[i], distortion_prototype27[26 - i]);
  }
  for (int i = 0; i < 8; ++i) {
    (i % 2 ? odd : even) += distortion_prototype8[i];
    total8 += distortion_prototype8[i];
  }
  const double want[4] = {0.2229, 0.2512, 0.2229, 0.2514};
  for (int j = 0; j < 4; ++j)
    EXPECT_NEAR(phase[j], want[j], 1e-4) << j;
  EXPECT_NEAR(even, 0.5517, 1e-4);
  EXPECT_NEAR(odd, 0.5517, 1e-4);
  EXPECT_NEAR(total27, 0.9484, 1e-4);
  EXPECT_NEAR(total8, 1.1034, 1e-4);
  EXPECT_EQ(distortion_prototype27[9], distortion_prototype27[10]);
}

// Every voicing's three sections and the tone shelves at a few tones, from
// the coefficient targets, against scipy.signal.freqz of the bilinear
// first-order shelves (scipy.signal.bilinear of the pre-warped analog
// shelves) and of the peak.
TEST(Distortion, VoicingAndToneDesignsAgainstScipy) {
  const double fs = 44100.0;
  const double probes[] = {0.005, 0.05, 0.2, 0.6, 1.5, 3.0};
  const float tones[] = {0.316228f, 0.7f, 1.0f, 2.0f, 3.16228f};
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\n"
        "fs = 44100.0\nw = [0.005, 0.05, 0.2, 0.6, 1.5, 3.0]\n"
        "def low(f, k):\n"
        "  W = 2 * fs * np.tan(np.pi * f / fs); r = np.sqrt(k)\n"
        "  return signal.bilinear([1, r * W], [1, W / r], fs)\n"
        "def high(f, k):\n"
        "  W = 2 * fs * np.tan(np.pi * f / fs); r = np.sqrt(k)\n"
        "  return signal.bilinear([k, r * W], [1, r * W], fs)\n"
        "def peak(f, q, A):\n"
        "  x = 2 * np.pi * f / fs; al = np.sin(x) / (2 * q)\n"
        "  return [1 + A * al, -2 * np.cos(x), 1 - A * al], [1 + al, -2 * np.cos(x), 1 - al]\n"
        "def show(ba): print(*np.abs(signal.freqz(ba[0], ba[1], worN=w)[1]))\n"
        "for fl, gl, fp, q, A, fh, gh in [";
  for (const t_distortion_voicing& v : distortion_voicings)
    py << "(" << modal_test::py(v.low_freq) << "," << modal_test::py(v.low_gain) << ","
       << modal_test::py(v.peak_freq) << "," << modal_test::py(v.peak_q) << ","
       << modal_test::py(v.peak_gain) << "," << modal_test::py(v.high_freq) << ","
       << modal_test::py(v.high_gain) << "),";
  py << "]:\n  show(low(fl, gl)); show(peak(fp, q, A)); show(high(fh, gh))\n"
        "for g in [";
  for (float g : tones)
    py << modal_test::py(g) << ",";
  py << "]:\n  show(low(200, 1 / g)); show(high(3000, g))\n";
  const std::vector<double> oracle = modal_test::python_numbers(py.str());
  ASSERT_EQ(oracle.size(), (7 * 3 + 5 * 2) * std::size(probes)) << "python3 with scipy is needed";
  size_t k = 0;
  const auto compare = [&](const SmoothedBiquad& s, const char* what) {
    for (double w : probes) {
      EXPECT_NEAR(magnitude(s, w), oracle[k], 1e-4 * std::max(1.0, oracle[k])) << what << " w " << w;
      ++k;
    }
  };
  for (int type = 0; type < 7; ++type) {
    SCOPED_TRACE(type);
    t_module* m = create_distortion("44100 1024 d");
    RecordGuard guard(m);
    load(m, " distortion_type " + std::to_string(type) + "\n}");
    compare(distortion_rec(m)->voicing_low, "low shelf");
    compare(distortion_rec(m)->voicing_peak, "peak");
    compare(distortion_rec(m)->voicing_high, "high shelf");
    EXPECT_EQ(distortion_rec(m)->voicing_peak.gain.target, 1.0f);
    EXPECT_EQ(distortion_rec(m)->voicing_low.b2.target, 0.0f);
    EXPECT_EQ(distortion_rec(m)->voicing_low.a2.remaining, 0);
  }
  for (float g : tones) {
    SCOPED_TRACE(g);
    t_module* m = create_distortion("44100 1024 d");
    RecordGuard guard(m);
    send(m, DISTORTION_TONE, g, MSG_VALUE);
    compare(distortion_rec(m)->tone_low, "tone low shelf");
    compare(distortion_rec(m)->tone_high, "tone high shelf");
  }
  (void)fs;
}

// Level at position 0 copies exactly; other parameters do not matter.
TEST(Distortion, LevelZeroCopies) {
  t_module* m = create_distortion("44100 1024 d");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  fill(ports.in(1), noise(1024));
  send(m, DISTORTION_TYPE, 3);
  send(m, DISTORTION_LEVEL, 0);
  m->process(m, 1024);
  EXPECT_EQ(ports.out(1), ports.in(1));
  EXPECT_EQ(distortion_rec(m)->x1, 0.0f); // no memory moved
}

// on_off 0 by message fades to the dry input over 2205 frames at 44.1 kHz and
// then copies; back on after 1000 frames the fade turns from about 0.546.
TEST(Distortion, SwitchFadesAndReverses) {
  t_module* m = create_distortion("44100 1024 d");
  RecordGuard guard(m);
  TestPorts ports(m, 2205);
  fill(ports.in(1), noise(2205));
  m->process(m, 512);
  send(m, DISTORTION_ON_OFF, 0);
  EXPECT_TRUE(distortion_rec(m)->fading);
  EXPECT_EQ(distortion_rec(m)->fade.remaining, 2205);
  m->process(m, 1000);
  EXPECT_NEAR(distortion_rec(m)->fade.value, 1.0 - 1000.0 / 2205.0, 1e-4);
  EXPECT_NEAR(distortion_rec(m)->fade.value, 0.546, 1e-3);
  send(m, DISTORTION_ON_OFF, 1);
  EXPECT_EQ(distortion_rec(m)->fade.remaining, 2205);
  EXPECT_NEAR(distortion_rec(m)->fade.increment, (1.0 - distortion_rec(m)->fade.value) / 2205.0, 1e-9);
  m->process(m, 2205);
  EXPECT_EQ(distortion_rec(m)->fade.value, 1.0f);
  EXPECT_FALSE(distortion_rec(m)->fading);

  send(m, DISTORTION_ON_OFF, 0);
  m->process(m, 2205);
  EXPECT_FALSE(distortion_rec(m)->fading);
  EXPECT_EQ(distortion_rec(m)->fade.value, 0.0f);
  fill(ports.in(1), noise(2205, 99));
  m->process(m, 2205);
  EXPECT_EQ(ports.out(1), ports.in(1));
  // A reset snaps to the switch; a loaded on_off snaps without a fade.
  send(m, DISTORTION_ON_OFF, 1);
  m->reset(m);
  EXPECT_EQ(distortion_rec(m)->fade.value, 1.0f);
  EXPECT_FALSE(distortion_rec(m)->fading);
  load(m, " on_off 0\n}");
  EXPECT_EQ(distortion_rec(m)->fade.value, 0.0f);
  EXPECT_FALSE(distortion_rec(m)->on);
  EXPECT_FALSE(distortion_rec(m)->fading);
}

// A voicing chosen by message brings drive, tone and level on "distortion"
// and posts them; "cordwell_distortion" changes only its filters. A load
// never overwrites drive, tone and level, whatever the order of the lines.
TEST(Distortion, VoicingPresetsAndLoads) {
  t_module* d = create_distortion("44100 1024 d");
  t_module* c = create_cordwell_distortion("44100 1024 c");
  RecordGuard gd(d), gc(c);
  EXPECT_STREQ(c->type_id, "distortion");
  BufferedGuiQueueWriter wd, wc;
  d->gui_writer = &wd;
  c->gui_writer = &wc;
  d->save_flag = c->save_flag = 1;
  send(d, DISTORTION_TYPE, 4);
  send(c, DISTORTION_TYPE, 4);
  EXPECT_EQ(value_of(d, DISTORTION_DRIVE), 141.68f);
  EXPECT_EQ(value_of(d, DISTORTION_TONE), 1.02757f);
  EXPECT_EQ(value_of(d, DISTORTION_LEVEL), 0.285f);
  std::vector<int> ids;
  for (const auto& p : posted(wd))
    ids.push_back(p.first);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(value_of(c, DISTORTION_DRIVE), 1.0f);
  EXPECT_EQ(value_of(c, DISTORTION_TONE), 1.0f);
  EXPECT_EQ(value_of(c, DISTORTION_LEVEL), 1.0f);
  EXPECT_TRUE(posted(wc).empty());
  EXPECT_EQ(distortion_rec(c)->voicing_peak.b0.target, distortion_rec(d)->voicing_peak.b0.target);
  EXPECT_EQ(distortion_rec(c)->voicing_high.b0.target, distortion_rec(d)->voicing_high.b0.target);

  // The bank re-applies the current voicing and its presets.
  send(d, DISTORTION_DRIVE, 3.0f, MSG_VALUE);
  send(d, DISTORTION_BANK, 2);
  EXPECT_EQ(value_of(d, DISTORTION_DRIVE), 141.68f);

  for (const char* text : {" drive 5\n tone 2\n level 0.5\n distortion_type 2\n bank 1\n}",
                           " distortion_type 2\n bank 1\n drive 5\n tone 2\n level 0.5\n}"}) {
    t_module* m = create_distortion("44100 1024 Disto");
    RecordGuard guard(m);
    load(m, text);
    EXPECT_EQ(value_of(m, DISTORTION_DRIVE), 5.0f);
    EXPECT_EQ(value_of(m, DISTORTION_TONE), 2.0f);
    EXPECT_EQ(value_of(m, DISTORTION_LEVEL), 0.5f);
    const double w = 2 * M_PI * 561.148 / 44100.0;
    EXPECT_NEAR(distortion_rec(m)->voicing_peak.b0.target, 1 + 5.62442 * std::sin(w) / (2 * 0.483075), 1e-6);
  }
  // The multi-effect's block: the neutral voicing, with its drive and level.
  t_module* m = create_distortion("44100 1024 BrokenDistortion");
  RecordGuard guard(m);
  load(m, " on_off 1\n drive 2.79574\n tone 1\n level 0.431645\n distortion_type 6\n bank 0\n}");
  EXPECT_EQ(value_of(m, DISTORTION_DRIVE), 2.79574f);
  EXPECT_EQ(value_of(m, DISTORTION_LEVEL), 0.431645f);
  for (double w : {0.01, 0.3, 2.0}) {
    EXPECT_NEAR(magnitude(distortion_rec(m)->voicing_low, w), 1.0, 1e-6);
    EXPECT_NEAR(magnitude(distortion_rec(m)->voicing_peak, w), 1.0, 1e-6);
    EXPECT_NEAR(magnitude(distortion_rec(m)->voicing_high, w), 1.0, 1e-6);
  }
}

// A tone crossing 1.0 switches sections on the next sample; both keep
// ramping.
TEST(Distortion, ToneCrossingSwitchesSections) {
  t_module* m = create_distortion("44100 1024 d");
  RecordGuard guard(m);
  TestPorts ports(m, 1024);
  fill(ports.in(1), noise(1024));
  send(m, DISTORTION_TONE, 0.5f, MSG_VALUE);
  m->process(m, 200);
  send(m, DISTORTION_TONE, 2.0f, MSG_VALUE);
  t_distortion* r = distortion_rec(m);
  EXPECT_EQ(r->tone_low.b0.remaining, 30);
  EXPECT_EQ(r->tone_high.b0.remaining, 30);
  const SmoothedBiquad low = r->tone_low, high = r->tone_high;
  const float in1 = r->tone_in1, out1 = r->tone_out1;
  m->process(m, 1);
  const float d = r->tone_in1;
  const float by_low = (low.b0.value * d + low.b1.value * in1 - low.a1.value * out1) / low.a0.value;
  const float by_high = (high.b0.value * d + high.b1.value * in1 - high.a1.value * out1) / high.a0.value;
  EXPECT_EQ(r->tone_out1, by_low);
  EXPECT_NE(r->tone_out1, by_high);
  EXPECT_EQ(r->tone_low.b0.remaining, 29);
  EXPECT_EQ(r->tone_high.b0.remaining, 29);
  // Every coefficient reaches its design 30 frames after the change.
  m->process(m, 29);
  EXPECT_EQ(r->tone_low.b0.value, r->tone_low.b0.target);
  EXPECT_EQ(r->tone_high.a1.value, r->tone_high.a1.target);
}

// A hard-driven 5 kHz sine through the neutral voicing: what folds back
// (everything but the harmonics) stays well below what the same curve gives
// without oversampling. The signal repeats every 4410 frames, so the DFT at
// the harmonics' bins and the total power give the alias power exactly.
TEST(Distortion, OversamplingKeepsAliasesDown) {
  t_module* m = create_distortion("44100 4410 d");
  RecordGuard guard(m);
  load(m, " distortion_type 6\n drive 20\n tone 1\n level 1\n}");
  const int n = 4410;
  TestPorts ports(m, n);
  std::vector<float> sine(n);
  for (int i = 0; i < n; ++i)
    sine[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 5000.0 * i / 44100.0));
  fill(ports.in(1), sine);
  for (int k = 0; k < 3; ++k)
    m->process(m, n);
  const std::vector<float> oversampled = ports.out(1);
  std::vector<float> plain(n);
  for (int i = 0; i < n; ++i)
    plain[static_cast<size_t>(i)] = distortion_curve(0, 20.0f * sine[static_cast<size_t>(i)]);
  const auto alias_share = [&](const std::vector<float>& y) {
    double total = 0.0;
    for (float v : y)
      total += static_cast<double>(v) * v / n;
    double harmonic = bin_power(y, 0);
    for (size_t k = 500; k < 2205; k += 500)
      harmonic += 2.0 * bin_power(y, k);
    return (total - harmonic) / total;
  };
  const double over = alias_share(oversampled), naive = alias_share(plain);
  EXPECT_GT(naive, 1e-3);
  EXPECT_LT(over, naive / 30.0) << over << " vs " << naive;
}

// Bad creation lines create nothing; bad state texts leave every parameter
// finite and in range; at 8 kHz, where some designs lie above half the rate,
// every voicing stays stable.
TEST(Distortion, BadInput) {
  for (const char* line : bad_creation_lines()) {
    EXPECT_EQ(create_distortion(line), nullptr) << line;
    EXPECT_EQ(create_cordwell_distortion(line), nullptr) << line;
  }
  for (const char* text : {" drive nan\n tone inf\n level -inf\n}", " drive garbage\n level\n}",
                           " distortion_type 99\n bank -3\n}", " drive 1e9\n tone 1e-9\n level 5\n",
                           " on_off 7\n distortion_type -4\n tone"}) {
    SCOPED_TRACE(text);
    t_module* m = create_distortion("44100 1024 d");
    RecordGuard guard(m);
    load(m, text);
    const struct {
      int id;
      float lo, hi;
    } ranges[] = {{DISTORTION_ON_OFF, 0, 1}, {DISTORTION_DRIVE, 0.1f, 400}, {DISTORTION_TONE, 0.316228f, 3.16228f},
                  {DISTORTION_LEVEL, 0, 2},  {DISTORTION_TYPE, 0, 6},       {DISTORTION_BANK, 0, 4}};
    for (const auto& r : ranges) {
      const float v = value_of(m, r.id);
      EXPECT_TRUE(v >= r.lo && v <= r.hi) << r.id << " " << v;
    }
    ASSERT_TRUE(std::isfinite(noise_peak(m, 1)));  // every sample of a block of noise
  }
  // A rate far beyond any host's still makes a working module.
  t_module* huge = create_distortion("1e30 1024 d");
  ASSERT_NE(huge, nullptr);
  RecordGuard guard_huge(huge);
  EXPECT_EQ(distortion_rec(huge)->fade.steps, 1000000000);
  EXPECT_LT(noise_peak(huge, 2), 10.0f);
  for (int type = 0; type < 7; ++type) {
    t_module* m = create_distortion("8000 1024 d");
    RecordGuard guard(m);
    send(m, DISTORTION_TYPE, static_cast<float>(type));
    send(m, DISTORTION_TONE, 0);
    const float peak = noise_peak(m, 40);
    EXPECT_LT(peak, 10.0f) << type;
  }
}
