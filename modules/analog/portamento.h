// "portamento": a one-pole low-pass whose time constant is the glide time,
// smoothing a control signal (input 2, usually a pitch) into output 1.
// Gliding runs permanently while the on/off parameter is on (and the time is
// above 0.1 ms), or else while the trigger gate (input 1) is on. The time may
// grow with the square root of the size of each jump (constant-time flag
// off). In legato mode only notes that overlap glide: once the legato gate
// (input 3) has been off longer than 100 samples (150 with the switch on and
// constant time) the output follows the input directly.
//
// Creation line "rate block time name" (seconds): a line without the time
// creates nothing. Messages 1 on/off, 2 time from a position, 3 constant
// time, 4 legato (kinds 1, 2 and 7), 5 time in seconds (kind 7 only); other
// kinds are ignored. State keys time, on_off, prop_cst, legato; a text with
// only some of them is an older one, without the two flags.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

struct t_portamento {
  t_module module;
  float sample_rate;
  float time;               // s
  unsigned char legato;     // 0 or 1
  int constant_time;        // 1: the time does not follow the interval
  Parameter_T<LinearDriver, ParameterIntValue> on_off; // id 1, 0..1
  float a;                  // 2 pi / (T x rate), at most 1
  float b;                  // a - 1
  float y;                  // the last output
  float previous_input;
  float interval;           // size of the last jump, 1 at creation
  int legato_counter;       // samples the legato gate has been off
};

t_module* create_portamento(const char* line);
void portamento_tick(t_module* m);
void portamento_process(t_module* m, int frames);
int portamento_set_value(t_module* m, t_message* message);
int portamento_get_value(t_module* m, int id, t_message* out);
int portamento_save(t_module* m, std::ostream& out, const char* indent);
int portamento_load(t_module* m, std::istream& in);
void portamento_set_sample_rate(t_module* m, int rate);
void portamento_reset(t_module* m);
