// "phaser": four first-order all-pass stages with feedback and a dry/wet
// mix, their common corner swept by "modulation" octaves of an LFO value.
//
// Variant 1 ("phaser"): inputs 1 audio, 2 modulation; it is meant to follow
// its modulation input ("external_lfo" 1). Variant 2 ("sync_phaser", and the
// multi-effect's phaser): inputs 1 clock pulses, 2 reset, 3 audio, 4
// modulation, with its own triangle LFO at "speed" BPM or synced to a
// 240-pulse clock ("sync_index" 1..24). Both keep the type id "phaser" and
// carry the variant as their version. Every 10 samples the coefficient is
// a = (1 - T') / (1 + T'), T' = T x 2^(-s m v), T = rate / (8 frequency).
// Switching crossfades with the dry signal over 100 ms (at once from a
// state text).
//
// Parameters (framework messages and state text): on_off (65535),
// modulation (3), depth (4), inverter (6), feedback (2), frequency (1),
// sync_index (7), speed (8), external_lfo (9); get_value also answers 5,
// the frequency in whole hertz. Reading "frequency" from a version-1 state
// switches a phaser on its internal LFO to the modulation input.
// Creation lines: "rate block frequency feedback modulation depth name"
// (phaser, multi-effect) and "rate block name" (sync_phaser); a missing,
// non-finite or non-positive rate or a short line creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/tempo_clock.h"
#include "modules/effects/clocked_effects.h"

enum {
  PHASER_ON_OFF = 65535,
  PHASER_FREQUENCY = 1,
  PHASER_FEEDBACK = 2,
  PHASER_MODULATION = 3,
  PHASER_DEPTH = 4,
  PHASER_FREQUENCY_DISPLAY = 5,
  PHASER_INVERTER = 6,
  PHASER_SYNC_INDEX = 7,
  PHASER_SPEED = 8,
  PHASER_EXTERNAL_LFO = 9
};

struct t_phaser {
  t_module module;
  float sample_rate;
  t_linear_ramp period; // T = rate / (8 frequency), 100 control updates
  float a;              // the all-pass coefficient of the four stages
  float s1;             // the previous input of stage 1 (feedback included)
  float u[4];           // the previous outputs of the four stages
  int control_countdown;
  t_module_get_value_fn default_get_value;
  t_fx_switch on_off;
  t_fx_smooth_linear modulation;
  t_fx_smooth_linear depth;
  t_fx_switch inverter;
  t_fx_smooth_linear feedback;
  t_fx_exponential frequency;
  t_fx_switch sync_index;
  t_fx_exponential speed;
  t_fx_switch external_lfo;
  TempoClock clock;
  int lfo_shape; // 1, the triangle
  float previous_phase;
  t_linear_ramp fade; // on/off crossfade gain, 100 ms
  bool is_on;
  bool is_fading;
};

t_module* create_phaser(const char* line);
t_module* create_phaser_multi_effect(const char* line);
t_module* create_sync_phaser(const char* line);
t_module* phaser_construct(int variant, const char* name, float sample_rate, float frequency,
                           float feedback, float modulation, float depth);

void phaser_process(t_module* m, int frames);
void phaser_changed(t_module* m, int id, int mode);
void phaser_set_sample_rate(t_module* m, int rate);
int phaser_get_value(t_module* m, int id, t_message* out);
