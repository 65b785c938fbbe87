// Class-based modules that turn a voice's MIDI stream into control signals:
// the MIDI-to-CV modules, the one-sample pitch-wheel source, the repeating
// gate and the pitch-wheel handler that splits a bend into its downward and
// upward parts.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "modules/midi/control_signal_logic.h"
#include "modules/midi/midi_to_cv_engine.h"

// "direct_midi_to_cv_basic": input 1 MIDI; outputs 1 gate, 2 pitch with bend
// and vibrato, 3 velocity, 4 pitch without bend and vibrato, 5 bend, all in
// octaves relative to MIDI note 60 (velocity in -1..1). Plain parameters
// "PitchBendRange" ... "FineTune" (ids 1..11). The velocity output declares
// on its net how far it holds (modular/module_ports.h).
class DirectMidiToCvBasicModule : public StandardModule {
public:
  static constexpr const char* typeId = "direct_midi_to_cv_basic";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 5;

  void init(std::istream& line) override;
  void process(int frames) override;
  // While the time saver lets the voice sleep: follows the events silently.
  void process2(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  MidiToCvEngine engine;
};

// "midi_to_cv_basic": the same engine behind user-facing parameters
// ("pitch_bend_range" ... "finetune", the same ids) whose values are copied
// into the plain ones.
class MidiToCvBasicModule : public DirectMidiToCvBasicModule {
public:
  static constexpr const char* typeId = "midi_to_cv_basic";

  void init(std::istream& line) override;
  void parameterChanged(int id, int mode) override;

  // The user parameter of an id 1..11; null otherwise.
  Parameter* userParameter(int id);

  typedef Parameter_T<LinearDriver, ParameterFloatValue> LinearFloat;
  typedef Parameter_T<ExponentialDriver, ParameterFloatValue> ExpFloat;
  typedef Parameter_T<ExponentialDriver, ParameterFloatZeroValue> ExpFloatZero;
  typedef Parameter_T<LinearDriver, ParameterIntValue> LinearInt;

  EnumParameter pitchBendRange; // 1
  EnumParameter vibratoOn;      // 2
  LinearFloat vibratoError;     // 3
  ExpFloatZero vibratoDelay;    // 4
  ExpFloatZero vibratoFade;     // 5
  LinearFloat vibratoRate;      // 6
  ExpFloat modwheelDepth;       // 7
  ExpFloatZero vibratoAmount;   // 8
  LinearInt vibratoMidiCtrl;    // 9
  LinearFloat detune;           // 10
  LinearFloat finetune;         // 11

private:
  bool userParametersReady_ = false;
};

// "one_sample_pitch_wheel_source": the stream's pitch bend as an offset in
// octaves, written to sample 0 of output 1 once per block.
class OneSamplePitchWheelSource : public StandardModule {
public:
  static constexpr const char* typeId = "one_sample_pitch_wheel_source";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void process2(int frames) override { process(frames); }
  void reset() override;

  DirectParameter pitchBendRange; // "PitchBendRange", id 1, semitones
  OneSampleBend logic;
};

// "repeating_gate_signal": a one-sample trigger at the start of every block.
class RepeatingGateSignal : public StandardModule {
public:
  static constexpr const char* typeId = "repeating_gate_signal";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void process2(int frames) override { process(frames); }

  RepeatingGate logic;
};

// "cordwell_pitch_wheel_handler": inputs 1 pitch, 2 bend; outputs 1 pitch
// plus downward bend, 2 upward bend, 3 and 4 a 100 ms crossfade pair.
class CordwellPitchWheelHandler : public StandardModule {
public:
  static constexpr const char* typeId = "cordwell_pitch_wheel_handler";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 4;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  BendSplitter logic;
};
