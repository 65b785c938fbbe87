// The MIDI input context of a synth graph: the block's frame-sorted events plus
// seventeen use-counted per-channel summaries (channels 0..15, and 16, which
// collects every channel while the context is in omni mode).
//
// The context is filled and read on the audio thread only and takes no lock.
// Dispatching, clearing and the changed-controller iterator never allocate.
// The memory of all seventeen summaries is taken when the context is built,
// so acquiring and releasing channel indexes (the synth's MIDI learn does so
// on the audio thread) allocate and free nothing either: a summary is created
// afresh in its index's memory by the first acquire and set aside by the last
// release.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"

enum : int {
  MIDI_CONTEXT_CHANNELS = 17,    // summary indexes 0..16
  MIDI_CONTEXT_OMNI_CHANNEL = 16, // the all-channels summary
  MIDI_STATE_MAX_NOTES = 1024,   // note events a summary keeps per block
  MIDI_STATE_CONTROLLERS = 130,  // 0..127 controllers, 128 pressure, 129 bend MSB
  MIDI_STATE_PRESSURE = 128,
  MIDI_STATE_PITCH_BEND = 129,
};

// The short form of an event handed to the context: frame and three MIDI bytes
// (the fourth byte is unused and 0).
struct t_midi_message {
  uint32_t frame;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t reserved;
};

// One note-on or note-off of a block; a note-off has velocity 0.
struct t_midi_note {
  uint32_t frame;
  int note;     // 0..127
  int velocity; // 0..127
};

// What one channel (or, for index 16, every channel) did in the current block,
// and the controller values that carry over from block to block.
struct t_midi_channel_state {
  explicit t_midi_channel_state(int channelIndex);

  int channel; // 0..16
  int active;  // 1 once any message reached this summary in this block

  // The block's notes, ascending by frame; equal frames in arrival order.
  int note_count;
  t_midi_note notes[MIDI_STATE_MAX_NOTES];

  int all_sound_off;            // controller 120 arrived in this block
  uint32_t all_sound_off_frame; // frame of the last one
  int all_notes_off;            // controller 123 arrived in this block
  uint32_t all_notes_off_frame; // frame of the last one

  int pitch;          // 14-bit bend, centre 8192
  int modulation;     // controller 1
  int after_touch;    // channel pressure
  int breath_control; // controller 2
  int damper_on;      // 1 while controller 64 is above 63

  // Last value per controller number (see MIDI_STATE_*). Read only through the
  // changed list, so entries never written have no meaningful value.
  int controllers[MIDI_STATE_CONTROLLERS];
  int changed_flags[MIDI_STATE_CONTROLLERS];
  int changed_list[MIDI_STATE_CONTROLLERS]; // in order of first change
  int changed_count;
};

// A fresh summary for channel index 0..16; null when memory runs out.
t_midi_channel_state* midi_channel_state_create(int channel);
// Null does nothing.
void midi_channel_state_free(t_midi_channel_state* state);
// Takes one event into the summary. The data bytes are masked to 7 bits.
void midi_channel_state_handle_message(t_midi_channel_state* state, const t_midi_message* event);
// Clears the block's notes, marks, active flag and changed list; the controller
// values, pitch, modulation, after_touch, breath_control and damper_on stay.
void midi_channel_state_reset(t_midi_channel_state* state);
// Sets the all-notes-off mark at frame 0 and returns pitch to 8192 and
// modulation, after_touch, breath_control and damper_on to 0.
void midi_channel_state_all_notes_off(t_midi_channel_state* state);

struct t_midi_context {
  // Builds the event list with room for a host block's events
  // (MidiEventList::BLOCK_ROOM), sets aside the memory of the 17 summaries
  // and acquires the summaries of channel 0 and of index 16. Throws only
  // std::bad_alloc.
  t_midi_context();
  // Frees every summary that exists.
  ~t_midi_context();
  t_midi_context(const t_midi_context&) = delete;
  t_midi_context& operator=(const t_midi_context&) = delete;

  int cursor_channel;  // where midi_context_next_changed_controller continues
  int cursor_position;
  int channel;         // current channel index, 0..15 (16 allowed)
  int omni;            // nonzero: every event also reaches summary 16
  t_midi_channel_state* states[MIDI_CONTEXT_CHANNELS]; // null while unused
  int use_counts[MIDI_CONTEXT_CHANNELS];
  MidiEventList events; // the block's events, frame-sorted
  // Memory of the summaries of the unused indexes (null while the index is in
  // use, or when it could not be had).
  t_midi_channel_state* spares[MIDI_CONTEXT_CHANNELS];
};

// Frees the context with its summaries (and their set-aside memory) and event
// list; null does nothing.
void midi_context_free(t_midi_context* context);

// Empties the event list, resets every summary and restarts the iterator.
void midi_context_clear(t_midi_context* context);

// Appends the event to the list (a copy of full, all six fields, when given;
// else the message with extra and value 0), then hands the message to the
// summary of its channel (status & 0x0F) and, in omni mode, to summary 16.
void midi_context_dispatch(t_midi_context* context, const t_midi_message* event,
                           const MidiEvent* full);

// One more use of the channel index's summary, created on first use; returns
// the summary (null when it could not be allocated, or for an index outside
// 0..16, which is ignored).
t_midi_channel_state* midi_context_acquire_channel(t_midi_context* context, int channel);

// One use less; the last use frees the summary. An index outside 0..16 or
// without a use is ignored.
void midi_context_release_channel(t_midi_context* context, int channel);

// Moves the context's own use from the current channel to the given index and
// returns its summary. An index outside 0..16 changes nothing and answers null.
t_midi_channel_state* midi_context_set_channel(t_midi_context* context, int channel);

int midi_context_channel(const t_midi_context* context);
void midi_context_set_omni(t_midi_context* context, int omni);
int midi_context_is_omni(const t_midi_context* context);
// The channel index a listener of the context follows: its channel, or
// MIDI_CONTEXT_OMNI_CHANNEL when it is omni.
int midi_context_listened_channel(const t_midi_context* context);
// What a module that only listens does with the context its MIDI input
// control hands it: keeps it, and with one, the channel it follows.
void midi_context_attach_listener(t_midi_context* context, t_midi_context** kept, int* channel);

// The summary of index 0..16 (null while unused); null for any other index.
t_midi_channel_state* midi_context_channel_state(const t_midi_context* context, int channel);

// Iterates over the changed lists of all existing summaries, channel indexes
// ascending, each list in order of first change: answers 1 with the channel
// index, the controller number (0..129) and its current value, or 0 once at
// the end, after which the next call starts over.
int midi_context_next_changed_controller(t_midi_context* context, int* channel, int* controller,
                                         int* value);

// Marks all notes off in every summary and appends controller 123 at frame 0
// for each of the 16 MIDI channels.
void midi_context_all_notes_off(t_midi_context* context);
