// The step engine every sequencer type runs, one sample at a time: a clock
// (internal tempo or a clock input), a transport (play, stop, reset from the
// inputs and from messages, taking effect on a rising clock edge), 60 clock
// ticks per step, the step advance by play mode, pattern and play-mode
// changes at the end of a pass, the stop at the end with "once", and for the
// song-holding types the chaining of patterns by the rows of a song.
//
// Ports of every type: inputs 1 clock, 2 start/stop level, 3 reset; outputs
// 1 clock level, 2 running, 3 one sample of 1 when a reset was carried out.
//
// A type derives SequencerEngine<Type, Step> and provides its step outputs
// through these members (the engine calls them through the derived type):
//   void stopped_outputs();        every gate 0 while stopped
//   void advance_gates();          the gate timers at each tick
//   void step_action(float swing); what the step does at its trigger tick(s)
//   void end_of_step();            GUI notice when a step ends
//   void on_reset();               outputs and notices of a reset, before
//                                  step returns to 0
//   void end_of_sample();          after the outputs of every sample
//   void post_pattern_editor();    GUI values of the pattern editor
//   void post_song_editor();       GUI values of the song editor (song types)
//   void pattern_pass_ended();     a pattern-mode pass ended without "once"
//   void tempo_changed();          after tempo or rate changed
// and, for song types, points songs at its 8 songs before init;
// kSongSetsRequestedPlayMode says whether a song row's play mode also
// becomes the requested one.
//
// Nothing here allocates, locks or waits; GUI notices go to the owner's
// queue writer. Every index the engine uses stays inside the records: steps
// 0..15, patterns 0..32, songs 0..7, rows 0..999.
#pragma once

#include <cmath>

#include "modular/gui_writer_calls.h"
#include "modular/module.h"
#include "modules/midi/sequencer_state.h"
#include "platform/random15.h"

enum {
  SEQ_FWD = 0,
  SEQ_BWD = 1,
  SEQ_PEND = 2,
  SEQ_RDM1 = 3,
  SEQ_RDM2 = 4
};

enum { SEQ_PATTERN_MODE = 0, SEQ_SONG_MODE = 1 };

// Parameter ids the engine takes.
enum {
  SEQ_ID_PLAY = 1,
  SEQ_ID_STOP = 2,
  SEQ_ID_TEMPO_COARSE = 4,
  SEQ_ID_TEMPO_FINE = 5,
  SEQ_ID_SWING = 6,
  SEQ_ID_PLAY_MODE = 7,
  SEQ_ID_NEW_RANDOM = 8,
  SEQ_ID_CLOCK_SOURCE = 10,
  SEQ_ID_ONCE = 14,
  SEQ_ID_PATTERN = 10000,
  SEQ_ID_SONG = 10001
};

// Ticks per step and the clock level that counts as high.
constexpr int kSeqTicksPerStep = 60;
constexpr float kSeqHighLevel = 0.1f;

// x truncated toward zero, held within the int range (not a number: 0).
inline int seq_trunc(float x) {
  if (x != x)
    return 0;
  if (x >= 2147483520.0f) // the largest float below 2^31
    return 2147483647;
  if (x <= -2147483648.0f)
    return -2147483647 - 1;
  return static_cast<int>(x);
}

// (int)x for a finite x inside the int range; false otherwise (the value is
// refused).
inline bool seq_to_int(float x, int* out) {
  if (!(x >= -2147483648.0f && x < 2147483648.0f))
    return false;
  *out = static_cast<int>(x);
  return true;
}

// The number a parameter message carries: kind 1 its int, kind 2 its float.
// Messages of other kinds carry none (false).
inline bool seq_message_value(const t_message* message, float* v) {
  if (!message)
    return false;
  if (message->kind == MSG_POSITION_INT) {
    *v = static_cast<float>(message->value.i);
    return true;
  }
  if (message->kind == MSG_POSITION_FLOAT) {
    *v = message->value.f;
    return true;
  }
  return false;
}

// A message's number, checked once: whether it has one (kinds 1 and 2),
// whether it is finite, and its int when it fits one.
struct t_seq_value {
  explicit t_seq_value(const t_message* message) {
    has = seq_message_value(message, &v);
    is_int = has && seq_to_int(v, &n);
    finite = has && std::isfinite(v);
  }
  bool has = false;
  float v = 0.0f;
  bool is_int = false;
  int n = 0;
  bool finite = false;
};

// A gate output's timer, in ticks.
struct t_seq_gate {
  float elapsed;
  float length;

