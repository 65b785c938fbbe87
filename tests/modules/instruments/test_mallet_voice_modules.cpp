#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "modules/instruments/voice/mallet_pitch_modulator_core.h"
#include "modules/instruments/voice/mallet_post_polyphony_mixer_core.h"
#include "tests/support/averaged_ramp.h"

namespace {

// ---------------------------------------------------------------- pitch modulator

struct PitchRig {
  MalletPitchModulatorCore core;
  std::vector<float> in[6];
  std::vector<float> out[5];

  explicit PitchRig(unsigned rate = 44100) {
    core.setup(rate);
    for (auto& v : in)
      v.assign(4096, 0.0f);
    for (auto& v : out)
      v.assign(4096, 0.0f);
  }
  void set(int id, float v) { core.parameter(id)->setValue(v); }
  void run(int offset, int frames) {
    const float* inputs[6] = {nullptr};
    float* outputs[5] = {nullptr};
    for (int i = 1; i <= 5; ++i)
      inputs[i] = in[i].data() + offset;
    for (int i = 1; i <= 4; ++i)
      outputs[i] = out[i].data() + offset;
    core.process(inputs, outputs, frames);
  }
};

TEST(MalletPitchModulator, DefaultsPassKeyAndModulation) {
  PitchRig rig;
  for (int i = 0; i < 256; ++i) {
    rig.in[2][i] = 0.75f;
    rig.in[3][i] = 0.01f * static_cast<float>(i);
    rig.in[5][i] = 0.3f;
  }
  rig.run(0, 128);
  std::fill(rig.in[1].begin(), rig.in[1].end(), 1.0f);
  rig.in[4][128] = 1.0f;
  rig.run(128, 128);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(rig.out[1][i], 0.75f) << i;
    ASSERT_EQ(rig.out[3][i], 0.75f) << i;
    ASSERT_EQ(rig.out[2][i], rig.in[3][i]) << i;
    ASSERT_EQ(rig.out[4][i], rig.in[3][i]) << i;
  }
}

// After a note-on the envelope is S (1 - j/N) for j = 0 .. N - 1 and then 0,
// with N = trunc(T x rate) and S = amount x (1 + velocity share x velocity),
// the velocity limited to -1 .. 1.
TEST(MalletPitchModulator, PitchEnvelopeShape) {
  struct Case {
    float amount, time, velShare, velocity;
    unsigned rate;
  } cases[] = {
      {2.0f, 0.01f, 0.0f, 0.0f, 44100},   {-1.5f, 0.005f, 1.0f, 0.5f, 48000},
      {1.0f, 0.002f, 1.0f, 3.0f, 44100},  // velocity limited to 1: twice the amount
      {1.0f, 0.002f, 1.0f, -1.0f, 44100},  // flat at 0
      {3.0f, 0.00001f, 0.0f, 0.0f, 44100},  // shorter than a frame: no envelope
      {0.5f, 0.004f, 0.5f, -0.5f, 96000},   // 384 frames at 96 kHz
      {3.0f, 0.00001f, 0.0f, 0.0f, 96000},  // still under a frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    PitchRig rig(c.rate);
    rig.set(mpm_pitch_env_amount_a, c.amount);
    rig.set(mpm_pitch_env_time_a, c.time);
    rig.set(mpm_pitch_env_vel_mod_a, c.velShare);
    rig.set(mpm_pitch_env_amount_b, 2.0f * c.amount);
    rig.set(mpm_pitch_env_time_b, c.time);
    rig.set(mpm_pitch_env_vel_mod_b, c.velShare);
    rig.run(0, 10);
    std::fill(rig.in[1].begin(), rig.in[1].end(), 1.0f);
    rig.in[4][10] = c.velocity;
    rig.run(10, 1000);
    const int n = static_cast<int>(c.time * static_cast<float>(c.rate));
    float h = c.velocity > 1.0f ? 1.0f : c.velocity < -1.0f ? -1.0f : c.velocity;
    const double s = c.amount * (1.0 + c.velShare * h);
    for (int j = 0; j < 1000; ++j) {
      const double expected = j < n ? s * (1.0 - static_cast<double>(j) / n) : 0.0;
      ASSERT_NEAR(rig.out[2][10 + j], expected, 1e-5 * (1.0 + std::fabs(s))) << j;
      ASSERT_NEAR(rig.out[4][10 + j], 2.0 * expected, 2e-5 * (1.0 + std::fabs(s))) << j;
    }
  }
}

