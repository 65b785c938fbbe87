/*
 * Turns lists of note events into held notes and then into an arpeggio. Arpeggiator::run sends its
 * input through latch_stage, then walks the block frame by frame: it advances the clock, applies
 * the stage's due events to held_velocity, and on a step ends what sounds and strikes the next
 * choice. chooseNote scans note numbers through lookup, so octave copies are worked out on demand
 * and not stored. registerParameters must come before the first run, because it sets the rate, the
 * clock state and the parameters. What sounds is tracked apart from what is held, so a note can be
 * ended after its key has gone.
 */
#include "modules/midi/note_hold_arpeggiator.h"

#include <cstdio>
#include <cstring>

#include "modular/parameter_list.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/tempo_sync.h"

namespace {

int int_of(const Arpeggiator::IntParameter& p) { return static_cast<int>(bounded_value(p)); }

// Clock edges per step of the own clock.
constexpr float kOwnClockEdges = 240.0f;
// Clock edges per beat of the graph's clock: a division of d beats takes
// d x 60 edges.
constexpr float kEdgesPerDivision = 60.0f;

}  // namespace

// ------------------------------------------------------------- hold stage

void SustainStage::prepare(float rate) {
  sample_rate = rate;
  output_count = 0;
  clearNotes();
}

void SustainStage::clearNotes() {
  last_note = -1;
  for (int k = 0; k < NOTE_STAGE_NOTES; ++k) {
    state[k] = 0;
    velocity[k] = 0;
  }
  keys_down = 0;
  pedal = false;
}

void SustainStage::emit(uint32_t frame, int note, int v) {
  if (output_count >= NOTE_STAGE_CAPACITY)
    return;
  output[output_count++] = NoteEvent{frame, note, v};
}

void SustainStage::release(uint32_t frame, int note) {
  state[note] = 0;
  velocity[note] = 0;
  emit(frame, note, 0);
}

// The pedal's edge is found by comparing with the previous call, so a pedal that goes up and down
// again between two calls leaves the notes held. Pending releases are written before the input is
// read, so a strike in the same block follows them in the list.
void SustainStage::run(bool pedal_down, const NoteEvent* in, int count, int* read_index,
                       uint32_t block_start, int n, bool flush) {
  output_count = 0;
  if ((pedal && !pedal_down) || flush) {
    for (int note = 0; note < NOTE_STAGE_NOTES; ++note)
      if (note != last_note && state[note] == 2)
        release(block_start, note);
    if (last_note >= 0 && last_note < NOTE_STAGE_NOTES && state[last_note] == 2)
      release(block_start, last_note);
    last_note = -1;
  }
  pedal = pedal_down;

  const uint32_t end = block_start + static_cast<uint32_t>(n > 0 ? n : 0);
  for (; *read_index < count && in[*read_index].frame < end; ++*read_index) {
    const NoteEvent& e = in[*read_index];
    if (e.note < 0 || e.note >= NOTE_STAGE_NOTES)
      continue;
    const int note = e.note;
    if (e.velocity > 0) {
      // A repeated strike on a key that is already down writes nothing and keeps the first
      // velocity. From state 2 the old note is ended first, so the next stage sees off, then on,
      // at the same frame.
      if (state[note] != 1) {
        ++keys_down;
        if (state[note] == 2)
          emit(e.frame, note, 0);
        emit(e.frame, note, e.velocity);
        velocity[note] = e.velocity;
        last_note = note;
      }
      state[note] = 1;
    } else {
      // A key not counted as down leaves keys_down alone, so a second note-off can't count twice.
      // Arpeggiator::run needs the count to reach 0 once the keys are up.
      if (state[note] == 1 && keys_down > 0)
        --keys_down;
      if (pedal_down)
        state[note] = 2;
      else
        release(e.frame, note);
    }
  }
}

// ------------------------------------------------------------ arpeggiator

