// The pattern sequencers: 16-step sequencers of 32 patterns, without songs,
// on the step engine of sequencer_engine.h (always in pattern mode).
//
//   "sequencer_cv"  a control voltage per step (0..127 -> -1..0.984375),
//                   optionally gliding in a straight line to the next step's
//                   value over one step; 3 inputs, 5 outputs (4 "CV Signal",
//                   5 never written).
//   "sequencer_dg"  two gates per step, each delayed within the step by its
//                   own shift; 3 inputs, 5 outputs (4 and 5 the gates).
//   "sequencer_sg"  one gate per step; 3 inputs, 4 outputs (4 the gate).
//
// Gates open for half a step (30 ticks) or the rest of a longer gate. Every
// type keeps its patterns and transport values in its state text (keyed, or
// the older positional form) and exchanges one pattern as text through
// table code 10000.
//
// The song types "sequencer_cv_s", "sequencer_dg_s" and "sequencer_sg_s" run
// the same classes with songs attached (their records hold 8 songs after the
// engine): they add the song editor, "mode", the song lines of the state
// text and the song exchange of table code 10001. A song row's play mode
// also becomes their requested play mode; the pattern-only types never
// chain songs. "sequencer_cv_s" puts the song position back to its start
// row at the end of every pattern-mode pass, and its reset also silences
// the step value.
//
// Creation line: "rate block name"; a rate that is missing, not positive or
// not finite makes no module.
#pragma once

#include "modular/module.h"
#include "modules/midi/sequencer_engine.h"
#include "modules/midi/sequencer_state.h"

// GUI ids of the pattern editors (a base plus the step 0..15).
enum {
  SEQ_CV_ID_RATE = 0,
  SEQ_CV_ID_LAMP = 144,
  SEQ_CV_ID_VALUE = 160,
  SEQ_CV_ID_GLIDE = 10004,
  SEQ_DG_ID_GATE1 = 176,
  SEQ_DG_ID_GATE2 = 192,
  SEQ_DG_ID_SHIFT1 = 208,
  SEQ_DG_ID_SHIFT2 = 224,
  SEQ_SG_ID_GATE = 96
};

// Minimum gate length, in ticks.
constexpr float kSeqGateTicks = 30.0f;

class SequencerCv : public SequencerEngine<SequencerCv, t_seq_cv_step> {
public:
  static constexpr bool kSongSetsRequestedPlayMode = true;

  float stepped_cv = 0.0f;   // value of the step playing
  float glide_cv = 0.0f;     // the gliding value
  float glide_target = 0.0f;
  float glide_step = 0.0f;   // change per sample
  int glide_samples = 0;     // samples of the glide still to go
  float glide_seconds = 0.125f; // one step: 15 / tempo

  void stopped_outputs() { stepped_cv = 0.0f; }
  void advance_gates() {}
  void step_action(float swing);
  void end_of_step();
  void on_reset();
  void post_song_editor();
  void pattern_pass_ended();
  void end_of_sample() {
    if (glide_samples > 0) {
      glide_cv += glide_step;
      glide_samples -= 1;
    }
  }
  void post_pattern_editor();
  void tempo_changed();
  void write_outputs(float* const* out, int n) {
    if (out[3])
      out[3][n] = playing().glide ? glide_cv : stepped_cv;
  }
  bool read_positional_pattern(std::istream& in, Pattern* p);
  void post_load_values();
};

class SequencerDg : public SequencerEngine<SequencerDg, t_seq_dg_step> {
public:
  static constexpr bool kSongSetsRequestedPlayMode = true;

  t_seq_gate gate1{}, gate2{};
  float gate1_out = 0.0f, gate2_out = 0.0f;

  void stopped_outputs() { gate1_out = gate2_out = 0.0f; }
  void advance_gates() {
    gate1.advance(gate1_out);
    gate2.advance(gate2_out);
  }
  void step_action(float swing);
  void end_of_step();
  void on_reset();
  void post_song_editor();
  void post_pattern_editor();
  void write_outputs(float* const* out, int n) {
    if (out[3])
      out[3][n] = gate1_out;
    if (out[4])
      out[4][n] = gate2_out;
  }
  bool read_positional_pattern(std::istream& in, Pattern* p);
  void post_load_values();
};

class SequencerSg : public SequencerEngine<SequencerSg, t_seq_sg_step> {
public:
  static constexpr bool kSongSetsRequestedPlayMode = true;

  t_seq_gate gate{};
  float gate_out = 0.0f;

  void stopped_outputs() { gate_out = 0.0f; }
  void advance_gates() { gate.advance(gate_out); }
  void step_action(float swing);
  void end_of_step();
  void on_reset();
  void post_song_editor();
  void post_pattern_editor();
  void write_outputs(float* const* out, int n) {
    if (out[3])
      out[3][n] = gate_out;
  }
  bool read_positional_pattern(std::istream& in, Pattern* p);
  void post_load_values();
};

struct t_sequencer_cv {
  t_module module;
  SequencerCv seq;
};

struct t_sequencer_dg {
  t_module module;
  SequencerDg seq;
};

struct t_sequencer_sg {
  t_module module;
  SequencerSg seq;
};

struct t_sequencer_cv_s {
  t_module module;
  SequencerCv seq;
  t_seq_song songs[SEQ_SONGS];
};

struct t_sequencer_dg_s {
  t_module module;
  SequencerDg seq;
  t_seq_song songs[SEQ_SONGS];
};

struct t_sequencer_sg_s {
  t_module module;
  SequencerSg seq;
  t_seq_song songs[SEQ_SONGS];
};

t_module* create_sequencer_cv(const char* line);
t_module* create_sequencer_dg(const char* line);
t_module* create_sequencer_sg(const char* line);
t_module* create_sequencer_cv_s(const char* line);
t_module* create_sequencer_dg_s(const char* line);
t_module* create_sequencer_sg_s(const char* line);

// The engine of a record made by one of the creators above (the song
// records keep it at the same place).
inline SequencerCv& sequencer_cv_of(t_module* m) { return reinterpret_cast<t_sequencer_cv*>(m)->seq; }
inline SequencerDg& sequencer_dg_of(t_module* m) { return reinterpret_cast<t_sequencer_dg*>(m)->seq; }
inline SequencerSg& sequencer_sg_of(t_module* m) { return reinterpret_cast<t_sequencer_sg*>(m)->seq; }