// A curve of 1 makes the glide an exponential approach: x_j = a + (S - a)
// (1 - k)^j with k = 3.4907 / N and the aim a = -0.0314 S just past 0, so
// that it stands at 0 after N frames and eases out (its last step is 3 %
// of its first, where the straight glide's steps are all alike); 0 after. Each resonator keeps its own shape, and a strike after a curve
// is set back to 0 glides straight again.
TEST(MalletPitchModulator, AnExponentialGlideEasesOntoTheNote) {
  PitchRig rig;
  const int n = 441;  // 10 ms
  rig.set(mpm_pitch_env_amount_a, 1.5f);
  rig.set(mpm_pitch_env_time_a, 0.01f);
  rig.set(mpm_pitch_env_curve_a, 1.0f);
  rig.set(mpm_pitch_env_amount_b, 1.5f);
  rig.set(mpm_pitch_env_time_b, 0.01f);
  std::fill(rig.in[1].begin(), rig.in[1].begin() + 1000, 1.0f);
  rig.run(0, 1000);
  const double k = 3.4906588 / n, aim = -0.0313935 * 1.5;
  for (int j = 0; j < 1000; ++j) {
    // At frame N it stands within 0.1 % of the start past 0 (the aim's
    // overshoot), then at 0.
    const double expected = j < n ? aim + (1.5 - aim) * std::pow(1 - k, j) : 0.0;
    ASSERT_NEAR(rig.out[2][j], expected, j == n ? 1.5e-3 : 2e-4) << j;
    ASSERT_NEAR(rig.out[4][j], j < n ? 1.5 * (1.0 - static_cast<double>(j) / n) : 0.0, 2e-5) << j;
  }
  EXPECT_LT(rig.out[2][n - 2] - rig.out[2][n - 1], 0.04 * (rig.out[2][0] - rig.out[2][1]));
  EXPECT_NEAR(rig.out[2][n - 1], 0.0, 0.01);
  // Straight again: the next strike, once the curve is back at 0.
  rig.set(mpm_pitch_env_curve_a, 0.0f);
  std::fill(rig.in[1].begin() + 1000, rig.in[1].begin() + 1010, 0.0f);
  rig.run(1000, 10);
  std::fill(rig.in[1].begin() + 1010, rig.in[1].end(), 1.0f);
  rig.run(1010, 1000);
  for (int j = 0; j < 1000; ++j)
    ASSERT_NEAR(rig.out[2][1010 + j], j < n ? 1.5 * (1.0 - static_cast<double>(j) / n) : 0.0, 2e-5) << j;
}

// A gate held across runs gives one note-on; exactly 0.5 counts as on; a
// new note needs a run with the gate off first.
TEST(MalletPitchModulator, NoteOnNeedsAnOffRun) {
  PitchRig rig;
  rig.set(mpm_pitch_env_amount_a, 1.0f);
  rig.set(mpm_pitch_env_time_a, 0.001f);  // 44 frames
  std::fill(rig.in[1].begin(), rig.in[1].end(), 0.5f);
  rig.run(0, 20);
  EXPECT_EQ(rig.out[2][0], 1.0f);
  rig.run(20, 100);  // still on: the glide goes on to 0
  EXPECT_EQ(rig.out[2][100], 0.0f);
  EXPECT_TRUE(rig.core.gateOn);
  rig.in[1][120] = 0.4999f;
  rig.run(120, 1);
  EXPECT_FALSE(rig.core.gateOn);
  rig.run(121, 5);
  EXPECT_EQ(rig.out[2][121], 1.0f);
}

// A note-off changes nothing: the running glide goes on to 0 as if the
// gate had stayed on.
TEST(MalletPitchModulator, NoteOffLeavesTheGlide) {
  PitchRig held, released;
  for (PitchRig* rig : {&held, &released}) {
    rig->set(mpm_pitch_env_amount_a, 1.0f);
    rig->set(mpm_pitch_env_time_a, 0.002f);  // 88 frames
    std::fill(rig->in[1].begin(), rig->in[1].begin() + 40, 1.0f);
  }
  std::fill(held.in[1].begin(), held.in[1].end(), 1.0f);
  for (PitchRig* rig : {&held, &released}) {
    rig->run(0, 40);
    rig->run(40, 100);
  }
  for (int i = 0; i < 140; ++i)
    ASSERT_EQ(released.out[2][i], held.out[2][i]) << i;
  EXPECT_EQ(released.out[2][139], 0.0f);
  EXPECT_FALSE(released.core.gateOn);
}

// Key and LFO are read at the first frame of each run.
TEST(MalletPitchModulator, KeyAndLfoHeldOverARun) {
  PitchRig rig;
  rig.set(mpm_lfo_amount_b, 2.0f);
  rig.set(mpm_base_pitch_b, 0.25f);
  rig.set(mpm_key_follow_b, 0.5f);
  for (int i = 0; i < 64; ++i) {
    rig.in[2][i] = static_cast<float>(i);
    rig.in[5][i] = -static_cast<float>(i);
  }
  rig.run(0, 32);
  rig.run(32, 32);
  EXPECT_EQ(rig.out[3][31], 0.25f);
  EXPECT_EQ(rig.out[4][31], 0.0f);
  EXPECT_EQ(rig.out[3][32], 32.0f * 0.5f + 0.25f);
  EXPECT_EQ(rig.out[4][63], -32.0f * 2.0f);
}

