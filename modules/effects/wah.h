// "wah": an LFO-swept resonant filter. Inputs: 1 master clock pulses, 2 reset
// (read, without effect), 3 audio; output 1 audio.
//
// The LFO is the polynomial sine, one cycle per beat at "speed" BPM, or
// synced to a 240-pulse-per-beat clock at input 1 for one sync_division_table
// entry x 0.25 beats ("sync_index" 1..24). Every 401 samples the filter's
// frequency fw = cutoff x 2^(lfo x depth) (selector 5: cutoff + 885 depth x
// lfo, within 430..2200 Hz) sets new biquad targets, reached by 30-sample
// glides. Filter selectors: 0 band-pass whose width follows fw, 1 low-pass,
// 2 band-pass, 3 high-pass, 4 notch (Q = resonance), 5 a band-pass by
// backward difference. Switching off or on crossfades with the dry signal
// over 50 ms (at once from a state text).
//
// A parameter-object module: on_off (65535), cutoff (1), resonance (2),
// depth (3), sync_index (4), speed (5), filter_selector (6) are set, read,
// saved and loaded by the framework. Creation line "rate block name"; a
// missing, non-finite or non-positive rate, or a short line, creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/tempo_clock.h"
#include "modules/effects/clocked_effects.h"

enum {
  WAH_ON_OFF = 65535,
  WAH_CUTOFF = 1,
  WAH_RESONANCE = 2,
  WAH_DEPTH = 3,
  WAH_SYNC_INDEX = 4,
  WAH_SPEED = 5,
  WAH_FILTER_SELECTOR = 6
};

struct t_wah {
  t_module module;
  float sample_rate;
  t_linear_ramp coefficient[7]; // b0, b1, b2, a0, a1, a2, output gain g
  int control_countdown;
  t_linear_ramp cutoff_ramp;    // 10 control updates
  t_linear_ramp resonance_ramp; // 10 control updates
  float s1, s2, y1, y2;         // filter states
  int selector_in_use;
  t_linear_ramp fade; // on/off crossfade gain, 50 ms
  bool is_on;
  bool is_fading;
  TempoClock clock;
  int lfo_shape; // 2, the polynomial sine
  float previous_phase;
  t_fx_switch on_off;
  t_fx_exponential cutoff;
  t_fx_exponential resonance;
  t_fx_cube depth;
  t_fx_switch sync_index;
  t_fx_exponential speed;
  t_fx_switch filter_selector;
};

t_module* create_wah(const char* line);
void wah_tick(t_module* m);
void wah_process(t_module* m, int frames);
void wah_changed(t_module* m, int id, int mode);
void wah_reset(t_module* m);

// The biquad targets of one control update for selector sel at sweep
// frequency fw (Hz), smoothed resonance r and sample rate fs: b0, b1, b2,
// a0, a1, a2, g.
void wah_targets(int sel, float fw, float r, float fs, float targets[7]);
