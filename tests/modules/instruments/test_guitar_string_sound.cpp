// The string rendered through its process slot: pitch of open and fretted
// notes, the pluck's timing, plectrum output scaling and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/modules/instruments/guitar_string_rig.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/pitch_estimate.h"

namespace {

using guitar_test::plucked;
using guitar_test::SoundRig;

// With its body peaks neutral, guitar_string's open strings sound equal
// tempered: the reset's first fret change makes up for the loss and
// dispersion delays. (guitar_string_kt1 joins the loop test below: it
// plucks s1 only, whose fixed body peaks pull the pitch.)
TEST(GuitarStringSound, OpenStringsSoundEqualTempered) {
  for (int variable : {0, 1}) {
    for (int semitones : {-20, -5, 0, 4}) {
      char line[64];
      std::snprintf(line, sizeof line, "44100 1024 %d s", semitones);
      SoundRig r(line);
      // mode_coupling at its minimum: the polarisations do not split the
      // fundamental into a beating pair.
      r.send(MSG_VALUE, 50, 0.0f);
      r.send(MSG_VALUE, 8080, 1.0f);
      r.send(MSG_VALUE, 8081, 1.0f);
      r.send(MSG_VALUE, 120, static_cast<float>(variable));
      r.reset();
      std::vector<float> out;
      r.render(plucked(semitones / 12.0f), 44100, &out);
      const double expected = 261.625 * std::pow(2.0, semitones / 12.0);
      const double f = kvf_test::spectralPeak(out, 2205, 2205 + 32768, 44100.0, expected * 0.95, expected * 1.05);
      double peak = 0.0;
      for (size_t i = 8820; i < out.size(); ++i) peak = std::fmax(peak, std::fabs(out[i]));
      EXPECT_GT(peak, 1e-4) << "offset " << semitones;
      EXPECT_NEAR(kvf_test::cents(f, expected), 0.0, 3.0) << "variable " << variable << " offset " << semitones;
    }
  }
}

TEST(GuitarStringSound, ContactStartsAfterThePluckDelayInSteadyMode) {
  SoundRig r("44100 1024 0 s");
  r.send(MSG_VALUE, 39, 1.0f);  // plectrum type 1
  const float resting = r.g()->state.last_fret_pitch;
  const std::vector<float> levels = {1.0f, 0.0f, 1.0f, 0.0f, resting, 0.0f, 0.8f};
  r.render(levels, 219, nullptr);
  EXPECT_EQ(r.g()->state.junction_mode, 0);
  EXPECT_EQ(r.g()->state.plectrum_idle, 1);
  EXPECT_EQ(r.g()->state.pluck_pending, 1);
  r.render(levels, 1, nullptr);
  EXPECT_EQ(r.g()->state.plectrum_idle, 0);
  EXPECT_EQ(r.g()->state.pluck_pending, 0);
}

TEST(GuitarStringSound, FretChangeIsCrossfadedAndSmallOnesIgnored) {
  SoundRig r("44100 1024 0 s");
  std::vector<float> out;
  r.render(plucked(0.0f), 8192, &out);
  EXPECT_EQ(r.g()->state.junction_mode, 0);
  // Less than 1/13 octave: nothing starts.
  r.render(plucked(0.07f), 64, nullptr);
  EXPECT_EQ(r.g()->state.junction_mode, 0);
  // Five semitones up: a crossfade of floor(switching_time fs) samples.
  const int length = static_cast<int>(std::floor(r.g()->params.switching_time.value() * 44100.0f));
  r.render(plucked(5.0f / 12.0f), 1, nullptr);
  EXPECT_EQ(r.g()->state.junction_mode, 1);
  EXPECT_EQ(r.g()->state.countdown, length - 1);
  r.render(plucked(5.0f / 12.0f), length - 1, nullptr);
  EXPECT_EQ(r.g()->state.junction_mode, 0);
  EXPECT_EQ(r.g()->state.open_string, 0);
}

TEST(GuitarStringSound, FretFarBelowTheOpenStringPlaysTheOpenString) {
  SoundRig r("44100 1024 0 s");
  std::vector<float> out;
  r.render(plucked(-0.5f), 44100, &out);
  EXPECT_EQ(r.g()->state.open_string, 1);
  const double f = kvf_test::estimateFundamental(out, 8820, 44100, 44100.0, 40.0, 1000.0);
  EXPECT_NEAR(kvf_test::cents(f, 261.625), 0.0, 10.0);
}

// Non-finite control samples (palm modulation, fret, bend, velocity) read
// as 0; a 0-frame block does nothing; a long silent run stays free of NaN
// and subnormals. guitar_string's output 2 stays silent.
TEST(GuitarStringSound, OutputTwoSilentAndAllOutputsFinite) {
  for (bool kt1 : {false, true}) {
    SCOPED_TRACE(kt1);
    SoundRig r("44100 1024 0 s", kt1);
    const float nan = std::nanf(""), inf = HUGE_VALF;
    std::vector<float> levels = {nan, 1.0f, 1.0f, nan, inf, -inf, nan};
    if (!kt1) levels.push_back(nan);
    std::vector<float> out1, out2;
    r.render(levels, 4096, &out1);
    levels[5] = nan;
    levels[4] = -inf;
    r.render(levels, 4096, &out1);
    r.render(plucked(0.0f), 1, nullptr);
    r.rig.run(0);
    for (int i = 0; i < 200; ++i) r.render({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1024, &out1);
    r.render(plucked(0.0f), 1024, &out2, 2);
    for (float x : out1) {
      ASSERT_TRUE(std::isfinite(x));
      ASSERT_FALSE(std::fpclassify(x) == FP_SUBNORMAL);
    }
    for (float x : out2) {
      ASSERT_TRUE(std::isfinite(x));
      if (!kt1) ASSERT_EQ(x, 0.0f);
    }
  }
}

// A ringing open string bent by +-2 semitones: the bend delay follows
// D = (1 - 2^p) x period, its whole part walking one sample per
// 10 samples, meeting the edge weights for d = 1.52 or 2.48 on the way.
TEST(GuitarStringSound, BendDelayWalksOneSampleAtATime) {
  struct Case {
    float octaves;
    float edge_c0;  // first weight of the fixed set met while walking
  } cases[] = {{2.0f / 12.0f, -0.038172163f}, {-2.0f / 12.0f, 0.02339584f}};
  for (const Case& c : cases) {
    SoundRig r("44100 1024 0 s");
    r.render(plucked(0.0f), 2048, nullptr);
    std::vector<float> bent = plucked(0.0f);
    bent[5] = 1e-4f;  // starts the interpolated read near the bridge
    r.render(bent, 1, nullptr);
    bent[5] = c.octaves;
    const GuitarStringState& s = r.g()->state;
    ASSERT_EQ(s.glide_active, 1);
    int whole = static_cast<int>(std::floor(s.glide_delay - 1.5f));
    bool met_edge = false;
    for (int n = 0; n < 200; ++n) {
      r.render(bent, 1, nullptr);
      const int k = static_cast<int>(std::floor(s.glide_delay - 1.5f));
      EXPECT_LE(std::abs(k - whole), 1);
      if (k != whole) {
        EXPECT_EQ(s.glide_countdown, 10);
        met_edge = met_edge || s.glide_weights[0] == c.edge_c0;
      }
      whole = k;
    }
    EXPECT_TRUE(met_edge) << c.octaves;
    std::vector<float> out;
    r.render(bent, 22050, &out);
    for (float x : out) ASSERT_TRUE(std::isfinite(x));
  }
  // Exactly 0 reads the bridge directly; any other value bends.
  SoundRig r("44100 1024 0 s");
  std::vector<float> levels = plucked(0.0f);
  levels[5] = 1e-7f;
  r.render(levels, 1, nullptr);
  EXPECT_EQ(r.g()->state.glide_active, 1);
  levels[5] = 0.0f;
  r.render(levels, 1, nullptr);
  EXPECT_EQ(r.g()->state.glide_active, 0);
  // A bend far beyond the ring keeps every read inside it.
  levels[5] = -6.0f;
  std::vector<float> out;
  r.render(levels, 8192, &out);
  const GuitarStringState& s = r.g()->state;
  const int nut = (s.index[0].nut_l - s.index[0].write_l) & kStringRingMask;
  EXPECT_LE(std::floor(s.glide_delay - 1.5f) + 4.0f, static_cast<float>(kStringRing - nut));
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
}

// Palm muting (input 1 below 0.1) damps the note and its high band; its
// writes begin 16 samples after engagement, and a new first frame of input
// 8 redesigns the filter and restarts that wait.
TEST(GuitarStringSound, PalmMuteDampsAfterItsWait) {
  auto energy = [](const std::vector<float>& x, size_t from, bool high) {
    double e = 0.0;
    for (size_t i = from + 1; i < x.size(); ++i) {
      const double v = high ? x[i] - x[i - 1] : x[i];
      e += v * v;
    }
    return e;
  };
  std::vector<float> free_out, muted_out;
  for (bool palm : {false, true}) {
    SoundRig r("44100 1024 -5 s");
    std::vector<float> levels = plucked(-5.0f / 12.0f);
    levels.push_back(0.0f);
    levels[0] = palm ? 0.0f : 1.0f;
    r.render(levels, 22050, palm ? &muted_out : &free_out);
  }
  EXPECT_LT(energy(muted_out, 11025, false), 0.5 * energy(free_out, 11025, false));
  EXPECT_LT(energy(muted_out, 0, true), energy(free_out, 0, true));

  SoundRig r("44100 1024 -5 s");
  std::vector<float> levels = plucked(-5.0f / 12.0f);
  levels.push_back(0.0f);
  r.render(levels, 1000, nullptr);
  levels[0] = 0.0f;
  r.render(levels, 1, nullptr);
  const GuitarStringState& s = r.g()->state;
  ASSERT_EQ(s.palm_active, 1);
  EXPECT_EQ(s.palm_start_countdown, 15);
  const int tap = (s.index[0].palm_tap - s.index[0].write_r) & kStringRingMask;
  r.render(levels, 15, nullptr);
  EXPECT_EQ(s.palm_start_countdown, 0);
  EXPECT_GT(tap, 0);  // ahead of the bridge on the outgoing line
  // Same input 8 in the next block: no redesign. A new one: a new filter and
  // the wait again.
  r.render(levels, 1, nullptr);
  EXPECT_EQ(s.palm_start_countdown, 0);
  const float a1 = s.palm_lowpass[3];
  r.render(levels, 1023, nullptr);
  levels[7] = 1.0f;
  r.send(MSG_VALUE, 73, 1.0f);  // pm_frequency_mod
  r.render(levels, 1, nullptr);
  EXPECT_EQ(s.palm_start_countdown, 15);
  EXPECT_NE(s.palm_lowpass[3], a1);
  // Lifting input 1 ends it at once.
  levels[0] = 1.0f;
  r.render(levels, 1, nullptr);
  EXPECT_EQ(s.palm_active, 0);
}


// --- the loop against scipy -----------------------------------------------------

// A plucked note, rendered until it rings steadily; the fundamental by the
// interpolated spectral peak, its decay from the log level over successive
// windows, and the loop's own prediction of both.
struct LoopCase {
  const char* what;
  bool kt1;          // heard on s1 (balance 0); guitar_string on both
  int semitones;     // open string
  int fret;          // semitones above it
  float bend;        // octaves, from 0.1 s on
  bool neutral_body; // guitar_string's body peaks at gain 1
  float delta0;      // both polarisations; 0 leaves the default
  int variable;      // variable_inharmonicity_on (guitar_string)
};

constexpr double kGuitarRate = 44100.0;
constexpr size_t kSpan = 32768;

// Least-squares slope in dB per second of the fundamental's level over
// windows of 2048 samples.
double decay_rate(const std::vector<float>& x, size_t from, size_t to, double hz) {
  std::vector<double> t, level;
  for (size_t at = from; at + 2048 <= to; at += 2048) {
    t.push_back((static_cast<double>(at) + 1024.0) / kGuitarRate);
    level.push_back(20.0 * std::log10(kvf_test::componentLevel(x, at, at + 2048, hz, kGuitarRate)));
  }
  double mt = 0.0, ml = 0.0;
  for (size_t i = 0; i < t.size(); ++i) { mt += t[i]; ml += level[i]; }
  mt /= static_cast<double>(t.size());
  ml /= static_cast<double>(t.size());
  double sxy = 0.0, sxx = 0.0;
  for (size_t i = 0; i < t.size(); ++i) {
    sxy += (t[i] - mt) * (level[i] - ml);
    sxx += (t[i] - mt) * (t[i] - mt);
  }
  return sxy / sxx;
}

// Renders a case (the pluck at 0, the bend from 0.1 s on); `python`
// receives the case for the oracle: the equal-tempered loop length, the
// bend and the filters of s1's loop as designed.
std::vector<float> render_case(const LoopCase& c, std::string* python) {
  char line[64];
  std::snprintf(line, sizeof line, "44100 1024 %d s", c.semitones);
  SoundRig r(line, c.kt1);
  r.send(MSG_VALUE, 50, 0.0f);  // mode_coupling at its minimum: no beating pair
  if (c.neutral_body) {
    r.send(MSG_VALUE, 8080, 1.0f);
    r.send(MSG_VALUE, 8081, 1.0f);
  }
  if (c.delta0 > 0.0f) {
    r.send(MSG_VALUE, 5, c.delta0);
    r.send(MSG_VALUE, 8, c.delta0);
  }
  if (!c.kt1) r.send(MSG_VALUE, 120, static_cast<float>(c.variable));
  r.reset();
  const float pitch = static_cast<float>(c.semitones + c.fret) / 12.0f;
  std::vector<float> levels = plucked(pitch), out;
  r.render(levels, 4410, &out);
  levels[5] = c.bend;
  r.render(levels, 57330, &out);
  for (float v : out) EXPECT_TRUE(std::isfinite(v));
  const double et = 261.625 * std::pow(2.0, (c.semitones + c.fret) / 12.0);
  *python += guitar_test::loop_oracle_case(r.state(), c.kt1, c.kt1 ? 0 : c.variable, et, c.bend);
  return out;
}

TEST(GuitarStringSound, PitchAndDecayFollowTheLoopFilters) {
  const float up = 2.0f / 12.0f;
  const LoopCase cases[] = {
      {"open, pulled by the body", false, -5, 0, 0.0f, false, 0.0f, 1},
      {"fourth up", false, 0, 5, 0.0f, false, 0.0f, 1},
      {"octave up", false, 0, 12, 0.0f, false, 0.0f, 1},
      {"fourth up, low string", false, -5, 5, 0.0f, false, 0.0f, 1},
      {"octave up, low string", false, -20, 12, 0.0f, false, 0.0f, 1},
      {"octave up, dispersion at the bridge", false, 0, 12, 0.0f, false, 0.0f, 0},
      {"bent up", false, 0, 0, up, false, 0.0f, 1},
      {"bent down", false, 0, 0, -up, false, 0.0f, 1},
      {"bent up, neutral body", false, 0, 0, up, true, 0.0f, 1},
      {"bent down, neutral body", false, -5, 0, -up, true, 0.0f, 1},
      {"delta0 8", false, 0, 0, 0.0f, true, 8.0f, 1},
      {"delta0 default", false, 0, 0, 0.0f, true, 0.0f, 1},
      {"delta0 8, fretted", false, -5, 7, 0.0f, false, 8.0f, 1},
      // guitar_string_kt1 plucks s1 only, through its fixed body peaks.
      {"kt1 open -20", true, -20, 0, 0.0f, false, 0.0f, 0},
      {"kt1 open -5", true, -5, 0, 0.0f, false, 0.0f, 0},
      {"kt1 open 0", true, 0, 0, 0.0f, false, 0.0f, 0},
      {"kt1 open 4", true, 4, 0, 0.0f, false, 0.0f, 0},
      {"kt1 fourth up", true, 0, 5, 0.0f, false, 0.0f, 0},
      {"kt1 octave up", true, -5, 12, 0.0f, false, 0.0f, 0},
  };
  std::string python = "cases = []\n";
  std::vector<std::vector<float>> outputs;
  for (const LoopCase& c : cases) outputs.push_back(render_case(c, &python));
  const std::vector<double> predicted = modal_test::python_numbers(python + guitar_test::kLoopOracle);
  ASSERT_EQ(predicted.size(), 2 * outputs.size());
  std::vector<double> decay;
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const double f = predicted[2 * i], rate = predicted[2 * i + 1];
    const std::vector<float>& out = outputs[i];
    // From 0.15 s, while the note stays well above the 1e-6 floor the idle
    // hammer feeds in: over 30 dB of predicted decay at most.
    const size_t from = 6615;
    const size_t to = std::min(out.size(), from + static_cast<size_t>(kGuitarRate * 30.0 / std::fabs(rate)));
    const double hz = kvf_test::spectralPeak(out, from, std::min(to, from + kSpan), kGuitarRate, f * 0.95, f * 1.05);
    // The fast 2^x of the fret and of the bend law is good to 0.08 % (1.4
    // cents) each.
    const double tolerance = cases[i].bend != 0.0f ? 3.0 : 2.0;
    EXPECT_NEAR(kvf_test::cents(hz, f), 0.0, tolerance) << hz << " Hz, predicted " << f;
    if (cases[i].neutral_body && cases[i].bend != 0.0f) {
      // With nothing else uncompensated, a bend lands on its delay law: the
      // loop is period x (2 - 2^p), not period x 2^-p (226 cents up and 179
      // down for p = +-1/6 octave, where 2^-p would give 200).
      const double et = 261.625 * std::pow(2.0, cases[i].semitones / 12.0);
      EXPECT_NEAR(kvf_test::cents(hz, et / (2.0 - std::pow(2.0, cases[i].bend))), 0.0, tolerance);
    }
    decay.push_back(decay_rate(out, from, to, hz));
    EXPECT_NEAR(decay.back(), rate, 0.02 * std::fabs(rate)) << "predicted " << rate << " dB/s";
  }
  // A larger delta0 decays faster, as predicted.
  EXPECT_LT(predicted[21], predicted[23] - 10.0);
  EXPECT_LT(decay[10], decay[11] - 10.0);
}

}  // namespace
