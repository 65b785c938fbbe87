// The one MIDI layout in which the guitar modules hand events to each other.
//
// Channel 1 carries the player's keyboard into the keyswitch module and the
// chord detector, and string 1 from the chord detector on; channels 2 to 6
// carry strings 2 to 6; channel 7 is the control channel (control codes as
// controllers, the moved pitch wheel, pressure and modulation wheel);
// channel 8 carries the keyswitch notes 0 to 22 and copies of controllers
// 120 and 123. Channels are given here as indexes 0..15.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"
#include "modules/midi/midi_event_logic.h"

enum {
  GUITAR_CONTROL_CHANNEL = 6,
  GUITAR_KEYSWITCH_CHANNEL = 7,
  GUITAR_STRINGS = 6,
  KEYSWITCH_COUNT = 23,        // keyswitch notes 0..22
  KEYSWITCH_SEVERAL_UP = 23,   // keyswitch_note_state: several went up at once
};

// Control codes: controller numbers on the control channel.
enum GuitarCode {
  CODE_MOD_WHEEL = 1,
  CODE_STRUM_FIRST = 16,       // 16..29 guitar actions
  CODE_RIGHT_PLUCK_FIRST = 30, // 30..35 right-hand pluck of string code - 29
  CODE_PALM_MUTE = 36,
  CODE_LEFT_MUTE_ALL = 37,
  CODE_LEFT_MUTE_FIRST = 38,   // 38..43 left-hand mute of string code - 37
  CODE_LEFT_TRIG_FIRST = 44,   // 44..49 left-hand trigger of string code - 43
  CODE_STRING_PAIR = 51,
  CODE_ALT_BASS_NOTE = 52,
  CODE_SELECT_STRING = 53,
  CODE_END_STRUM = 54,
  CODE_HOLD = 55,
  CODE_ALT_STRUM = 56,
};

// Open-string notes in standard tuning, string 1 (high E) first.
extern const uint8_t kGuitarOpenStringNote[GUITAR_STRINGS];

inline int midi_status_kind(const MidiEvent& e) { return e.status & 0xF0; }
inline bool midi_is_note(const MidiEvent& e) {
  return midi_status_kind(e) == 0x80 || midi_status_kind(e) == 0x90;
}
// midi_is_note_on and midi_is_note_off (midi_event_logic.h): a note-on with
// velocity 0 counts as a note-off, as every guitar module reads it.
inline bool midi_is_controller(const MidiEvent& e, int number) {
  return midi_status_kind(e) == 0xB0 && e.data1 == number;
}
inline bool midi_is_all_off(const MidiEvent& e) {
  return midi_status_kind(e) == 0xB0 && (e.data1 == 120 || e.data1 == 123);
}
// The channel index of a channel message (0x80..0xEF), -1 for anything else.
inline int midi_channel_message_channel(const MidiEvent& e) {
  return e.status >= 0x80 && e.status < 0xF0 ? e.status & 0x0F : -1;
}

// Follows the keyswitch channel in a state of 23 bytes (the velocity of each
// keyswitch's last note-on, 0 while up). Answers the keyswitch that changed,
// 23 when controller 120 or 123 released several at once, or -1 when nothing
// changed or the event is not a keyswitch event.
int keyswitch_note_state(uint8_t state[KEYSWITCH_COUNT], const MidiEvent& event);