void Arpeggiator::registerParameters(t_module* module, float rate_) {
  for (int k = 0; k < ARP_STEPS; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "arp_step_%d", k);
    steps[k].init(ID_STEP_0 + k, 0.0f, 1.0f, 1.0f, name, 0);
  }
  length.init(ID_LENGTH, 0.0f, 15.0f, 15.0f, "arp_length", 0);
  octave_range.init(ID_OCTAVE_RANGE, 0.0f, 4.0f, 0.0f, "arp_octave_range", 0);
  octave_span.init(ID_OCTAVE_SPAN, 0.0f, 2.0f, 1.0f, "arp_octave_span", 0);
  note_order.init(ID_NOTE_ORDER, 0.0f, 5.0f, 0.0f, "arp_note_order", 0);
  sync.init(ID_SYNC, 0.0f, 24.0f, 17.0f, "arp_sync", 0);
  latch.init(ID_LATCH, 0.0f, 1.0f, 0.0f, "arp_latch", 0);
  rate.init(ID_RATE, 1.0f, 50.0f, 5.0f, "arp_rate", 0);
  long_step.init(ID_LONG_STEP, 0.0f, 1.0f, 0.0f, "arp_use_long_arp_step", 0);

  sample_rate = rate_;
  for (int k = 0; k < NOTE_STAGE_NOTES; ++k) {
    held_velocity[k] = 0;
    chord_sounding[k] = false;
  }
  latch_released = false;
  output_count = 0;
  std::memset(output, 0, sizeof output);
  latch_stage.prepare(rate_);
  step_index = ARP_STEPS - 1;
  sounding_note = -1;
  current_note = 0;
  pending_velocity = 0;
  note_pending = false;
  going_up = false;
  held_count = 0;
  // Half the time between edges at 240 edges per step, since 30 / 14400 is 1 / 480. At 48000
  // frames and 5 steps per second this is 20 frames: an edge every 40 frames, a step every 9600.
  period = sample_rate * 30.0f / (5.0f * 14400.0f);
  phase = 0.0f;
  countdown = 0.0f;
  previous_gate = false;

  for (IntParameter& p : steps)
    module_register_parameter(module, &p, 0);
  Parameter* const rest[] = {&length, &octave_range, &octave_span, &note_order,
                             &sync,   &latch,        &rate,        &long_step};
  for (Parameter* p : rest)
    module_register_parameter(module, p, 0);
}

void Arpeggiator::reset() {
  latch_stage.clearNotes();
  for (int k = 0; k < NOTE_STAGE_NOTES; ++k) {
    held_velocity[k] = 0;
    chord_sounding[k] = false;
  }
  latch_released = false;
  held_count = 0;
  output_count = 0;
  std::memset(output, 0, sizeof output);
  current_note = 0;
  pending_velocity = 0;
  note_pending = false;
}

// The sounding notes stay recorded, so the next release or step in run can still write their
// note-offs. The stage's last_note may stay too, because a flush releases it only from state 2.
void Arpeggiator::clearHeld() {
  for (int32_t& v : held_velocity)
    v = 0;
  held_count = 0;
  for (int32_t& s : latch_stage.state)
    s = 0;
  for (int32_t& v : latch_stage.velocity)
    v = 0;
  latch_stage.keys_down = 0;
  current_note = 0;
  pending_velocity = 0;
  note_pending = false;
  output_count = 0;
}

int Arpeggiator::order() const { return int_of(note_order); }

// A held note itself wins, then a lower one raised by octaves, then a higher one lowered, the
// nearest octave first. With note 60 held, range 1 and span 1, asking for 72 finds 60 at j = 1 and
// returns its velocity, while 48 and 84 give 0.
int Arpeggiator::lookup(int l) const {
  if (l < 0 || l >= NOTE_STAGE_NOTES)
    return 0;
  if (held_velocity[l] > 0)
    return held_velocity[l];
  const int range = int_of(octave_range);
  const int span = int_of(octave_span);
  if (span == 1 || span == 2)
    for (int j = 1; j <= range && l - 12 * j >= 0; ++j)
      if (held_velocity[l - 12 * j] > 0)
        return held_velocity[l - 12 * j];
  if (span == 0 || span == 2)
    for (int j = 1; j <= range && l + 12 * j < NOTE_STAGE_NOTES; ++j)
      if (held_velocity[l + 12 * j] > 0)
        return held_velocity[l + 12 * j];
  return 0;
}

