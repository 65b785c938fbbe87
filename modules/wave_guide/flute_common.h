// The jet drive of the flue pipes (`organ`, `flute_resonator`): air blown
// through a flue channel forms a jet that crosses the pipe's mouth, is
// deflected by the sound in the pipe after a convection delay, and switches
// the flow into and out of the pipe at the labium. This file holds what the
// two models share: their record after the module header, the per-note
// control list, the jet filter and jet non-linearity tables, the jet delay
// line, the value, save, load and free callbacks, and one sample of the
// drive itself.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modules/wave_guide/flute_tables.h"
#include "modules/wave_guide/resonator_elements.h"

// One note's voicing and the mouth coefficients derived for its geometry.
struct t_flute_control {
  int note;     // 1-based
  int reserved; // 16, read by nothing
  int delay_count;  // D_0 of the note
  float delta_d;
  float pressure_scale;
  float output_gain;
  float jet_width;
  float labium_distance;  // W
  float flow_factor;      // B
  float vortex;           // vortex base x vortex_ampli
  float inverse_cj;
  float channel_area;     // A
  float pipe_area;        // S
  float f0_y;             // g0
  float h0;
  float y;
  float a_d;
  float vortex_base;
  float m0, o0, t0;
};

struct t_flute_common {
  int block_size;
  int input_count, output_count;
  int current_bin;      // -1: none loaded
  int jet_delay;        // D_c
  int base_jet_delay;   // D_0
  int bins;
  int jet_line_length;
  int rows;
  int jet_row;          // row of the jet filter table for the current W
  int growth_counter;   // flute: samples since the block start or the last growth
  int tanh_count;
  float sample_rate;
  float canal_length, canal_length_range, canal_length_offset;
  float canal_height;
  float delta_d, delta_d_range;
  float channel_area;   // A
  float cj;             // jet_width x W
  float labium_distance, w_min, w_max, w_step;
  float jet_width, jet_width_max, jet_width_min;
  float pipe_area;      // S
  float constriction_end_correction, mouth_end_correction;
  float labium_position, labium_range;
  float tanh_half_range;  // a
  float velocity_threshold;  // K
  float convection_factor;
  float jet_ampli_cst, jet_ampli_cst_max;
  float b_constant;
  float vortex_ampli, vortex_ampli_max;
  float vortex;         // w
  float noise_ampli, noise_ampli_max, noise_scale, noise_gain, noise_unit;
  float noise_frequency_factor;
  float bin_velocity;   // M
  float st_max_noise;
  float clamp_low, clamp_high;
  float v1, v2;
  float bins_per_velocity;  // N
  float mouth_pressure;     // p_m
  float noise_state[4];     // output n-1, n-2, input n-1, n-2
  float inverse_hb;
  float flow_factor;        // B
  float tanh_index_scale;
  float inverse_cj;
  float b_l;
  float o;                  // W / (conv x T)
  float f0, g0, e0, h0, y, a_d, vortex_base, m0, o0, t0;
  float q, q1, p_in1, p_in2, p_out1, p_out2;
  float u1, u2;
  float x1, x;
  float a1, a2, g;
  float u_m;
  float pressure_scale;     // Y_p
  float output_gain;
  float delta_jet_filter;
  float* tanh_table;
  t_module* resonator;
  t_wg_network* network;
  t_wg_termination* termination;
  t_cell_float* bore_write;
  t_cell_float* bore_read;
  t_cell_float* jet_read;   // s
  t_cell_float* jet_write;
  t_chained_list_float* jet_line;
  t_flute_control* controls;
  t_cell_float** pipe_cursors[3];  // organ: the sounding note's cell fields
  const float** input_cursors;
  float** output_cursors;
  float* jet_filter;        // rows x bins x {g, a1, a2}
};

// Highest sample rate the organ and the flute accept: their lines grow with
// the rate, and beyond this a mistyped rate would ask for gigabytes.
constexpr float kFluteMaxRate = 1e6f;

