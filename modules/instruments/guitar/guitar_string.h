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
#include "modules/instruments/guitar/string_record_fields.h"

enum GuitarStringVariant : uint8_t { guitar_string_variant_full = 0, guitar_string_variant_kt1 = 1 };

// The acoustic string's own state fields; fields only one edition uses say so.
struct GuitarStringOwnFields {
  int palm_offset;  // guitar_string_kt1: integer palm tap offset
  float contact_spare;
  // guitar_string: first-order loss {b0, b1, a0, a1}.
  float loss_filter_s1[4], loss_filter_s2[4];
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
  float output_lowpass[6];  // {b0, b1, a0, a1, w, previous w}
};
struct GuitarStringState : StringWaveguideHead, GuitarStringOwnFields, StringWaveguideTail {};

// The acoustic string's own parameters. Rows 44 to 50 (from
// __body_filter_amp_1 on) are registered by guitar_string only.
struct GuitarStringParameters : StringParameterCore {
  GuitarLinearParameter body_attenuation_dB;  // 100
  GuitarLinearParameter body_Q;               // 101
  GuitarIntParameter body_size;               // 102
  GuitarLinearParameter dry_wet_balance;      // 19
  t_smooth_var dry_wet_ramp_1, dry_wet_ramp_2;
  GuitarLinearParameter placeholder;        // never set up; answers id 69
  DirectParameter body_filter_amp_1;        // 8080
  DirectParameter body_filter_amp_2;        // 8081
  DirectParameter body_filter_Q_1;          // 8082
  DirectParameter body_filter_Q_2;          // 8083
  DirectParameter body_on;                  // 103
  GuitarIntParameter variable_inharmonicity_on;  // 120
  uint8_t variable_dispersion;  // the switch in force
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
