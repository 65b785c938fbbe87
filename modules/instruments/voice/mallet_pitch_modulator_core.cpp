#include "modules/instruments/voice/mallet_pitch_modulator_core.h"

#include <algorithm>

#include "modules/classes/direct_parameter_setup.h"

namespace {

constexpr float kUnbounded = kDirectParameterLimit;

struct ParameterRow {
  const char* name;
  float value;
  float min;
  float max;
};

const ParameterRow kParameters[mpm_parameter_count] = {
    {"BasePitchA", 0.0f, -kUnbounded, kUnbounded},     {"KeyFollowA", 1.0f, -kUnbounded, kUnbounded},
    {"LfoAmountA", 0.0f, -kUnbounded, kUnbounded},     {"PitchEnvAmountA", 0.0f, -kUnbounded, kUnbounded},
    {"PitchEnvTimeA", 0.0f, -kUnbounded, kUnbounded},  {"PitchEnvVelModA", 0.0f, 0.0f, 1.0f},
    {"BasePitchB", 0.0f, -kUnbounded, kUnbounded},     {"KeyFollowB", 1.0f, -kUnbounded, kUnbounded},
    {"LfoAmountB", 0.0f, -kUnbounded, kUnbounded},     {"PitchEnvAmountB", 0.0f, -kUnbounded, kUnbounded},
    {"PitchEnvTimeB", 0.0f, -kUnbounded, kUnbounded},  {"PitchEnvVelModB", 0.0f, 0.0f, 1.0f},
    {"PitchEnvCurveA", 0.0f, 0.0f, 1.0f},              {"PitchEnvCurveB", 0.0f, 0.0f, 1.0f},
};

void configure(MultiSegmentEnvelope& envelope, float rate) {
  envelope.sampleRate = rate;
  envelope.shortRate = rate;
  envelope.value = 0.0f;
  envelope.remaining = 0;
  envelope.startLevel = 1.0f;
  envelope.segments.clear();
  envelope.sustainIndex = -1;
  envelope.addSegment(0.0f, 1.0f, 0, false);
}

// The envelope restarts from its start level: amount x (1 + velocity share x
// velocity) over the glide time, straight or (a curve of 0.5 and above)
// exponential.
void strike(MultiSegmentEnvelope& envelope, float amount, float velocityShare, float time, float curve,
            float h) {
  envelope.startLevel = amount * (1.0f + velocityShare * h);
  envelope.setSegmentCurve(0, curve >= 0.5f ? 1 : 0);
  envelope.setSegmentTime(0, time);
  envelope.reset();
}

}  // namespace

MalletPitchModulatorCore::MalletPitchModulatorCore() = default;

void MalletPitchModulatorCore::setup(unsigned int sampleRate) {
  gateOn = false;
  const float rate = static_cast<float>(sampleRate);
  configure(envelopeA, rate);
  configure(envelopeB, rate);
  for (int i = 0; i < mpm_parameter_count; ++i)
    direct_parameter_setup(parameters[i], i + 1, kParameters[i].name, kParameters[i].min,
                           kParameters[i].max, kParameters[i].value);
}

Parameter* MalletPitchModulatorCore::parameter(int id) {
  return id >= 1 && id <= mpm_parameter_count ? &parameters[id - 1] : nullptr;
}

void MalletPitchModulatorCore::process(const float* const inputs[6], float* const outputs[5],
                                       int frames) {
  if (frames <= 0)
    return;
  const bool gate = inputs[1][0] >= 0.5f;
  const float key = inputs[2][0];
  const float lfo = inputs[5][0];
  if (gate && !gateOn) {
    gateOn = true;
    float h = inputs[4][0];
    if (!(h >= -1.0f))
      h = -1.0f;
    if (h > 1.0f)
      h = 1.0f;
    strike(envelopeA, value(mpm_pitch_env_amount_a), value(mpm_pitch_env_vel_mod_a),
           value(mpm_pitch_env_time_a), value(mpm_pitch_env_curve_a), h);
    strike(envelopeB, value(mpm_pitch_env_amount_b), value(mpm_pitch_env_vel_mod_b),
           value(mpm_pitch_env_time_b), value(mpm_pitch_env_curve_b), h);
  } else {
    gateOn = gate;
  }
  const float* modulation = inputs[3];
  // Key and LFO are read once per run, so the pitches and the LFO shares are
  // constant over it.
  const float pitchA = pitchOf(0, key);
  const float pitchB = pitchOf(1, key);
  const float lfoA = lfo * value(mpm_lfo_amount_a);
  const float lfoB = lfo * value(mpm_lfo_amount_b);
  // The envelopes' values before each frame's step, a stretch at a time.
  constexpr int kStretch = 256;
  float envA[kStretch], envB[kStretch];
  for (int start = 0; start < frames; start += kStretch) {
    const int n = frames - start < kStretch ? frames - start : kStretch;
    if (outputs[2])
      envelopeA.gateValues(gate, 0.0f, 0.0f, envA, n);
    if (outputs[4])
      envelopeB.gateValues(gate, 0.0f, 0.0f, envB, n);
    // One output at a time, in the order a frame writes them, so that each
    // loop runs on vectors (a frame reads and writes only its own index).
    const float* mod = modulation + start;
    if (float* modA = outputs[2])
      for (int k = 0; k < n; ++k)
        modA[start + k] = envA[k] + (lfoA + mod[k]);
    if (float* pitchOutA = outputs[1])
      std::fill(pitchOutA + start, pitchOutA + start + n, pitchA);
    if (float* modB = outputs[4])
      for (int k = 0; k < n; ++k)
        modB[start + k] = envB[k] + (lfoB + mod[k]);
    if (float* pitchOutB = outputs[3])
      std::fill(pitchOutB + start, pitchOutB + start + n, pitchB);
  }
}
