// "qd_sync_chorus": a stereo chorus whose modulation cycle follows a clock,
// either its own (free running at a tempo) or pulses on input 1 (a note
// length of the tempo-sync division table, 60 pulses a beat). One quintic
// sine shape modulates cubic reads of two lines of 8192 frames in three
// modes: 0 two voices moving in opposite directions with feedback, 1 two tap
// pairs without feedback, 2 dual mono with feedback.
//
// Ports: 1 clock pulses (0.1 or more is high), 2 left and 3 right audio;
// outputs left and right. Creation line: "rate block name".
//
// Messages: 1 clock source, 2 tempo coarse (position + 1), 3 tempo fine
// (tenths), 4 sync index (0 free running), 10 alt_tempo (2..240), 16 delay,
// 17 mix, 18 spread, 19 mode, 20 depth, 21 feedback. The multi-effect loads
// its chorus presets from state texts of this type, so the keys are fixed.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

constexpr int kQdChorusLineFrames = 8192;

using t_qd_exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using t_qd_linear = Parameter_T<LinearDriver, ParameterFloatValue>;

struct t_qd_sync_chorus {
  t_module module;
  float sample_rate;
  int clock_source; // 0 internal, 1 input 1, other: the level is held
  int tempo_coarse;
  int tempo_fine;   // tenths
  int sync_index;
  float coarse_f;
  float fine_f;     // fine x 0.1
  float tempo;
  float phase;      // 0..1
  float increment;  // per sample
  int since_edge;
  int ticks_per_cycle;
  int tick;
  float clock_level;
  int edge_armed;
  float half_tick;  // frames
  float clock_counter;
  float left_line[kQdChorusLineFrames];
  float right_line[kQdChorusLineFrames];
  int write_index;
  int read_base;
  int second_read_base;
  float last_left;
  float last_right;
  t_qd_exponential delay;    // seconds
  t_qd_linear mix;
  t_qd_linear spread;
  t_qd_exponential depth;    // seconds
  t_qd_exponential feedback;
  t_qd_exponential alt_tempo;
  int mode;
};

// The modulation shape: a quintic close to sin(2 pi x) on 0 <= x < 1.
inline float qd_chorus_sine(float x) {
  return x * (6.094263f + x * (6.094263f + x * (-85.319687f + x * (121.885262f + x * -48.754105f))));
}

// Tempo and sync derived again from the coarse, fine and sync fields.
void qd_sync_chorus_recompute(t_qd_sync_chorus* c);

t_module* create_qd_sync_chorus(const char* line);
