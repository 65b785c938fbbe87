// plectre: the plectrum exciter. On a rising trigger (input 1 above 0.1) the
// force grows toward a target level, as a pick pushes a string, and drops to 0
// once it passes 80% of that level. Inputs: trigger, stiffness up, stiffness
// down, strength modulation.
#pragma once

#include <iosfwd>

#include "modular/module.h"

struct t_plectre {
  t_module module;
  float sample_rate;
  float stiffness; // Hz
  float strength;
  float mod_amount[3];
  int pluck_request; // message 3 asked for a pluck
  int phase;         // 0 idle, 1 contact, 2 released (waiting for the trigger to fall)
  float k_minus_1;
  float k;
  float target;
  float force;
};

// "rate block stiffness strength name"; null when a field is missing, the
// rate is not positive or there is no name.
t_module* create_plectre(const char* line);

void plectre_process(t_module* module, int frames);
int plectre_set_value(t_module* module, t_message* message);
int plectre_get_value(t_module* module, int id, t_message* out);
void plectre_set_sample_rate(t_module* module, int rate);
