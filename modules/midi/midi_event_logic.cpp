/*
 * Filters, pairs and rewrites MIDI events one sub-block at a time, reading one list and appending
 * to another that is not cleared here. The walks go through forEachInBlock, which ends at the
 * first event at or beyond the frame count. The stateful pieces keep note flags or counts between
 * calls, so sub-blocks must arrive in stream order, and clear() starts afresh. Where a piece ends
 * a restruck note, it appends the note-off before the new note-on at the same frame. A channel
 * change only sets a flag, which a later process call acts on.
 */
#include "modules/midi/midi_event_logic.h"

#include <cstring>

namespace {

// Events of the current sub-block come first in a list; stop at the first
// event at or beyond the frame count.
inline bool inBlock(const MidiEvent& e, int frames) {
  // The frames > 0 test comes first because a negative count cast to unsigned would become huge
  // and let every event through.
  return frames > 0 && e.frame < static_cast<uint32_t>(frames);
}

// Calls f for every event of the current sub-block, in order.
template <class F> inline void forEachInBlock(const MidiEventList& in, int frames, F f) {
  for (uint32_t i = 0; i < in.count; ++i) {
    const MidiEvent& e = in.eventAtConst(i);
    if (!inBlock(e, frames))
      break;
    f(e);
  }
}

// The same, with system messages (status 0xF0 and up) passed to out as they
// are: f(e, channel, note index) sees the channel messages only.
template <class F>
inline void forEachChannelMessage(const MidiEventList& in, MidiEventList& out, int frames, F f) {
  forEachInBlock(in, frames, [&](const MidiEvent& e) {
    // From 0xF0 up the low four bits are part of the message type, not a channel, so they must not
    // index the per-channel tables.
    if (e.status >= 0xF0) {
      out.addEventRecord(e);
      return;
    }
    f(e, e.status & 0x0F, midi_note_index(e.data1));
  });
}

inline bool isController(const MidiEvent& e, int number) {
  return (e.status & 0xF0) == 0xB0 && e.data1 == number;
}

// A note-off made here: velocity 64, value 0.
inline void addNoteOff(MidiEventList& out, uint32_t frame, int channel, int note,
                       uint8_t extra = 0) {
  out.addEvent(frame, static_cast<uint8_t>(0x80 + channel), static_cast<uint8_t>(note), 64, extra);
}

// The pedal goes up: a note-off for every note still sounding whose key is up.
void releaseSounding(MidiEventList& out, uint32_t frame, int channel, const uint8_t* keyDown,
                     uint8_t* sounding) {
  // Notes whose key is still down keep their sounding flag and end later, with their own key-up.
  for (int j = 0; j < 128; ++j) {
    if (!keyDown[j] && sounding[j]) {
      addNoteOff(out, frame, channel, j);
      sounding[j] = 0;
    }
  }
}

} // namespace

void midi_input_filter(const MidiEventList& in, MidiEventList& out, int frames, int channel) {
  forEachInBlock(in, frames, [&](const MidiEvent& e) {
    if (e.kind() != 0) {
      out.addEventRecord(e);
    } else if (channel == 16 || e.channel() == channel) {
      // Clearing the low four bits moves the event to the first channel: 0x93 becomes 0x90.
      out.addEvent(e.frame, e.status & 0xF0, e.data1, e.data2);
    }
  });
}

void midi_copy_block(const MidiEventList& in, MidiEventList& out, int frames) {
  forEachInBlock(in, frames, [&](const MidiEvent& e) { out.addEventRecord(e); });
}

void midi_merge_block(const MidiEventList& in, MidiEventList& out, int frames) {
  forEachInBlock(in, frames, [&](const MidiEvent& e) { midi_append_plain(out, e); });
}

// ------------------------------------------------------------ prepared input

void PreparedInputLogic::clear() { std::memset(sounding, 0, sizeof sounding); }

void PreparedInputLogic::process(const MidiEventList& in, MidiEventList& out, int frames) {
  forEachInBlock(in, frames, [&](const MidiEvent& e) {
    if (e.kind() == 0 && midi_is_note_on(e)) {
      const int ch = e.status & 0x0F;
      const int n = midi_note_index(e.data1);
      // The table holds a flag, not a count. Note 60 struck twice and released twice gives on,
      // off, on, off; the second release finds the flag at 0 and is dropped.
      if (sounding[ch][n])
        addNoteOff(out, e.frame, ch, n, MIDI_EXTRA_RESTRUCK);
      sounding[ch][n] = 1;
      out.addEventRecord(e);
    } else if (e.kind() == 0 && midi_is_note_off(e)) {
      const int ch = e.status & 0x0F;
      const int n = midi_note_index(e.data1);
      if (sounding[ch][n]) {
        sounding[ch][n] = 0;
        out.addEventRecord(e);
      }
    } else {
      out.addEventRecord(e);
    }
  });
}

