// The electric string rendered through its process slot: pitch against equal
// temperament, pitch and decay against the loop's own prediction, the
// thresholds of frets and open strings, bends, palm muting, hammer-ons,
// the outputs and bad input samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modular/module_helpers.h"
#include "modules/instruments/guitar/string_designers.h"
#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/test_messages.h"

namespace {

constexpr double kElectricRate = 44100.0;

struct ElectricSoundRig {
  ModuleRig rig;
  explicit ElectricSoundRig(const char* line = "44100 1024 0 e") : rig(create_electric_guitar_string(line)) {}
  ElectricSoundRig(t_module* m, const std::vector<int>& driven) : rig(m, driven, ModuleRig::all(2)) {}
  t_electric_guitar_string* g() const { return electric_guitar_string_record(rig.module); }
  const ElectricGuitarStringState& s() const { return g()->state; }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // Runs `frames` with the given input levels (input 1 first), appending
  // the chosen output.
  void render(const std::vector<float>& levels, int frames, std::vector<float>* out = nullptr,
              int output = 1) const {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      for (size_t i = 0; i < levels.size(); ++i) rig.fill(static_cast<int>(i) + 1, levels[i], n);
      rig.run(n);
      if (out != nullptr) out->insert(out->end(), rig.out(output), rig.out(output) + n);
      frames -= n;
    }
  }
};

// Inputs in port order: palm up (not muting), left hand holding, right hand
// plucking, no hammer-on, the fret pitch, no bend, velocity, no palm
// modulation.
std::vector<float> plucked_electric(float fret) { return {1.0f, 1.0f, 1.0f, 0.0f, fret, 0.0f, 0.8f, 0.0f}; }

double et_of(double semitones) { return 261.625 * std::pow(2.0, semitones / 12.0); }

double peak_hz(const std::vector<float>& out, double expected, size_t from = 4410) {
  return kvf_test::spectralPeak(out, from, from + 32768, kElectricRate, expected * 0.93, expected * 1.07);
}

// Least-squares slope in dB per second of the level at hz over windows of
// 2048 samples (of the energy of x and y together, when y is given).
double decay_rate_xy(const std::vector<float>& x, const std::vector<float>& y, size_t from, size_t to, double hz) {
  std::vector<double> t, level;
  for (size_t at = from; at + 2048 <= to; at += 2048) {
    t.push_back((static_cast<double>(at) + 1024.0) / kElectricRate);
    const double a = kvf_test::componentLevel(x, at, at + 2048, hz, kElectricRate);
    const double b = y.empty() ? 0.0 : kvf_test::componentLevel(y, at, at + 2048, hz, kElectricRate);
    level.push_back(10.0 * std::log10(a * a + b * b));
  }
  double mt = 0.0, ml = 0.0;
  for (size_t i = 0; i < t.size(); ++i) {
    mt += t[i];
    ml += level[i];
  }
  mt /= static_cast<double>(t.size());
  ml /= static_cast<double>(t.size());
  double sxy = 0.0, sxx = 0.0;
  for (size_t i = 0; i < t.size(); ++i) {
    sxy += (t[i] - mt) * (level[i] - ml);
    sxx += (t[i] - mt) * (t[i] - mt);
  }
  return sxy / sxx;
}