void Arpeggiator::addNote(int note, int velocity) {
  if (note < 0 || note >= NOTE_STAGE_NOTES || held_velocity[note] > 0)
    return;
  ++held_count;
  held_velocity[note] = velocity;
  if (held_count != 1)
    return;
  // The first held note restarts the step count: step_index at the last index wraps to step 0, and
  // a countdown of 0 lets the next rising edge begin a step. With latch_released set the count
  // runs on, so a replacement chord keeps the rhythm.
  if (!latch_released) {
    step_index = ARP_STEPS - 1;
    countdown = 0.0f;
    previous_gate = false;
    phase = 0.0f;
  }
  // The position is put at one end so that the first scan enters from the other: going up, 127
  // wraps to 0 and meets the lowest note; going down, 0 wraps to 127 and meets the highest.
  switch (order()) {
  case ORDER_UP:
    current_note = NOTE_STAGE_NOTES - 1;
    break;
  case ORDER_UP_DOWN:
  case ORDER_UP_DOWN_ENDS:
    current_note = 0;
    going_up = false;
    break;
  case ORDER_DOWN:
    current_note = 0;
    break;
  default:
    break;
  }
}

void Arpeggiator::removeNote(int note) {
  if (note < 0 || note >= NOTE_STAGE_NOTES || held_velocity[note] == 0)
    return;
  held_count = held_count > 1 ? held_count - 1 : 0;
  held_velocity[note] = 0;
  if (held_count == 0 && int_of(latch) == 1)
    latch_released = true;
}

// Accepting a note also moves the scan position, so the next choice goes on from there. A refused
// note changes nothing.
bool Arpeggiator::take(int l) {
  const int v = lookup(l);
  if (v <= 0)
    return false;
  current_note = l;
  pending_velocity = v;
  note_pending = true;
  return true;
}

bool Arpeggiator::scanUp(int from, int to) {
  for (int l = from < 0 ? 0 : from; l <= to; ++l)
    if (take(l))
      return true;
  return false;
}

bool Arpeggiator::scanDown(int from, int to) {
  for (int l = from > NOTE_STAGE_NOTES - 1 ? NOTE_STAGE_NOTES - 1 : from; l >= to; --l)
    if (take(l))
      return true;
  return false;
}

void Arpeggiator::chooseNote() {
  const int top = NOTE_STAGE_NOTES - 1;
  const int c = current_note & top;
  switch (order()) {
  case ORDER_UP:
  case ORDER_CHORD:
    // The mask wraps the scan round the 128 notes. The current note is tried last, at i = 128, so
    // a single held note repeats. For the chord the note found merely shows that there is
    // something to strike.
    for (int i = 1; i <= NOTE_STAGE_NOTES; ++i)
      if (take((c + i) & top))
        return;
    return;
  case ORDER_DOWN:
    for (int i = 1; i <= NOTE_STAGE_NOTES; ++i)
      if (take((c - i) & top))
        return;
    return;
  // The turning note sounds once: with 60, 64 and 67 held the order is 60, 64, 67, 64, 60, 64.
  // Both scans leave out the current note, which is why a lone note needs the final take.
  case ORDER_UP_DOWN:
    if (going_up) {
      if (scanUp(c + 1, top))
        return;
      going_up = false;
      if (scanDown(c - 1, 0))
        return;
    } else {
      if (scanDown(c - 1, 0))
        return;
      going_up = true;
      if (scanUp(c + 1, top))
        return;
    }
    take(c); // a single note repeats
    return;
  case ORDER_UP_DOWN_ENDS:
    // After turning the scan starts at the end note itself: it sounds twice.
    if (going_up) {
      if (scanUp(c + 1, top))
        return;
      going_up = false;
      scanDown(c, 0);
    } else {
      if (scanDown(c - 1, 0))
        return;
      going_up = true;
      scanUp(c, top);
    }
    return;
  default:
    return; // order 5: silent
  }
}

bool Arpeggiator::emit(uint32_t frame, int note, int velocity) {
  if (output_count >= NOTE_STAGE_CAPACITY)
    return false;
  output[output_count++] = NoteEvent{frame, note, velocity};
  return true;
}

