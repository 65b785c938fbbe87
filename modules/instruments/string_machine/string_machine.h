// string_machine: one physical string in double precision. A waveguide of
// two velocity rails, tuned by a five-tap fractional read, with a dispersion
// all-pass and a one-pole loss low-pass at the filter end and a rigid or
// finger-and-anvil termination at the other end. One of five contact models
// excites it (external force, plectrum, hammer, pressed hammer, bow) and a
// damper can press on it.
//
// Inputs: 1 gate (held above 0.1), 2 velocity (also the external force),
// 3 pitch and 4 key, both in octaves from the reference note (261.62 Hz).
// Output 1 the string signal through a 20 Hz high-pass; outputs 2 and 3
// carry silence.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

typedef Parameter_T<ExponentialDriver, ParameterFloatValue> StringMachineExp;
typedef Parameter_T<ExponentialDriver, ParameterFloatZeroValue> StringMachineExpZero;
typedef Parameter_T<LinearDriver, ParameterFloatValue> StringMachineLinear;

constexpr int kStringMachineRail = 2048;
constexpr int kStringMachineRailMask = kStringMachineRail - 1;

// Internal exciter numbering (messages and state text use others).
enum {
  STRING_EXCITER_EXTERNAL = 0,
  STRING_EXCITER_PLECTRUM = 1,
  STRING_EXCITER_HAMMER = 2,
  STRING_EXCITER_PRESSED_HAMMER = 3,
  STRING_EXCITER_BOW = 4
};

// The 46 parameter objects, each keyboard or velocity exponent followed by
// its sign (+1 normal, -1 inverted; a loaded state may leave any value), and
// the settings the messages and the state text reach.
struct StringMachineParameters {
  StringMachineExp string_decay_up;          // 1
  StringMachineExpZero string_decay_factor;  // 2
  StringMachineExpZero string_decay_kbd;     // 3
  double string_decay_kbd_sign = 1.0;
  StringMachineExpZero fx_kbd;  // 128
  double fx_kbd_sign = 1.0;
  StringMachineExpZero fx_vel;  // 130
  double fx_vel_sign = 1.0;
  StringMachineExpZero sx_kbd;  // 132
  double sx_kbd_sign = 1.0;
  StringMachineExpZero sx_vel;  // 134
  double sx_vel_sign = 1.0;
  StringMachineExpZero vx_kbd;  // 136
  double vx_kbd_sign = 1.0;
  StringMachineExpZero vx_vel;  // 138
  double vx_vel_sign = 1.0;
  StringMachineExp hammer_mass;       // 16
  StringMachineExp hammer_stiffness;  // 17
  StringMachineExp hammer_velocity;   // 18
  StringMachineExp hammer_spring;     // 19: not saved; the model uses 80
  StringMachineExp hammer_damping;    // 20
  StringMachineExp plectrum_velocity;    // 48
  StringMachineExp plectrum_protrusion;  // 49
  StringMachineExp plectrum_stiffness;   // 50
  StringMachineExp plectrum_damping;     // 52
  StringMachineExp bow_force;     // 56
  StringMachineExp bow_vc;        // 58
  StringMachineExp bow_velocity;  // 57
  StringMachineExp finger_mass;         // 64
  StringMachineExpZero finger_mass_kbd;  // 65
  double finger_mass_kbd_sign = 1.0;
  StringMachineExpZero finger_mass_vel;  // 67
  double finger_mass_vel_sign = 1.0;
  StringMachineExp finger_stiffness;  // 69
  StringMachineExp finger_offset;     // 70: saved, not used by the model
  StringMachineExp anvil_stiffness;   // 80
  StringMachineExp anvil_offset;      // 81: saved, not used by the model
  StringMachineExp damper_mass;          // 30
  StringMachineExpZero damper_mass_kbd;  // 31
  double damper_mass_kbd_sign = 1.0;
  StringMachineExp damper_stiffness;          // 33
  StringMachineExpZero damper_stiffness_kbd;  // 34
  double damper_stiffness_kbd_sign = 1.0;
  StringMachineExp damper_velocity;          // 36
  StringMachineExpZero damper_velocity_kbd;  // 37
  double damper_velocity_kbd_sign = 1.0;
  StringMachineExp damper_spring;   // 42: not saved; the model uses 80
  StringMachineExp damper_damping;  // 39
  StringMachineExp damper_position;  // 100
  StringMachineExpZero damper_position_kbd;  // 102
  double damper_position_kbd_sign = 1.0;
  StringMachineExpZero damper_position_vel;  // 104
  double damper_position_vel_sign = 1.0;
  StringMachineExp excitator_position;  // 90
  StringMachineExpZero excitator_position_kbd;  // 92
  double excitator_position_kbd_sign = 1.0;
  StringMachineExpZero excitator_position_vel;  // 94
  double excitator_position_vel_sign = 1.0;
  StringMachineExp pickup_position;  // 106
  StringMachineExp string_cutoff;    // 5
  StringMachineExpZero string_cutoff_kbd;  // 6
  double string_cutoff_kbd_sign = 1.0;
  StringMachineLinear inharmonicity;  // 8

