// The class-based modules of the Tollhart voice: a gated, enveloped and
// filtered noise source, a pitch sum with a jump-and-fall pitch envelope, a
// tempo-synchronisable LFO, two stereo gains and a source that turns the
// pitch bend, modulation wheel and channel pressure of a MIDI input into
// three control signals. Their creation lines hold only the sample rate, the
// block size and the instance name.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/type_repository.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/multi_segment_envelope.h"
#include "modules/classes/smooth_var.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"
#include "modules/classes/stereo_lfo.h"

// "tollhart_noise_source": white noise through a low-pass, high-pass,
// band-pass or low-pass/high-pass pair, shaped by an ADSR and a volume, added
// to a through signal. Inputs: gate (on above 0.5), filter frequency
// modulation (octaves x filter_freq_mod), volume modulation (octaves x
// volume_mod), through signal. The filter frequency follows its modulations
// once every hundredth of a second; each such redesign takes the new
// coefficients at once and clears the filter memory.
class TollhartNoiseSource : public StandardModule {
public:
  static constexpr const char* typeId = "tollhart_noise_source";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  // The values and the filters' coefficients at their targets; the
  // envelope's stage and the filter memories are kept.
  void snap() override;

  // Designs the filters from filter_type, filter_freq x frequencyScale and
  // filter_Q (filter_width for the pair); with `immediate` the coefficients
  // are taken at once and the memory cleared.
  void setFilter(bool immediate);

  EnumParameter onOff;                                          // 65535 "on_off"
  SmoothParameter_T<ExponentialDriver> volume;                  // 1
  Parameter_T<LinearDriver, ParameterFloatValue> volumeMod;     // 2
  EnumParameter filterType;                                     // 4
  Parameter_T<ExponentialDriver, ParameterFloatValue> filterFreq; // 5, Hz
  Parameter_T<LinearDriver, ParameterFloatValue> filterFreqMod; // 6
  ModulationMatrixParameter<10> filterEnvToFreqMod;             // 7
  Parameter_T<ExponentialDriver, ParameterFloatValue> filterQ;  // 8
  Parameter_T<LinearDriver, ParameterFloatValue> filterWidth;   // 9, octaves
  Parameter_T<ExponentialDriver, ParameterFloatValue> attackTime;  // 10, s
  Parameter_T<ExponentialDriver, ParameterFloatValue> decayTime;   // 11, s
  Parameter_T<SquareDriver, ParameterFloatValue> sustainAmp;       // 12
  Parameter_T<ExponentialDriver, ParameterFloatValue> releaseTime; // 13, s

  MultiSegmentEnvelope envelope; // attack, decay (sustain point), release
  SmoothedBiquad filters[2];     // the second only for "LP+HP"
  int countdown = 0;             // frames to the next modulation check
  unsigned reload = 0;           // sample rate / 100
  float frequencyScale = 1.0f;   // factor on filter_freq from the modulations

private:
  static constexpr int kChunk = 256;
  float envelopeValues[kChunk]; // the envelope of each frame of a chunk
  float filtered[kChunk];       // its noise, then the filters' output
};

// "tollhart_pitch_module": output = input 2 + input 3 + (transpose +
// fine_tune) / 12, plus (or, for a negative amount, minus) a pitch envelope
// that a rising gate on input 1 sets to |pitch_env_amount| x 2^(input 4 x
// pitch_env_amount_mod) and that falls back to 0 on an exponential curve over
// pitch_env_time. Pitch in octaves.
class TollhartPitchModule : public StandardModule {
public:
  static constexpr const char* typeId = "tollhart_pitch_module";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  Parameter_T<LinearDriver, ParameterFloatValue> envAmount;      // 1, octaves
  Parameter_T<LinearDriver, ParameterFloatValue> envAmountMod;   // 2
  Parameter_T<ExponentialDriver, ParameterFloatValue> envTime;   // 3, s
  Parameter_T<LinearDriver, ParameterFloatValue> fineTune;       // 4, semitones
  Parameter_T<LinearDriver, ParameterIntValue> transpose;        // 5, semitones

