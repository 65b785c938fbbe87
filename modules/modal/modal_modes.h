// What the modal resonators (multi_mode, bowed_multi_mode, fork) share: the
// projection of a mode set onto its shapes, the selection of the modes heard
// between an excitation and a listening point, the band-pass design of one
// mode, the value-message mappings and the bank run per sample.
#pragma once

#include <string>

#include "modular/module.h"
#include "modules/modal/mode_set.h"

// The fields of the modal composite line: what an object module hands its
// resonator with the mode set (which travels by a direct call, never as an
// address in text).
struct t_modal_line {
  float sample_rate;
  int block_size;   // read and dropped
  int mode_limit;   // the requested mode count: capacity of the per-mode arrays
  int excitation;   // row of the shape matrix where the force acts
  int listening;    // row where the output is taken
  int spare;        // kept, unused
  char name[64];
};

// The diagonals of X^T M X, X^T K X and X^T R X (full products); false when
// memory runs out. Each vector holds set->n values.
bool mode_set_project(const t_mode_set* set, double* mm, double* kk, double* rr);

// The per-mode arrays a selection fills (capacity entries each).
struct t_modal_selection {
  float* frequency;          // rad/sample
  float* damping;            // 1/s
  float* damping_per_sample; // damping / rate
  float* gain;               // X[e][v] X[l][v] / 3
};

// Projects the set and keeps, in mode order, the modes whose gain exceeds a
// thousandth of the largest one, up to capacity of them; answers how many
// were kept, or -1 when memory runs out. excitation and listening must be
// rows of the set.
int modal_select_modes(const t_mode_set* set, int excitation, int listening, int capacity,
                       float rate, const t_modal_selection& out);

// Band-pass coefficients of one mode at angle w (rad/sample, at most 0.9 pi):
// the bilinear transform prewarped with T = 2 tan(w/2) of a resonator whose
// damping per sample is `damping` (D already applied), spread by E =
// 2^(damp_freq (sqrt(w / w0) - 1)). The numerator is `scale` R with
// R = 1 / (T^2 + 4 + 4 E X).
struct t_modal_coefficients {
  float numerator, a1, a2;
};
t_modal_coefficients modal_band_coefficients(float w, float w0, float damping, float damp_freq,
                                             float scale);

// 0.9 pi: modes above it fall silent with every later one.
constexpr float kModalTopAngle = 2.8274333133294083f;

// The block-form coefficients of every mode at pitch factor p (the modes'
// angles scaled by p): each mode's damping per sample times damping_scale,
// its numerator 2 p gain / gain_divisor. Stops at the first mode above the
// top angle; answers how many modes are below it.
struct t_modal_bank {
  int mode_limit;
  const float* frequency;           // rad/sample
  const float* damping_per_sample;
  const float* gain;
  float damp_freq;
  float* numerator;
  float* a1;
  float* a2;
};
int modal_update_bank(const t_modal_bank& bank, float p, float damping_scale, float gain_divisor);

// Takes a coefficient countdown's current value and counts it down (it rests
// at -1: from there on every sample looks at the pitch).
inline int modal_take_countdown(int* countdown) {
  const int t = *countdown;
  if (t >= 0)
    *countdown = t - 1;
  return t;
}

// One sample of the bank: every mode's y = num (drive) - a1 y1 - a2 y2 +
// 1e-22, states shifted; answers the sum of the y.
float modal_bank_step(int count, const float* numerator, const float* a1, const float* a2,
                      float* y1, float* y2, float drive);
// Clears the histories of the first count modes unless all of them are
// finite: a mode past every number would ring on as NaN for good.
void modal_keep_finite(float* y1, float* y2, int count);

// Value mappings shared by the multi-mode resonators (positions 0..127).
float modal_amplitude_of(float p);          // (p / 90)^2
double modal_amplitude_position(float a);   // sqrt(a) 90 + 0.5
float modal_damping_of(float p);            // 1024 e^(-p / 14)
double modal_damping_position(float d);     // -14 ln(d / 1024) + 0.5
float modal_damp_freq_of(float p);          // p / 32 - 1
double modal_damp_freq_position(float v);   // (v + 1) 32 + 0.5
float modal_modulation_of(float p);         // (e^(p ln4 / 64) - 1) / 3: 64 gives 1
double modal_modulation_position(float m); // ln(3 m + 1) 64 / ln 4
float modal_amp_freq_of(float p);           // p / 64 - 1
double modal_amp_freq_position(float v);    // (v + 1) 64 + 0.5

// The controller position a value message carries (0 for kinds other than 1
// and 2); false for a position that is not a finite number.
bool modal_message_position(const t_message* message, float* position);

// The fields both multi-mode resonators keep alike, for the code they share.
struct t_modal_common_fields {
  float* damping;             // per mode
  float* damping_per_sample;  // per mode
  int count;                  // retained modes
  float rate;
  float* damp_freq;
  float* amp_freq;
  float* frequency_deviation;
  float* amplitude;
  float* modulation;
  int* recompute;
};

// Checks a composite line against its set: a mode limit of at least 1, both
// points rows of the set, a positive rate. False after a diagnostic.
bool modal_line_fits(const t_modal_line& line, const t_mode_set* set, const char* type);

// Allocates count zeroed arrays of size floats; false when memory runs out
// (the arrays allocated so far stay for the caller to release).
bool modal_alloc_arrays(float** const* arrays, int count, int size);
void modal_free_arrays(float** const* arrays, int count);

// The per-mode arrays of a resonator from its line and set: allocates count
// arrays of line.mode_limit floats, the first four being damping per sample,
// damping, frequency and gain, and fills those with the selected modes.
// Releases the set whatever happens; answers the modes kept, or -1 when
// memory runs out (the arrays allocated stay for the caller to release).
int modal_take_set(const t_modal_line& line, t_mode_set* set, float** const* arrays, int count);

// Every retained mode gets the damping d (1/s); coefficients follow at the
// next update.
void modal_set_damping(const t_modal_common_fields& f, float d);

// A new sample rate: frequencies and dampings per sample scale by old / new.
// Rates at or below 0 are ignored.
void modal_change_rate(const t_modal_common_fields& f, float* frequency, float* rate, int new_rate);

// Ids 1 amp, 3 decay, 4 damp/freq and 6 mod; false for other ids.
bool modal_set_common(const t_modal_common_fields& f, int id, float position);
bool modal_get_common(const t_modal_common_fields& f, int id, double* position);

// State keys "damping", "damp_freq", "amp_freq", "amplitude", "modulation"
// and "freq_dev"; false for other keys.
bool modal_load_common(const t_modal_common_fields& f, const std::string& key, float value);

// The ports of a modal resonator's block: output 1 and inputs 1 to 3 (a
// free input reads silence), the frames held to the module block. False,
// with nothing to run, when output 1 has no buffer.
struct t_modal_ports {
  float* out;
  const float* in[3];
};
bool modal_block_ports(t_module* module, int* frames, t_modal_ports* ports);

// Longest key or value word of the resonators' state texts.
constexpr unsigned kModalStateWordMax = 127;
