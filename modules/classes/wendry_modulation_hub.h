// "wendry_modulation_hub": the notes, sustain pedal and pitch bend that reach
// it become a gate and a pitch offset (highest note wins; the pedal keeps
// released keys sounding), and the offset is added, with a symmetric detune,
// to two incoming pitch signals. MIDI channels are ignored. Its creation line
// holds only the sample rate, the block size and the instance name.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/midi_in_module.h"
#include "modules/classes/smooth_var.h"

class WendryModulationHub : public MidiInModule {
public:
  static constexpr const char* typeId = "wendry_modulation_hub";
  static constexpr int numInputs = 2;  // pitch A, pitch B (octaves)
  static constexpr int numOutputs = 3; // gate, A + detune + tune, B - detune + tune
  static constexpr float kNoNotePitch = -5.0f;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  // Copies the held keys into the sounding keys, unless the pedal is down.
  void latchNotes();
  // One event of the list: notes, controllers 64, 120 and 123, pitch bend.
  void handleEvent(const MidiEvent& event);

  EnumParameter gateSource;                               // 1
  EnumParameter tuneSource;                               // 2
  EnumParameter pitchBendRange;                           // 3, semitones
  SmoothParameter_T<LinearDriver> fixedPitch;             // 4, octaves
  Parameter_T<LinearDriver, ParameterIntValue> transpose; // 5, semitones
  SmoothParameter_T<LinearDriver> fineTranspose;          // 6, semitones
  SmoothParameter_T<LinearDriver> detune;                 // 7, octaves

  bool heldKeys[128] = {};
  bool soundingKeys[128] = {};
  bool sustainOn = false;
  int currentNote = 0;
  float notePitch = kNoNotePitch; // (currentNote - 60) / 12
  int heldCount = 0;
  int soundingCount = 0;
  float bendValue = 0.0f; // -1..1
  SmoothVar bendRamp;     // bend offset in octaves

private:
  void noteOn(int key);
  void noteOff(int key);
  // Aims the bend ramp at bendValue x range / 12.
  void aimBend();
};

constexpr t_module_creator create_wendry_modulation_hub = &createModule<WendryModulationHub>;