// Ends what sounds: the chord's notes and the single note, whatever the
// order is now (the order may have changed while they sounded).
void Arpeggiator::releaseSounding(uint32_t frame) {
  // A note is forgotten only when its note-off was stored. If the list is full it stays marked and
  // the next release tries again.
  for (int l = 0; l < NOTE_STAGE_NOTES; ++l)
    if (chord_sounding[l] && emit(frame, l, 0))
      chord_sounding[l] = false;
  if (sounding_note >= 0 && emit(frame, sounding_note, 0))
    sounding_note = -1;
}

void Arpeggiator::strikeChord(uint32_t frame) {
  for (int l = 0; l < NOTE_STAGE_NOTES; ++l) {
    const int v = lookup(l);
    if (v > 0 && !chord_sounding[l] && emit(frame, l, v))
      chord_sounding[l] = true;
  }
}

void Arpeggiator::run(const NoteEvent* in, int count, const float* clock, uint32_t block_start,
                      int n, bool damper_down) {
  const float steps_per_second = bounded_value(rate);
  period = sample_rate * 30.0f / (steps_per_second * 14400.0f);

  bool strikes = false;
  for (int i = 0; i < count && !strikes; ++i)
    strikes = in[i].velocity > 0;
  // With the latch on and no key or damper down, a new strike replaces the latched chord: the
  // flush ends the old notes at the block's start, ahead of the new ones.
  const bool flush = latch_stage.keys_down == 0 && !damper_down && strikes;
  int read = 0;
  latch_stage.run(int_of(latch) >= 1, in, count, &read, block_start, n, flush);

  output_count = 0;
  const int o = order();
  // Keeps the direction in line with the order, so a later change to an up-down order goes on the
  // same way.
  if (o == ORDER_UP)
    going_up = true;
  else if (o == ORDER_DOWN)
    going_up = false;

  const int division_index = int_of(sync);
  const float step_edges = division_index > 0
                               ? get_sync_division_table()[division_index] * kEdgesPerDivision
                               : kOwnClockEdges;
  const bool long_steps = int_of(long_step) >= 1;
  const int last_step = int_of(length);
  int next_input = 0;

  for (int k = 0; k < n; ++k) {
    bool gate = previous_gate;
    bool edge = false;
    if (division_index > 0) {
      gate = clock != nullptr && clock[k] > 0.1f;
      edge = gate && !previous_gate;
    } else {
      phase += 1.0f;
      if (phase > period) {
        phase -= period;
        gate = !previous_gate;
        edge = gate;
      }
    }
    bool step = false;
    bool release = false;
    if (edge) {
      countdown -= 1.0f;
      // Adding step_edges, not setting it, carries a fractional rest into the next step. With 240
      // edges the step leaves 239 and the 240th edge after it starts the next; a short note is
      // ended at countdown 1, two edges earlier.
      if (countdown < 0.0f) {
        countdown += step_edges;
        step = true;
      } else {
        release = !long_steps && countdown < 2.0f;
      }
    }

    const uint32_t now = block_start + static_cast<uint32_t>(k);
    // Due events are applied before the step is played, so a key struck on the step's own frame
    // can be chosen at once.
    for (; next_input < latch_stage.output_count && latch_stage.output[next_input].frame <= now;
         ++next_input) {
      const NoteEvent& e = latch_stage.output[next_input];
      if (e.velocity > 0) {
        addNote(e.note, e.velocity);
        // note_pending stays set after the step, so a key that joins a struck chord sounds without
        // waiting for the next step.
        if (o == ORDER_CHORD && note_pending && !latch_released)
          strikeChord(e.frame);
      } else {
        removeNote(e.note);
      }
    }

    if (release) {
      releaseSounding(now);
    } else if (step) {
      releaseSounding(now);
      note_pending = false;
      step_index = step_index < last_step ? step_index + 1 : 0;
      if (step_index < 0 || step_index >= ARP_STEPS)
        step_index = 0;
      // A step that is off ends the previous note but leaves current_note alone, so the note order
      // goes on from the same place at the next step that is on.
      if (int_of(steps[step_index]) != 0 && output_count < NOTE_STAGE_CAPACITY)
        chooseNote();
      if (note_pending) {
        if (o == ORDER_CHORD) {
          strikeChord(now);
        } else if (emit(now, current_note, pending_velocity)) {
          sounding_note = current_note;
        }
      }
    }
    previous_gate = gate;
  }
}
