// Signal path of the mallet voice's pitch modulator (module type
// mallet_pitch_modulator): for the voice's two resonators A and B a static
// pitch (base plus key follow) and a modulation signal (a velocity-scaled
// pitch envelope that glides to zero after each note-on, an LFO share and a
// per-frame modulation input).
//
// Inputs (1-based): 1 gate (on at 0.5 or above), 2 key pitch, 3 pitch
// modulation, 4 velocity (-1..1), 5 LFO. Outputs: 1 pitch A, 2 modulation A,
// 3 pitch B, 4 modulation B.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/float_bits.h"
#include "modules/classes/multi_segment_envelope.h"

enum MalletPitchParameterId {
  mpm_base_pitch_a = 1,
  mpm_key_follow_a,
  mpm_lfo_amount_a,
  mpm_pitch_env_amount_a,
  mpm_pitch_env_time_a,
  mpm_pitch_env_vel_mod_a,
  mpm_base_pitch_b,
  mpm_key_follow_b,
  mpm_lfo_amount_b,
  mpm_pitch_env_amount_b,
  mpm_pitch_env_time_b,
  mpm_pitch_env_vel_mod_b,
  // The glides' shapes: 0 (the default) a straight line to 0, 1 an
  // exponential approach that eases out onto the note.
  mpm_pitch_env_curve_a,
  mpm_pitch_env_curve_b,
  mpm_parameter_count = mpm_pitch_env_curve_b
};

class MalletPitchModulatorCore {
public:
  MalletPitchModulatorCore();

  // Clears the gate memory, configures both envelopes (one segment to 0,
  // straight until a curve parameter says otherwise) at the sample rate and
  // gives the parameters their defaults.
  void setup(unsigned int sampleRate);
  // Parameter of that id (1 .. 14), null for other ids.
  Parameter* parameter(int id);
  // One run of frames of constant gate state; inputs[1..5], outputs[1..4]
  // (index 0 unused). A null pitch output (1 or 3) is left as it is: its
  // block holds that pitch over the run already. A null modulation output
  // (2 or 4) is left as it is too, and its envelope is not run: the caller
  // found it resting (resting()) with the modulation input held, and the
  // block holding restingModulation() over the run already, or no net takes
  // it.
  void process(const float* const inputs[6], float* const outputs[5], int frames);
  // The envelope of resonator A (0) or B (1) gives zeros over a run of gate
  // g that strikes nothing, and stays as it is: idle at 0 with no edge of
  // the gate to take (a key still held after its glide ended rests too; the
  // run in which it is let go takes that edge).
  bool resting(int which, bool g) const {
    const MultiSegmentEnvelope& e = which == 0 ? envelopeA : envelopeB;
    return !(g && !gateOn) && e.idleAtZero() && same_bits(e.value, 0.0f) && e.edgeless(g);
  }
  // Its modulation output then, at that LFO and modulation input.
  float restingModulation(int which, float lfo, float modulation) const {
    const float share = lfo * value(which == 0 ? mpm_lfo_amount_a : mpm_lfo_amount_b);
    return 0.0f + (share + modulation);
  }
  // The static pitch of resonator A (0) or B (1) at that key pitch.
  float pitchOf(int which, float key) const {
    return which == 0 ? key * value(mpm_key_follow_a) + value(mpm_base_pitch_a)
                      : key * value(mpm_key_follow_b) + value(mpm_base_pitch_b);
  }

  MultiSegmentEnvelope envelopeA;
  MultiSegmentEnvelope envelopeB;
  bool gateOn = false;
  DirectParameter parameters[mpm_parameter_count];  // ids 1 .. 14

private:
  float value(int id) const { return parameters[id - 1].value; }
};