  int exciter_type = STRING_EXCITER_HAMMER;  // internal numbering
  unsigned char exciter_on = 1;
  unsigned char damper_on = 0;
  unsigned char damper_gated = 1;
  unsigned char termination_on = 0;
  unsigned char pickup_on = 0;
  unsigned char excitator_position_abs = 0;
  unsigned char damper_position_abs = 0;
};

struct t_string_machine {
  t_module module;

  double fs;  // the current rate; note-on reads it directly
  double rail_a[kStringMachineRail];  // written at the filter end, read at the termination end
  double rail_b[kStringMachineRail];  // written at the termination end, read through the fractional tap
  int n;  // integer string length, at least 4
  int e;  // excitation offset from the filter end
  int r, u, w;  // termination read, fractional read, shared write
  int exc_a, exc_b, damp_a, damp_b, pick_a, pick_b;  // index pairs (rail A, rail B)
  float g;  // loss gain of each end
  float loss_target;
  float loss_increment;
  int loss_count;

  double impedance;  // G, always 1
  double gravity;    // 9.81
  double fs_copy;    // the rate the per-sample code uses; refreshed by reset and load
  double lagrange[5];
  double lp_state;   // previous low-pass output
  unsigned char note;
  double fx, sx, vx;  // per-note scalings of the exciter values

  // Plectrum: tip position, string displacement, series compression.
  double plectrum_p, plectrum_s, plectrum_q, plectrum_c;
  // Hammer: core position, velocity, felt surface, string displacement.
  double hammer_y, hammer_v, hammer_e, hammer_s, hammer_c;
  double bow_fb;  // bow force while the bow acts, else 0
  // Per-note exciter values (replaced each block by the parameters).
  double kh, mh, kp, plectrum_reach, vp, vc;

  unsigned char termination_latch;
  double t1, t2, t3;  // finger compression, anvil compression, finger velocity
  double gravity_per_sample;  // 9.81 / creation rate
  double kf, mf, ka;
  double tc[4];  // c1..c4

  unsigned char damper_latch;
  double damper_y, damper_v, damper_e, damper_s;
  double kd, md, rd, cd;

  double lp_b, lp_a1;
  double ap_a;       // all-pass coefficient
  double ap_x_prev;  // all-pass previous input
  double ap_y_prev;  // all-pass previous output (the low-pass's previous input)
  double hp_k, hp_h_minus_1;  // 20 Hz high-pass of the creation rate
  double hp_x_prev, hp_y_prev;
  double df;  // filter delay in samples at the note's fundamental
  unsigned char recompute;

  StringMachineParameters params;
  unsigned char independent_damping;

  // Most iterations any contact solve took (a measure for tests and tuning).
  int longest_solve;
};

// "rate block name" ("%lf %d %63s"); null when the rate is missing or not
// positive, a field is missing or memory runs out.
t_module* create_string_machine(const char* line);
// The same with the independent-damping flag set: message 20 then leaves
// plectrum_damping alone. The engine creates string_machine with this one.
t_module* create_string_machine_registered(const char* line);

t_string_machine* string_machine_record(t_module* module);

void string_machine_process(t_module* module, int frames);
void string_machine_reset(t_module* module);
void string_machine_changed(t_module* module, int id, int mode);
void string_machine_set_sample_rate(t_module* module, int rate);
void string_machine_tick(t_module* module);
int string_machine_set_value(t_module* module, t_message* message);
int string_machine_get_value(t_module* module, int id, t_message* out);
int string_machine_save(t_module* module, std::ostream& out, const char* indent);
int string_machine_load(t_module* module, std::istream& in);

// Message and state numbering of the exciter type from the internal one and
// back ("exxcitator_type"); the older key "excitator_type" has its own.
int string_machine_type_to_message(int internal);
int string_machine_type_from_message(int value);
int string_machine_type_from_older_state(int value);
