// guitar_string and guitar_string_kt1: one plucked guitar string each, two
// bidirectional waveguides (the polarisations s1 and s2) between a bridge
// with dispersion, body and loss filters, a movable fret junction and a nut.
//
// This file holds the record (the string state the signal path works on and
// the parameter set), the creators, messages, state text, reset and the
// designers that turn the parameters into coefficients. guitar_string_kt1 is
// the leaner edition: third-order loss filters with open-string sets, fixed
// body modes, a palm filter designed ahead, two weighted outputs.
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modules/instruments/guitar/guitar_parameters.h"
#include "modules/instruments/guitar/string_waveguide_steps.h"

enum GuitarStringVariant : uint8_t { guitar_string_variant_full = 0, guitar_string_variant_kt1 = 1 };

// The string state both editions share; fields only one edition uses say so.
struct GuitarStringState {
  float sample_rate;
  float open_frequency;  // 261.625 x 2^(semitone_offset / 12)
  float half_period;     // sample_rate / (2 x current frequency)
  float line_r1[kStringRing], line_l1[kStringRing], line_r2[kStringRing], line_l2[kStringRing];
  float string_impedance;
  GuitarStringIndexes index[2];  // s1, s2
  float junction_z, incoming_z;
  float junction_z_target, incoming_z_target;
  float ramp_rate_minus_one, ramp_rate;
  float switching_rate_minus_one, switching_rate;
  float muting_rate_minus_one, muting_rate;
  float pluck_rate_minus_one, pluck_rate;
  float pluck_delay;
  int countdown;
  float last_fret_pitch;  // octaves relative to 261.625 Hz
  uint8_t pitch_changed, open_string, muted, mute_change_pending, right_hand_down, hammer_active,
      glide_active;
  float glide_delay;
  int glide_countdown;
  uint8_t palm_active;
  int palm_offset;  // guitar_string_kt1: integer palm tap offset
  int palm_start_countdown;
  float palm_modulation;  // guitar_string: input 8 of the palm filter in use
  int plectrum_idle;
  float compression;
  float contact_rate;
  float compression_per_force;
  float velocity_per_force;
  float stiffness, speed, damping, protrusion;
  float contact_spare;
  uint8_t pluck_pending;
  int junction_mode;  // 0 steady, 1 crossfade, 2 impedance ramp
  uint8_t active_set;
  t_smooth_var balance_ramp_1, balance_ramp_2;  // output gains g1, g2
  float coupling_cos, coupling_sin;
  float dispersion_delay_s1, dispersion_delay_s2;
  float loss_delay_s1, loss_delay_s1_fretted, loss_delay_s1_open;
  float loss_delay_s2, loss_delay_s2_fretted, loss_delay_s2_open;
  uint8_t loss_dirty, dispersion_dirty, taps_dirty;
  // guitar_string: first-order loss {b0, b1, a0, a1} and state {w, previous w}.
  float loss_filter_s1[4], loss_state_s1[2], loss_filter_s2[4], loss_state_s2[2];
  // guitar_string_kt1: third-order loss sets {b0..b3, a0..a3} in the order
  // s1 fretted, s2 fretted, s1 open, s2 open; a state per polarisation and
  // the set each polarisation's bridge uses.
  float loss_sets[4][8];
  float loss_state3_s1[4], loss_state3_s2[4];
  int loss_set_in_use[2];
  // Body biquads {b0, b1, b2, a0, a1, a2}, direct form II states {w, w1, w2}
  // (guitar_string_kt1 keeps s1 states only).
  double body_peak_1[6], body_state_1_s1[3], body_state_1_s2[3];
  double body_peak_2[6], body_state_2_s1[3], body_state_2_s2[3];
  // Fourth-order all-passes: b0..b4, a0..a4, w0..w4.
  float bridge_dispersion_s1[15], bridge_dispersion_s2[15];
  // guitar_string: s1 set 1, s1 set 0, s2 set 1, s2 set 0.
  float junction_dispersion[4][15];
  float output_lowpass[6];  // {b0, b1, a0, a1, w, previous w}
  float nut_lowpass[4], nut_state_s1[2], nut_state_s2[2];
  float palm_lowpass[4], palm_state_s1[2], palm_state_s2[2];
  float hammer_filter[6], hammer_state[3];
  float force_filter[4], force_state[2];
  // s1 set 1, s1 set 0, s2 set 1, s2 set 0: five Lagrange weights, five
  // samples of the outgoing line, five of the returning line.
  float junction_interpolation[4][15];
  float glide_weights[5], glide_history_s1[5], glide_history_s2[5];
  float palm_weights[3], palm_history_s1[3], palm_history_s2[3];
};