struct t_flute_record {
  t_module module;
  t_flute_common common;
};

inline t_flute_common* flute_common_of(t_module* module) {
  return &reinterpret_cast<t_flute_record*>(module)->common;
}

// What sets the two models apart when they are made.
struct t_flute_model {
  const char* type_id;
  const JetDefaults* defaults;
  void (*process)(t_module* module, int frames);
  int note_mode;                          // WG_NOTES_*
  bool (*build_pipes)(t_wg_network* n);   // the pipes in the resonator's network
  bool organ;                             // for flute_build_common
  void (*init)(t_flute_common* c);        // the voicing, after the common steps
};

// A model from its creation line "rate block name"; null when the line is
// bad, the rate is above kFluteMaxRate or memory runs out.
t_module* flute_create(const char* line, const t_flute_model& model);

// Field defaults of a model at a rate (T = 1 / rate).
void flute_set_defaults(t_flute_common* c, const JetDefaults& d, float rate, int block);

// The creation steps both models share, after the defaults: jet filter
// table, jet line (organ: the jet delay is the whole line; flute:
// floor(W / (T conv M))), derived values, tanh table and control list. False
// when memory runs out (the caller frees the record).
bool flute_build_common(t_flute_common* c, bool organ);

// Recomputes a note's derived values from its jet_width, W, delta_d and S.
void flute_update_segment(t_flute_common* c, t_flute_control* control);
// The mouth coefficients that depend on the pipe area S (Y, g0, m0, o0, t0).
void flute_set_pipe_area(t_flute_common* c, float area);

// The table builders: the caller owns the result (null when memory runs
// out or the size is not sane).
float* flute_build_jet_filter_table(const t_flute_common* c);
float* flute_make_tanh_table(float half_range, int* count);
// P(x) of the jet filter design.
float flute_jet_polynomial(float x);

// Row of the jet filter table for a flue-labium distance, within the table.
int flute_jet_row(const t_flute_common* c, float labium_distance);

// Callbacks of both models.
int flute_set_value(t_module* module, t_message* message);
int flute_get_value(t_module* module, int id, t_message* out);
int flute_save(t_module* module, std::ostream& out, const char* indent);
int flute_load(t_module* module, std::istream& in);
void free_flute_resonator(t_module* module);

// The note of a pitch in octaves (0 = note 60), held to 1..128; `current`
// for a pitch that is not a number.
int flute_note_for_pitch(float pitch, int current);

// Per-block values of the drive.
struct t_jet_block {
  float hn, in, jn;   // turbulence-noise filter
  bool gate_open;     // the gate's first sample is not 0: bins may change
};
t_jet_block flute_block_start(t_flute_common* c, const float* gate);

// A block's ports (gate, pressure, pitch in; out, null when unconnected),
// its frame count held to the buffers' length, and its drive values.
struct t_flute_block {
  int frames;
  const float* gate;
  const float* pressure;
  const float* pitch;
  float* out;
  t_jet_block jet;
};
t_flute_block flute_block_begin(t_module* module, int frames);

// The jet's, the mouth's and the pipes' history back to silence (the
// cursors stay where they are).
void flute_silence(t_flute_common* c);
// End of a block: the history back to silence when any of it is not finite,
// and the block's frames out[0, frames) that are not finite written as 0
// (out may be null).
void flute_block_end(t_flute_common* c, float* out, int frames);

// One sample of the jet drive (after the model handled the pitch): takes the
// driving pressure and the wave arriving at the mouth, answers the wave
// leaving the mouth in *p_out and the output sample. The jet line cursors
// move one cell; the bore cursors and the pipe elements are the model's.
// may_grow: the jet delay may grow by one sample now; *grew tells whether it
// did.
float flute_jet_sample(t_flute_common* c, const t_jet_block& block, float pressure, float bore_in,
                       float reflection, float gain, bool may_grow, bool* grew, float* p_out);
