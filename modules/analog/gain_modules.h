// Gains: modules that scale signals, every change reached by a 4000-sample
// linear ramp so that it never clicks.
//
// "gain", "gain2".."gain4": one to four channels, quadratic law (position p
//   gives 2 (p/127)^2, so 127 is +6 dB); parameter 2k - 1 sets channel k from
//   a position, 2k sets it to unity. Output k = input k x gain k + 1e-22.
//   Creation line "rate block smooth name" (smooth is not used) or
//   "rate block name".
// "lin_gain": one channel, linear law between the line's minimum and maximum;
//   parameters 2 and 3 set two stored values (ratio, granularity) that no
//   processing uses. Creation line "rate block min max name": a line without
//   both bounds creates nothing.
// "volume" (also "slider"), "knob": the parameter object "amplitude" (id 1,
//   square law 0..2, position 64 exactly 0.5), ramped; parameter 2 ramps to
//   unity without changing it. Creation line "rate block default unused name"
//   or "rate block default name" (default 0 when absent).
// "vca": input 1 x input 2 (+ 1e-22); runs over which both inputs hold their
//   values are multiplied once (modules/classes/held_runs.h).
// "rms": rectifying one-pole low-pass (envelope follower). Creation line
//   "rate block cutoff name": a line without the cutoff creates nothing.
//
// A missing, non-positive or malformed rate reads as 44100. Value messages of
// kinds other than 1 and 2 leave the gains and volume unchanged (lin_gain
// takes them as position 0), as do positions whose gain is not a finite
// number.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/held_runs.h"

// Length of every gain ramp (and switch fade), in samples.
constexpr int kGainRampLength = 4000;

template <int N>
struct t_gain_record {
  t_module module;
  float sample_rate;
  t_linear_ramp channel[N]; // channel 1 first; created at gain 0
};

typedef t_gain_record<1> t_gain;
typedef t_gain_record<2> t_gain2;
typedef t_gain_record<3> t_gain3;
typedef t_gain_record<4> t_gain4;

struct t_lin_gain {
  t_module module;
  float sample_rate;
  float slope;       // (maximum - minimum) / 127
  float offset;      // minimum
  float ratio;       // stored, reported and saved only
  float granularity; // stored, reported and saved only
  t_linear_ramp channel;
};

typedef Parameter_T<SquareDriver, ParameterFloatValue> t_square_gain_parameter;

struct t_volume {
  t_module module;
  float sample_rate;
  t_square_gain_parameter amplitude; // id 1, 0..2
  t_linear_ramp channel;
};

struct t_vca {
  t_module module;
  float sample_rate;
  HeldRunsMemo memo; // runs of held inputs are multiplied once
};

struct t_rms {
  t_module module;
  float sample_rate;
  float a; // 2 pi cutoff / rate, at most 1
  float b; // a - 1
  float y; // the last output
};

t_module* create_gain(const char* line);
t_module* create_gain2(const char* line);
t_module* create_gain3(const char* line);
t_module* create_gain4(const char* line);
t_module* create_lin_gain(const char* line);
t_module* create_volume(const char* line);
t_module* create_knob(const char* line);
t_module* create_vca(const char* line);
t_module* create_rms(const char* line);

void gain_tick(t_module* m);
void gain_process(t_module* m, int frames);
int gain_set_value(t_module* m, t_message* message);
int gain_get_value(t_module* m, int id, t_message* out);
int gain_save(t_module* m, std::ostream& out, const char* indent);
int gain_load(t_module* m, std::istream& in);

void gain2_tick(t_module* m);
void gain2_process(t_module* m, int frames);
int gain2_set_value(t_module* m, t_message* message);
int gain2_get_value(t_module* m, int id, t_message* out);
int gain2_save(t_module* m, std::ostream& out, const char* indent);
int gain2_load(t_module* m, std::istream& in);

void gain3_tick(t_module* m);
void gain3_process(t_module* m, int frames);
int gain3_set_value(t_module* m, t_message* message);
int gain3_get_value(t_module* m, int id, t_message* out);
int gain3_save(t_module* m, std::ostream& out, const char* indent);
int gain3_load(t_module* m, std::istream& in);

void gain4_tick(t_module* m);
void gain4_process(t_module* m, int frames);
int gain4_set_value(t_module* m, t_message* message);
int gain4_get_value(t_module* m, int id, t_message* out);
int gain4_save(t_module* m, std::ostream& out, const char* indent);
int gain4_load(t_module* m, std::istream& in);

void lin_gain_tick(t_module* m);
void lin_gain_process(t_module* m, int frames);
int lin_gain_set_value(t_module* m, t_message* message);
int lin_gain_get_value(t_module* m, int id, t_message* out);
int lin_gain_save(t_module* m, std::ostream& out, const char* indent);
int lin_gain_load(t_module* m, std::istream& in);
void lin_gain_reset(t_module* m);

void volume_tick(t_module* m);
void volume_process(t_module* m, int frames);
int volume_set_value(t_module* m, t_message* message);
void volume_changed(t_module* m, int id, int mode);
void volume_reset(t_module* m);

void vca_tick(t_module* m);
void vca_process(t_module* m, int frames);
int vca_set_value(t_module* m, t_message* message);
int vca_save(t_module* m, std::ostream& out, const char* indent);
int vca_load(t_module* m, std::istream& in);

void rms_tick(t_module* m);
void rms_process(t_module* m, int frames);
