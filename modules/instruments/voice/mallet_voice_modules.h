// The class-based modules of the mallet instrument's voice: the noise
// exciter, the pitch modulator, the post-polyphony mixer and the velocity
// adapter. Each holds its signal path (the *_core.h headers) and forwards the
// module callbacks to it.
#pragma once

#include <cstdint>
#include <string>

#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/standard_module.h"
#include "modules/instruments/voice/mallet_noise_source_core.h"
#include "modules/instruments/voice/mallet_pitch_modulator_core.h"
#include "modules/instruments/voice/mallet_post_polyphony_mixer_core.h"

// What a polyphonic noise source's copy mixes into its seed: for a name
// ending in "_N" (N from 2, the copy's number, at most 9 digits),
// N x 2654435761 (mod 2^32); 0 for any other name, the master's.
uint32_t mallet_noise_copy_seed(const std::string& name);

// "mallet_noise_source": gate, pitch, velocity, LFO and audio in; audio plus
// enveloped noise out. Blocks are split where the gate crosses 0.5. Seeded
// by the clock, a copy's number mixed in (mallet_noise_copy_seed).
class MalletNoiseSource : public StandardModule {
public:
  static constexpr const char* typeId = "mallet_noise_source";
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  // The smoothed values at their targets (the noise gain and filter take
  // theirs at the next control step); the envelopes, the gate memory and
  // the filter memories are kept.
  void snap() override;

  MalletNoiseSourceCore core;
};

// "mallet_pitch_modulator": gate, key pitch, modulation, velocity and LFO in;
// pitch and pitch modulation of resonators A and B out. Blocks are split
// where the gate crosses 0.5; a reset leaves the envelopes as they are. The
// pitch outputs hold over each run, and declare on their nets how far.
class MalletPitchModulator : public StandardModule {
public:
  static constexpr const char* typeId = "mallet_pitch_modulator";
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 4;

  void init(std::istream& line) override;
  void process(int frames) override;

  MalletPitchModulatorCore core;
  // The leading runs of the pitch outputs (1 and 3) in the block being
  // processed, declared on their nets, and as they were declared before it.
  LeadingRun pitchRuns[2];
  LeadingRun pitchBefore[2];
  // The same for the modulation outputs (2 and 4), known while their
  // envelopes rest and the modulation input holds.
  LeadingRun modRuns[2];
  LeadingRun modBefore[2];
};

// "mallet_post_polyphony_mixer": resonator left and right, mallet and noise
// in; left and right out.
class MalletPostPolyphonyMixer : public RampOnlyModule {
public:
  static constexpr const char* typeId = "mallet_post_polyphony_mixer";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;
  // A gain loaded from a state is taken at once, its average too.
  void parameterChanged(int id, int mode) override;
  void reset() override;

  MalletPostPolyphonyMixerCore core;
};

// "zelphar_2_velocity_adapter": 0..1 in, -1..1 out.
class Zelphar2VelocityAdapter : public StandardModule {
public:
  static constexpr const char* typeId = "zelphar_2_velocity_adapter";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void process(int frames) override;
};

// Named creators.
constexpr t_module_creator create_mallet_noise_source = &createModule<MalletNoiseSource>;
constexpr t_module_creator create_mallet_pitch_modulator = &createModule<MalletPitchModulator>;
constexpr t_module_creator create_mallet_post_polyphony_mixer = &createModule<MalletPostPolyphonyMixer>;
