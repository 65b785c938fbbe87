// noise_mallet: a mallet exciter with a grainy impact. Each rising trigger
// (input 1 above 0.1) sends one impulse through two one-pole low-pass stages;
// every output frame is multiplied by a random factor between 1 and 2.
// Inputs: trigger, stiffness modulation, strength modulation.
#pragma once

#include <iosfwd>

#include "modular/module.h"

struct t_noise_mallet {
  t_module module;
  float sample_rate;
  float log2_rate;
  float strength;
  float mod_amount[2];
  float gain;     // stage gain a
  float feedback; // stage feedback b (negative)
  int trig_request;
  int latched;
  float stiffness; // Hz
  float stage[2];
};

// "rate block stiffness strength name"; null when a field is missing, the
// rate is not positive or there is no name.
t_module* create_noise_mallet(const char* line);

void noise_mallet_tick(t_module* module);
void noise_mallet_process(t_module* module, int frames);
void noise_mallet_set_sample_rate(t_module* module, int rate);
void noise_mallet_reset(t_module* module);
// The resting design for the stiffness now; the latch and stages kept.
void noise_mallet_snap(t_module* module);
