// multi_mode: a bank of two-pole band-pass resonators, one per mode of a mode
// set heard between an excitation and a listening point, driven by a force.
// A damper input switches between natural and fast (500 times) decay, a pitch
// input scales every mode frequency by 2^(pitch modulation), and an optional
// high-passed copy of the force joins the output.
//
// Ports: inputs 1 damper, 2 force, 3 pitch; output 1 signal.
// Value ids: 1 amp, 3 decay, 4 damp/freq, 6 mod, 7 frequency deviation,
// 8 amp/freq (both kept and saved only), 9 amp_highpass.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/modal/modal_modes.h"

struct t_multi_mode {
  t_module module;
  float rate;
  float modulation;
  int mode_limit;   // after creation: the retained modes
  int active_modes; // modes run (fewer while pitch pushes modes above 0.9 pi)
  int excitation;
  int listening;
  int spare;
  float damp_freq;
  float amp_freq;            // kept and saved; no effect on the sound
  float frequency_deviation; // kept and saved; no effect on the sound
  int recompute;
  int gate;
  float tick_pitch_factor;
  float amplitude;
  int countdown;
  // Per-mode arrays of the creation's mode limit entries.
  float* damping_per_sample;
  float* damping;
  float* frequency;  // rad/sample
  float* gain;
  float* numerator;
  float* tick_numerator;
  float* a1;
  float* a2;
  float* y1;
  float* y2;
  float x1, x2;
  float last_pitch_product;
  t_linear_ramp highpass[6];  // b0, b1, b2, a0, a1, a2
  float hy1, hy2;
  Parameter_T<SquareDriver, ParameterFloatValue> amp_highpass;  // id 9, 0 .. 4

  ~t_multi_mode();
};

// The resonator of the struck object modules, made from a mode set that it
// takes over: the set is released whatever the answer. Null when the line's
// mode limit is below 1, a point lies outside the set's rows, or memory runs
// out.
t_module* multi_mode_from_set(const t_modal_line& line, t_mode_set* set);

// Creator of the type id "multi_mode" from a creation line. A mode set
// cannot travel in text, so a line alone never makes one: always null, with
// a diagnostic.
t_module* create_multi_mode(const char* line);

inline t_multi_mode* multi_mode_data(t_module* m) { return reinterpret_cast<t_multi_mode*>(m); }

// Callbacks (installed by multi_mode_from_set).
void multi_mode_tick(t_module* module);
void multi_mode_process(t_module* module, int frames);
int multi_mode_save(t_module* module, std::ostream& out, const char* indent);
int multi_mode_load(t_module* module, std::istream& in);
