// The one-resonator modules zv_resonator and zv_reso_col: one body excited by
// a force signal, heard at two listening points. The body is a bank of up to
// 70 two-pole modes (types 0 to 5 and 8, mode sets from the zv generators) or
// an acoustic tube (types 6 and 7, a waveguide of two delay lines).
//
// Inputs: 1 damper (above 0.1 the body rings freely, otherwise it is damped),
// 2 force, 3 pitch (octaves, scaled by frequency_mod), 4 excitation position
// offset, 5 inharmonicity offset, 6 gate (a rise above 0.1 is an onset);
// zv_reso_col adds 7 radius, 8 opening, 9 decay and 10 tone modulation.
// Outputs: left and right listening points (both the left one in mono).
//
// The twins share this record and one implementation; each type has its own
// callbacks and type id. Messages only store values and raise flags: the
// kernels rebuild coefficients at onsets, control ticks (every 200 frames, 10
// for the tube) and damper changes, excitation gains at onsets, and glide the
// listening points in 200 steps of 20 frames. All DSP is single precision.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modules/modal/modal_glide.h"
#include "modules/modal/mode_generators.h"

using ZvLinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using ZvExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using ZvCubeParameter = Parameter_T<CubeDriver, ParameterFloatValue>;
using ZvIntegerParameter = Parameter_T<LinearDriver, ParameterIntValue>;

// A listening-point glide (200 advances long).
using ZvRamp = t_modal_glide;

// Room for the 81 modes of a mode set in whole vectors of 16 floats.
constexpr int zv_bank_capacity = 96;

// The running modes: pole coefficients and states, the excitation gains and
// the pick-up gains times the output factor b0 (left and right). Entries from
// the active count to the end of the last vector have zero pick-up products,
// so the lanes past the last mode add nothing.
struct ZvModeBank {
  alignas(64) float gain[zv_bank_capacity];
  alignas(64) float left[zv_bank_capacity];
  alignas(64) float right[zv_bank_capacity];
  alignas(64) float a1[zv_bank_capacity];
  alignas(64) float a2[zv_bank_capacity];
  alignas(64) float y1[zv_bank_capacity];
  alignas(64) float y2[zv_bank_capacity];
};

constexpr int zv_tube_line = 2048;

struct ZvTube {
  float line_a[zv_tube_line];  // from the input end to the open end
  float line_b[zv_tube_line];  // reflected, back to the input end
  int write_a, read_b, read_a, write_b;
  float output_gain;
  float loop_gain;
  float weights[5];  // Lagrange h0..h4
  float taps_a[5];   // newest first
  float taps_b[5];
  float radiation[3];  // c0, c1, c2
  float radiation_in;
  float radiation_out;
  float dc_state;
  float dc_gain;
  float dc_coefficient;
};

constexpr int zv_block = 1024;

struct t_zv_resonator {
  t_module module;
  float sample_rate;
  t_module_process_fn active_kernel;
  int quality;
  t_zv_mode_set set;  // N, W, ratios, shapes, excitation gains, flags
  float log_ratios[zv_modes_max];  // L[m] = log2(r[m]) of the current set
  float left_gains[zv_modes_max];
  float right_gains[zv_modes_max];
  float b0[zv_modes_max];
  float omega[zv_modes_max];  // rad/s of the last coefficient computation
  ZvModeBank bank;
  int active_modes;
  int control_countdown;
  int tube_countdown;
  int ramp_countdown;
  float last_pitch;
  unsigned char damped;
  unsigned char gate_low;
  unsigned char recompute;
  unsigned char mode_set_dirty;
  unsigned char aspect_dirty;  // zv_reso_col
  unsigned char excitation_dirty;
  unsigned char listening_dirty;
  unsigned char radiation_dirty;  // zv_reso_col
  unsigned char tube_recompute;
  unsigned char tube_variant_selected;
  unsigned char tube_variant_in_use;
  ZvTube tube;
  unsigned char residual_active;
  float h1, h2;
  float bx, a1x, a2x;
  unsigned char on;
  unsigned char on_off_changed;
  unsigned char invert;
  // Parameters.
  ZvLinearParameter frequency;
  ZvLinearParameter inharmonicity;
  float inharmonicity_exponent;
  ZvLinearParameter frequency_mod;
  ZvExponentialParameter amp;
  ZvLinearParameter amp_freq;
  ZvLinearParameter amp_mod;
  ZvExponentialParameter amp_hp;
  ZvExponentialParameter decay;
  ZvLinearParameter tone;
  float tone_in_use;  // zv_reso_col: tone + input 10 at the last computation
  ZvLinearParameter decay_mod;
  ZvCubeParameter decay_muted;
  ZvLinearParameter list_l_x;
  ZvRamp list_l_x_ramp;
  ZvLinearParameter list_l_y;
  ZvRamp list_l_y_ramp;
  ZvLinearParameter exci_x;
  ZvLinearParameter exci_y;
  ZvLinearParameter exci_error;
  ZvExponentialParameter ratio;
  ZvLinearParameter exci_x_mod;
  ZvLinearParameter exci_y_mod;
  ZvLinearParameter list_r_x;
  ZvRamp list_r_x_ramp;
  ZvLinearParameter list_r_y;
  ZvRamp list_r_y_ramp;
  ZvIntegerParameter mono_stero;
  ZvIntegerParameter type;
  int selected_button;  // 50 + type
  ZvExponentialParameter tube_radius;
  float radius_in_use;  // zv_reso_col
  ZvLinearParameter tube_opening;
  ZvExponentialParameter manual_f[4];
  ZvLinearParameter inharm_opening_mod;
  float scratch[2][zv_block];  // outputs that are not bound
};

