// "spring_reverb": one spring as a bidirectional waveguide (1 input, 1
// output). A forward and a backward line carry the two travelling waves; the
// input end reflects the backward wave with inversion, the far end passes the
// forward wave through a dispersion allpass (which gives the output) and a
// damped one-pole low-pass into the backward line, and a scattering junction
// part way along couples the waves.
//
// A parameter-object module: 1 delay (s), 2 f_cut_off (Hz), 3 damping_coef,
// 4 surface_ratio, 5 length_ratio, 6 diff_g, 7 diff_delay (frames), served by
// the framework's value, save and load callbacks; spring_reverb_changed
// derives the lengths and coefficients. Creation line "rate block name",
// complete, with a positive finite rate. The spring's length is held within
// its 16384-frame lines and the loop gains within their ranges.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

constexpr int kSpringLine = 16384;

typedef Parameter_T<LinearDriver, ParameterFloatValue> t_spring_linear;
typedef Parameter_T<LinearDriver, ParameterIntValue> t_spring_frames;

struct t_spring_reverb {
  t_module module;
  int delay_length; // frames of the spring
  int tap_length;   // frames from the input end to the junction
  int forward_read, backward_read;
  int forward_write, backward_write;
  int allpass_in_write, allpass_out_write;
  float a1;     // low-pass feedback, (l - 2) / (l + 2)
  float b0, b1; // low-pass gains, l / (l + 2)
  float sample_rate;
  float inverse_rate; // 1 / rate at creation
  float forward[kSpringLine];
  float backward[kSpringLine];
  float allpass_in[kSpringLine];
  float allpass_out[kSpringLine];
  float junction; // (surface_ratio - 1) / (surface_ratio + 1)
  float lowpass_state;
  t_spring_linear length_ratio;  // 5, 0.1 .. 0.9
  t_spring_linear surface_ratio; // 4, 0.5 .. 1.5
  t_spring_linear delay;         // 1, 0.002 .. 0.2 s
  t_spring_linear f_cut_off;     // 2, 100 .. 20000 Hz
  t_spring_linear damping_coef;  // 3, 0 .. 1
  t_spring_linear diff_g;        // 6, 0 .. 0.99
  t_spring_frames diff_delay;    // 7, 0 .. 127
};

t_module* create_spring_reverb(const char* line);
void spring_reverb_tick(t_module* m);
void spring_reverb_process(t_module* m, int frames);
void spring_reverb_reset(t_module* m);
void spring_reverb_set_sample_rate(t_module* m, int rate);
// Modes 1 (from a state text) and 2 (by a message) act; any other returns.
void spring_reverb_changed(t_module* m, int id, int mode);
