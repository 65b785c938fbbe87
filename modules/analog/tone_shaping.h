// Tone-shaping effects: one input (the signal), one output. Both keep their
// settings in parameter objects, served by the framework's default value
// messages, read-backs and state text.
//
// "eq_3band": a first-order low shelf, a peaking section and a first-order
//   high shelf in series, then an output gain. Every coefficient glides to
//   its new value in 30 samples; a new module glides from silence (a0 = 0.1,
//   the rest 0), so it fades in over its first 30 frames. Each sample divides
//   by the gliding a0. The amplitude glides over 4000 samples after a value
//   message and is taken at once from a state text.
// "tone_stack": the sum of a one-pole low-pass whose gain falls with its
//   corner (50 Hz above frequency_int), a one-pole high-pass at 2500 Hz with
//   an adjustable level and a dry branch, times 8. Values glide over 400
//   steps taken every 10 samples (4000 samples) after a value message and
//   are taken at once from a state text and at creation.
//
// Creation line "rate block name"; a missing, non-positive or malformed rate
// reads as 44100. Values outside a parameter's range (from a state text or
// a position beyond 0..127) count as the nearest end of the range, so no
// coefficient becomes infinite or not a number. on_off 0 copies the input.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/smoothed_biquad.h"

typedef Parameter_T<LinearDriver, ParameterIntValue> t_switch_parameter;
typedef Parameter_T<ExponentialDriver, ParameterFloatValue> t_exponential_parameter;

// Steps of the coefficient glides of eq_3band and of its amplitude glide.
constexpr int kEqCoefficientRamp = 30;
constexpr int kEqAmplitudeRamp = 4000;

struct t_eq_3band {
  t_module module;
  float sample_rate;
  t_switch_parameter on_off;                              // 65535
  t_exponential_parameter low_cutoff;                     // 2, Hz
  t_exponential_parameter low_gain;                       // 3, linear factor
  t_exponential_parameter peak_cutoff;                    // 4, Hz
  t_exponential_parameter peak_gain;                      // 5
  t_exponential_parameter peak_q;                         // 6
  t_exponential_parameter high_cutoff;                    // 7, Hz
  t_exponential_parameter high_gain;                      // 8
  Parameter_T<SquareDriver, ParameterFloatValue> amplitude; // 9
  // Coefficient sets; the shelves keep b2 and a2 at 0, and no set's gain
  // ramp takes part in the processing.
  SmoothedBiquad low, peak, high;
  float x1;       // previous input (with the denormal guard)
  float lo1, lo2; // low-shelf outputs
  float pk1, pk2; // peak outputs
  float hi1;      // high-shelf output
  t_linear_ramp output_gain;
};

// Builds the record; create_eq_3band and the variants built on it share it.
// Null when memory runs out.
t_module* eq_3band_construct(const char* line);
t_module* create_eq_3band(const char* line);
void eq_3band_process(t_module* m, int frames);
void eq_3band_reset(t_module* m);
void eq_3band_changed(t_module* m, int id, int mode);

// Glides every 10th sample, 400 steps.
constexpr int kToneStackRamp = 400;
constexpr int kToneStackUpdateGap = 9;

struct t_tone_stack {
  t_module module;
  float sample_rate;
  t_switch_parameter on_off;               // 65535
  t_exponential_parameter frequency_int;   // 1, Hz, 2000 at position 0 down to 1.25 at 127
  t_linear_ramp frequency_ramp;
  float frequency_used;                    // the value the low-pass was last designed for
  t_exponential_parameter highpass_amp;    // 12
  t_linear_ramp highpass_ramp;
  float highpass_used;
  float highpass_cutoff;                   // Hz, 2500
  Parameter_T<LinearDriver, ParameterFloatValue> dry_amp; // 24; below 0 means no dry signal
  t_linear_ramp dry_ramp;
  float dry_used;
  unsigned char recompute;
  unsigned char jump;
  int countdown;
  float c1, c2, s1; // low-pass: gain, feedback, state
  float g2, c3, s2; // high-pass: gain, feedback, state
  float dry;        // dry gain in use
};

t_module* create_tone_stack(const char* line);
void tone_stack_process(t_module* m, int frames);
void tone_stack_reset(t_module* m);
void tone_stack_changed(t_module* m, int id, int mode);