  // Segment 0 is the jump (time 0), segment 1 the exponential fall to 0.
  MultiSegmentEnvelope envelope;

private:
  // The envelope's value for this frame, then one frame of its run. A rising
  // gate jumps to segment 0's level at once; the fall starts on the next
  // frame.
  float envelopeFrame(bool gate, float levelMod);
};

// "tollhart_custom_lfo": seven waveforms at a free rate (0.01..10 Hz) or in
// note lengths of the host tempo, retriggered by a gate on input 1, scaled
// by amount x 2^(input 2), its rate multiplied by 2^(input 3) (at most 10
// cycles a second). The clock arrives through control kind 8.
class TollhartCustomLfoModule : public WaveLfoModule {
public:
  static constexpr const char* typeId = "tollhart_custom_lfo";
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 1;

  // The wave shape codes: the waveform items map onto them in another order.
  using Kind = ZvStereoLfoModule::Kind;
  static constexpr int kSyncRates = ZvStereoLfoModule::kSyncRates;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  Parameter_T<LinearDriver, ParameterFloatValue> phaseParameter; // 7 "phase"
  EnumParameter retrig;                                      // 8

  float phase = 0.0f;     // 0 <= phase < 1
  float increment = 0.0f; // cycles per frame before the rate modulation
  float rateFactor = 1.0f; // 2 for "Sample and Hold"
  // Wave shape (kind), pulse point 0.5, current (nextRandom) and previous
  // random values, and the previous phase (lastPhase).
  ZvStereoLfoModule::Shape shape{};
  float lastPhaseParameter = 0.0f;
  bool previousGate = false;

private:
  float syncedIncrement() const;
};

// "tollhart_stereo_amp": left x gain x (1 - b) for b > 0, right x gain x
// (1 + b) for b < 0, b = pan + input 3 within -1..1. Each channel gain glides
// over 2 ms to a new setting; the balance input is read again only when the
// glides have ended.
class TollhartStereoAmp : public RampOnlyModule {
public:
  static constexpr const char* typeId = "tollhart_stereo_amp";
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  Parameter_T<SquareDriver, ParameterFloatValue> gain; // 1
  Parameter_T<LinearDriver, ParameterFloatValue> pan;  // 2
  SmoothVar glides[2];          // left and right gains
  float balanceModulation = 0.0f; // the last value of input 3

private:
  // Aims both glides at the gains for these settings.
  void setTargets(float g, float p, float modulation);
};

// "tollhart_stereo_volume": both channels x gain, the gain gliding over 1 ms;
// each block applies the gain it had at its start.
class TollhartStereoVolumeModule : public StandardModule {
public:
  static constexpr const char* typeId = "tollhart_stereo_volume";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;

  SmoothParameter_T<SquareDriver> gain; // 1
};

// "tollhart_midi_modulation_source": the MIDI events of input 1 as three
// signals, each held at its last value and changed at the frame of its
// event: pitch bend (-1..1), controller 1 (0..1), channel pressure (0..1), of
// every channel.
class TollhartMidiModulationSource : public StandardModule {
public:
  static constexpr const char* typeId = "tollhart_midi_modulation_source";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 3;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  int raw[3] = {};      // last pitch bend (-8192..8191), controller 1, pressure
  float values[3] = {}; // the three output values
  int filled[3] = {};   // frames of each output known to hold its value
};

// The creators the extra module type table names.
constexpr t_module_creator create_tollhart_noise_source = &createModule<TollhartNoiseSource>;
constexpr t_module_creator create_tollhart_pitch_module = &createModule<TollhartPitchModule>;
constexpr t_module_creator create_tollhart_custom_lfo = &createModule<TollhartCustomLfoModule>;
