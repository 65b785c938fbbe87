// Record callbacks that every sequencer type shares, written once over the
// type's engine class (SequencerEngine, sequencer_engine.h): the creator's
// line, process and tick, the keyed state text of the transport values and
// patterns, the positional transport values, and the pattern exchange of
// table code 10000.
//
// A record is { t_module module; Type seq; } with the engine first after the
// framework's record. Type provides, besides the engine hooks:
//   void write_outputs(float* const* outputs, int frame); outputs 4 and on
//   bool read_positional_pattern(std::istream&, Pattern*);
//   void post_load_values();  GUI values after a load (save flag set)
#pragma once

#include <cmath>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

#include "modular/module.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modules/midi/sequencer_engine.h"
#include "modules/midi/sequencer_state.h"

// The creation line "rate block name": the rate must be positive and
// finite; block size and name may be missing.
struct t_seq_creation {
  float rate;
  char name[64];
};
bool seq_read_creation_line(const char* line, t_seq_creation* out);

// A record of type Record made from the creation line, its engine set to
// the creation values; null when the rate is missing, not positive or not
// finite, or memory runs out.
// The songs of a song-holding record (its member songs); null for others.
inline t_seq_song* seq_record_songs(...) { return nullptr; }
template <class Record> auto seq_record_songs(Record* r) -> decltype(&r->songs[0]) { return r->songs; }

template <class Record>
Record* seq_new_record(const char* line, int inputs, int outputs, const char* type_id) {
  t_seq_creation c;
  if (!seq_read_creation_line(line, &c))
    return nullptr;
  Record* r = new_module_object<Record>(inputs, outputs, type_id, c.name);
  if (r) {
    r->seq.songs = seq_record_songs(r); // init resets them
    r->seq.init(&r->module, c.rate);
  }
  return r;
}

template <class Record> auto& seq_of(t_module* m) { return reinterpret_cast<Record*>(m)->seq; }

// The get-value answer: kind 1, the id, the module's slot and the value; 0.
inline int seq_answer(t_module* m, int id, t_message* out, int value) {
  out->kind = MSG_POSITION_INT;
  out->id = id;
  out->slot = m->slot_number;
  out->value.i = value;
  return 0;
}

// The get-value answer for an id the type does not know: 1.
inline int seq_decline(t_module* m, int id, t_message* out) {
  out->id = id;
  out->slot = m->slot_number;
  return 1;
}

// Whether id is one of the 16 step ids from base.
inline bool seq_in_group(int id, int base) { return id >= base && id < base + SEQ_STEPS; }

// Last-step button i (ids 112..127) on the pattern the editor shows: 1 lights
// the button of step i (putting out the one lit so far), any other value
// goes back to the full 16 steps (and, with light_none, lights the "none"
// button 127). While stopped the new length holds at once.
template <class Type> void seq_last_step_button(Type& k, int id, float v, bool light_none) {
  auto& p = k.edited();
  if (v == 1.0f) {
    p.requested_last_step = id - SEQ_LAST_STEP_BUTTON;
    k.post_int(p.last_step_button, 0);
    p.last_step_button = id;
  } else {
    p.requested_last_step = 15;
    p.last_step_button = 127;
    if (light_none)
      k.post_int(127, 1);
  }
  if (k.f.current_state == 0) {
    p.last_step = p.requested_last_step;
    k.post_pattern_editor();
  }
}

// Process: the engine over every frame, frame i reading sample i of the
// inputs and writing sample i of the outputs.
template <class Record, int Outputs> void seq_process(t_module* m, int frames) {
  auto& k = seq_of<Record>(m);
  const float* in[3];
  for (int i = 0; i < 3; ++i)
    in[i] = module_input_buffer(m, i + 1);
  float* out[Outputs];
  for (int o = 0; o < Outputs; ++o)
    out[o] = module_output_buffer(m, o + 1);
  for (int n = 0; n < frames; ++n) {
    k.frame(in[0] ? in[0][n] : 0.0f, in[1] ? in[1][n] : 0.0f, in[2] ? in[2][n] : 0.0f);
    if (out[0])
      out[0][n] = k.f.sync_out;
    if (out[1])
      out[1][n] = k.f.run_out;
    if (out[2])
      out[2][n] = k.f.reset_out;
    k.write_outputs(out, n);
    k.end_of_sample();
  }
}

// Tick: one frame, sample 0 of every buffer.
template <class Record, int Outputs> void seq_tick(t_module* m) { seq_process<Record, Outputs>(m, 1); }

// --- keyed state text --------------------------------------------------------