TEST(MalletPitchModulator, VelocityShareRange) {
  PitchRig rig;
  rig.set(mpm_pitch_env_vel_mod_a, 3.0f);
  EXPECT_EQ(rig.core.parameter(mpm_pitch_env_vel_mod_a)->getValue(), 1.0f);
  rig.set(mpm_pitch_env_vel_mod_b, -1.0f);
  EXPECT_EQ(rig.core.parameter(mpm_pitch_env_vel_mod_b)->getValue(), 0.0f);
  EXPECT_STREQ(rig.core.parameter(1)->getName(), "BasePitchA");
  EXPECT_STREQ(rig.core.parameter(12)->getName(), "PitchEnvVelModB");
  EXPECT_STREQ(rig.core.parameter(14)->getName(), "PitchEnvCurveB");
  EXPECT_EQ(rig.core.parameter(15), nullptr);
  rig.set(mpm_pitch_env_curve_a, 2.0f);
  EXPECT_EQ(rig.core.parameter(mpm_pitch_env_curve_a)->getValue(), 1.0f);
}

// ---------------------------------------------------------------- mixer

struct MixerRig {
  MalletPostPolyphonyMixerCore core;
  std::vector<float> in[5];
  std::vector<float> out[3];

  explicit MixerRig(unsigned rate = 44100, int frames = 2048) {
    core.setup(rate);
    for (auto& v : in)
      v.assign(static_cast<size_t>(frames), 0.0f);
    for (auto& v : out)
      v.assign(static_cast<size_t>(frames), 0.0f);
  }
  void run(int frames) {
    const float* inputs[5] = {nullptr, in[1].data(), in[2].data(), in[3].data(), in[4].data()};
    float* outputs[3] = {nullptr, out[1].data(), out[2].data()};
    core.process(inputs, outputs, frames);
  }
};

TEST(MalletPostPolyphonyMixer, InitialGainsPassTheResonator) {
  MixerRig rig;
  for (int i = 0; i < 512; ++i) {
    rig.in[1][i] = std::sin(0.1f * i);
    rig.in[2][i] = std::cos(0.1f * i);
    rig.in[3][i] = 5.0f;
    rig.in[4][i] = -7.0f;
  }
  rig.run(512);
  for (int i = 0; i < 512; ++i) {
    ASSERT_EQ(rig.out[1][i], rig.in[1][i]);
    ASSERT_EQ(rig.out[2][i], rig.in[2][i]);
  }
}

// A gain change ramps over trunc(0.01 x rate) frames and is averaged over
// as many (tests/support/averaged_ramp.h), the first frame still at the old
// value, and lands on its target after twice the length less one: a body's
// level trim moved under ringing notes turns without a kink.
TEST(MalletPostPolyphonyMixer, AGainChangeRampsAndIsAveraged) {
  for (unsigned rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    const int length = static_cast<int>(rate / 100);
    MixerRig rig(rate, 2 * length + 8);
    std::fill(rig.in[3].begin(), rig.in[3].end(), 1.0f);
    EXPECT_EQ(rig.core.malletGain.smooth.steps, length);
    rig.core.parameter(mpp_mallet_gain)->setValue(2.0f);
    rig.run(2 * length + 8);
    for (int i = 0; i < 2 * length - 1; ++i)
      ASSERT_NEAR(rig.out[1][i], kvf_test::averaged_ramp(0, 2, length, length, i), 1e-5) << i;
    EXPECT_EQ(rig.out[1][0], 0.0f);
    EXPECT_LT(rig.out[1][2 * length - 2], 2.0f);
    EXPECT_EQ(rig.out[1][2 * length - 1], 2.0f);
    EXPECT_EQ(rig.out[2][2 * length + 7], 2.0f);
  }
}

TEST(MalletPostPolyphonyMixer, GainLimitsAndReset) {
  MixerRig rig;
  Parameter* noise = rig.core.parameter(mpp_noise_gain);
  noise->setValue(-3.0f);  // limited to 0, which is the present value: no ramp
  EXPECT_EQ(rig.core.noiseGain.smooth.remaining, 0);
  EXPECT_EQ(noise->getValue(), 0.0f);
  rig.core.parameter(mpp_resonator_gain)->setValue(1.0f);  // unchanged: no ramp
  EXPECT_EQ(rig.core.resonatorGain.smooth.remaining, 0);
  noise->setValue(0.5f);
  EXPECT_EQ(rig.core.noiseGain.smooth.remaining, 441);
  rig.core.reset();
  EXPECT_EQ(rig.core.noiseGain.smooth.value, 0.5f);
  EXPECT_EQ(rig.core.noiseGain.smooth.remaining, 0);
  // The reset lands the average too.
  std::fill(rig.in[4].begin(), rig.in[4].end(), 1.0f);
  rig.run(4);
  EXPECT_EQ(rig.out[1][0], 0.5f);
  EXPECT_STREQ(rig.core.parameter(mpp_resonator_gain)->getName(), "ResonatorGain");
  EXPECT_EQ(rig.core.parameter(4), nullptr);
}

TEST(Zelphar2VelocityAdapter, MapsUnitRangeToSigned) {
  const float in[5] = {0.0f, 0.5f, 1.0f, 2.0f, -0.25f};
  float out[5];
  zelphar_2_velocity_adapt(in, out, 5);
  const float expected[5] = {-1.0f, 0.0f, 1.0f, 3.0f, -1.5f};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(out[i], expected[i]);
}

}  // namespace
