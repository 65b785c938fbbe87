/*
 * Implements three pattern sequencers, for a control voltage, two gates and one gate, each also in
 * a form with songs. In step_action the playing pattern drives the outputs and the GUI shows the
 * step; end_of_step and on_reset put the GUI back. Messages pass through set and get functions
 * that offer an id to the common code first, then use the edited pattern. The creators make a
 * record and finish fills its module slots; for song types finish_song replaces some with versions
 * that handle songs too. The playing and the edited pattern may differ, so new code must choose
 * between them with care.
 */
#include "modules/midi/pattern_sequencers.h"

#include <cmath>
#include <istream>

#include "modules/midi/sequencer_module.h"
#include "modules/midi/song_editor.h"

namespace {

// Ids every pattern sequencer reports after a load, before its editor.
const int kLoadIds[] = {SEQ_ID_PLAY,  SEQ_ID_CLOCK_SOURCE, SEQ_ID_TEMPO_COARSE, SEQ_ID_TEMPO_FINE,
                        SEQ_ID_SWING, SEQ_ID_PLAY_MODE,    SEQ_ID_PATTERN,      SEQ_ID_ONCE};

int fill(t_module* m, int id, t_message* out, int value) { return seq_answer(m, id, out, value); }
int decline(t_module* m, int id, t_message* out) { return seq_decline(m, id, out); }
bool in_group(int id, int base) { return seq_in_group(id, base); }


// Ids 112..127 of the types with last-step buttons; false for other ids.
template <class Type> bool set_last_step_button(Type& k, int id, const t_seq_value& value) {
  if (!in_group(id, SEQ_LAST_STEP_BUTTON))
    return false;
  // A message without a value still counts as handled and leaves the last step as it was.
  if (value.has)
    seq_last_step_button(k, id, value.v, false);
  return true;
}

template <class Type> void post_load_list(Type& k) {
  for (int id : kLoadIds)
    k.post_value(id);
  k.post_pattern_editor();
}

} // namespace

// --- control voltage ------------------------------------------------------------

void SequencerCv::step_action(float swing) {
  // Acts on a single tick of the step, the swing cut to a whole number; on other ticks the voltage
  // and the glide are left alone.
  if (f.tick != seq_trunc(swing))
    return;
  const Pattern& p = playing();
  // Maps a step value of 0 to -1, 64 to 0 and 96 to 0.5.
  stepped_cv = static_cast<float>(p.steps[f.step].value) / 64.0f - 1.0f;
  // The glide aims at the next step by number, whatever plays next.
  glide_target = static_cast<float>(p.steps[(f.step + 1) % SEQ_STEPS].value) / 64.0f - 1.0f;
  // The ramp is fixed here for the whole step. With glide_seconds 0.125 and a rate of 48000 it has
  // 6000 samples, so a rise of 0.5 adds 0.5 / 6000 per sample. A count of 0 or less would make the
  // division meaningless, so the glide then jumps to its target.
  glide_samples = seq_trunc(glide_seconds * f.rate);
  if (glide_samples > 0) {
    glide_step = (glide_target - stepped_cv) / static_cast<float>(glide_samples);
    glide_cv = stepped_cv;
  } else {
    glide_samples = 0;
    glide_cv = glide_target;
  }
  if (f.current_pattern == f.get_pattern)
    post_int(SEQ_CV_ID_LAMP + f.step, 1);
}

// Sent without the pattern check of step_action, so a lamp that was lit before the two pattern
// numbers parted still goes out.
void SequencerCv::end_of_step() { post_int(SEQ_CV_ID_LAMP + f.step, 0); }

// Song types also return the stepped voltage to 0; without songs it keeps its last value. The
// glide is cleared in both, and its sample count of 0 leaves no ramp pending.
void SequencerCv::on_reset() {
  if (songs) {
    post_song_editor();
    stepped_cv = 0.0f;
  }
  post_int(SEQ_CV_ID_LAMP + f.step, 0);
  glide_cv = 0.0f;
  glide_target = 0.0f;
  glide_samples = 0;
}

void SequencerCv::post_song_editor() {
  if (songs)
    seq_post_song_view(*this);
}

void SequencerCv::pattern_pass_ended() {
  if (songs) {
    t_seq_song& s = songs[f.current_song];
    s.position = s.start_row;
  }
}

void SequencerCv::post_pattern_editor() {
  post_step_values({SEQ_CV_ID_VALUE, SEQ_LAST_STEP_BUTTON, SEQ_CV_ID_LAMP});
  post_value(SEQ_CV_ID_GLIDE);
}