// Held, not palm-muted, plucked strings with the default parameters sound
// equal tempered, open and fretted: the first frame after the reset always
// places the junction for the fret. The default coupling of 1 degree turns
// the polarisations into a pair of modes 1/360 of the note above and below
// it (the rotation adds +-1 degree of phase per round trip): the note is the
// middle of the pair.
TEST(ElectricGuitarStringSound, PitchIsEqualTempered) {
  struct Case {
    int open, fret;
  } cases[] = {{-20, 0}, {-5, 0}, {0, 0}, {4, 0}, {-20, 12}, {-5, 5}, {0, 7}, {0, 12}, {4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open " << c.open << " fret " << c.fret);
    char line[64];
    std::snprintf(line, sizeof line, "44100 1024 %d e", c.open);
    ElectricSoundRig r(line);
    std::vector<float> out;
    r.render(plucked_electric(static_cast<float>(c.open + c.fret) / 12.0f), 4410 + 131072, &out);
    const double expected = et_of(c.open + c.fret);
    EXPECT_EQ(r.s().open_string, c.fret == 0 ? 1 : 0);
    const double split = 1200.0 * std::log2(1.0 + 1.0 / 360.0);
    const double low = kvf_test::spectralPeak(out, 4410, out.size(), kElectricRate,
                                              expected * std::pow(2.0, -2.5 * split / 1200.0), expected);
    const double high = kvf_test::spectralPeak(out, 4410, out.size(), kElectricRate, expected,
                                               expected * std::pow(2.0, 2.5 * split / 1200.0));
    EXPECT_NEAR(0.5 * (kvf_test::cents(low, expected) + kvf_test::cents(high, expected)), 0.0, 3.0);
    if (expected > 200.0) EXPECT_NEAR(kvf_test::cents(high, low), 2.0 * split, 2.0);
    double peak = 0.0;
    for (size_t i = 22050; i < out.size(); ++i) peak = std::fmax(peak, std::fabs(out[i]));
    EXPECT_GT(peak, 1e-3);
  }
}

// Below (s - 0.25)/12 the open string plays; below (s + 0.5)/12 the open
// loss pair is used; a fret change of at most 1/24 octave is ignored.
TEST(ElectricGuitarStringSound, FretThresholds) {
  struct Case {
    float semitones;  // above the open string
    int open_string;
    double sounds;  // semitones above the open string
  } cases[] = {{-0.3f, 1, 0.0}, {-0.2f, 1, -0.2}, {0.45f, 1, 0.45}, {0.55f, 0, 0.55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.semitones);
    ElectricSoundRig r("44100 1024 -5 e");
    std::vector<float> out;
    r.render(plucked_electric((-5.0f + c.semitones) / 12.0f), 44100, &out);
    EXPECT_EQ(r.s().open_string, c.open_string);
    const double expected = et_of(-5.0 + c.sounds);
    EXPECT_NEAR(kvf_test::cents(peak_hz(out, expected), expected), 0.0, 3.0);
  }
  ElectricSoundRig r;
  r.render(plucked_electric(0.0f), 4096);
  ASSERT_EQ(r.s().junction_mode, 0);
  r.render(plucked_electric(0.041f), 64);  // less than 1/24 octave
  EXPECT_EQ(r.s().junction_mode, 0);
  EXPECT_EQ(r.s().last_fret_pitch, 0.0f);
  r.render(plucked_electric(0.043f), 1);
  EXPECT_EQ(r.s().junction_mode, 1);
  const int length = static_cast<int>(std::floor(0.01f * 44100.0f));
  EXPECT_EQ(r.s().countdown, length - 1);
  r.render(plucked_electric(0.2f), length - 1);  // a change during the crossfade waits
  EXPECT_EQ(r.s().junction_mode, 0);
  EXPECT_FLOAT_EQ(r.s().last_fret_pitch, 0.043f);
  r.render(plucked_electric(0.2f), 1);
  EXPECT_EQ(r.s().junction_mode, 1);
}

// Pitch and decay of the fundamental against the loop (scipy): the loss
// filter's |H| and phase delay, the fret's dispersion, the held junction's
// |R| = 1000/1002, and an electric bend's loop L 2^-b. The coupling, even
// at its least, slowly turns energy from one polarisation into the other,
// so the decay is measured on both (s1 with the balance at 0, s2 at 1).
TEST(ElectricGuitarStringSound, PitchAndDecayFollowTheLoop) {
  struct Case {
    const char* what;
    int open, fret;
    float delta0;   // both polarisations; 0 keeps the default
    float inharmonicity;  // both; 0 keeps the default (no dispersion)
    float bend;     // octaves, from 0.1 s on
  } cases[] = {
      {"open", 0, 0, 0.0f, 0.0f, 0.0f},
      {"fretted", -5, 7, 0.0f, 0.0f, 0.0f},
      {"delta0 6, open", -5, 0, 6.0f, 0.0f, 0.0f},
      {"delta0 6, fretted", 0, 5, 6.0f, 0.0f, 0.0f},
      {"dispersion at the fret", -20, 12, 0.0f, 0.1f, 0.0f},
      {"bent a tone up", -5, 0, 0.0f, 0.0f, 2.0f / 12.0f},
      {"bent a tone down", 0, 0, 0.0f, 0.0f, -2.0f / 12.0f},
  };
  std::string python = "cases = []\n";
  std::vector<std::vector<float>> outputs, others;
  for (const Case& c : cases) {
   for (int balance : {0, 1}) {
    char line[64];
    std::snprintf(line, sizeof line, "44100 1024 %d e", c.open);
    ElectricSoundRig r(line);
    r.send(MSG_VALUE, 50, 0.01f);  // coupling at its least: no beating pair
    r.send(MSG_VALUE, 18, static_cast<float>(balance));
    if (c.delta0 > 0.0f) {
      r.send(MSG_VALUE, 5, c.delta0);
      r.send(MSG_VALUE, 8, c.delta0);
    }
    if (c.inharmonicity > 0.0f) {
      r.send(MSG_VALUE, 7, c.inharmonicity);
      r.send(MSG_VALUE, 10, c.inharmonicity);
    }
    r.rig.module->reset(r.rig.module);
    std::vector<float> levels = plucked_electric(static_cast<float>(c.open + c.fret) / 12.0f), out;
    r.render(levels, 4410, &out);
    levels[5] = c.bend;
    r.render(levels, 84000, &out);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    if (balance == 1) {
      others.push_back(out);
      continue;
    }
    python += guitar_test::loop_oracle_case(r.s(), et_of(c.open + c.fret), c.bend);
    outputs.push_back(out);
   }
  }
  const std::vector<double> predicted = modal_test::python_numbers(python + guitar_test::kLoopOracle);
  ASSERT_EQ(predicted.size(), 2 * outputs.size());
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const double f = predicted[2 * i], rate = predicted[2 * i + 1];
    const std::vector<float>& out = outputs[i];
    const size_t from = 8820;
    const double hz = peak_hz(out, f, from);
    EXPECT_NEAR(kvf_test::cents(hz, f), 0.0, 2.0) << hz << " Hz, predicted " << f;
    if (cases[i].bend != 0.0f) {
      const double bent = et_of(cases[i].open) * std::pow(2.0, cases[i].bend);
      EXPECT_NEAR(kvf_test::cents(hz, bent), 0.0, 3.0);
    }
    // Over at most 30 dB of predicted decay, while the note stays far above
    // the 1e-6 fed in at the taps.
    const size_t to = std::min(out.size(), from + static_cast<size_t>(kElectricRate * 30.0 / std::fabs(rate)));
    const double measured = decay_rate_xy(out, others[i], from, to, hz);
    EXPECT_NEAR(measured, rate, 0.05 * std::fabs(rate) + 0.1) << "predicted " << rate << " dB/s";
  }
}