// The transport lines, "patterns 32" and the 32 pattern lines.
template <class Type> void sequencer_state_write(const Type& k, std::ostream& out, const char* indent) {
  const t_seq_fields& e = k.f;
  seq_write_key_int(out, indent, "current_state", e.current_state);
  seq_write_key_int(out, indent, "clock_source", e.clock_source);
  seq_write_key_float(out, indent, "tempo_coarse", e.tempo_coarse);
  seq_write_key_float(out, indent, "tempo_fine", e.tempo_fine);
  seq_write_key_float(out, indent, "swing", e.swing);
  seq_write_key_int(out, indent, "play_mode", e.play_mode);
  seq_write_key_int(out, indent, "current_pattern", e.current_pattern);
  seq_write_key_int(out, indent, "get_pattern", e.get_pattern);
  seq_write_key_int(out, indent, "once", e.once);
  seq_write_key_int(out, indent, "patterns", SEQ_PATTERNS);
  for (int p = 0; p < SEQ_PATTERNS; ++p)
    seq_pattern_write(out, k.patterns[p]);
}

// Stores a pattern index read from text or a message when it names a record
// of the range; other values are dropped.
inline void seq_store_index(int value, int count, int* field) {
  if (value >= 0 && value < count)
    *field = value;
}

// The playing pattern read from a text. It also becomes the requested
// pattern: otherwise the first pass after the load would go back to the
// pattern requested before it (pattern 0 after creation).
inline void seq_load_current_pattern(t_seq_fields& e, int value) {
  seq_store_index(value, SEQ_PATTERN_RECORDS, &e.current_pattern);
  seq_store_index(value, SEQ_PATTERNS, &e.requested_pattern);
}

// Applies one key of the keyed form; false for a key it does not know.
template <class Type>
bool sequencer_state_read(Type& k, const std::string& key, const std::string& value, std::istream& in) {
  t_seq_fields& e = k.f;
  if (key == "current_state") {
    e.current_state = seq_word_int(value);
  } else if (key == "clock_source") {
    e.clock_source = seq_word_int(value);
  } else if (key == "current_pattern") {
    seq_load_current_pattern(e, seq_word_int(value));
  } else if (key == "get_pattern") {
    seq_store_index(seq_word_int(value), SEQ_PATTERNS, &e.get_pattern);
  } else if (key == "once") {
    e.once = seq_word_int(value);
  } else if (key == "tempo_coarse" || key == "tempo_fine") {
    float v = 0.0f;
    if (seq_word_float(value, &v)) {
      if (key == "tempo_coarse")
        k.set_tempo(v, e.tempo_fine);
      else
        k.set_tempo(e.tempo_coarse, v);
    }
  } else if (key == "swing") {
    float v = 0.0f;
    if (seq_word_float(value, &v))
      e.swing = v;
  } else if (key == "play_mode") {
    e.play_mode = e.requested_play_mode = seq_word_int(value);
  } else if (key == "patterns") {
    seq_read_pattern_lines(in, k.patterns, seq_word_int(value));
  } else {
    return false;
  }
  return true;
}

// Reads key and value words up to the block's "}" (or the end of the text)
// and hands each pair to apply(key, value); a value that would be the
// closing brace is left for the loop.
template <class Apply> void seq_read_keyed(std::istream& in, Apply apply) {
  std::string key, value;
  while (!state_next_token(in)) {
    const int key_read = state_read_word(in, key, STATE_KEY_MAX);
    if (key_read == STATE_WORD_NONE)
      break;
    state_skip_space(in);
    if (!in.good() || in.rdbuf()->sgetc() == '}')
      continue;
    const int value_read = state_read_word(in, value, STATE_VALUE_MAX);
    if (value_read == STATE_WORD_NONE)
      break;
    // An overlong word is consumed and its pair dropped.
    if (key_read == STATE_WORD_OK && value_read == STATE_WORD_OK)
      apply(key, value);
  }
}

// --- positional state text ---------------------------------------------------

// Reading of the positional form: numbers without keys. Each reader answers
// false when the text ended or a number could not be read.
inline bool seq_pos_int(std::istream& in, int* value) { return state_read_int(in, value); }

inline bool seq_pos_float(std::istream& in, float* value) {
  float v = 0.0f;
  if (!state_read_float(in, &v))
    return false;
  if (std::isfinite(v))
    *value = v; // not finite: read, but refused
  return true;
}

// The four tail ints every positional pattern begins with; the last steps
// are held within 0..15.
template <class Pattern> bool seq_pos_tail(std::istream& in, Pattern* p) {
  int requested = 0, last = 0, button = 0, random = 0;
  if (!seq_pos_int(in, &requested) || !seq_pos_int(in, &last) || !seq_pos_int(in, &button) ||
      !seq_pos_int(in, &random))
    return false;
  auto clamp15 = [](int v) { return v < 0 ? 0 : (v > 15 ? 15 : v); };
  p->requested_last_step = clamp15(requested);
  p->last_step = clamp15(last);
  p->last_step_button = button;
  p->random_last_step = clamp15(random);
  return true;
}

// A positional pattern: the tail (seq_pos_tail), what head(p) reads after
// it, then every step by read_step(step); false at the first read that fails.
template <class Pattern, class Head, class ReadStep>
bool seq_pos_pattern(std::istream& in, Pattern* p, Head head, ReadStep read_step) {
  if (!seq_pos_tail(in, p) || !head(p))
    return false;
  for (auto& s : p->steps)
    if (!read_step(s))
      return false;
  return true;
}

