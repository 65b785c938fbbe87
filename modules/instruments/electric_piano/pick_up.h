// pick_up: a magnetic pick-up coil in front of a vibrating tine or string.
// The input is the object's displacement, the output the coil's voltage. The
// object sits at a vertical offset (symmetry) and a distance from the coil;
// the flux falls off with the squared distance, so the waveform changes with
// the position. Model 0: the flux through a DC-blocking differentiator;
// model 1: a rational law for the flux's derivative.
#pragma once

#include <iosfwd>

#include "modular/module.h"

struct t_pick_up {
  t_module module;
  float sample_rate;
  float symmetry;          // a; 0 is right in front of the coil
  float distance;          // b
  float distance_squared;  // b^2
  float previous_value;    // model 0: relative flux; model 1: scaled input
  float high_pass_state;   // model 0's differentiator
  float high_pass_coefficient; // 1 / (439.6 / rate + 1), from the creation rate
  float rest_flux;         // 1 / (a^2 + b^2): the flux with the object at rest
  float input_gain;
  float output_gain;
  float saturation;        // kept, reported and saved; not heard
  unsigned char model;     // 0 or 1
};

// "rate block symmetry distance input_gain output_gain name": null when a
// field is missing, a value is not finite, the rate is not positive or there
// is no name.
t_module* create_pick_up(const char* line);

void pick_up_tick(t_module* module);
void pick_up_process(t_module* module, int frames);
int pick_up_set_value(t_module* module, t_message* message);
int pick_up_get_value(t_module* module, int id, t_message* out);
int pick_up_save(t_module* module, std::ostream& out, const char* indent);
int pick_up_load(t_module* module, std::istream& in);
void pick_up_set_sample_rate(t_module* module, int rate);
