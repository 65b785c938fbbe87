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
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/keyswitch_router.h"

class Pellow2KeyswitchModule : public KeyswitchRouter<Pellow2KeyswitchModule> {
public:
  static constexpr const char* typeId = "pellow_2_keyswitch";
  enum { ID_ON_OFF = 65535, ID_HOLD_PEDAL = 65536 };
  enum { CODE_GROUP = 57 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  bool control(int kind, va_list* args) override;

  bool groupOn;
  t_module* detector;

private:
  friend class KeyswitchRouter<Pellow2KeyswitchModule>;
  // The roads of KeyswitchRouter: controllers 0..15 move with the wheels;
  // the two action zones are action keys unless a "Keyboard" detector plays
  // them; played notes take the lower bound 40; the pedal passes only as the
  // hold-chord pedal; codes are merged after everything else of their frame.
  bool toControlChannel(const MidiEvent& e, int kind) const { return kind == 0xB0 && e.data1 <= 15; }
  bool takesActionKey(const MidiEvent& e) const {
    return (e.data1 > 71 || (e.data1 >= 24 && e.data1 <= 39)) && !keyboardDetector_;
  }
  void actionKey(const MidiEvent& e);
  void playedNote(const MidiEvent& e) {
    if (e.data1 >= 40)
      pass(e.frame, e.status, e.data1, e.data2);
  }
  void pedal(const MidiEvent& e) {
    if (holdPedalBehaviour.getPosition() == HOLD_CHORD)
      pass(e.frame, e.status, e.data1, e.data2);
  }
  void releaseSwitches(uint32_t frame);
  void code(uint32_t frame, int number, int value);
  void updateHold(uint32_t frame);
  void updateGroup(uint32_t frame);

  bool keyboardDetector_;  // the linked detector plays the action keys, read once a block
  MidiEventList actions_{MidiEventList::NET_ROOM}; // the codes, merged after everything else of their frame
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
  MidiEventList moved_{MidiEventList::NET_ROOM};
};
