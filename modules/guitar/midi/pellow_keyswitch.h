// "pellow_keyswitch": the first module of the guitar's MIDI road. It sorts the
// player's keyboard into the guitar channel scheme: played notes stay on
// channel 1, the lowest keys become keyswitch notes on channel 8, the action
// keys 71..84 become control codes on channel 7 (output 2), and the pitch
// wheel, pressure and modulation wheel of channel 1 move to channel 7. The
// sustain pedal can act as the alternate-strum switch instead.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

// Moves every keyswitch note (note number 22 or below, any channel) ahead of
// the first note above 22 of its frame, keeping the order of the moved notes
// and of everything else; frames never change places.
void keyswitch_sort_events(MidiEventList& list);

class PellowKeyswitchModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  enum { ID_ON_OFF = 65535, ID_IS_8VA = 1, ID_HOLD_PEDAL = 2 };
  enum { HOLD_CHORD = 0, ALT_STRUM = 1 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  EnumParameter is8va;
  EnumParameter holdPedalBehaviour;

  uint8_t keyDown[128];
  bool pedalDown;
  int lastStrumKey;
  bool strumArmed;
  bool holdOn;
  bool altStrumOn;
  bool allNotesOffPending;

private:
  void clearState();
  void actionKey(const MidiEvent& e);
  void code(uint32_t frame, int number, int value);
  void endHeldStrum(uint32_t frame);
  void updateHold(uint32_t frame);
  void updateAltStrum(uint32_t frame);
  void copy(uint32_t frame, int status, int data1, int data2);

  MidiEventList work_; // the block's input, sorted
};
