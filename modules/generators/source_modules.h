// Sources without inputs, one output each.
//
// "constant": the value of its creation line "rate block value name" on every
//   frame; a line without the value creates nothing. It rewrites its output
//   only when frame 0 no longer holds the value (another writer of the net,
//   or a cleared buffer): frame 0 stands for the whole block it filled. It
//   declares its block held (modular/module_ports.h).
// "noise": white noise, uniform in [-0.9, 0.9] in steps of 1.8 / 32767, from
//   the engine's 15-bit generator (kvf_rand). Creation line "rate block name".
// "qd_noise": the same noise through a one-pole low-pass whose cutoff
//   (parameter 2, 20..22000 Hz, 40-step glide) is recomputed on the first
//   frame and then every 101st; parameter 65535 switches it on (silent
//   while off). Creation line "rate block name".
//
// A missing, non-positive or malformed rate reads as 44100.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"

struct t_constant {
  t_module module;
  float sample_rate; // not used
  float value;
  int filled; // leading frames of the output known to hold the value
};

struct t_noise {
  t_module module;
  float sample_rate; // not used in processing
};

struct t_qd_noise {
  t_module module;
  float sample_rate;
  Parameter_T<LinearDriver, ParameterIntValue> on_off; // id 65535, 0..1
  SmoothParameter_T<ExponentialDriver> cutoff;         // id 2, Hz
  int countdown; // frames until the next coefficient update
  float a;       // min(2 pi cutoff / rate, 1)
  float c;       // a - 1
  float y;       // the last output
};

// One noise sample: 0.9 - r x 1.8/32767 for the next r of kvf_rand.
float noise_sample();

t_module* create_constant(const char* line);
void constant_tick(t_module* m);
void constant_process(t_module* m, int frames);

t_module* create_noise(const char* line);
void noise_tick(t_module* m);
void noise_process(t_module* m, int frames);
int noise_set_value(t_module* m, t_message* message);
int noise_get_value(t_module* m, int id, t_message* out);
int noise_save(t_module* m, std::ostream& out, const char* indent);
int noise_load(t_module* m, std::istream& in);
void noise_set_sample_rate(t_module* m, int rate);

t_module* create_qd_noise(const char* line);
void qd_noise_process(t_module* m, int frames);
void qd_noise_reset(t_module* m);
void qd_noise_changed(t_module* m, int id, int mode);