// The same without a head.
template <class Pattern, class ReadStep>
bool seq_pos_pattern(std::istream& in, Pattern* p, ReadStep read_step) {
  return seq_pos_pattern(in, p, [](Pattern*) { return true; }, read_step);
}

// The transport values of the pattern-only types: current_state,
// clock_source, tempo_coarse, tempo_fine, swing, play_mode (playing and
// requested), current_pattern, get_pattern, once. The song types' form has
// current_song (0..7, else dropped) before once: pass it as song.
template <class Type> bool seq_pos_transport(std::istream& in, Type& k, int* song = nullptr) {
  t_seq_fields& e = k.f;
  int n = 0;
  float coarse = e.tempo_coarse, fine = e.tempo_fine;
  if (!seq_pos_int(in, &e.current_state) || !seq_pos_int(in, &e.clock_source) ||
      !seq_pos_float(in, &coarse) || !seq_pos_float(in, &fine))
    return false;
  k.set_tempo(coarse, fine);
  if (!seq_pos_float(in, &e.swing) || !seq_pos_int(in, &n))
    return false;
  e.play_mode = e.requested_play_mode = n;
  if (!seq_pos_int(in, &n))
    return false;
  seq_load_current_pattern(e, n);
  if (!seq_pos_int(in, &n))
    return false;
  seq_store_index(n, SEQ_PATTERNS, &e.get_pattern);
  if (song) {
    if (!seq_pos_int(in, &n))
      return false;
    seq_store_index(n, SEQ_SONGS, song);
  }
  return seq_pos_int(in, &e.once);
}

// After a positional sequence ends early (a number that is not one), the
// rest of the block is skipped so that the text after it still loads.
inline void seq_pos_recover(std::istream& in) {
  if (!in.fail() || in.eof())
    return;
  in.clear();
  std::string word;
  while (!state_next_token(in))
    if (state_read_word(in, word, STATE_VALUE_MAX) == STATE_WORD_NONE)
      break;
}

// Reads the positional form: read_once() takes one whole sequence and
// answers whether it all could be read; the sequence is read again until the
// closing brace, and a sequence that ended early skips the rest of the block.
template <class ReadOnce> void seq_read_positional(std::istream& in, ReadOnce read_once) {
  while (read_once() && !state_next_token(in)) {
  }
  seq_pos_recover(in);
}

// True when the body of a block begins with a digit: the positional form.
inline bool seq_body_is_positional(std::istream& in) {
  state_skip_space(in);
  if (!in.good())
    return false;
  const int c = in.rdbuf()->sgetc();
  return c >= '0' && c <= '9';
}

// --- load, save and the pattern exchange of the pattern-only types ------------

// The patterns of a positional body, after its transport values, and with
// Songs its songs; false at the first that does not read.
template <bool Songs, class Seq> bool seq_pos_patterns(std::istream& in, Seq& k) {
  bool ok = true;
  for (int p = 0; ok && p < SEQ_PATTERNS; ++p)
    ok = k.read_positional_pattern(in, &k.patterns[p]);
  if constexpr (Songs)
    for (int s = 0; ok && s < SEQ_SONGS; ++s)
      ok = seq_song_read_numbers(in, &k.songs[s], seq_int_extracted);
  return ok;
}

template <class Record> int seq_pattern_type_save(t_module* m, std::ostream& out, const char* indent) {
  sequencer_state_write(seq_of<Record>(m), out, indent);
  return 0;
}

template <class Record> int seq_pattern_type_load(t_module* m, std::istream& in) {
  auto& k = seq_of<Record>(m);
  if (seq_body_is_positional(in)) {
    seq_read_positional(in, [&] { return seq_pos_transport(in, k) && seq_pos_patterns<false>(in, k); });
  } else {
    seq_read_keyed(in, [&](const std::string& key, const std::string& value) {
      sequencer_state_read(k, key, value, in);
    });
  }
  if (m->save_flag)
    k.post_load_values();
  return 0;
}

template <class Record>
int seq_pattern_type_table_get(t_module* m, std::ostream& out, const char*, int code) {
  if (code != SEQ_TABLE_PATTERN)
    return 1;
  auto& k = seq_of<Record>(m);
  seq_pattern_write(out, k.playing());
  return 0;
}

template <class Record> int seq_pattern_type_table_set(t_module* m, std::istream& in, int code) {
  if (code != SEQ_TABLE_PATTERN)
    return 1;
  auto& k = seq_of<Record>(m);
  // The empty pattern keeps its defaults: a line for it is read and dropped.
  typename std::remove_reference<decltype(k)>::type::Pattern scratch = k.patterns[SEQ_EMPTY_PATTERN];
  seq_pattern_read(in, k.f.current_pattern < SEQ_PATTERNS ? &k.playing() : &scratch);
  k.post_pattern_editor();
  return 0;
}
