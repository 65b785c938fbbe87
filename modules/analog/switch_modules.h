// Click-free switches and the selector.
//
// "on_off", "on_off2", "on_off3", "on_off4": one to four independent
// channels. Parameter id k switches channel k on or off; the channel then
// fades between mute and pass over 4000 samples and reports its state to the
// editor under the channel's LED id (on_off 2; on_off2 k + 2; on_off3 and
// on_off4 k + 4). A channel that is not fading passes its input bit for bit
// (gain 0.1 or more) or outputs zeros.
//
// The selector: n inputs and one output that copies the input chosen by
// parameter 1 (position 0 .. n - 1); its type id is "selector" and n in
// decimal ("selector2" .. "selector4" in the catalogue).
//
// Creation lines: "rate block name" for the switches, "rate block n name"
// for the selector. A selector line without a usable n (missing, below 1 or
// above kMaxAnalogChannels) creates nothing: the creator answers null after a
// diagnostic (module_report).
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/analog/analog_creation_line.h"
#include "modules/analog/gain_modules.h" // kGainRampLength, the fade length too

template <int N>
struct t_on_off_record {
  t_module module;
  float sample_rate;
  t_linear_ramp channel[N]; // channel 1 first; created off (gain 0), fades of kGainRampLength
};

typedef t_on_off_record<1> t_on_off;
typedef t_on_off_record<2> t_on_off2;
typedef t_on_off_record<3> t_on_off3;
typedef t_on_off_record<4> t_on_off4;

struct t_selector {
  t_module module;
  float sample_rate;
  int inputs;
  int position; // 0 .. inputs - 1
};

t_module* create_on_off(const char* line);
t_module* create_on_off2(const char* line);
t_module* create_on_off3(const char* line);
t_module* create_on_off4(const char* line);
t_module* create_selector(const char* line);

void on_off_tick(t_module* m);
void on_off_process(t_module* m, int frames);
int on_off_set_value(t_module* m, t_message* message);
int on_off_get_value(t_module* m, int id, t_message* out);
int on_off_save(t_module* m, std::ostream& out, const char* indent);
int on_off_load(t_module* m, std::istream& in);
void on_off_set_sample_rate(t_module* m, int rate);

void on_off2_tick(t_module* m);
void on_off2_process(t_module* m, int frames);
int on_off2_set_value(t_module* m, t_message* message);
int on_off2_get_value(t_module* m, int id, t_message* out);
int on_off2_save(t_module* m, std::ostream& out, const char* indent);
int on_off2_load(t_module* m, std::istream& in);
void on_off2_set_sample_rate(t_module* m, int rate);

void on_off3_tick(t_module* m);
void on_off3_process(t_module* m, int frames);
int on_off3_set_value(t_module* m, t_message* message);
int on_off3_get_value(t_module* m, int id, t_message* out);
int on_off3_save(t_module* m, std::ostream& out, const char* indent);
int on_off3_load(t_module* m, std::istream& in);
void on_off3_set_sample_rate(t_module* m, int rate);

void on_off4_tick(t_module* m);
void on_off4_process(t_module* m, int frames);
int on_off4_set_value(t_module* m, t_message* message);
int on_off4_get_value(t_module* m, int id, t_message* out);
int on_off4_save(t_module* m, std::ostream& out, const char* indent);
int on_off4_load(t_module* m, std::istream& in);
void on_off4_set_sample_rate(t_module* m, int rate);

void selector_tick(t_module* m);
void selector_process(t_module* m, int frames);
int selector_set_value(t_module* m, t_message* message);
int selector_get_value(t_module* m, int id, t_message* out);
int selector_save(t_module* m, std::ostream& out, const char* indent);
int selector_load(t_module* m, std::istream& in);
void selector_set_sample_rate(t_module* m, int rate);