// The parameter set, in member order; a member with an offset companion is
// followed by its effective value (`_real`). Rows 44 to 50 (from
// __body_filter_amp_1 on) are registered by guitar_string only.
struct GuitarStringParameters {
  GuitarLinearParameter body_attenuation_dB;  // 100
  GuitarLinearParameter body_Q;               // 101
  GuitarIntParameter body_size;               // 102
  GuitarLinearParameter Gamma_offset;         // 1
  GuitarLinearParameter inharmonicity_offset; // 2
  GuitarLinearParameter mode_coupling_offset; // 3
  GuitarLinearParameter ham_amplitude_offset; // 64
  GuitarLinearParameter nut_frequency_offset; // 55
  GuitarLinearParameter pm_frequency_offset;  // 70
  GuitarLinearParameter plectrum_stiffness_offset;  // 34
  GuitarLinearParameter plectrum_soft_hard_offset;  // 36
  GuitarLinearParameter velocity_mod_offset;        // 4
  GuitarLinearParameter plectrum_position_offset;   // 37
  GuitarExpParameter delta0_s1;         // 5
  GuitarExpParameter Gamma_s1;          // 6
  float Gamma_s1_real;
  GuitarExpParameter inharmonicity_s1;  // 7
  float inharmonicity_s1_real;
  GuitarExpParameter delta0_s2;         // 8
  GuitarExpParameter Gamma_s2;          // 9
  float Gamma_s2_real;
  GuitarExpParameter inharmonicity_s2;  // 10
  float inharmonicity_s2_real;
  GuitarLinearParameter balance_s1_s2;  // 18
  GuitarExpParameter switching_time;    // 22
  GuitarExpParameter muting_time;       // 23
  GuitarExpParameter Z_mute;            // 30
  GuitarExpParameter plectrum_protrusion;  // 40
  GuitarExpParameter plectrum_stiffness;   // 41
  float plectrum_stiffness_real;
  GuitarExpParameter plectrum_speed;       // 42
  GuitarExpParameter plectrum_damping;     // 43
  GuitarLinearParameter plectrum_position; // 46
  float plectrum_position_real;
  GuitarExpParameter plectrum_soft_hard;   // 47
  float plectrum_soft_hard_real;
  GuitarIntParameter plectrum_type;        // 39
  GuitarExpParameter mode_coupling;        // 50
  float mode_coupling_real;
  GuitarLinearParameter nut_amplitude;     // 56
  GuitarExpParameter nut_frequency;        // 57
  float nut_frequency_real;
  GuitarLinearParameter plectrum_stiffness_mod;  // 45
  float plectrum_stiffness_mod_real;
  GuitarLinearParameter plectrum_damping_mod;    // 44
  float plectrum_damping_mod_real;
  GuitarExpParameter ham_amplitude;        // 66
  float ham_amplitude_real;
  GuitarExpParameter ham_frequency;        // 67
  GuitarLinearParameter ham_amplitude_mod; // 68
  float ham_amplitude_mod_real;
  GuitarLinearParameter dry_wet_balance;   // 19
  t_smooth_var dry_wet_ramp_1, dry_wet_ramp_2;
  GuitarLinearParameter placeholder;       // never set up; answers id 69
  GuitarLinearParameter pm_amplitude;      // 71
  GuitarExpParameter pm_frequency;         // 72
  float pm_frequency_real;
  DirectParameter semitone_offset;         // 110
  DirectParameter body_filter_amp_1;       // 8080
  DirectParameter body_filter_amp_2;       // 8081
  DirectParameter body_filter_Q_1;         // 8082
  DirectParameter body_filter_Q_2;         // 8083
  DirectParameter body_on;                 // 103
  GuitarIntParameter variable_inharmonicity_on;  // 120
  uint8_t variable_dispersion;  // the switch in force
  GuitarLinearParameter pm_frequency_mod;  // 73
};

struct t_guitar_string {
  t_module module;
  GuitarStringState state;
  GuitarStringParameters params;
  GuitarStringVariant variant;
};

inline t_guitar_string* guitar_string_record(t_module* module) {
  return reinterpret_cast<t_guitar_string*>(module);
}

// Creators: "%f %d %d %63s" (sample rate, block size, semitone offset,
// instance name); a line without the offset ("rate block name") takes 0.
// Null when the rate is not positive, the name is missing or memory runs
// out. Both records carry the type id "guitar_string".
t_module* create_guitar_string(const char* line);
t_module* create_guitar_string_kt1(const char* line);

// Callbacks (both editions; the record says which it is).
void guitar_string_tick(t_module* module);
// The per-sample string (guitar_string_process.cpp).
void guitar_string_process(t_module* module, int frames);
int guitar_string_set_value(t_module* module, t_message* message);
int guitar_string_get_value(t_module* module, int id, t_message* out);
void guitar_string_set_sample_rate(t_module* module, int rate);
int guitar_string_save(t_module* module, std::ostream& out, const char* indent);
int guitar_string_load(t_module* module, std::istream& in);
void guitar_string_reset(t_module* module);

// Designers, each writing the coefficient fields of the string state from
// the parameters (they serve the messages, the reset and the plucks).
void guitar_string_update_loss(t_guitar_string* g);        // loss filters and their phase delays
void guitar_string_update_dispersion(t_guitar_string* g);  // bridge dispersion and its phase delays
void guitar_string_update_body(t_guitar_string* g);        // body peaks (or kt1's fixed modes)
void guitar_string_update_nut(t_guitar_string* g);
void guitar_string_update_force(t_guitar_string* g);
void guitar_string_update_hammer(t_guitar_string* g);
void guitar_string_kt1_update_palm_mute_filter(t_guitar_string* g);
// Plucking taps of both polarisations from the plucking position and half
// the bridge phase delays; clears taps_dirty.
void guitar_string_place_taps(t_guitar_string* g);
// Recomputes the fourteen effective values.
void guitar_string_update_effective_values(t_guitar_string* g);
// The fret junction's dispersion (guitar_string): the all-pass of the
// inharmonicity h at the half period, or a pure four-sample delay when h is
// below 0.025.
void guitar_string_junction_dispersion(float h, float half_period, float num[5], float den[5]);
// Z_mute as the junction uses it: at least 0.01.
float guitar_string_z_mute(const t_guitar_string* g);
