// After the voices of the mallet instrument: the stereo resonator signal
// mixed with the mallet and noise exciter signals (module type
// mallet_post_polyphony_mixer), and the velocity adapter (module type
// zelphar_2_velocity_adapter) that maps 0..1 to -1..1.
//
// Mixer inputs (1-based): 1 resonator left, 2 resonator right, 3 mallet,
// 4 noise; outputs 1 left, 2 right.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modular/toolkit/ramp_average.h"

enum MalletMixerParameterId {
  mpp_resonator_gain = 1,
  mpp_mallet_gain,
  mpp_noise_gain,
  mpp_parameter_count = mpp_noise_gain
};

class MalletPostPolyphonyMixerCore {
public:
  MalletPostPolyphonyMixerCore();

  // Gains 1, 0 and 0 at rest, each ramping over trunc(0.01 x rate) frames
  // and averaged over as many (t_ramp_average: a body's level trim moves
  // under the notes that ring when the sound changes).
  void setup(unsigned int sampleRate);
  // Parameter of that id (1 .. 3), null for other ids.
  Parameter* parameter(int id);
  // Running ramps and their averages jump to their targets.
  void reset();
  // Parameter `id`'s average jumps to its ramp's value (a value loaded from
  // a state is taken at once).
  void jump(int id);
  // inputs[1..4], outputs[1..2] (index 0 unused).
  void process(const float* const inputs[5], float* const outputs[3], int frames);
  // Every gain and its average at rest on exactly 0: process would give
  // zeros (of either sign) for any finite inputs.
  bool silent() const;

  DirectSmoothParameter resonatorGain;
  DirectSmoothParameter malletGain;
  DirectSmoothParameter noiseGain;

private:
  DirectSmoothParameter& gain(int id);  // id 1 .. 3
  // resonatorGain's, malletGain's and noiseGain's.
  t_ramp_average averages[mpp_parameter_count];
};

// output[i] = 2 input[i] - 1, unlimited.
void zelphar_2_velocity_adapt(const float* input, float* output, int frames);