inline t_zv_resonator* zv_resonator_data(t_module* module) {
  return reinterpret_cast<t_zv_resonator*>(module);
}

// Creators from "rate block invert name" ("Invert Listening Points" above 0
// swaps the points' messages). Null when the rate is missing, not a number
// or not positive, or memory runs out; a missing invert setting reads as 0.
t_module* create_zv_resonator(const char* line);
t_module* create_zv_reso_col(const char* line);

// Callbacks of zv_resonator.
void zv_resonator_tick(t_module* module);
void zv_resonator_process(t_module* module, int frames);  // modal kernel
void zv_resonator_tube_kernel(t_module* module, int frames);
void zv_resonator_process_idle(t_module* module, int frames);
int zv_resonator_set_value(t_module* module, t_message* message);
int zv_resonator_get_value(t_module* module, int id, t_message* message);
int zv_resonator_save(t_module* module, std::ostream& out, const char* indent);
int zv_resonator_load(t_module* module, std::istream& in);
void zv_resonator_set_sample_rate(t_module* module, int rate);
void zv_resonator_reset(t_module* module);
// Runs the generator of the current type or installs the tube kernel; with
// reset the modes restart from rest.
void zv_resonator_select_model(t_module* module, unsigned char reset);
// Pick-up gains at the listening points' values (the glides jump there).
void zv_resonator_update_mode_gains(t_module* module);
// Radiation coefficients from tube_radius and, for variant 1, tube_opening.
void zv_resonator_update_tube_filter(t_module* module);

// Callbacks of zv_reso_col.
void zv_reso_col_tick(t_module* module);
void zv_reso_col_process(t_module* module, int frames);
void zv_reso_col_tube_kernel(t_module* module, int frames);
void zv_reso_col_process_idle(t_module* module, int frames);
int zv_reso_col_set_value(t_module* module, t_message* message);
int zv_reso_col_get_value(t_module* module, int id, t_message* message);
int zv_reso_col_save(t_module* module, std::ostream& out, const char* indent);
int zv_reso_col_load(t_module* module, std::istream& in);
void zv_reso_col_set_sample_rate(t_module* module, int rate);
void zv_reso_col_reset(t_module* module);
void zv_reso_col_select_model(t_module* module, unsigned char reset);
void zv_reso_col_update_mode_gains(t_module* module);

// Tube pieces, single precision.
// Radiation filter of the open end for radius r (m), opening b and the rate:
// y = c1 s + c2 s' - c0 y' with c = {c0, c1, c2}; its gain at 0 Hz is -1.
void zv_tube_radiation(float radius, float opening, float rate, float c[3]);
// Five-point Lagrange weights for a fractional delay d (h[k] for the tap k
// samples older than the newest).
void zv_tube_lagrange(float d, float h[5]);
// The 30 Hz DC blocker g (1 - z^-1) / (1 + a z^-1).
void zv_tube_dc_blocker(float rate, float* g, float* a);
// Whole and fractional delay of a line of n samples: i = floor(n - 0.75)
// held within 2..2046 (the weights then those of d = 1.5), d = n - i + 0.75.
void zv_tube_delay(float n, int* i, float* d);

// The modes' per-frame recursion over frames frames with force x:
// yn = g x + 1e-22 - a2 y2 - a1 y1, v = yn - y2, left += lp v (and right +=
// rp v in stereo). Runs on the widest vectors the processor offers; each
// mode's arithmetic is the scalar one to the bit, only the order in which
// the modes' outputs are summed differs.
void zv_mode_bank_run(ZvModeBank& bank, int active, const float* x, float* left, float* right,
                      int frames);
