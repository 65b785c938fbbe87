#include "modules/instruments/voice/mallet_post_polyphony_mixer_core.h"

#include "modules/classes/direct_parameter_setup.h"

namespace {

void configure(DirectSmoothParameter& p, int id, const char* name, float value, int rampLength) {
  direct_smooth_setup(p, id, name, 0.0f, kDirectParameterLimit, value, rampLength);
  p.changed = true;
}

}  // namespace

MalletPostPolyphonyMixerCore::MalletPostPolyphonyMixerCore() { setup(44100); }

void MalletPostPolyphonyMixerCore::setup(unsigned int sampleRate) {
  const int rampLength = static_cast<int>(static_cast<float>(sampleRate) * 0.01f);
  configure(resonatorGain, mpp_resonator_gain, "ResonatorGain", 1.0f, rampLength);
  configure(malletGain, mpp_mallet_gain, "MalletGain", 0.0f, rampLength);
  configure(noiseGain, mpp_noise_gain, "NoiseGain", 0.0f, rampLength);
}

Parameter* MalletPostPolyphonyMixerCore::parameter(int id) {
  switch (id) {
    case mpp_resonator_gain: return &resonatorGain;
    case mpp_mallet_gain: return &malletGain;
    case mpp_noise_gain: return &noiseGain;
    default: return nullptr;
  }
}

void MalletPostPolyphonyMixerCore::reset() {
  resonatorGain.smooth.snap();
  malletGain.smooth.snap();
  noiseGain.smooth.snap();
}

void MalletPostPolyphonyMixerCore::process(const float* const inputs[5], float* const outputs[3],
                                           int frames) {
  t_smooth_var& resonator = resonatorGain.smooth;
  t_smooth_var& mallet = malletGain.smooth;
  t_smooth_var& noise = noiseGain.smooth;
  for (int i = 0; i < frames; ++i) {
    const float x = inputs[4][i] * noise.value + inputs[3][i] * mallet.value;
    outputs[1][i] = x + inputs[1][i] * resonator.value;
    outputs[2][i] = x + inputs[2][i] * resonator.value;
    mallet.step();
    noise.step();
    resonator.step();
  }
}

void zelphar_2_velocity_adapt(const float* input, float* output, int frames) {
  for (int i = 0; i < frames; ++i)
    output[i] = 2.0f * input[i] - 1.0f;
}