// A quarter of a beat with the tempo in beats per minute: at 120 a beat is 0.5 s and the glide
// 0.125 s. step_action reads it when a step begins, so a ramp already under way keeps its length.
void SequencerCv::tempo_changed() { glide_seconds = 15.0f / f.tempo; }

bool SequencerCv::read_positional_pattern(std::istream& in, Pattern* p) {
  return seq_pos_pattern(
      in, p, [&](Pattern* q) { return seq_pos_int(in, &q->glide); },
      [&](t_seq_cv_step& s) { return seq_pos_int(in, &s.value); });
}

void SequencerCv::post_load_values() { post_load_list(*this); }

// --- dual gate -------------------------------------------------------------------

void SequencerDg::step_action(float swing) {
  const t_seq_dg_step& s = playing().steps[f.step];
  const t_seq_dg_step& shown = edited().steps[f.step];
  // A shift is a fraction of the step's 60 ticks. A shift of 0.5 with no swing fires at tick 30;
  // the sum is cut to a whole tick, so 0.99 gives 59. The two gates have their own shifts and so
  // fire independently.
  if (f.tick == seq_trunc(s.shift1 * 60.0f + swing)) {
    if (s.gate1 == 1)
      gate1.trigger(gate1_out, kSeqGateTicks);
    // Shows the opposite of the edited gate, so the button blinks as the step passes whether it is
    // on or off. The state comes from the edited pattern, while the gate itself follows the
    // playing one.
    post_int(SEQ_DG_ID_GATE1 + f.step, shown.gate1 != 1 ? 1 : 0);
  }
  if (f.tick == seq_trunc(swing + s.shift2 * 60.0f)) {
    if (s.gate2 == 1)
      gate2.trigger(gate2_out, kSeqGateTicks);
    post_int(SEQ_DG_ID_GATE2 + f.step, shown.gate2 != 1 ? 1 : 0);
  }
}

// Sends the stored gate states again, which undoes the inverted buttons of step_action.
void SequencerDg::end_of_step() {
  const t_seq_dg_step& shown = edited().steps[f.step];
  post_int(SEQ_DG_ID_GATE1 + f.step, shown.gate1 == 1 ? 1 : 0);
  post_int(SEQ_DG_ID_GATE2 + f.step, shown.gate2 == 1 ? 1 : 0);
}

// Does nothing without songs, so on_reset can call it in both forms.
void SequencerDg::post_song_editor() {
  if (songs)
    seq_post_song_view(*this);
}

void SequencerDg::on_reset() {
  post_song_editor();
  // A fresh gate drops any count still running. The outputs must be set to 0 as well, since the
  // dropped count can no longer close them.
  gate1 = gate2 = t_seq_gate{};
  gate1_out = gate2_out = 0.0f;
  // A reset can fall in the middle of a step, with a button still inverted; sending the pattern
  // again restores it.
  post_pattern_editor();
}

void SequencerDg::post_pattern_editor() {
  post_step_values({SEQ_DG_ID_GATE1, SEQ_DG_ID_GATE2, SEQ_DG_ID_SHIFT1, SEQ_DG_ID_SHIFT2, SEQ_LAST_STEP_BUTTON});
}

bool SequencerDg::read_positional_pattern(std::istream& in, Pattern* p) {
  // The four fields must come in this order, and the first that can't be read stops the rest.
  // Shifts are read here as fractions of a step, not in the 128ths that messages use.
  return seq_pos_pattern(in, p, [&](t_seq_dg_step& s) {
    return seq_pos_int(in, &s.gate1) && seq_pos_int(in, &s.gate2) && seq_pos_float(in, &s.shift1) &&
           seq_pos_float(in, &s.shift2);
  });
}

void SequencerDg::post_load_values() { post_load_list(*this); }

// --- single gate -------------------------------------------------------------------

void SequencerSg::step_action(float swing) {
  if (f.tick != seq_trunc(swing))
    return;
  if (playing().steps[f.step].gate == 1)
    gate.trigger(gate_out, kSeqGateTicks);
  // The button is inverted while the step plays, and end_of_step sets it back from the edited
  // pattern.
  post_int(SEQ_SG_ID_GATE + f.step, edited().steps[f.step].gate != 1 ? 1 : 0);
}

void SequencerSg::end_of_step() {
  post_int(SEQ_SG_ID_GATE + f.step, edited().steps[f.step].gate == 1 ? 1 : 0);
}

