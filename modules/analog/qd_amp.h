// "qd_amp": the output amplifier of the qd voice. A gain with keyboard
// (input 2), envelope (input 3) and LFO (input 4) modulation, then a
// constant-power panner moved by keyboard (5), envelope (6) and LFO (7):
// input 1 in, outputs 1 (left) and 2 (right). Every m + 1 frames the gains
// are computed from that frame's inputs and each output gain ramps to its
// new value over m frames; m is rate / 441 (100 frames at 44100 Hz).
// "qd_amp_qr2" is the same amplifier with m = rate / 1000; its record keeps
// the type id "qd_amp".
//
// Fifteen parameter objects (on_off 65535, level 1, the modulation amounts
// and their invert switches 2..14, pan_pot 8) with the framework's value
// and state callbacks. "level" starts at 0, silent until it is set.
// Creation line "rate block name"; a missing or unusable rate reads as
// 44100.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"

struct t_qd_amp {
  typedef Parameter_T<LinearDriver, ParameterIntValue> Switch;
  typedef Parameter_T<LinearDriver, ParameterFloatValue> Amount;

  t_module module;
  float sample_rate;
  Switch on_off;                                     // 65535
  Parameter_T<ExponentialDriver, ParameterFloatValue> level; // 1, 0.01..2
  Amount amp_mod_kbd;                                // 2
  Switch amp_mod_kbd_inv;                            // 3
  Amount amp_mod_env;                                // 4
  Switch amp_mod_env_inv;                            // 5: stored, without effect
  Amount amp_mod_lfo;                                // 6
  Switch amp_mod_lfo_inv;                            // 7
  Amount pan_pot;                                    // 8: 0 left .. 1 right
  Amount pan_mod_kbd;                                // 9
  Switch pan_mod_kbd_inv;                            // 10
  Amount pan_mod_env;                                // 11
  Switch pan_mod_env_inv;                            // 12
  Amount pan_mod_lfo;                                // 13
  Switch pan_mod_lfo_inv;                            // 14
  int countdown;         // frames to the next gain update
  t_linear_ramp level_ramp; // 40 updates
  t_linear_ramp pan_ramp;   // 40 updates
  t_linear_ramp left;       // m frames
  t_linear_ramp right;      // m frames
  int silenced;          // frames both outputs were last cleared for while off
  int update_length;     // m
  float last_level;
  float last_pan;
};

t_module* create_qd_amp(const char* line);
t_module* create_qd_amp_qr2(const char* line);
void qd_amp_process(t_module* m, int frames);
void qd_amp_reset(t_module* m);
