// Two note-event stages of "qd_polyvkey", between its channel summary and its
// voice assignment. Both take a list of note events {frame, note, velocity}
// (velocity 0: note-off) in frame order and make such a list for the current
// call, never more than NOTE_STAGE_CAPACITY events: an event that finds the
// list full is dropped.
//
// SustainStage holds released notes while a pedal is down and lets them go
// when it comes up; a held note struck again is released and struck again.
// The keyboard runs one on the damper pedal, the arpeggiator a second one on
// its latch switch.
//
// Arpeggiator plays the held notes one at a time (or all together) on a
// 16-step on/off pattern, in one of five note orders, over an octave range,
// clocked by its own rate or by a clock input of 240 rising edges per beat
// counted against the tempo-sync division table.
//
// Both live inside the keyboard's record; nothing is allocated while they run.
#pragma once

#include <cstdint>

#include "modular/midi_context.h"
#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

enum { NOTE_STAGE_CAPACITY = 1024, NOTE_STAGE_NOTES = 128, ARP_STEPS = 16 };

// The notes of a channel summary have the same layout.
typedef t_midi_note NoteEvent;

struct SustainStage {
  NoteEvent output[NOTE_STAGE_CAPACITY];
  int32_t output_count;
  int32_t last_note;               // struck last, -1: none; released last on a flush
  int32_t state[NOTE_STAGE_NOTES]; // 0 off, 1 key down, 2 key up but held
  int32_t velocity[NOTE_STAGE_NOTES];
  int32_t keys_down;               // notes in state 1
  bool pedal;                      // pedal state of the previous run
  float sample_rate;

  // The initial state, keeping the rate.
  void prepare(float rate);
  // Note states, velocities, keys down and pedal cleared; last note -1.
  void clearNotes();

  // Takes events from *read_index while their frame (compared unsigned) is
  // below block_start + n. A pedal that went up since the previous run, or
  // flush, first releases every held note at block_start: ascending, the
  // note struck last at the end.
  void run(bool pedal_down, const NoteEvent* in, int count, int* read_index,
           uint32_t block_start, int n, bool flush);

private:
  void emit(uint32_t frame, int note, int velocity);
  void release(uint32_t frame, int note);
};

class Arpeggiator {
public:
  typedef Parameter_T<LinearDriver, ParameterIntValue> IntParameter;
  typedef Parameter_T<ExponentialDriver, ParameterFloatValue> RateParameter;

  enum {
    ID_STEP_0 = 120, // .. 135: "arp_step_0" .. "arp_step_15"
    ID_LENGTH = 137,
    ID_OCTAVE_RANGE = 138,
    ID_OCTAVE_SPAN = 139,
    ID_NOTE_ORDER = 140,
    ID_SYNC = 141,
    ID_RATE = 142,
    ID_LATCH = 143,
    ID_LONG_STEP = 144
  };
  enum { ORDER_UP = 0, ORDER_DOWN = 1, ORDER_UP_DOWN = 2, ORDER_UP_DOWN_ENDS = 3, ORDER_CHORD = 4 };

  IntParameter steps[ARP_STEPS];
  IntParameter length;       // index of the last step
  IntParameter octave_range; // octaves added to the held notes
  IntParameter octave_span;  // 0 below, 1 above, 2 both
  IntParameter note_order;
  IntParameter sync;         // 0 own clock, else a division table index
  IntParameter latch;
  RateParameter rate;        // steps per second of the own clock
  IntParameter long_step;    // a note lasts to the next step

  int32_t held_velocity[NOTE_STAGE_NOTES];
  int32_t current_note;
  int32_t pending_velocity;
  bool note_pending;
  bool going_up;
  int32_t held_count;
  int32_t sounding_note; // -1: none (orders other than the chord)
  bool chord_sounding[NOTE_STAGE_NOTES];
  bool latch_released; // every key let go while latched
  SustainStage latch_stage;
  int32_t step_index;
  bool previous_gate;
  float period;    // own clock's half period, frames
  float phase;     // frames since the own clock's last toggle
  float countdown; // clock edges left in the step
  int32_t output_count;
  NoteEvent output[NOTE_STAGE_CAPACITY];
  float sample_rate;

  // Sets up and registers the 24 parameters (flags 0) with the record, and
  // puts the arpeggiator in its initial state.
  void registerParameters(t_module* module, float rate);

  // One call: the keyboard's hold-stage output in, the arpeggio out. clock
  // holds n samples of the sync input (null: a silent input).
  void run(const NoteEvent* in, int count, const float* clock, uint32_t block_start, int n,
           bool damper_down);

  // The keyboard's voice reset: held notes, latch stage and output cleared;
  // the step clock runs on.
  void reset();
  // The keyboard switching the arpeggiator on or off: held notes, the latch
  // stage's notes and key count, the note position and the pending note.
  void clearHeld();

  // Velocity of virtual note l (a held note moved by the octave range), 0
  // when not available.
  int lookup(int l) const;

private:
  void addNote(int note, int velocity);
  void removeNote(int note);
  void chooseNote();
  bool scanUp(int from, int to);
  bool scanDown(int from, int to);
  bool take(int l);
  bool emit(uint32_t frame, int note, int velocity);
  void releaseSounding(uint32_t frame);
  void strikeChord(uint32_t frame);
  int order() const;
};
