// "repeater": freezes a window of two signals for an oscilloscope. Both
// inputs are recorded into two circular buffers of 32767 frames; when the
// trigger fires (or at once when armed without a trigger source) the buffers
// keep filling until they hold 0.01 s before the capture point and the rest
// after it, while a window around the capture point is replayed over and
// over at the outputs, each repetition starting with a frame of 2.0 on both.
//
// A parameter-object module: the framework's default value, save and load
// callbacks serve its parameters. Posts id 1 = 0 when a capture disarms it
// and id 8 ("Repeating") when the repeating state changes in a block.
// Creation line "rate block name", complete, with a positive finite rate.
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

constexpr int kRepeaterBuffer = 32767;

typedef Parameter_T<LinearDriver, ParameterIntValue> t_repeater_switch;
typedef Parameter_T<ExponentialDriver, ParameterFloatValue> t_repeater_exp;
typedef Parameter_T<LinearDriver, ParameterFloatValue> t_repeater_linear;

struct t_repeater {
  t_module module;
  float sample_rate;
  t_repeater_switch on_off;    // 65535, 0..1, 1: 0 passes the inputs through
  t_repeater_switch arm;       // 1, 0..1, 0
  t_repeater_switch source;    // 2, 0..2, 2: 0 none, 1 signal 2, 2 signal 1
  t_repeater_exp level;        // 3, 0.001..1, 0.5
  t_repeater_switch level_inv; // 4, 0..1, 0: 1 triggers at minus the level
  t_repeater_switch slope;     // 5, 0..1, 1: 1 rising, 0 falling
  t_repeater_exp length;       // 6, 0.001..0.1 s, 0.05
  t_repeater_linear offset;    // 7, -0.01..0.01 s, 0
  int last_source;
  uint8_t repeating;
  float buffer1[kRepeaterBuffer];
  float buffer2[kRepeaterBuffer];
  int write_index;
  int replay_position;
  int capture_point;
  float previous_trigger;
};

t_module* create_repeater(const char* line);
void repeater_process(t_module* m, int frames);