// A +1 octave bend moves the read one sample per 10 samples towards the new
// delay -half_period, and stays there.
// The electric string forms its Lagrange weights as products times the
// single-precision reciprocals 0.041666668, 0.16666667 and 0.25, which for
// about a third of the delays differ in the last bit from the quotients by
// 24, 6 and 4: at the reset's junction, at a fret change and at the start of
// a bend.
TEST(ElectricGuitarStringSound, LagrangeWeightsByReciprocals) {
  const auto weights = [](float d, float w[5]) {
    w[0] = (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) * 0.041666668f;
    w[1] = (2.0f - d) * d * (d - 3.0f) * (d - 4.0f) * 0.16666667f;
    w[2] = d * (d - 1.0f) * (d - 3.0f) * (d - 4.0f) * 0.25f;
    w[3] = (1.0f - d) * d * (d - 2.0f) * (d - 4.0f) * 0.16666667f;
    w[4] = d * (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * 0.041666668f;
  };
  // The junction's delay d = 2 frac + m - 1 at `position` samples.
  const auto delay_at = [](float position) {
    const float frac = position - std::floor(position);
    const int m = frac > 0.75f ? 1 : (frac > 0.25f ? 2 : 3);
    return 2.0f * frac + static_cast<float>(m) - 1.0f;
  };
  bool quotients_differ = false;
  const auto expect_weights = [&](const float* got, float d) {
    float w[5], q[5];
    weights(d, w);
    string_lagrange5(d, q);
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(got[k], w[k]) << "d " << d << " weight " << k;
      quotients_differ = quotients_differ || q[k] != w[k];
    }
  };
  for (int semitones = -20; semitones <= 4; semitones += 3) {
    SCOPED_TRACE(semitones);
    const std::string line = "44100 1024 " + std::to_string(semitones) + " e";
    ElectricSoundRig reset(line.c_str());
    const float half = reset.s().half_period;
    expect_weights(reset.s().junction_interpolation[0], delay_at(half));  // s1, set 1
    expect_weights(reset.s().junction_interpolation[2], delay_at(half));  // s2, set 1

    // One frame a semitone up: the incoming junction (set 0) at the fret.
    ElectricSoundRig fretted(line.c_str());
    fretted.render(plucked_electric((semitones + 1.0f) / 12.0f), 1);
    const ElectricGuitarStringState& f = fretted.s();
    ASSERT_EQ(f.junction_mode, 1);
    expect_weights(f.junction_interpolation[1],
                   delay_at(f.half_period - f.dispersion_delay_s1 / 2.0f - f.loss_delay_s1 / 2.0f));

    // One frame bent an octave down: the read starts D = 2 x half period
    // behind the bridge, its whole part floor(D - 1.5).
    ElectricSoundRig bent(line.c_str());
    std::vector<float> inputs = plucked_electric(semitones / 12.0f);
    inputs[5] = -1.0f;
    bent.render(inputs, 1);
    const float d = 2.0f * half;
    expect_weights(bent.s().glide_weights, d - std::floor(d - 1.5f));
  }
  EXPECT_TRUE(quotients_differ);
}

