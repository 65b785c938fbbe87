/*
 * Mixes a stereo resonator pair with two mono signals, mallet and noise, which go equally to both
 * outputs. Each of the three gains is smoothed twice: a linear ramp moves towards the parameter's
 * value, and a running average follows that ramp. Ramps and averages carry over between process
 * calls, so a gain change may span several blocks; once all have come to rest, mixing uses
 * constant factors.
 */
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
  // Ramp and average share one length of 10 ms in frames, for example 480 at 48000 Hz.
  const int rampLength = static_cast<int>(static_cast<float>(sampleRate) * 0.01f);
  configure(resonatorGain, mpp_resonator_gain, "ResonatorGain", 1.0f, rampLength);
  configure(malletGain, mpp_mallet_gain, "MalletGain", 0.0f, rampLength);
  configure(noiseGain, mpp_noise_gain, "NoiseGain", 0.0f, rampLength);
  // The averages start from the gains' values, so the gains must be configured first.
  for (int id = 1; id <= mpp_parameter_count; ++id)
    averages[id - 1].init(gain(id).smooth.value, rampLength);
}

DirectSmoothParameter& MalletPostPolyphonyMixerCore::gain(int id) {
  // Any id other than the first two yields the noise gain, so callers check the range themselves.
  return id == mpp_resonator_gain ? resonatorGain : id == mpp_mallet_gain ? malletGain : noiseGain;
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
  for (int id = 1; id <= mpp_parameter_count; ++id) {
    // The ramp snaps first, because jump copies the value it then holds into the average.
    gain(id).smooth.snap();
    jump(id);
  }
}

void MalletPostPolyphonyMixerCore::jump(int id) {
  if (id >= 1 && id <= mpp_parameter_count) averages[id - 1].jump(gain(id).smooth.value);
}

bool MalletPostPolyphonyMixerCore::silent() const {
  // A value of 0 is not enough: a ramp just leaving 0 still has frames remaining.
  for (const DirectSmoothParameter* p : {&resonatorGain, &malletGain, &noiseGain})
    if (p->smooth.remaining != 0 || p->smooth.value != 0.0f)
      return false;
  // An average can still hold earlier, louder values after its ramp has reached 0.
  for (const t_ramp_average& a : averages)
    if (!a.settledAt(0.0f))
      return false;
  return true;
}

void MalletPostPolyphonyMixerCore::process(const float* const inputs[5], float* const outputs[3],
                                           int frames) {
  t_smooth_var& resonator = resonatorGain.smooth;
  t_smooth_var& mallet = malletGain.smooth;
  t_smooth_var& noise = noiseGain.smooth;
  t_ramp_average& resonatorAverage = averages[mpp_resonator_gain - 1];
  t_ramp_average& malletAverage = averages[mpp_mallet_gain - 1];
  t_ramp_average& noiseAverage = averages[mpp_noise_gain - 1];
  if (resonator.remaining == 0 && mallet.remaining == 0 && noise.remaining == 0 &&
      resonatorAverage.settledAt(resonator.value) && malletAverage.settledAt(mallet.value) &&
      noiseAverage.settledAt(noise.value)) {
    // Every gain at rest: constant factors.
    const float r = resonator.value, m = mallet.value, n = noise.value;
    for (int i = 0; i < frames; ++i) {
      const float x = inputs[4][i] * n + inputs[3][i] * m;
      outputs[1][i] = x + inputs[1][i] * r;
      outputs[2][i] = x + inputs[2][i] * r;
    }
    return;
  }
  for (int i = 0; i < frames; ++i) {
    // The averages take each ramp's value before its step, so the first frame uses the value left
    // by the previous call.
    const float r = resonatorAverage.next(resonator.value);
    const float x =
        inputs[4][i] * noiseAverage.next(noise.value) + inputs[3][i] * malletAverage.next(mallet.value);
    // Output 1 is written before input 2 is read, so those two must not share a buffer.
    outputs[1][i] = x + inputs[1][i] * r;
    outputs[2][i] = x + inputs[2][i] * r;
    mallet.step();
    noise.step();
    resonator.step();
  }
}

// Maps 0..1 linearly onto -1..1 without clamping: 0.5 gives 0, 0.75 gives 0.5.
void zelphar_2_velocity_adapt(const float* input, float* output, int frames) {
  for (int i = 0; i < frames; ++i)
    output[i] = 2.0f * input[i] - 1.0f;
}
