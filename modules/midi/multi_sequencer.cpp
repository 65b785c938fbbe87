/*
 * Plays patterns of note steps and answers the messages, saving and loading that go with them.
 * step_action() turns the playing pattern's current step into gate, pitch, velocity and slide
 * values, while set_value() and get_value() work on the edited pattern, which can be a different
 * one. Both kinds of message try the shared transport and song handlers first and only then the
 * ids of the note steps. load() accepts a positional or a keyed body and ends by posting the
 * loaded values if the module's save flag is set.
 */
#include "modules/midi/multi_sequencer.h"

#include <istream>
#include <ostream>
#include <string>

#include "modules/midi/sequencer_module.h"
#include "modules/midi/song_editor.h"

// Octaves relative to note 60 with fine at its centre, 63: 60 / 12 - 5 + 63 / 1200 - 0.0525 = 0.
// Fine runs in cents, so 0 is 63 cents below the note and 127 is 64 above.
float seq_note_pitch(int note, int fine) {
  // The constants are 1/12 and 1/1200 at single precision and 63/1200 at
  // double precision; the sum is formed once, wide, and rounded once.
  const long double semitones = static_cast<long double>(note) * static_cast<long double>(0.083333336f);
  const long double cents = static_cast<long double>(fine) * static_cast<long double>(0.00083333335f) -
                            static_cast<long double>(0.0525);
  return static_cast<float>(semitones - 5.0L + cents);
}

namespace {

// Minimum gate lengths, in ticks.
constexpr float kNoteGateTicks = 30.0f;
constexpr float kSlideGateTicks = 60.0f;

// Ids posted after a load, before the pattern editor and the song view.
const int kLoadIds[] = {SEQ_ID_PLAY,       SEQ_ID_CLOCK_SOURCE,       SEQ_ID_TEMPO_COARSE, SEQ_ID_TEMPO_FINE,
                        SEQ_ID_SWING,      SEQ_ID_PLAY_MODE,          SEQ_NOTE_ID_PITCH_DISPLAY,
                        SEQ_ID_PATTERN,    SEQ_ID_SONG,               SEQ_ID_MODE,         SEQ_ID_ONCE};

} // namespace

// Acts only at the tick where the step is due, after its shift and the swing: shift 0.25 with
// swing 6 gives tick 21.
void SequencerNote::step_action(float swing) {
  const t_seq_note_step& s = playing().steps[f.step];
  if (f.tick != seq_trunc(s.shift * 60.0f + swing))
    return;
  // A step whose gate is not 1 leaves pitch, velocity and slide at the values of the last sounding
  // step.
  if (s.gate == 1) {
    gate.trigger(gate_out, s.slide == 1 ? kSlideGateTicks : kNoteGateTicks);
    pitch_out = seq_note_pitch(s.note, s.fine);
    velocity_out = s.velocity;
    slide_out = static_cast<float>(s.slide);
  }
  // The gate button of the playing step shows the opposite of its setting.
  post_int(SEQ_NOTE_ID_GATE + f.step, edited().steps[f.step].gate != 1 ? 1 : 0);
}

// Takes back the inverted button that step_action() posted, so the editor shows the step's real
// setting again.
void SequencerNote::end_of_step() {
  post_int(SEQ_NOTE_ID_GATE + f.step, edited().steps[f.step].gate == 1 ? 1 : 0);
}

void SequencerNote::on_reset() {
  // Gate and slide drop to 0, while pitch and velocity keep their last values.
  gate = t_seq_gate{};
  gate_out = 0.0f;
  slide_out = 0.0f;
  seq_post_song_view(*this);
  post_pattern_editor();
}

void SequencerNote::post_song_editor() { seq_post_song_view(*this); }

void SequencerNote::post_pattern_editor() {
  post_step_values({SEQ_NOTE_ID_NOTE, SEQ_NOTE_ID_VELOCITY, SEQ_NOTE_ID_SHIFT, SEQ_NOTE_ID_SLIDE, SEQ_NOTE_ID_GATE,
                    SEQ_LAST_STEP_BUTTON});
}

