// The string rendered through its process slot: pitch of open and fretted
// notes, the pluck's timing, plectrum output scaling and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/instruments/guitar/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/test_messages.h"

namespace {

// A string on its own graph; inputs held at one value per input.
struct SoundRig {
  ModuleRig rig;
  explicit SoundRig(const char* line, bool kt1 = false)
      : rig(kt1 ? create_guitar_string_kt1(line) : create_guitar_string(line)) {}
  t_guitar_string* g() const { return guitar_string_record(rig.module); }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    rig.module->set_value(rig.module, &m);
  }
  // Runs `frames` with the given input levels and appends output 1.
  void render(const std::vector<float>& levels, int frames, std::vector<float>* out,
              int output = 1) const {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      for (size_t i = 0; i < levels.size(); ++i)
        rig.fill(static_cast<int>(i) + 1, levels[i], n);
      rig.run(n);
      if (out != nullptr)
        out->insert(out->end(), rig.out(output), rig.out(output) + n);
      frames -= n;
    }
  }
};

// palm up, left hand holding, right hand plucking, no hammer, fret, no bend, velocity.
std::vector<float> plucked(float fret) { return {1.0f, 1.0f, 1.0f, 0.0f, fret, 0.0f, 0.8f}; }

TEST(GuitarStringSound, OpenStringsSoundEqualTempered) {
  for (bool kt1 : {false, true}) {
    for (int variable : {0, 1}) {
      for (int semitones : {-20, -5, 0, 4}) {
        char line[64];
        std::snprintf(line, sizeof line, "44100 1024 %d s", semitones);
        SoundRig r(line, kt1);
        if (kt1) {
          r.send(MSG_VALUE, 18, 1.0f);  // balance_s1_s2: the unfiltered polarisation
          r.send(MSG_VALUE, 50, 0.0f);  // mode_coupling at its minimum
        } else {
          r.send(MSG_VALUE, 8080, 1.0f);
          r.send(MSG_VALUE, 8081, 1.0f);
          r.send(MSG_VALUE, 120, static_cast<float>(variable));
        }
        r.rig.module->reset(r.rig.module);
        std::vector<float> out;
        r.render(plucked(semitones / 12.0f), 44100, &out);
        const double expected = 261.625 * std::pow(2.0, semitones / 12.0);
        const double f = kvf_test::estimateFundamental(out, 2205, 22050, 44100.0, 40.0, 1000.0);
        double peak = 0.0;
        for (size_t i = 8820; i < out.size(); ++i) peak = std::fmax(peak, std::fabs(out[i]));
        EXPECT_GT(peak, 1e-4) << "kt1 " << kt1 << " offset " << semitones;
        EXPECT_NEAR(kvf_test::cents(f, expected), 0.0, 3.0)
            << "kt1 " << kt1 << " variable " << variable << " offset " << semitones;
      }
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

TEST(GuitarStringSound, OutputTwoSilentAndAllOutputsFinite) {
  SoundRig r("44100 1024 0 s");
  const float nan = std::nanf("");
  std::vector<float> levels = {nan, 1.0f, 1.0f, nan, nan, nan, nan};
  std::vector<float> out1, out2;
  r.render(levels, 4096, &out1);
  r.render(plucked(0.0f), 1, nullptr);
  r.rig.run(0);
  for (int i = 0; i < 200; ++i) r.render({1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 1024, &out1);
  r.render(plucked(0.0f), 1024, &out2, 2);
  for (float x : out1) {
    ASSERT_TRUE(std::isfinite(x));
    ASSERT_FALSE(std::fpclassify(x) == FP_SUBNORMAL);
  }
  for (float x : out2) ASSERT_EQ(x, 0.0f);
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

}  // namespace