// The palm filter's cut-off as a fraction of the rate is
// open x pm_frequency / rate x 2^(pm_frequency_mod x input 8 x 4), and its
// one-pole takes t = tan(3.14159 fc) of that fraction.
TEST(ElectricGuitarStringSound, PalmCutOffIsAFractionOfTheRate) {
  const float depth = 0.7f;
  bool other_forms_differ = false;
  for (float m : {0.13f, 0.37f, -0.29f, 0.61f, -0.83f, 0.05f}) {
    SCOPED_TRACE(m);
    ElectricSoundRig rig;
    rig.send(MSG_VALUE, 73, depth);
    rig.render({0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, m}, 1);
    const ElectricGuitarStringState& s = rig.s();
    ASSERT_EQ(s.palm_active, 1);
    const float open = s.open_frequency, factor = rig.g()->params.pm_frequency_real, rate = s.sample_rate;
    const float modulation = fast_exp2(depth * m * 4.0f);
    const auto clamp = [](float fc) { return fc < 0.0001f ? 0.0001f : (fc > 0.45f ? 0.45f : fc); };
    const auto b0_of = [](double t) { return static_cast<float>(t / (t + 1.0)); };
    const auto a1_of = [](double t) { return static_cast<float>((t - 1.0) / (t + 1.0)); };
    const float fc = clamp(open * factor / rate * modulation);
    const double t = std::tan(3.14159 * static_cast<double>(fc));
    EXPECT_EQ(s.palm_lowpass[0], b0_of(t));
    EXPECT_EQ(s.palm_lowpass[1], b0_of(t));
    EXPECT_EQ(s.palm_lowpass[3], a1_of(t));
    // The modulation applied before the division, or the tangent taken of
    // fc x rate / rate, can move a coefficient by its last bit.
    const float after = clamp(open * factor * modulation / rate);
    const double t_after = std::tan(3.14159 * static_cast<double>(after * rate) / static_cast<double>(rate));
    other_forms_differ = other_forms_differ || b0_of(t_after) != b0_of(t) || a1_of(t_after) != a1_of(t);
  }
  EXPECT_TRUE(other_forms_differ);
}

// The junction's dispersion all-pass sums its recursion from the input on,
// w = q + 1e-22 - a1 s0 - a2 s1 - a3 s2 - a4 s3, q being the wave read back
// through the Lagrange weights (the newest sample of the history first).
TEST(ElectricGuitarStringSound, JunctionAllPassSumsFromItsInput) {
  ElectricSoundRig rig;
  rig.send(MSG_VALUE, 7, 0.1f);    // inharmonicity_s1: a dispersion at the fret
  rig.send(MSG_VALUE, 110, 0.0f);  // a reset designs with it
  rig.render(plucked_electric(0.25f), 4000);  // a fretted note rings, its crossfade over
  bool other_order_differs = false;
  for (int frame = 0; frame < 200; ++frame) {
    const ElectricGuitarStringState before = rig.s();
    rig.render(plucked_electric(0.25f), 1);
    const ElectricGuitarStringState& s = rig.s();
    const int set = s.active_set == 1 ? 0 : 1;  // the set s1 uses
    const float* c = s.junction_interpolation[set];
    const float* h = c + 5;
    const float q = c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
    const float* a = before.junction_dispersion[set];
    const float w = q + 1e-22f - a[6] * a[10] - a[7] * a[11] - a[8] * a[12] - a[9] * a[13];
    ASSERT_EQ(s.junction_dispersion[set][10], w) << frame;
    const float bias_first = 1e-22f - a[6] * a[10] - a[7] * a[11] - a[8] * a[12] - a[9] * a[13] + q;
    other_order_differs = other_order_differs || bias_first != w;
  }
  EXPECT_TRUE(other_order_differs);
}