  // At each tick: counts while the gate is due to stay open, else closes it.
  void advance(float& out) {
    if (length > elapsed)
      elapsed += 1.0f;
    else
      out = 0.0f;
  }
  // Opens the gate for its minimum length or the rest of a longer gate.
  void trigger(float& out, float minimum) {
    out = 1.0f;
    const float rest = length - elapsed;
    length = rest > minimum ? rest : minimum;
    elapsed = 1.0f;
  }
};

// Fields of every sequencer, besides its patterns and songs.
struct t_seq_fields {
  // Saved values.
  int current_state; // 0 stopped, 1 playing, other values hold the engine
  int clock_source;  // 0 internal, 1 clock input, other values freeze the clock
  float tempo_coarse;
  float tempo_fine;
  float swing;       // delay of every odd step, in step lengths
  int play_mode;
  int current_pattern; // 0..32
  int get_pattern;     // 0..31: the pattern the editor shows
  int once;
  int current_song;    // 0..7
  int mode;            // 0 pattern, 1 song, other values hold
  // Engine.
  float rate;
  float tempo;
  float half_period;
  float clock_counter;
  bool clock_level;
  bool previous_clock_level;
  bool tick_taken;
  int tick;
  int step;
  bool step_started;
  bool pattern_started;
  int pendulum_down;
  int random_order[SEQ_STEPS];
  int random_index;
  bool redraw_random;
  int random_count;
  int requested_play_mode;
  int requested_pattern;
  int requested_song;
  int requested_state;
  bool start_stop_pending;
  bool reset_pending;
  bool previous_start_stop_input;
  bool previous_reset_input;
  float sync_out;
  float run_out;
  float reset_out;
};

