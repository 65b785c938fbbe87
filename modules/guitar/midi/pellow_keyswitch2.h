// The keyswitch modules of the second guitar MIDI layout.
//
// "pellow_2_keyswitch": the keyswitch module with two action-key zones
// (24..39 and 72..87 are the same actions), a group code and one merged
// output; a linked second chord detector in "Keyboard" mode turns the action
// keys back into played notes.
// "pellow_mode_keyswitch": routes the keyboard by playing mode and, in
// "Loops", turns keys into loop select, start and stop messages on output 3.
// "pellow_sort_keyswitch": moves the keyswitch and action notes of each frame
// behind the played notes.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

class Pellow2KeyswitchModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_2_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  enum { ID_ON_OFF = 65535, ID_HOLD_PEDAL = 65536 };
  enum { HOLD_CHORD = 0, ALT_STRUM = 1 };
  enum { CODE_GROUP = 57 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  bool control(int kind, va_list* args) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  EnumParameter holdPedalBehaviour;

  uint8_t keyDown[128];
  bool pedalDown;
  int strumRegister;
  bool strumArmed;
  bool holdOn;
  bool groupOn;
  t_module* detector;

private:
  void actionKey(const MidiEvent& e);
  void code(uint32_t frame, int number, int value);
  void endHeldStrum(uint32_t frame);
  void updateHold(uint32_t frame);
  void updateGroup(uint32_t frame);
  void pass(uint32_t frame, int status, int data1, int data2);

  MidiEventList work_;    // the block's input, sorted
  MidiEventList actions_; // the codes, merged after everything else of their frame
};

class PellowModeKeyswitchModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_mode_keyswitch";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;
  enum { ID_PLAYING_MODE = 100 };
  enum { KEYBOARD, GUITARIST, LOOPS };
  enum { LOOP_SELECT = 0xF3, LOOP_START = 0xFA, LOOP_STOP = 0xFC };

  void init(std::istream& line) override;
  void process(int frames) override;

  EnumParameter playingMode;

  int lastMode;
  uint8_t keyDown[128];
  bool pedalDown;
  bool pedalChord;
  bool loopRunning;
  bool gateHigh;

private:
  void stopLoop(uint32_t frame);
  void startLoop(uint32_t frame);
  void loopsNote(const MidiEvent& e, int note);
  int chordKeysDown() const;
  void pass(const MidiEvent& e, int data1);
};

class PellowSortKeyswitchModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_sort_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

private:
  MidiEventList moved_;
};