// ----------------------------------------------------- all notes / sound off

void AllNotesOffLogic::clear() { std::memset(held, 0, sizeof held); }

void AllNotesOffLogic::process(const MidiEventList& in, MidiEventList& out, int frames) {
  const int trigger = soundOff ? 120 : 123;
  const uint8_t extra = soundOff ? MIDI_EXTRA_SOUND_OFF : 0;
  forEachChannelMessage(in, out, frames, [&](const MidiEvent& e, int ch, int n) {
    if (midi_is_note_on(e)) {
      out.addEventRecord(e);
      held[ch][n] = 1;
    } else if (midi_is_note_off(e)) {
      // A key-up under the pedal leaves its note sounding: it stays held.
      if (held[ch][n]) {
        if (!midi_is_key_up_mark(e))
          held[ch][n] = 0;
        out.addEventRecord(e);
      }
    } else if (isController(e, trigger)) {
      // The held flags stay, so a later note-off of such a note still passes.
      for (int j = 0; j < 128; ++j)
        if (held[ch][j])
          addNoteOff(out, e.frame, ch, j, extra);
      // The controller itself still goes out, after the note-offs it caused.
      out.addEventRecord(e);
    } else {
      out.addEventRecord(e);
    }
  });
}

// -------------------------------------------------------------- damper pedal

void DamperPedalLogic::clear() {
  std::memset(keyDown, 0, sizeof keyDown);
  std::memset(sounding, 0, sizeof sounding);
  std::memset(pedalDown, 0, sizeof pedalDown);
}

void DamperPedalLogic::process(const MidiEventList& in, MidiEventList& out, int frames) {
  forEachChannelMessage(in, out, frames, [&](const MidiEvent& e, int ch, int n) {
    if (midi_is_note_on(e)) {
      // Tests sounding rather than keyDown, so a note held only by the pedal is also ended before
      // it starts again.
      if (sounding[ch][n])
        addNoteOff(out, e.frame, ch, n, MIDI_EXTRA_RESTRUCK);
      MidiEvent on = e;
      // The mark is set under the pedal even when this note was silent; e is const, so the change
      // needs a copy.
      if (pedalDown[ch])
        on.extra |= MIDI_EXTRA_RESTRUCK;
      out.addEventRecord(on);
      sounding[ch][n] = 1;
      keyDown[ch][n] = 1;
    } else if (midi_is_note_off(e)) {
      // Drops a key-up without a matching key-down, including a second one while the pedal holds
      // the note.
      if (!keyDown[ch][n])
        return;
      keyDown[ch][n] = 0;
      if (pedalDown[ch]) {
        // The note sounds on until the pedal goes up.
        if (markKeyUps) {
          MidiEvent up = e;
          up.extra |= MIDI_EXTRA_KEY_UP;
          out.addEventRecord(up);
        }
        return;
      }
      sounding[ch][n] = 0;
      out.addEventRecord(e);
    } else if (isController(e, 64)) {
      const bool down = e.data2 > 63;
      // Only the change from down to up releases notes. With the pedal down, releasing key 60
      // leaves its sounding flag set; a controller value of 63 or less then sends its note-off.
      if (!down && pedalDown[ch])
        releaseSounding(out, e.frame, ch, keyDown[ch], sounding[ch]);
      pedalDown[ch] = down ? 1 : 0;
    } else {
      out.addEventRecord(e);
    }
  });
}

// ---------------------------------------------------------- channel selector

void ChannelSelectorLogic::clear() {
  changePending = false;
  std::memset(counts, 0, sizeof counts);
}

