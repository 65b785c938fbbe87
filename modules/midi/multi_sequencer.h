// The multi sequencer "sequencer": a 16-step note sequencer of 32 patterns
// and 8 songs on the step engine of sequencer_engine.h, with the song
// editor of song_editor.h. Each step holds a note with detune, velocity, a
// delay within the step, a gate and a slide, played on four outputs that act
// like a keyboard's (4 gate, 5 pitch, 6 velocity) plus 7 a slide gate for a
// portamento module.
//
// Pitch is in volts per octave, 0 for note 60 with fine 63, one semitone a
// twelfth of a volt and fine one cent, formed in extended precision and
// rounded once to float. The gate opens for 30 ticks, 60 on a slide step,
// or the rest of a longer gate. While stopped every note output is 0; a
// reset closes the gate and the slide and keeps pitch and velocity.
//
// Creation line: "rate block name"; a rate that is missing, not positive or
// not finite makes no module.
#pragma once

#include "modular/module.h"
#include "modules/midi/sequencer_engine.h"
#include "modules/midi/sequencer_state.h"

// GUI ids of the pattern editor (a base plus the step 0..15) and of the
// pitch display switch.
enum {
  SEQ_NOTE_ID_PITCH_DISPLAY = 12,
  SEQ_NOTE_ID_NOTE = 16,
  SEQ_NOTE_ID_VELOCITY = 32,
  SEQ_NOTE_ID_SHIFT = 48,
  SEQ_NOTE_ID_SLIDE = 80,
  SEQ_NOTE_ID_GATE = 96
};

// The pitch of a note step: n/12 - 5 + f/1200 - 0.0525 volts.
float seq_note_pitch(int note, int fine);

class SequencerNote : public SequencerEngine<SequencerNote, t_seq_note_step> {
public:
  // A song row's play mode sets only the playing play mode.
  static constexpr bool kSongSetsRequestedPlayMode = false;

  int pitch_display = 0;
  t_seq_gate gate{};
  float gate_out = 0.0f, pitch_out = 0.0f, velocity_out = 0.0f, slide_out = 0.0f;

  void stopped_outputs() { gate_out = pitch_out = velocity_out = slide_out = 0.0f; }
  void advance_gates() { gate.advance(gate_out); }
  void step_action(float swing);
  void end_of_step();
  void on_reset();
  void post_song_editor();
  void post_pattern_editor();
  void write_outputs(float* const* out, int n) {
    if (out[3])
      out[3][n] = gate_out;
    if (out[4])
      out[4][n] = pitch_out;
    if (out[5])
      out[5][n] = velocity_out;
    if (out[6])
      out[6][n] = slide_out;
  }
  bool read_positional_pattern(std::istream& in, Pattern* p);
  void post_load_values();
};

struct t_sequencer {
  t_module module;
  SequencerNote seq;
  t_seq_song songs[SEQ_SONGS];
};

t_module* create_sequencer(const char* line);

inline SequencerNote& sequencer_note_of(t_module* m) { return reinterpret_cast<t_sequencer*>(m)->seq; }