bool SequencerNote::read_positional_pattern(std::istream& in, Pattern* p) {
  // The reads must keep this order, as the values carry no names; the first one that fails ends
  // the step.
  return seq_pos_pattern(in, p, [&](t_seq_note_step& s) {
    return seq_pos_int(in, &s.gate) && seq_pos_int(in, &s.note) && seq_pos_int(in, &s.fine) &&
           seq_pos_float(in, &s.shift) && seq_pos_int(in, &s.slide) && seq_pos_float(in, &s.velocity);
  });
}

void SequencerNote::post_load_values() {
  for (int id : kLoadIds)
    post_value(id);
  post_pattern_editor();
  seq_post_song_view(*this);
}

namespace {

SequencerNote& note_seq(t_module* m) { return seq_of<t_sequencer>(m); }

int set_value(t_module* m, t_message* message) {
  SequencerNote& k = note_seq(m);
  // A message of a kind without a number carries the value 0.
  t_message msg = *message;
  // Works on the copy, so the caller's message keeps its kind and value.
  if (msg.kind != MSG_POSITION_INT && msg.kind != MSG_POSITION_FLOAT) {
    msg.kind = MSG_POSITION_INT;
    msg.value.i = 0;
  }
  // Each handler answers 0 for an id it has dealt with, which ends the search.
  if (k.set_common(&msg) == 0 || seq_song_set(k, &msg) == 0)
    return 0;
  const int id = msg.id;
  const t_seq_value value(&msg);
  if (id == SEQ_NOTE_ID_PITCH_DISPLAY) {
    if (value.is_int) {
      // The display flag is part of every note value that get_value() packs, so all the steps are
      // posted again.
      k.pitch_display = value.n;
      for (int i = 0; i < SEQ_STEPS; ++i)
        k.post_value(SEQ_NOTE_ID_NOTE + i);
    }
    return 0;
  }
  if (seq_in_group(id, SEQ_LAST_STEP_BUTTON)) {
    if (value.has)
      seq_last_step_button(k, id, value.v, true);
    return 0;
  }
  // Rounds the id down to the start of its group. This needs SEQ_STEPS to be a power of two and
  // the group ids to be multiples of it.
  const int base = id & ~(SEQ_STEPS - 1);
  if (base != SEQ_NOTE_ID_NOTE && base != SEQ_NOTE_ID_VELOCITY && base != SEQ_NOTE_ID_SHIFT &&
      base != SEQ_NOTE_ID_SLIDE && base != SEQ_NOTE_ID_GATE)
    return 1;
  t_seq_note_step& step = k.edited().steps[id - base];
  switch (base) {
  case SEQ_NOTE_ID_NOTE:
    // Masks rather than a remainder, so that a negative value still gives
    // a note and a fine value of 0..127.
    if (value.is_int) {
      // Note in bits 0 to 6, fine in bits 7 to 13, display flag in bit 14: 8124 = 60 + 128 * 63
      // gives note 60 and fine 63.
      step.note = value.n & 127;
      step.fine = (value.n >> 7) & 127;
      k.pitch_display = (value.n >> 14) & 1;
    }
    break;
  case SEQ_NOTE_ID_VELOCITY:
    // Infinite and NaN values are dropped, so they never reach the pattern. 127 becomes about 1.
    if (value.finite)
      step.velocity = value.v * 0.007874016f;
    break;
  case SEQ_NOTE_ID_SHIFT:
    // A value of 64 becomes a shift of 0.5, which step_action() turns into 30 ticks.
    if (value.finite)
      step.shift = value.v / 128.0f;
    break;
  case SEQ_NOTE_ID_SLIDE:
    if (value.is_int)
      step.slide = value.n;
    break;
  // Only the gate group can arrive here, as the check above has turned away other ids.
  default:
    if (value.is_int)
      step.gate = value.n;
    break;
  }
  return 0;
}

int get_value(t_module* m, int id, t_message* out) {
  SequencerNote& k = note_seq(m);
  int value = 0;
  if (k.get_common(id, &value) || seq_song_get(k, id, &value))
    return seq_answer(m, id, out, value);
  if (id == SEQ_NOTE_ID_PITCH_DISPLAY)
    return seq_answer(m, id, out, k.pitch_display);
  const auto& p = k.edited();
  // Exactly one button of the group reads 1, the one at the pattern's last step.
  if (seq_in_group(id, SEQ_LAST_STEP_BUTTON))
    return seq_answer(m, id, out, id - SEQ_LAST_STEP_BUTTON == p.last_step ? 1 : 0);
  const int base = id & ~(SEQ_STEPS - 1);
  // Masking keeps the index in range even for an id that the switch then declines.
  const t_seq_note_step& s = p.steps[id & (SEQ_STEPS - 1)];
  switch (base) {
  case SEQ_NOTE_ID_NOTE:
    // The inverse of the unpacking in set_value(), so a value read here can be sent back
    // unchanged.
    return seq_answer(m, id, out, (s.note & 127) + 128 * (s.fine & 127) + 16384 * (k.pitch_display & 1));
  case SEQ_NOTE_ID_VELOCITY:
    return seq_answer(m, id, out, seq_trunc(s.velocity * 127.0f));
  case SEQ_NOTE_ID_SHIFT:
    return seq_answer(m, id, out, seq_trunc(s.shift * 128.0f));
  case SEQ_NOTE_ID_SLIDE:
    return seq_answer(m, id, out, s.slide);
  case SEQ_NOTE_ID_GATE:
    return seq_answer(m, id, out, s.gate);
  default:
    return seq_decline(m, id, out);
  }
}

int save(t_module* m, std::ostream& out, const char* indent) {
  SequencerNote& k = note_seq(m);
  seq_write_key_int(out, indent, "pitch_display", k.pitch_display & 1);
  sequencer_state_write(k, out, indent);
  sequencer_song_write(out, indent, k.songs, k.f.current_song, k.f.mode);
  return 0;
}

// The positional transport values: as the pattern types', but the play
// mode read is only the playing one, and pitch_display, one value that is
// read and dropped, and current_song (0..7, else dropped) come before once.
bool read_positional_transport(std::istream& in, SequencerNote& k) {
  // Values go into the live state as they are read, so those before a failed read stay in force.
  t_seq_fields& e = k.f;
  float coarse = e.tempo_coarse, fine = e.tempo_fine;
  int n = 0;
  if (!seq_pos_int(in, &e.current_state) || !seq_pos_int(in, &e.clock_source) ||
      !seq_pos_float(in, &coarse) || !seq_pos_float(in, &fine))
    return false;
  // Set as a pair, once both parts have been read; a failure in either leaves the tempo as it was.
  k.set_tempo(coarse, fine);
  if (!seq_pos_float(in, &e.swing) || !seq_pos_int(in, &e.play_mode) || !seq_pos_int(in, &n))
    return false;
  seq_load_current_pattern(e, n);
  if (!seq_pos_int(in, &n))
    return false;
  seq_store_index(n, SEQ_PATTERNS, &e.get_pattern);
  // The second read into n overwrites the first, which is how the unused value is dropped.
  if (!seq_pos_int(in, &k.pitch_display) || !seq_pos_int(in, &n) || !seq_pos_int(in, &n))
    return false;
  seq_store_index(n, SEQ_SONGS, &e.current_song);
  return seq_pos_int(in, &e.once);
}

int load(t_module* m, std::istream& in) {
  SequencerNote& k = note_seq(m);
  if (seq_body_is_positional(in)) {
    // The patterns follow the transport values directly in the stream, so they are read only if
    // all of those were.
    seq_read_positional(in, [&] { return read_positional_transport(in, k) && seq_pos_patterns<true>(in, k); });
  } else {
    seq_read_keyed(in, [&](const std::string& key, const std::string& value) {
      if (key == "pitch_display")
        k.pitch_display = seq_word_int(value) & 1;
      else if (!sequencer_state_read(k, key, value, in))
        sequencer_song_read(in, key, value, k.songs, &k.f.current_song, &k.f.mode);
    });
  }
  // Without the flag the new values are in force but nothing is posted to the editors.
  if (m->save_flag)
    k.post_load_values();
  return 0;
}

} // namespace

t_module* create_sequencer(const char* line) {
  t_sequencer* r = seq_new_record<t_sequencer>(line, 3, 7, "sequencer");
  // A failed creation returns before any slot of the record is set.
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  m->tick = seq_tick<t_sequencer, 7>;
  m->process = seq_process<t_sequencer, 7>;
  m->set_value = set_value;
  m->get_value = get_value;
  m->save = save;
  m->load = load;
  m->table_get = seq_song_type_table_get<t_sequencer>;
  m->table_set = seq_song_type_table_set<t_sequencer>;
  return m;
}