template <class Derived, class Step> class SequencerEngine {
public:
  typedef t_seq_pattern<Step> Pattern;

  t_module* owner = nullptr;  // for GUI notices
  t_seq_song* songs = nullptr; // the 8 songs of a song type; null otherwise
  Pattern patterns[SEQ_PATTERN_RECORDS];
  t_seq_fields f{};

  static constexpr bool kSongSetsRequestedPlayMode = false;

  // Creation values at the given sample rate (positive and finite).
  void init(t_module* module, float rate) {
    owner = module;
    for (Pattern& p : patterns)
      seq_pattern_default(&p);
    for (int k = 0; k < SEQ_SONGS; ++k)
      sequencer_song_reset(songs, k);
    f = t_seq_fields{};
    f.tempo_coarse = 120.0f;
    f.tempo = 120.0f;
    f.rate = rate;
    f.half_period = half_period_for(rate, 120.0f);
    f.redraw_random = true;
  }

  // --- per sample ----------------------------------------------------------

  void frame(float sync_in, float start_stop_in, float reset_in) {
    t_seq_fields& e = f;
    const bool reset_high = reset_in >= kSeqHighLevel;
    const bool start_stop_high = start_stop_in >= kSeqHighLevel;
    if (!e.reset_pending && reset_high)
      e.reset_pending = !e.previous_reset_input;
    if (!e.start_stop_pending) {
      e.start_stop_pending = start_stop_high != e.previous_start_stop_input;
      if (e.start_stop_pending) {
        e.requested_state = start_stop_high ? 1 : 0;
        post_int(SEQ_ID_PLAY, e.requested_state);
      }
    }
    if (e.reset_pending) {
      reset();
      e.reset_out = 1.0f;
    } else {
      e.reset_out = 0.0f;
    }
    if (e.clock_source == 0) {
      e.clock_counter += 1.0f;
      if (e.clock_counter > e.half_period) {
        e.clock_counter -= e.half_period;
        e.clock_level = !e.clock_level;
      }
    } else if (e.clock_source == 1) {
      e.clock_level = sync_in >= kSeqHighLevel;
    }
    e.sync_out = e.clock_level ? 1.0f : 0.0f;
    if (e.start_stop_pending && !e.previous_clock_level && e.clock_level) {
      e.current_state = e.requested_state;
      e.start_stop_pending = false;
    }
    if (e.current_state == 0) {
      e.run_out = 0.0f;
      self().stopped_outputs();
    } else if (e.current_state == 1) {
      e.run_out = 1.0f;
      if (!e.pattern_started)
        pass_setup();
      if (!e.step_started)
        advance();
      if (e.clock_level) {
        if (!e.tick_taken) {
          e.tick_taken = true;
          run_tick();
        }
      } else {
        e.tick_taken = false;
      }
    }
    e.previous_clock_level = e.clock_level;
    e.previous_start_stop_input = start_stop_high;
    e.previous_reset_input = reset_high;
  }

  // --- messages ---------------------------------------------------------------

  // Ids 1, 2, 4, 5, 6, 7, 8, 10, 14 and 10000 (and 10001 for song types).
  // 0 when the id is one of them (a message of another kind than 1 or 2
  // then changes nothing), 1 otherwise.
  int set_common(const t_message* message) {
    t_seq_fields& e = f;
    const t_seq_value value(message);
    const bool has_value = value.has, is_int = value.is_int;
    const float v = value.v;
    const int n = value.n;
    switch (message->id) {
    case SEQ_ID_PLAY:
      if (is_int) {
        e.requested_state = n != 0 ? 1 : 0;
        e.start_stop_pending = true;
      }
      return 0;
    case SEQ_ID_STOP:
      if (has_value && v == 1.0f)
        request_stop();
      return 0;
    case SEQ_ID_TEMPO_COARSE:
      if (has_value)
        set_tempo(v + 1.0f, e.tempo_fine);
      return 0;
    case SEQ_ID_TEMPO_FINE:
      if (has_value)
        set_tempo(e.tempo_coarse, v);
      return 0;
    case SEQ_ID_SWING:
      if (value.finite)
        e.swing = v * 0.003937008f;
      return 0;
    case SEQ_ID_PLAY_MODE:
      if (is_int) {
        e.requested_play_mode = n;
        if (e.current_state == 0)
          e.play_mode = n;
      }
      return 0;
    case SEQ_ID_NEW_RANDOM:
      if (has_value && v != 0.0f)
        e.redraw_random = true;
      return 0;
    case SEQ_ID_CLOCK_SOURCE:
      if (is_int)
        e.clock_source = n;
      return 0;
    case SEQ_ID_ONCE:
      if (has_value)
        e.once = v > 0.0f ? 1 : 0;
      return 0;
    case SEQ_ID_PATTERN:
      if (is_int && n >= 0 && n < SEQ_PATTERNS)
        select_pattern(n);
      return 0;
    case SEQ_ID_SONG:
      if (!songs)
        return 1;
      if (is_int && n >= 0 && n < SEQ_SONGS) {
        e.requested_song = n;
        if (e.current_state == 0) {
          e.current_song = n;
          self().post_song_editor();
        }
      }
      return 0;
    default:
      return 1;
    }
  }

  // Answers of ids 1, 2, 4, 5, 6, 7, 10, 14 and 10000 (and 10001 for song
  // types): true with *value set, false for other ids.
  bool get_common(int id, int* value) const {
    const t_seq_fields& e = f;
    switch (id) {
    case SEQ_ID_PLAY:
    case SEQ_ID_STOP:
      *value = e.current_state;
      return true;
    case SEQ_ID_TEMPO_COARSE: {
      const int whole = seq_trunc(e.tempo_coarse);
      *value = whole > -2147483647 - 1 ? whole - 1 : whole;
      return true;
    }
    case SEQ_ID_TEMPO_FINE:
      *value = seq_trunc(e.tempo_fine);
      return true;
    case SEQ_ID_SWING:
      *value = seq_trunc(e.swing * 254.0f);
      return true;
    case SEQ_ID_PLAY_MODE:
      *value = e.play_mode;
      return true;
    case SEQ_ID_CLOCK_SOURCE:
      *value = e.clock_source;
      return true;
    case SEQ_ID_ONCE:
      *value = e.once;
      return true;
    case SEQ_ID_PATTERN:
      *value = e.current_pattern;
      return true;
    case SEQ_ID_SONG:
      if (!songs)
        return false;
      *value = e.current_song;
      return true;
    default:
      return false;
    }
  }

  // Pattern selection (message 10000, pattern 0..31).
  void select_pattern(int pattern) {
    t_seq_fields& e = f;
    e.requested_pattern = pattern;
    const int mode = effective_mode();
    if (mode == SEQ_PATTERN_MODE) {
      if (e.current_state == 0) {
        e.current_pattern = pattern;
        e.get_pattern = pattern;
        self().post_pattern_editor();
      }
    } else if (mode == SEQ_SONG_MODE) {
      e.get_pattern = pattern;
      self().post_pattern_editor();
    }
  }

  // The stop that message 2 and the end with "once" request.
  void request_stop() {
    f.reset_pending = true;
    f.requested_state = 0;
    f.start_stop_pending = true;
    post_int(SEQ_ID_PLAY, 0);
  }

  // New tempo parts. A part that is not finite is refused; a tempo that is
  // not positive, or too small for a finite clock, keeps the tempo in use
  // (the parts are stored, so that a text reads back as it was written).
  void set_tempo(float coarse, float fine) {
    if (!std::isfinite(coarse) || !std::isfinite(fine))
      return;
    f.tempo_coarse = coarse;
    f.tempo_fine = fine;
    apply_tempo();
  }

  // tempo and half_period from the tempo parts, when they give a usable clock.
  void apply_tempo() {
    const float tempo = f.tempo_coarse + 0.1f * f.tempo_fine;
    const float half = half_period_for(f.rate, tempo);
    if (!(tempo > 0.0f) || !std::isfinite(tempo) || !(half > 0.0f) || !std::isfinite(half))
      return;
    f.tempo = tempo;
    f.half_period = half;
    self().tempo_changed();
  }

  // A new sample rate (positive and finite, else refused).
  void set_rate(float rate) {
    if (!(rate > 0.0f) || !std::isfinite(rate))
      return;
    const float half = half_period_for(rate, f.tempo);
    if (!(half > 0.0f) || !std::isfinite(half))
      return;
    f.rate = rate;
    f.half_period = half;
    self().tempo_changed();
  }

  static float half_period_for(float rate, float tempo) { return rate * 30.0f / (tempo * 240.0f); }

  // 0 pattern mode, 1 song mode, other values hold; the pattern-only types
  // always run in pattern mode.
  int effective_mode() const { return songs ? f.mode : SEQ_PATTERN_MODE; }

  // Swing offset of the step playing, in ticks.
  float swing_offset() const { return (f.step & 1) ? f.swing * 60.0f : 0.0f; }

  // The pattern a step action plays and the one the editor shows.
  Pattern& playing() { return patterns[f.current_pattern]; }
  Pattern& edited() { return patterns[f.get_pattern]; }

  // Default hooks.
  void end_of_sample() {}
  void post_song_editor() {}
  void pattern_pass_ended() {}
  void tempo_changed() {}

  // GUI notices: a value, or the answer of the owner's get-value slot.
  void post_int(int id, int value) {
    if (owner)
      module_gui_post_int(owner->gui_writer, owner, id, value);
  }
  void post_value(int id) {
    if (owner)
      module_gui_post_parameter_value(owner->gui_writer, owner, id);
  }
  // The pattern editor's step values: step by step, the id base + step of
  // each base given, in their order.
  template <int N>
  void post_step_values(const int (&bases)[N]) {
    for (int i = 0; i < SEQ_STEPS; ++i)
      for (int base : bases)
        post_value(base + i);
  }

protected:
  Derived& self() { return *static_cast<Derived*>(this); }

private:
  void reset() {
    t_seq_fields& e = f;
    if (songs) {
      t_seq_song& s = songs[e.current_song];
      s.position = s.start_row;
      s.loop_counter = 1;
      s.loop_target = 1;
      s.repeat_counter = 0;
      s.repeat_target = 1;
    }
    self().on_reset();
    e.tick = 0;
    e.step = 0;
    e.pattern_started = false;
    e.reset_pending = false;
  }

  // Random order of RDM1 for the pattern, drawn anew when asked for or when
  // the pattern's length changed since the last draw.
  void draw_random_if_needed(Pattern& p) {
    if (!f.redraw_random && p.last_step == p.random_last_step)
      return;
    for (int& entry : f.random_order) {
      p.random_last_step = p.last_step;
      entry = kvf_rand() % (p.last_step + 1);
    }
    f.redraw_random = false;
  }

  // The first step of a pass in the play mode in use.
  void first_step(Pattern& p) {
    t_seq_fields& e = f;
    switch (e.play_mode) {
    case SEQ_FWD:
    case SEQ_PEND:
      e.step = 0;
      break;
    case SEQ_BWD:
      e.step = p.requested_last_step;
      break;
    case SEQ_RDM1:
      draw_random_if_needed(p);
      e.random_index = 0;
      e.step = e.random_order[0];
      break;
    case SEQ_RDM2:
      e.step = kvf_rand() % (p.last_step + 1);
      e.random_count = 0;
      break;
    default:
      break; // an unknown play mode keeps the step
    }
  }

  void pass_setup() {
    t_seq_fields& e = f;
    const int mode = effective_mode();
    if (mode == SEQ_PATTERN_MODE) {
      e.pattern_started = true;
      if (e.current_pattern != e.requested_pattern) {
        e.current_pattern = e.requested_pattern;
        e.get_pattern = e.requested_pattern;
        self().post_pattern_editor();
      }
      e.play_mode = e.requested_play_mode;
      first_step(playing());
    } else if (mode == SEQ_SONG_MODE) {
      chain_song();
    }
  }

  void chain_song() {
    t_seq_fields& e = f;
    t_seq_song& s = songs[e.current_song];
    e.pattern_started = true;
    int r = s.position;
    if (s.repeat_counter < s.repeat_target) {
      s.repeat_counter += 1;
    } else if (row_at(s, r).mark == 2) {
      if (s.loop_counter < s.loop_target) {
        s.loop_counter += 1;
        r = s.position = s.loop_start;
        s.repeat_counter = 1;
      } else {
        r = s.position = r + 1;
        s.loop_counter = 1;
        s.repeat_counter = 1;
        s.loop_target = 1;
      }
    } else {
      r = s.position = r + 1;
      s.repeat_counter = 1;
    }
    // The song ends at its first empty row, and after row 999.
    const t_seq_row* row = &row_at(s, r);
    if (r >= SEQ_ROWS || row->pattern == 0) {
      if (e.once == 1) {
        request_stop();
        if (r >= SEQ_ROWS)
          s.position = SEQ_ROWS - 1; // the row played stays the empty one
      } else {
        r = s.position = s.start_row;
        row = &row_at(s, r);
      }
    }
    const t_seq_row& use = *row;
    s.repeat_target = use.repeats;
    if (use.mark == 1) {
      s.loop_target = use.loop_count;
      s.loop_start = r;
    }
    const int m = use.row_play_mode;
    if (m >= 1 && m <= 5) {
      e.play_mode = m - 1;
      if (Derived::kSongSetsRequestedPlayMode)
        e.requested_play_mode = m - 1;
      first_step(playing());
      post_int(SEQ_ID_PLAY_MODE, e.play_mode);
    }
    const int p = use.pattern;
    if (p >= 1 && p <= SEQ_PATTERNS) {
      e.current_pattern = p - 1;
      e.get_pattern = p - 1;
      post_int(SEQ_ID_PATTERN, p - 1);
      self().post_pattern_editor();
    } else {
      e.current_pattern = SEQ_EMPTY_PATTERN;
    }
    self().post_song_editor();
  }

  static const t_seq_row& row_at(const t_seq_song& s, int r) {
    static const t_seq_row kEmptyRow{};
    return r >= 0 && r < SEQ_ROWS ? s.rows[r] : kEmptyRow;
  }

  void advance() {
    t_seq_fields& e = f;
    e.step_started = true;
    Pattern& p = playing();
    bool pass_end = false;
    switch (e.play_mode) {
    case SEQ_FWD:
      if (++e.step > p.last_step) {
        e.step = 0;
        p.last_step = p.requested_last_step;
        pass_end = true;
      }
      break;
    case SEQ_BWD:
      if (--e.step < 0) {
        e.step = p.requested_last_step;
        pass_end = true;
      }
      break;
    case SEQ_PEND:
      if (!e.pendulum_down) {
        if (e.step + 1 > p.last_step)
          e.pendulum_down = 1;
        else
          e.step += 1;
      } else if (e.step - 1 < 0) {
        e.pendulum_down = 0;
        p.last_step = p.requested_last_step;
        pass_end = true;
      } else {
        e.step -= 1;
      }
      break;
    case SEQ_RDM1:
      draw_random_if_needed(p);
      e.step = e.random_order[e.random_index];
      if (++e.random_index > p.last_step) {
        e.random_index = 0;
        p.last_step = p.requested_last_step;
        pass_end = true;
      }
      break;
    case SEQ_RDM2:
      e.step = kvf_rand() % (p.last_step + 1);
      if (e.random_count > p.last_step) {
        p.last_step = p.requested_last_step;
        pass_end = true;
        e.random_count = 0;
      }
      e.random_count += 1;
      break;
    default:
      break;
    }
    if (pass_end)
      e.pattern_started = false;
    if (pass_end && effective_mode() == SEQ_PATTERN_MODE) {
      if (e.once == 1)
        request_stop();
      else
        self().pattern_pass_ended();
    }
  }

  void run_tick() {
    t_seq_fields& e = f;
    self().advance_gates();
    self().step_action(swing_offset());
    if (e.tick > kSeqTicksPerStep - 2) {
      e.tick = 0;
      e.step_started = false;
      self().end_of_step();
    } else {
      e.tick += 1;
    }
  }
};