TEST(ElectricGuitarStringSound, BendWalksOneSampleAtATime) {
  ElectricSoundRig r("44100 1024 -5 e");
  r.render(plucked_electric(-5.0f / 12.0f), 4096);
  std::vector<float> bent = plucked_electric(-5.0f / 12.0f);
  bent[5] = 1.0f;
  r.render(bent, 1);
  const ElectricGuitarStringState& s = r.s();
  ASSERT_EQ(s.glide_active, 1);
  const float target = -s.half_period;
  auto whole = [&s]() { return static_cast<int>(std::floor(s.glide_delay - 1.5f)); };
  auto read_offset = [&s]() { return (s.index[0].write_l - s.index[0].glide_read) & kStringRingMask; };
  // Started at once at the new delay.
  EXPECT_NEAR(s.glide_delay, target, 0.01f);
  // Back to no bend, then a small bend: the read walks from near the bridge.
  r.render(plucked_electric(-5.0f / 12.0f), 1);
  EXPECT_EQ(s.glide_active, 0);
  bent[5] = 1e-4f;
  r.render(bent, 1);
  bent[5] = 1.0f;
  int last = whole(), moves = 0, since = 0;
  for (int n = 0; n < 2000; ++n) {
    r.render(bent, 1);
    ++since;
    const int k = whole();
    if (k != last) {
      EXPECT_EQ(std::abs(k - last), 1);
      EXPECT_LT(k, last);  // towards the bridge's far side: shorter loop
      EXPECT_GE(since, 10);
      since = 0;
      ++moves;
    }
    EXPECT_EQ(read_offset(), k & kStringRingMask);
    last = k;
  }
  EXPECT_GT(moves, 100);
  EXPECT_NEAR(s.glide_delay, target, 0.01f);
}

// Palm muting shortens the decay; its writes wait 16 samples after
// engagement and after every change of input 8.
TEST(ElectricGuitarStringSound, PalmMute) {
  std::vector<float> free_out, muted_out;
  for (bool palm : {false, true}) {
    ElectricSoundRig r("44100 1024 -5 e");
    std::vector<float> levels = plucked_electric(-5.0f / 12.0f);
    levels[0] = palm ? 0.0f : 1.0f;
    r.render(levels, 22050, palm ? &muted_out : &free_out);
  }
  const double f = et_of(-5.0);
  const double free_rate = decay_rate_xy(free_out, {}, 2205, 22050, f);
  const double muted_rate = decay_rate_xy(muted_out, {}, 2205, 22050, f);
  EXPECT_LT(muted_rate, 3.0 * free_rate) << free_rate << " dB/s free";

  ElectricSoundRig r("44100 1024 -5 e");
  std::vector<float> levels = plucked_electric(-5.0f / 12.0f);
  r.render(levels, 1000);
  levels[0] = 0.0f;
  r.render(levels, 1);
  const ElectricGuitarStringState& s = r.s();
  ASSERT_EQ(s.palm_active, 1);
  EXPECT_EQ(s.palm_start_countdown, 15);
  r.render(levels, 15);
  EXPECT_EQ(s.palm_start_countdown, 0);
  const float a1 = s.palm_lowpass[3];
  r.render(levels, 100);  // input 8 constant: nothing redesigned
  EXPECT_EQ(s.palm_start_countdown, 0);
  r.send(MSG_VALUE, 73, 1.0f);  // pm_frequency_mod
  levels[7] = 0.5f;
  r.render(levels, 1);
  EXPECT_EQ(s.palm_start_countdown, 15);
  EXPECT_NE(s.palm_lowpass[3], a1);
  r.render(levels, 16);
  levels[7] = 0.25f;
  r.render(levels, 1);
  EXPECT_EQ(s.palm_start_countdown, 15);
  levels[0] = 1.0f;
  r.render(levels, 1);
  EXPECT_EQ(s.palm_active, 0);
}

