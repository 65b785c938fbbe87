// The event-stream work of the MIDI event modules, apart from the module
// layer: each piece reads the events of one sub-block from an input list and
// appends what it makes to an output list. The module classes
// (midi_event_modules.h) own one piece each and hand it their port lists.
//
// Conventions shared by all pieces:
// - a note-on is 0x90-0x9F with a velocity above 0; a note-off is 0x80-0x8F or
//   0x90-0x9F with velocity 0;
// - an appended copy keeps all six fields; a plain append writes frame,
//   status and the two data bytes with extra and value 0;
// - note-offs made here carry velocity 64;
// - the note tables are indexed by the note number's low 7 bits, so a stray
//   data byte of 0x80 or more can never reach outside them.
//
// Nothing here allocates, except an output list growing past its inline room.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"

struct t_midi_context;

// Extra-byte marks of events made by the MIDI modules.
enum : uint8_t {
  MIDI_EXTRA_RESTRUCK = 1,  // note-off ending a note struck again; bit 0 of a
                            // note-on struck again or under the pedal
  MIDI_EXTRA_SOUND_OFF = 2,  // made by all-sound-off or by a channel change
  // A note-off of a key released under the damper pedal, whose note sounds
  // on until the pedal lifts (then a plain note-off follows). Sent only by a
  // damper pedal that marks key-ups; a module that passes note-offs on
  // passes it as it is, and only the polyphony manager reads it.
  MIDI_EXTRA_KEY_UP = 4
};

inline bool midi_is_key_up_mark(const MidiEvent& e) { return (e.extra & MIDI_EXTRA_KEY_UP) != 0; }

inline bool midi_is_note_on(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x90 && e.data2 != 0;
}
inline bool midi_is_note_off(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}
// Note number as a table index.
inline int midi_note_index(uint8_t data) { return data & 0x7F; }

// A pitch bend's position, -1..1: the 14-bit value less the centre 8192,
// divided by 8192 below the centre and by 8191 above it.
inline float midi_bend_position(const MidiEvent& e) {
  const int v = 128 * e.data2 + e.data1 - 8192;
  return v < 0 ? static_cast<float>(v) / 8192.0f : static_cast<float>(v) / 8191.0f;
}

// Appends plainly: extra and value 0.
inline void midi_append_plain(MidiEventList& out, const MidiEvent& e) {
  out.addEvent(e.frame, e.status, e.data1, e.data2);
}

// The channel filter of "midi_input": channel messages of one channel (or of
// every channel, 16) move to MIDI channel 1 and are appended plainly; every
// other kind passes as a copy. Only events below `frames` are taken, so a
// context list shared by several sub-blocks gives each event once.
void midi_input_filter(const MidiEventList& in, MidiEventList& out, int frames, int channel);

// Appends a copy of every event below `frames` ("midi_raw_input").
void midi_copy_block(const MidiEventList& in, MidiEventList& out, int frames);

// Appends every event below `frames` plainly, stopping at the first that is
// not (one input of a merger).
void midi_merge_block(const MidiEventList& in, MidiEventList& out, int frames);

// Note-on/note-off pairing per channel and note ("midi_prepared_input"): a
// note struck again while sounding gets a note-off (extra 1) first; a note-off
// of a silent note is dropped.
class PreparedInputLogic {
public:
  PreparedInputLogic() { clear(); }
  void clear();
  void process(const MidiEventList& in, MidiEventList& out, int frames);

  uint8_t sounding[16][128];
};

// All-notes-off (controller 123) or all-sound-off (controller 120) turned into
// explicit note-offs of the held notes.
class AllNotesOffLogic {
public:
  explicit AllNotesOffLogic(bool soundOff = false) : soundOff(soundOff) { clear(); }
  void clear();
  void process(const MidiEventList& in, MidiEventList& out, int frames);

  bool soundOff; // false: 123, extra 0; true: 120, extra 2
  uint8_t held[16][128];
};

// Damper pedal (controller 64) per channel: note-offs of keys released under
// the pedal wait for the pedal to go up; controller 64 is not passed on.
// With markKeyUps, each such key's release is passed on at once as a
// note-off marked MIDI_EXTRA_KEY_UP (the voices learn which notes sound on
// the pedal alone), and the plain note-off still follows when it lifts.
class DamperPedalLogic {
public:
  DamperPedalLogic() { clear(); }
  void clear();
  void process(const MidiEventList& in, MidiEventList& out, int frames);

  bool markKeyUps = false;

  uint8_t keyDown[16][128];
  uint8_t sounding[16][128];
  uint8_t pedalDown[16];
};

// One channel (1..16) or every channel (0) folded onto MIDI channel 1, with
// note counting across channels.
class ChannelSelectorLogic {
public:
  ChannelSelectorLogic() { clear(); }
  void clear();
  // A change of the channel takes effect at the next process call.
  void channelChanged() { changePending = true; }
  // channel: the "Channel" value, truncated to an integer by the caller.
  void process(const MidiEventList& in, MidiEventList& out, int frames, int channel);

  bool changePending;
  int counts[128];
};

// A raw stream cleaned into one channel on MIDI channel 1 with damper
// handling; all-notes-off, all-sound-off and controller 64 are consumed.
class RawToCleanLogic {
public:
  RawToCleanLogic() { clear(); }
  void clear();
  void channelChanged() { changePending = true; }
  // omniPosition: 0 = every channel, p = MIDI channel p.
  void process(const MidiEventList& in, MidiEventList& out, int frames, int omniPosition);

  bool changePending;
  uint8_t keyDown[128];
  uint8_t sounding[128];
  bool damper;

private:
  void releaseAll(MidiEventList& out, uint32_t frame, bool forced);
};
