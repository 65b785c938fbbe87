// electric_guitar_string: one plucked steel string of an electric guitar.
// The acoustic string's two polarised waveguides without body filters or
// bridge dispersion: the inharmonicity is made at the fret junction, designed
// again at every fret, and the two outputs are the waves leaving ("Output +")
// and arriving at ("Output -") the bridge, for a pickup downstream.
//
// This file holds the record, the creator, messages, state text, reset and
// designers; the per-sample string is in electric_guitar_string_process.cpp.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "modular/module.h"
#include "modules/instruments/guitar/string_record_fields.h"

// The electric string's own fields: four first-order loss filters
// {b0, b1, a0, a1}, the open pair with a cut-off 1.5 times the fretted one.
struct ElectricGuitarStringOwnFields {
  float loss_filter_fretted_s1[4], loss_filter_fretted_s2[4];
  float loss_filter_open_s1[4], loss_filter_open_s2[4];
};
struct ElectricGuitarStringState : StringWaveguideHead, ElectricGuitarStringOwnFields, StringWaveguideTail {};

struct ElectricGuitarStringParameters : StringParameterCore {
  GuitarLinearParameter plectrum_speed_mod;  // 48
  float plectrum_speed_mod_real;
};

struct t_electric_guitar_string {
  t_module module;
  ElectricGuitarStringState state;
  ElectricGuitarStringParameters params;
};

inline t_electric_guitar_string* electric_guitar_string_record(t_module* module) {
  return reinterpret_cast<t_electric_guitar_string*>(module);
}

// Creator: "%f %d %d %63s" (sample rate, block size, semitone offset,
// instance name); a line without the offset ("rate block name") takes 0.
// Null when the rate is not positive, the name is missing or memory runs
// out. 8 inputs, 2 outputs, 40 parameters.
t_module* create_electric_guitar_string(const char* line);

void electric_guitar_string_tick(t_module* module);
void electric_guitar_string_process(t_module* module, int frames);
int electric_guitar_string_set_value(t_module* module, t_message* message);
int electric_guitar_string_get_value(t_module* module, int id, t_message* out);
void electric_guitar_string_set_sample_rate(t_module* module, int rate);
int electric_guitar_string_save(t_module* module, std::ostream& out, const char* indent);
int electric_guitar_string_load(t_module* module, std::istream& in);
void electric_guitar_string_reset(t_module* module);

// Designers, each writing coefficient fields of the string state.
// The four loss filters, their phase delays at the open-string frequency,
// the pair in use (open_string); clears loss_dirty.
void electric_guitar_string_update_coefficients(t_electric_guitar_string* g);
// Nut low-pass at nut_frequency_real times the open-string frequency.
void electric_guitar_string_lowpass_coeffs_a(t_electric_guitar_string* g);
// Plectrum force low-pass at plectrum_soft_hard_real Hz; clears its state.
void electric_guitar_string_lowpass_coeffs_b(t_electric_guitar_string* g);
// Hammer-on pulse filter at ham_frequency Hz; clears its state.
void electric_guitar_string_update_lowpass(t_electric_guitar_string* g);
// Plucking taps of both polarisations from the plucking position and half
// the loss filters' phase delays; clears taps_dirty.
void electric_guitar_string_place_taps(t_electric_guitar_string* g);
// Recomputes the fifteen effective values.
void electric_guitar_string_update_effective_values(t_electric_guitar_string* g);
// Z_mute as the junction uses it: at least 0.01.
float electric_guitar_string_z_mute(const t_electric_guitar_string* g);
