// "kvf_big_eq": a mono six-band parametric equaliser with an output gain and
// six memories. Each band is a cookbook second-order section (flat, low
// shelf, high-pass, peak, low-pass or high shelf) whose gain, frequency and Q
// glide over 400 design ticks of 10 samples after a value message and jump
// after a load, a reset or a memory recall.
//
// The GUI drives the band types and the memories through button ids that
// are no parameters: 20k .. 20k + 4 select the types 1..5 of band k, 140 + m
// selects memory m. The module keeps each group exclusive by posting button
// states back. Memory 0 is the user's curve, kept per engine (every
// equaliser under the same root module shares it); memories 1..5 are fixed.
//
// Parameters, per band k = 1..6 with b = 10 + 20 (k - 1): fltk_gain (b),
// fltk_freq (b + 1), fltk_Q (b + 2), fltk_type (b + 6), fltk_on (b + 4);
// then main_gain (130) and main_mem (150). Creation line "rate block name".
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modules/classes/cookbook_biquad.h"
#include "modules/effects/clocked_effects.h"

constexpr int kBigEqBands = 6;

enum {
  KVF_BIG_EQ_MAIN_GAIN = 130,
  KVF_BIG_EQ_MAIN_MEM = 150,
  KVF_BIG_EQ_FIRST_MEMORY_BUTTON = 140
};

// Ids of band k (1..6).
inline int big_eq_gain_id(int k) { return 10 + 20 * (k - 1); }
inline int big_eq_freq_id(int k) { return 11 + 20 * (k - 1); }
inline int big_eq_q_id(int k) { return 12 + 20 * (k - 1); }
inline int big_eq_on_id(int k) { return 14 + 20 * (k - 1); }
inline int big_eq_type_id(int k) { return 16 + 20 * (k - 1); }
// The button of type t (1..5) of band k.
inline int big_eq_type_button(int k, int t) { return 20 * k + t - 1; }

// One memory: each band's on, type, gain, freq and Q, and the main gain.
struct t_big_eq_memory {
  struct Band {
    int on, type;
    float gain, freq, q;
  } band[kBigEqBands];
  float main_gain;
};

// The fixed memories 1..5 and the initial memory 0 (index = memory).
const t_big_eq_memory& big_eq_preset_memory(int m);

struct t_big_eq_band {
  t_fx_linear gain;
  t_fx_exponential freq;
  t_fx_exponential q;
  t_fx_switch type;
  t_fx_switch on;
  DesignSmoother gain_s, freq_s, q_s;
  int type_target, type_in_use;
  int on_target, on_in_use;
  NormalisedBiquad section;
};

struct t_kvf_big_eq {
  t_module module;
  float sample_rate;
  t_big_eq_band band[kBigEqBands];
  t_fx_linear main_gain;
  DesignSmoother main_gain_s;
  t_fx_switch memory;
  int memory_target, memory_in_use;
  float main_linear_gain;
  bool recompute, jump, first_update;
  int countdown;
  // This equaliser's copy of its engine's memory 0 and when it was stored:
  // recalling memory 0 takes the newest copy among the engine's equalisers.
  t_big_eq_memory memory0;
  uint64_t memory0_stamp;
  t_module_set_value_fn framework_set_value;
  t_module_get_value_fn framework_get_value;
};

t_module* create_kvf_big_eq(const char* line);
void kvf_big_eq_process(t_module* m, int frames);
int kvf_big_eq_set_value(t_module* m, t_message* msg);
int kvf_big_eq_get_value(t_module* m, int id, t_message* out);
void kvf_big_eq_reset(t_module* m);
void kvf_big_eq_changed(t_module* m, int id, int mode);
// The type 1..5 that type button id selects.
int kvf_big_eq_button_type(int id);
// The memory 0 that a recall on m would load: the newest stored among the
// equalisers of m's engine.
const t_big_eq_memory& kvf_big_eq_engine_memory0(t_module* m);
