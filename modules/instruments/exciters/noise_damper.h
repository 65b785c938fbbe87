// noise_damper: the noise of a damper lifted from and dropped back onto a
// vibrating tine or string. A trigger rise (lift) and its release (drop) each
// fire an impulse, split between them by the balance, into the damper noise
// model (damper_noise.h). A sustain gate input and the MIDI damper pedal
// (controller 64) keep the damper up. Inputs: trigger, sustain gate, pitch in
// octaves, and a fourth that is not read.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modules/instruments/exciters/damper_noise.h"

struct t_midi_context;

typedef Parameter_T<LinearDriver, ParameterFloatValue> DamperBalanceParameter;

struct t_noise_damper {
  t_module module;
  float sample_rate;
  float strength; // linear weight of the impulses
  t_damper_coeffs coeffs;
  unsigned char previous_trigger;
  unsigned char previous_sustain;
  unsigned char armed; // the trigger has been on since the last drop
  float stiffness;     // Hz
  float envelope[2];
  float noise[2];
  int midi_channel;    // 0..15, 16 for all channels
  t_midi_context* midi_context;
  DamperBalanceParameter balance; // id 3, kept out of the parameter list
};

// "rate block stiffness strength name"; null when a field is missing, the
// rate is not positive or there is no name.
t_module* create_noise_damper(const char* line);

void noise_damper_tick(t_module* module);
void noise_damper_process(t_module* module, int frames);
int noise_damper_set_value(t_module* module, t_message* message);
int noise_damper_get_value(t_module* module, int id, t_message* out);
int noise_damper_save(t_module* module, std::ostream& out, const char* indent);
int noise_damper_load(t_module* module, std::istream& in);
void noise_damper_set_sample_rate(t_module* module, int rate);
void noise_damper_reset(t_module* module);