// A hammer-on sounds at its fret and excites s1 only: heard with the
// balance on s1, hardly with the balance on s2 and the coupling at its least.
// What the hammer adds is the difference from a twin string fretted alike
// without it.
TEST(ElectricGuitarStringSound, HammerOnExcitesS1AtItsFret) {
  const double expected = et_of(5.0);
  double level[2];
  for (int balance : {0, 1}) {
    std::vector<float> outs[2];
    for (int hammer : {0, 1}) {
      ElectricSoundRig r("44100 1024 0 e");
      r.send(MSG_VALUE, 50, 0.01f);
      r.send(MSG_VALUE, 18, static_cast<float>(balance));
      // Held, not plucked; the balance ramp settles.
      r.render({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.0f}, 600, nullptr);
      // The left hand frets a fourth up and hammers once.
      std::vector<float> levels = {1.0f, 1.0f, 0.0f, static_cast<float>(hammer), 5.0f / 12.0f, 0.0f, 0.8f, 0.0f};
      r.render(levels, 1, &outs[hammer]);
      EXPECT_EQ(r.s().hammer_active, hammer);
      levels[3] = 0.0f;
      r.render(levels, 44100, &outs[hammer]);
      EXPECT_EQ(r.s().open_string, 0);
    }
    std::vector<float> added(outs[1].size());
    for (size_t i = 0; i < added.size(); ++i) added[i] = outs[1][i] - outs[0][i];
    level[balance] = kvf_test::componentLevel(added, 4410, 4410 + 8192, expected, kElectricRate);
    if (balance == 0) EXPECT_NEAR(kvf_test::cents(peak_hz(added, expected), expected), 0.0, 3.0);
  }
  EXPECT_GT(level[0], 1e-4);
  EXPECT_LT(level[1], 0.05 * level[0]);
}

// "Output -" is the arriving wave before the loss filter, "Output +" the
// wave leaving the bridge; with the balance at 0 both carry s1 times sqrt 2.
TEST(ElectricGuitarStringSound, OutputsAreTheBridgeWaves) {
  ElectricSoundRig r;
  r.send(MSG_VALUE, 39, 3.0f);  // a type-3 contact rings through as well
  r.render(plucked_electric(0.0f), 3000);
  const ElectricGuitarStringState& s = r.s();
  for (int n = 0; n < 200; ++n) {
    const float x1 = s.line_l1[(s.index[0].write_l + 1) & kStringRingMask];
    r.render(plucked_electric(0.0f), 1);
    EXPECT_EQ(r.rig.out(2)[0], 1.4142135f * x1);
    EXPECT_EQ(r.rig.out(1)[0], 1.4142135f * s.line_r1[s.index[0].write_r]);
  }
  EXPECT_NE(s.loss_filter_fretted_s1[0], 1.0f);
  // The balance at 1: s2 alone.
  r.send(MSG_VALUE, 18, 1.0f);
  r.render(plucked_electric(0.0f), 600);
  const float x2 = s.line_l2[(s.index[1].write_l + 1) & kStringRingMask];
  const float x1 = s.line_l1[(s.index[0].write_l + 1) & kStringRingMask];
  r.render(plucked_electric(0.0f), 1);
  EXPECT_NEAR(r.rig.out(2)[0], 1.4142135f * x2, 1e-6f * std::fabs(x1) + 1e-9f);
}

