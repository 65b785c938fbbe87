// The keyboard router both guitar keyswitch modules are built on.
//
// A block's input is copied and sorted (keyswitch notes first within their
// frame), then each event of the block takes the first road that fits:
//   1. wheels, pressure and the type's controllers of channel 1 move 6
//      channels up, to the control channel;
//   2. switched off, everything else passes;
//   3. the type's action keys of channel 1 become control codes;
//   4. keyswitch keys (22 and below) of channel 1 move 7 channels up;
//   5. played notes and key pressure go to the type's note road;
//   6. the sustain pedal of channel 1 goes to the type's pedal road;
//   7. everything else passes; an all-notes-off also lets go of the action
//      keys and, while it stays a controller (channels 1..9), is copied to
//      the keyswitch channel.
// Derived (CRTP) gives the roads that differ: toControlChannel(e),
// takesActionKey(e), actionKey(e), playedNote(e), pedal(e), releaseSwitches(frame)
// (after an all-notes-off) and code(frame, number, value).
#pragma once

#include <cstring>

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

// Moves every keyswitch note (note number 22 or below, any channel) ahead of
// the first note above 22 of its frame, keeping the order of the moved notes
// and of everything else; frames never change places.
void keyswitch_sort_events(MidiEventList& list);

template <class Derived>
class KeyswitchRouter : public StandardModule {
public:
  // The played MIDI in; the routed events on output 1, the type's second
  // event stream on output 2.
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  enum { HOLD_CHORD = 0, ALT_STRUM = 1 };

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  EnumParameter holdPedalBehaviour;

  uint8_t keyDown[128];
  bool pedalDown;
  int strumKey; // the action key a held strum belongs to
  bool strumArmed;
  bool holdOn;

protected:
  void clearKeys() {
    std::memset(keyDown, 0, sizeof keyDown);
    pedalDown = false;
    strumKey = 72;
    strumArmed = false;
    holdOn = false;
  }

  void initOnOff(int id) { onOff.init(id, 0.0f, 1.0f, 1.0f, "on_off", 9); }
  void initHoldPedal(int id) {
    holdPedalBehaviour.init(id, HOLD_CHORD, "hold_pedal_behaviour", "Hold Chord", "Alt Strum",
                            static_cast<const char*>(nullptr));
  }

  // An event on output 1.
  void pass(uint32_t frame, int status, int data1, int data2) {
    if (MidiEventList* out = getOutputSignal(1))
      out->addEvent(frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2));
  }

  void endHeldStrum(uint32_t frame) {
    if (strumArmed)
      self().code(frame, CODE_END_STRUM, 0);
  }

  // A switch code: sent as 1 or 0 when target differs from the state kept.
  void updateSwitch(bool target, bool& state, int number, uint32_t frame) {
    if (target == state)
      return;
    state = target;
    self().code(frame, number, target ? 1 : 0);
  }

  void sortInput() {
    const MidiEventList* in = getInputSignal(1);
    if (in)
      work_.copyFrom(*in);
    else
      work_.clear();
    keyswitch_sort_events(work_);
  }

  void route(int frames) {
    Derived& d = self();
    const bool on = onOff.getPosition() != 0;
    for (uint32_t i = 0; i < work_.count; ++i) {
      const MidiEvent& e = work_.storage[i];
      if (frames < 0 || e.frame >= static_cast<uint32_t>(frames))
        break;
      const int s = e.status, kind = midi_status_kind(e), channel = midi_channel_message_channel(e);
      const bool ch1 = channel == 0;
      const bool note = channel >= 0 && midi_is_note(e);
      if (ch1 && (kind == 0xE0 || kind == 0xD0 || d.toControlChannel(e, kind))) {
        pass(e.frame, s + 6, e.data1, e.data2);
        continue;
      }
      if (!on) {
        pass(e.frame, s, e.data1, e.data2);
        continue;
      }
      if (ch1 && note && d.takesActionKey(e)) {
        d.actionKey(e);
        continue;
      }
      if (ch1 && note && e.data1 <= 22) {
        pass(e.frame, s + 7, e.data1, e.data2);
        continue;
      }
      if (note || kind == 0xA0) {
        d.playedNote(e);
        continue;
      }
      if (ch1 && midi_is_controller(e, 64)) {
        pedalDown = e.data2 != 0;
        d.pedal(e);
        continue;
      }
      pass(e.frame, s, e.data1, e.data2);
      if (midi_is_all_off(e)) {
        std::memset(keyDown, 0, sizeof keyDown);
        endHeldStrum(e.frame);
        d.releaseSwitches(e.frame);
        if (channel <= 8)
          pass(e.frame, s + 7, e.data1, e.data2);
      }
    }
  }

  MidiEventList work_{MidiEventList::NET_ROOM}; // the block's input, sorted

private:
  Derived& self() { return static_cast<Derived&>(*this); }
};
