// "tremolo": amplitude modulation by a triangle, a smoothed square (53 ms
// edges) or a mix of both ("wave_mix"), on two outputs; with "mono_stereo"
// the right output takes the inverted modulation. Gain = K (1 + m), m =
// depth x wave, K = 1 except for the wave-mix variant (below).
//
// Variants, kept as the record's version (all store the type id "tremolo"):
//   1 "tremolo": input 1 audio;
//   2 "tallowmere_tremolo": inputs 1 clock pulses, 2 reset, 3 audio;
//   3 "tremolo_with_wave_mix": inputs 1 clock, 2 reset, 3 left, 4 right (the
//     left input when 4 is not connected); its triangle starts at 0 and its
//     level K = 2^(-d) for the current depth d, so that the loudest point of
//     the modulation, K (1 + d), never exceeds the input.
// The LFO runs at "speed" BPM, or synced to a 240-pulse clock ("sync_index"
// 1..24). Switching off glides the depth to 0 over 100 ms before the module
// passes its input; switching on glides it up from 0. The LFO level is
// posted to the GUI (id 6) every 2502 samples when it changed.
//
// Parameters (framework messages and state text): on_off (65535),
// sync_index (10), speed (9), depth (2), mono_stereo (5), wave_type (3),
// wave_mix (4), frequency (11; read from version-1 states as speed / 60).
// Creation line "rate block name"; a missing, non-finite or non-positive
// rate or a short line creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/tempo_clock.h"
#include "modules/effects/clocked_effects.h"

enum {
  TREMOLO_ON_OFF = 65535,
  TREMOLO_DEPTH = 2,
  TREMOLO_WAVE_TYPE = 3,
  TREMOLO_WAVE_MIX = 4,
  TREMOLO_MONO_STEREO = 5,
  TREMOLO_LEVEL = 6,
  TREMOLO_SPEED = 9,
  TREMOLO_SYNC_INDEX = 10,
  TREMOLO_FREQUENCY = 11
};

struct t_tremolo {
  t_module module;
  float sample_rate;
  t_linear_ramp square; // the smoothed square wave
  int square_state;     // 0 in the positive half, 1 in the negative
  int led_level;
  int led_countdown;
  bool is_wave_mix;
  t_linear_ramp depth_ramp; // steps of 5 samples
  int depth_step_countdown;
  bool turning_off;
  t_fx_switch on_off;
  t_fx_switch sync_index;
  t_fx_exponential speed;
  t_fx_linear depth;
  t_fx_switch mono_stereo;
  t_fx_switch wave_type;
  t_fx_linear wave_mix;
  t_fx_exponential frequency;
  TempoClock clock;
};

t_module* create_tremolo(const char* line);
t_module* create_tallowmere_tremolo(const char* line);
t_module* create_tremolo_with_wave_mix(const char* line);
t_module* tremolo_construct(const char* line, int variant);

void tremolo_process(t_module* m, int frames);
void tremolo_changed(t_module* m, int id, int mode);
void tremolo_reset(t_module* m);
void tremolo_set_sample_rate(t_module* m, int rate);