// Every plectrum type plucks a finite, audible note; type 0 is one unit
// force sample.
TEST(ElectricGuitarStringSound, PlectrumTypesPluck) {
  for (int type = 0; type <= 3; ++type) {
    SCOPED_TRACE(type);
    ElectricSoundRig r;
    r.send(MSG_VALUE, 39, static_cast<float>(type));
    std::vector<float> out;
    r.render(plucked_electric(0.0f), 8192, &out);
    double peak = 0.0;
    for (float v : out) {
      ASSERT_TRUE(std::isfinite(v));
      peak = std::fmax(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 1e-3);
    if (type == 0) EXPECT_EQ(r.s().plectrum_idle, 1);
  }
}

// With nothing connected the string stays muted and palm-muted, fed only the
// 1e-6 at its taps; a 0-frame block changes nothing.
TEST(ElectricGuitarStringSound, UnconnectedAndEmptyBlocks) {
  ElectricSoundRig r(create_electric_guitar_string("44100 1024 0 e"), {});
  std::vector<float> out;
  r.render({}, 44100, &out);
  const ElectricGuitarStringState& s = r.s();
  EXPECT_EQ(s.muted, 1);
  EXPECT_EQ(s.palm_active, 1);
  EXPECT_EQ(s.plectrum_idle, 1);
  EXPECT_EQ(s.hammer_active, 0);
  double peak = 0.0;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::fmax(peak, std::fabs(v));
  }
  EXPECT_GT(peak, 0.0);
  EXPECT_LT(peak, 1e-4);

  ElectricSoundRig playing;
  playing.render(plucked_electric(0.0f), 3000);
  std::vector<unsigned char> before(sizeof(ElectricGuitarStringState));
  std::memcpy(before.data(), &playing.s(), before.size());
  playing.rig.run(0);
  EXPECT_EQ(std::memcmp(before.data(), &playing.s(), before.size()), 0);
}

// Input samples that are not finite count as 0; extreme but finite ones
// (a fret far above, a bend far down) keep every read in the ring.
TEST(ElectricGuitarStringSound, BadInputSamples) {
  const float nan = std::nanf(""), inf = HUGE_VALF;
  ElectricSoundRig r;
  std::vector<float> out;
  r.render({nan, 1.0f, inf, nan, nan, -inf, nan, inf}, 4096, &out);
  r.render(plucked_electric(0.0f), 4096, &out);
  r.render({1.0f, 1.0f, 1.0f, 0.0f, 6.0f, 0.0f, 1.0f, 0.0f}, 4096, &out);   // fret 6 octaves up
  r.render({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, -8.0f, 1.0f, 0.0f}, 8192, &out);  // bend 8 octaves down
  r.render({0.0f, 1.0f, 1.0f, 1.0f, 0.5f, 3.0f, 1e30f, -1e30f}, 8192, &out);
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
  }
  const GuitarStringIndexes& x = r.s().index[0];
  const int nut = (x.nut_l - x.write_l) & kStringRingMask;
  EXPECT_LE(std::floor(r.s().glide_delay - 1.5f) + 4.0f, static_cast<float>(kStringRing - nut));
  // Plain-value messages far outside the ranges (switching time 0, Z_mute
  // below 0) leave the string finite.
  r.send(MSG_VALUE, 22, 0.0f);
  r.send(MSG_VALUE, 30, -1.0f);
  out.clear();
  r.render(plucked_electric(0.3f), 4096, &out);
  r.render({1.0f, 0.0f, 1.0f, 0.0f, 0.3f, 0.0f, 1.0f, 0.0f}, 4096, &out);
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

// A loss change by message is heard at the next pluck only.
TEST(ElectricGuitarStringSound, LossChangeWaitsForThePluck) {
  ElectricSoundRig a, b;
  std::vector<float> out_a, out_b, levels = plucked_electric(0.0f);
  a.render(levels, 4096, &out_a);
  b.render(levels, 4096, &out_b);
  b.send(MSG_POSITION_FLOAT, 1, 74.0f);
  b.send(MSG_VALUE, 5, 8.0f);
  a.render(levels, 8192, &out_a);
  b.render(levels, 8192, &out_b);
  EXPECT_EQ(out_a, out_b);
  EXPECT_EQ(b.s().loss_dirty, 1);
  levels[2] = 0.0f;
  a.render(levels, 16, &out_a);
  b.render(levels, 16, &out_b);
  levels[2] = 1.0f;
  out_a.clear();
  out_b.clear();
  a.render(levels, 8192, &out_a);
  b.render(levels, 8192, &out_b);
  EXPECT_EQ(b.s().loss_dirty, 0);
  EXPECT_NE(out_a, out_b);
  EXPECT_LT(decay_rate_xy(out_b, {}, 1024, 8192, 261.625), decay_rate_xy(out_a, {}, 1024, 8192, 261.625) - 10.0);
}

}  // namespace