void SequencerSg::post_song_editor() {
  if (songs)
    seq_post_song_view(*this);
}

// The gate's count and its output are cleared together, so no pulse outlasts the reset, and the
// buttons are sent again in case one was inverted.
void SequencerSg::on_reset() {
  post_song_editor();
  gate = t_seq_gate{};
  gate_out = 0.0f;
  post_pattern_editor();
}

void SequencerSg::post_pattern_editor() {
  post_step_values({SEQ_SG_ID_GATE});
}

bool SequencerSg::read_positional_pattern(std::istream& in, Pattern* p) {
  return seq_pos_pattern(in, p, [&](t_seq_sg_step& s) { return seq_pos_int(in, &s.gate); });
}

void SequencerSg::post_load_values() { post_load_list(*this); }

// --- messages ------------------------------------------------------------------------

namespace {

// Returns 0 for an id it handles, even when the value is missing or of the wrong kind and nothing
// is stored, and 1 for an id it doesn't know. The common ids come first and end the call there.
template <class Record> int cv_set_value(t_module* m, t_message* message) {
  SequencerCv& k = seq_of<Record>(m);
  if (k.set_common(message) == 0)
    return 0;
  const int id = message->id;
  const t_seq_value value(message);
  if (id == SEQ_CV_ID_RATE) {
    if (value.has)
      k.set_rate(value.v);
    return 0;
  }
  if (id == SEQ_CV_ID_GLIDE) {
    // Any value above 0 switches the glide on; it is stored as 0 or 1 for the whole pattern.
    if (value.has)
      k.edited().glide = value.v > 0.0f ? 1 : 0;
    return 0;
  }
  if (set_last_step_button(k, id, value))
    return 0;
  if (in_group(id, SEQ_CV_ID_VALUE)) {
    if (value.is_int)
      k.edited().steps[id - SEQ_CV_ID_VALUE].value = value.n;
    return 0;
  }
  return 1;
}

template <class Record> int cv_get_value(t_module* m, int id, t_message* out) {
  SequencerCv& k = seq_of<Record>(m);
  int value = 0;
  if (k.get_common(id, &value))
    return fill(m, id, out, value);
  if (id == SEQ_CV_ID_GLIDE)
    return fill(m, id, out, k.edited().glide ? 1 : 0);
  // The buttons act as a radio group: the one whose number equals last_step answers 1 and the
  // others 0.
  if (in_group(id, SEQ_LAST_STEP_BUTTON))
    return fill(m, id, out, id - SEQ_LAST_STEP_BUTTON == k.edited().last_step ? 1 : 0);
  // Lamps are display only and have no stored state, so a query gets 0 even while one is lit.
  if (in_group(id, SEQ_CV_ID_LAMP))
    return fill(m, id, out, 0);
  if (in_group(id, SEQ_CV_ID_VALUE))
    return fill(m, id, out, k.edited().steps[id - SEQ_CV_ID_VALUE].value);
  return decline(m, id, out);
}

template <class Record> int dg_set_value(t_module* m, t_message* message) {
  SequencerDg& k = seq_of<Record>(m);
  if (k.set_common(message) == 0)
    return 0;
  const int id = message->id;
  const t_seq_value value(message);
  if (set_last_step_button(k, id, value))
    return 0;
  // Each group covers 16 ids from a multiple of 16, so clearing the low four bits gives the base
  // and the rest is the step: id 37 would split into base 32 and step 5. Other bases are turned
  // away before a step is indexed.
  const int base = id & ~(SEQ_STEPS - 1);
  if (base != SEQ_DG_ID_GATE1 && base != SEQ_DG_ID_GATE2 && base != SEQ_DG_ID_SHIFT1 &&
      base != SEQ_DG_ID_SHIFT2)
    return 1;
  t_seq_dg_step& step = k.edited().steps[id - base];
  // Gates take integers only, while shifts take any finite number. A shift message of 64 is stored
  // as 0.5, half a step.
  if (base == SEQ_DG_ID_GATE1 && value.is_int)
    step.gate1 = value.n;
  else if (base == SEQ_DG_ID_GATE2 && value.is_int)
    step.gate2 = value.n;
  else if (base == SEQ_DG_ID_SHIFT1 && value.finite)
    step.shift1 = value.v / 128.0f;
  else if (base == SEQ_DG_ID_SHIFT2 && value.finite)
    step.shift2 = value.v / 128.0f;
  return 0;
}

template <class Record> int dg_get_value(t_module* m, int id, t_message* out) {
  SequencerDg& k = seq_of<Record>(m);
  int value = 0;
  if (k.get_common(id, &value))
    return fill(m, id, out, value);
  const auto& p = k.edited();
  if (in_group(id, SEQ_LAST_STEP_BUTTON))
    return fill(m, id, out, id - SEQ_LAST_STEP_BUTTON == p.last_step ? 1 : 0);
  if (in_group(id, SEQ_DG_ID_GATE1))
    return fill(m, id, out, p.steps[id - SEQ_DG_ID_GATE1].gate1);
  if (in_group(id, SEQ_DG_ID_GATE2))
    return fill(m, id, out, p.steps[id - SEQ_DG_ID_GATE2].gate2);
  // Undoes the division by 128 of dg_set_value. As 128 is a power of two, a whole number from 0 to
  // 127 comes back unchanged: 64 is stored as 0.5 and answered as 64.
  if (in_group(id, SEQ_DG_ID_SHIFT1))
    return fill(m, id, out, seq_trunc(p.steps[id - SEQ_DG_ID_SHIFT1].shift1 * 128.0f));
  if (in_group(id, SEQ_DG_ID_SHIFT2))
    return fill(m, id, out, seq_trunc(p.steps[id - SEQ_DG_ID_SHIFT2].shift2 * 128.0f));
  return decline(m, id, out);
}

template <class Record> int sg_set_value(t_module* m, t_message* message) {
  SequencerSg& k = seq_of<Record>(m);
  if (k.set_common(message) == 0)
    return 0;
  // This type has no last-step buttons of its own here, so an id outside the gate group that the
  // common code leaves is reported as unknown.
  if (!in_group(message->id, SEQ_SG_ID_GATE))
    return 1;
  const t_seq_value value(message);
  if (value.is_int)
    k.edited().steps[message->id - SEQ_SG_ID_GATE].gate = value.n;
  return 0;
}

template <class Record> int sg_get_value(t_module* m, int id, t_message* out) {
  SequencerSg& k = seq_of<Record>(m);
  int value = 0;
  if (k.get_common(id, &value))
    return fill(m, id, out, value);
  if (in_group(id, SEQ_SG_ID_GATE))
    return fill(m, id, out, k.edited().steps[id - SEQ_SG_ID_GATE].gate);
  return decline(m, id, out);
}

// The slots every pattern sequencer fills.
template <class Record, int Outputs>
t_module* finish(Record* r, t_module_set_value_fn set_value, t_module_get_value_fn get_value) {
  // A record that could not be made is passed on as a null module, so the creators need no check
  // of their own.
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  // Outputs is fixed at compile time and equals the last number given to seq_new_record in each
  // creator. Change both together.
  m->tick = seq_tick<Record, Outputs>;
  m->process = seq_process<Record, Outputs>;
  m->set_value = set_value;
  m->get_value = get_value;
  m->save = seq_pattern_type_save<Record>;
  m->load = seq_pattern_type_load<Record>;
  m->table_get = seq_pattern_type_table_get<Record>;
  m->table_set = seq_pattern_type_table_set<Record>;
  return m;
}

} // namespace