void ChannelSelectorLogic::process(const MidiEventList& in, MidiEventList& out, int frames,
                                   int channel) {
  // With channel 0 the change stays pending: notes already counted play on, and the flag is acted
  // on once a single channel is chosen.
  if (changePending && channel != 0) {
    changePending = false;
    // Placed at frame 0, ahead of this block's events, so old notes end before any note of the new
    // channel starts.
    out.addEvent(0, 0xB0, 123, 0, MIDI_EXTRA_SOUND_OFF);
    // The notes counted so far end with the controller above; their note-offs
    // on the old channel never arrive, so counting starts afresh.
    std::memset(counts, 0, sizeof counts);
  }
  forEachInBlock(in, frames, [&](const MidiEvent& e) {
    const int kind = e.kind();
    if (kind == 0) {
      if (channel != 0 && e.channel() != channel - 1)
        return;
      MidiEvent c = e;
      c.status = e.status & 0xF0;
      const int n = midi_note_index(e.data1);
      if (midi_is_note_on(c)) {
        // Two channels can hold the same note. If 60 starts on channels 1 and 2, the second start
        // sends off then on and makes the count 2; the first release lowers it to 1 silently, the
        // second reaches 0 and passes.
        if (counts[n] > 0) {
          c.extra |= MIDI_EXTRA_RESTRUCK;
          addNoteOff(out, e.frame, 0, n, MIDI_EXTRA_RESTRUCK);
        }
        out.addEventRecord(c);
        counts[n] += 1;
      } else if (midi_is_note_off(c)) {
        if (counts[n] <= 0)
          return;
        counts[n] -= 1;
        if (counts[n] == 0)
          out.addEventRecord(c);
      } else {
        out.addEventRecord(c);
      }
    } else if (kind == 3) {
      if (channel != 0 && e.channel() != channel - 1)
        return;
      MidiEvent c = e;
      // For this kind the low four bits of data1 are cleared instead of those of status, and the
      // high four are kept.
      c.data1 = e.data1 & 0xF0;
      out.addEventRecord(c);
    } else {
      out.addEventRecord(e);
    }
  });
}

// -------------------------------------------------------------- raw to clean

void RawToCleanLogic::clear() {
  changePending = false;
  std::memset(keyDown, 0, sizeof keyDown);
  std::memset(sounding, 0, sizeof sounding);
  damper = false;
}

// Unforced with the damper down, only the key flags are cleared, so the notes sound on until the
// pedal lifts and releaseSounding ends them. Otherwise each note with either flag set gets one
// note-off and both flags are cleared.
void RawToCleanLogic::releaseAll(MidiEventList& out, uint32_t frame, bool forced) {
  if (!damper || forced) {
    for (int j = 0; j < 128; ++j) {
      if (keyDown[j] || sounding[j]) {
        addNoteOff(out, frame, 0, j);
        keyDown[j] = 0;
        sounding[j] = 0;
      }
    }
  } else {
    std::memset(keyDown, 0, sizeof keyDown);
  }
}

void RawToCleanLogic::process(const MidiEventList& in, MidiEventList& out, int frames,
                              int omniPosition) {
  const int p = omniPosition;
  // As in the channel selector, a change to position 0 ends nothing and stays pending until a
  // single channel is chosen.
  if (changePending && p != 0) {
    changePending = false;
    releaseAll(out, 0, true);
    // The old channel's pedal-up will now be filtered out, so a damper flag left set would hold
    // the new channel's notes.
    damper = false;
  }
  forEachInBlock(in, frames, [&](const MidiEvent& e) {
    if (e.kind() != 0) {
      out.addEventRecord(e);
      return;
    }
    // Positions count from 1 and event channels from 0, so position 10 accepts channel 9.
    if (p != 0 && e.channel() != p - 1)
      return;
    MidiEvent c = e;
    c.status = e.status & 0xF0;
    const int n = midi_note_index(e.data1);
    if (midi_is_note_on(c)) {
      // Unlike the other pieces, this one sends the note-off of a restruck note without the
      // restruck mark.
      if (keyDown[n] || sounding[n])
        addNoteOff(out, e.frame, 0, n);
      out.addEventRecord(c);
      keyDown[n] = 1;
      sounding[n] = 1;
    } else if (midi_is_note_off(c)) {
      if (damper) {
        // Nothing is sent yet: the sounding flag stays set, and lifting the pedal sends the
        // note-off.
        keyDown[n] = 0;
      } else if (keyDown[n]) {
        // Reached only for a key known to be down, so a late key-up after a release of all notes
        // sends nothing.
        keyDown[n] = 0;
        sounding[n] = 0;
        out.addEventRecord(c);
      }
    } else if (isController(c, 123)) {
      releaseAll(out, e.frame, false);
    } else if (isController(c, 120)) {
      releaseAll(out, e.frame, true);
      // After all-sound-off the pedal counts as up until another controller 64 above 63 arrives,
      // so key-ups send their note-offs at once.
      damper = false;
    } else if (isController(c, 64)) {
      const bool down = e.data2 > 63;
      // Must run before damper is overwritten below, since the release depends on its previous
      // value.
      if (damper && !down)
        releaseSounding(out, e.frame, 0, keyDown, sounding);
      damper = down;
    } else {
      out.addEventRecord(c);
    }
  });
}