t_module* create_sequencer_cv(const char* line) {
  // The plain form is made with 5 outputs and the song form of the same type with 4.
  return finish<t_sequencer_cv, 5>(seq_new_record<t_sequencer_cv>(line, 3, 5, "sequencer_cv"),
                                   cv_set_value<t_sequencer_cv>, cv_get_value<t_sequencer_cv>);
}

t_module* create_sequencer_dg(const char* line) {
  return finish<t_sequencer_dg, 5>(seq_new_record<t_sequencer_dg>(line, 3, 5, "sequencer_dg"),
                                   dg_set_value<t_sequencer_dg>, dg_get_value<t_sequencer_dg>);
}

t_module* create_sequencer_sg(const char* line) {
  return finish<t_sequencer_sg, 4>(seq_new_record<t_sequencer_sg>(line, 3, 4, "sequencer_sg"),
                                   sg_set_value<t_sequencer_sg>, sg_get_value<t_sequencer_sg>);
}

// --- the song types ----------------------------------------------------------------

namespace {

// The song editor first, then the messages of the pattern type.
template <class Record, t_module_set_value_fn Pattern> int song_set_value(t_module* m, t_message* message) {
  // An id the song editor takes doesn't reach the pattern type, so its ids win where both know
  // one. The pattern function is a template argument because a module slot holds a plain function
  // pointer with no room for extra data.
  if (seq_song_set(seq_of<Record>(m), message) == 0)
    return 0;
  return Pattern(m, message);
}

template <class Record, t_module_get_value_fn Pattern> int song_get_value(t_module* m, int id, t_message* out) {
  int value = 0;
  if (seq_song_get(seq_of<Record>(m), id, &value))
    return fill(m, id, out, value);
  return Pattern(m, id, out);
}

template <class Record> int song_save(t_module* m, std::ostream& out, const char* indent) {
  auto& k = seq_of<Record>(m);
  // Writes the sequencer state first and the songs after it, in the keyed form that song_load
  // reads back.
  sequencer_state_write(k, out, indent);
  sequencer_song_write(out, indent, k.songs, k.f.current_song, k.f.mode);
  return 0;
}

// GUI values after a load; "sequencer_sg_s" reports the song before the
// pattern.
template <class Type> void post_song_load_values(Type& k, bool song_first) {
  const int ids[] = {SEQ_ID_PLAY,
                     SEQ_ID_CLOCK_SOURCE,
                     SEQ_ID_TEMPO_COARSE,
                     SEQ_ID_TEMPO_FINE,
                     SEQ_ID_SWING,
                     SEQ_ID_PLAY_MODE,
                     song_first ? SEQ_ID_SONG : SEQ_ID_PATTERN,
                     song_first ? SEQ_ID_PATTERN : SEQ_ID_SONG,
                     SEQ_ID_MODE,
                     SEQ_ID_ONCE};
  for (int id : ids)
    k.post_value(id);
  k.post_pattern_editor();
  seq_post_song_view(k);
}

// The keyed form, or the positional one: the transport values with
// current_song, 32 patterns and 8 songs (not reset first), read again until
// the closing brace.
template <class Record, bool SongFirst> int song_load(t_module* m, std::istream& in) {
  auto& k = seq_of<Record>(m);
  if (seq_body_is_positional(in)) {
    // The patterns are read only if the transport values before them were read, since positional
    // text has no keys by which to find the place again.
    seq_read_positional(
        in, [&] { return seq_pos_transport(in, k, &k.f.current_song) && seq_pos_patterns<true>(in, k); });
  } else {
    seq_read_keyed(in, [&](const std::string& key, const std::string& value) {
      // A key goes to the song reader only when the state reader doesn't take it, so a name known
      // to both belongs to the state.
      if (!sequencer_state_read(k, key, value, in))
        sequencer_song_read(in, key, value, k.songs, &k.f.current_song, &k.f.mode);
    });
  }
  // The GUI is told only when the module's save_flag is set; the values themselves are loaded
  // either way.
  if (m->save_flag)
    post_song_load_values(k, SongFirst);
  return 0;
}

template <class Record, int Outputs, bool SongFirst, t_module_set_value_fn Set, t_module_get_value_fn Get>
t_module* finish_song(Record* r) {
  // finish must run first, because it writes the pattern versions of save, load and the table
  // functions, which are then replaced. The tick and process slots stay as finish set them.
  t_module* m = finish<Record, Outputs>(r, song_set_value<Record, Set>, song_get_value<Record, Get>);
  if (!m)
    return nullptr;
  m->save = song_save<Record>;
  m->load = song_load<Record, SongFirst>;
  m->table_get = seq_song_type_table_get<Record>;
  m->table_set = seq_song_type_table_set<Record>;
  return m;
}

} // namespace

t_module* create_sequencer_cv_s(const char* line) {
  typedef t_sequencer_cv_s R;
  return finish_song<R, 4, false, cv_set_value<R>, cv_get_value<R>>(
      seq_new_record<R>(line, 3, 4, "sequencer_cv_s"));
}

t_module* create_sequencer_dg_s(const char* line) {
  typedef t_sequencer_dg_s R;
  return finish_song<R, 5, false, dg_set_value<R>, dg_get_value<R>>(
      seq_new_record<R>(line, 3, 5, "sequencer_dg_s"));
}

t_module* create_sequencer_sg_s(const char* line) {
  typedef t_sequencer_sg_s R;
  // The only song type created with SongFirst true, which affects the order of GUI values after a
  // load and not how the text is read.
  return finish_song<R, 4, true, sg_set_value<R>, sg_get_value<R>>(
      seq_new_record<R>(line, 3, 4, "sequencer_sg_s"));
}
