// The laws and the coefficient design shared by the resonant two-pole filters
// (lowpass2, bandpass2, sbandpass2 and the voltage-controlled vlowpass2,
// vlowpass4, vhighpass2, vbandpass2).
//
// A two-pole section is the impulse-invariant image of the analogue
// resonator with damping ratio d at w radians per sample: its poles lie at
// exp(-d w +- j w sqrt(1 - d^2)). Cutoff and damping glide to new values in
// 100 equal steps, one per coefficient update, and the updates run on every
// 12th sample, so a change takes 1200 samples.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/module.h"
#include "modular/record_creation.h"
#include "modular/toolkit/linear_ramp.h"

// 10/127: position 127 is ten octaves above 16 Hz.
constexpr float kTwoPoleCutoffLaw = 0.07874016f;
// 1/127 for the resonance law.
constexpr float kTwoPoleResonanceLaw = 0.007874016f;
// 2 pi x 16: the bottom of the cutoff law in radians per second.
constexpr double kTwoPiTimes16 = 100.53096491487338;
// 1 / 2 pi: w as a fraction of the sample rate.
constexpr double kInvTwoPi = 0.15915494309189535;
// 0.9 pi: the highest w the band-pass and voltage-controlled filters use.
constexpr float kTwoPoleMaxW = 2.8274333f;
// Steps of a cutoff or damping glide.
constexpr int kTwoPoleRampLength = 100;
// Countdown start: the update runs when the countdown was already below 0,
// that is on every 12th sample.
constexpr int kTwoPoleUpdateGap = 10;
// The damping is kept within these bounds wherever it comes from: below the
// lower one the poles leave the unit circle, above the upper one
// sqrt(1 - d^2) is not a number. Every value the laws give lies inside.
constexpr float kMinDamping = 0.0001f;
constexpr float kMaxDamping = 1.0f;

// The damping held within kMinDamping..kMaxDamping (not-a-number gives the
// lower bound).
inline float clamp_damping(float d) {
  return d >= kMinDamping ? (d <= kMaxDamping ? d : kMaxDamping) : kMinDamping;
}

// Cutoff position v to Hz: 16 x 2^(v x 10/127), with the fast 2^x.
float two_pole_cutoff_hz(float v);

// Cutoff position v straight to radians per sample, as the band-pass types
// take it: 2 pi 16 x 2^(v x 10/127) / rate.
float two_pole_cutoff_w(float v, float rate);

// Resonance position v to damping: (1 - v/127)^2 x 0.99 + 0.0001, from 0.9901
// at 0 to 0.0001 at 127.
inline float two_pole_damping(float v) {
  const float s = 1.0f - v * kTwoPoleResonanceLaw;
  return s * s * 0.99f + 0.0001f;
}

// The resonance r of a creation line (its own scale: 0 gives 0.9901198, 50
// gives 0.0001198) to damping, held within the bounds above.
inline float creation_line_damping(float r) {
  return clamp_damping(((0.001f - r) * 0.02f + 1.0f) * 0.99f + 0.0001f);
}

// The positions get_value reports: cutoff in Hz, damping, with or without
// the rounding half.
double two_pole_cutoff_position(double hz);
double two_pole_damping_position(float d, bool rounded);

// The coefficient update schedule: true on the sample that runs an update
// (the countdown was below 0; it restarts at kTwoPoleUpdateGap).
inline bool two_pole_update_due(int* countdown) {
  const int old = *countdown;
  *countdown = old - 1;
  if (old >= 0)
    return false;
  *countdown = kTwoPoleUpdateGap;
  return true;
}

// The glides of one two-pole filter, in record order: w, then d.
struct t_two_pole_glide {
  t_linear_ramp w;
  t_linear_ramp d;
};

// Both at rest on w and d; later changes take kTwoPoleRampLength steps.
void two_pole_glide_init(t_two_pole_glide* g, float w, float d);

// One step of each glide; true when either moved.
inline bool two_pole_glide_step(t_two_pole_glide* g) {
  const bool w_moved = g->w.step();
  const bool d_moved = g->d.step();
  return w_moved || d_moved;
}

// Both at rest on the values of a creation line: w = 2 pi cutoff / rate, the
// damping from the line's resonance r.
void two_pole_glide_from_line(t_two_pole_glide* g, float cutoff_hz, float rate, float r);

// Starts the w glide toward w (a negative w is taken as 0) and the d glide
// toward d (held within the bounds).
void two_pole_glide_w(t_two_pole_glide* g, float w);
void two_pole_glide_d(t_two_pole_glide* g, float d);

// The section's feedback coefficients at (w, d), with e1 = e^(-d w) and the
// pole angle theta = w sqrt(1 - d^2), computed in double precision.
// Rounding to floats can put the poles of a nearly undamped section at very
// small w on or just beyond the unit circle; b1 is then held where they stay
// on it.
struct t_two_pole_design {
  float b1; // -2 e1 cos theta
  float b2; // e^(-2 d w)
  float lowpass_gain; // 1 + b1 + b2: unit gain at 0 Hz
  float bandpass_gain; // e1 sin theta; 0 unless asked for
};
t_two_pole_design two_pole_design(float w, float d, bool with_bandpass_gain = true);

// The set_sample_rate slots of the filters: a rate that is not positive
// would make every later coefficient infinite, so it is ignored (false).
inline bool filter_take_rate(float* field, int rate) {
  if (rate <= 0)
    return false;
  *field = static_cast<float>(rate);
  return true;
}

// State text of the gliding two-poles. The "cutoff" key is in Hz
// (cutoff_unit the sample rate) or a fraction of the rate (cutoff_unit 1);
// "resonance" is the damping itself. load_key takes the value of either key
// (a cutoff that is not positive is skipped), starts its glide and answers
// true; false for other keys.
bool two_pole_load_key(const std::string& key, float value, float cutoff_unit, float* cutoff,
                       t_two_pole_glide* g);
void two_pole_save_keys(std::ostream& out, const char* indent, float cutoff,
                        const t_two_pole_glide* g);

// Messages 1 (cutoff) and 2 (resonance) of the gliding two-poles, at a
// position v held within 0..127; other ids change nothing. cutoff_in_hz:
// the low-pass types keep the cutoff in Hz in *cutoff and glide to its w;
// the band-pass types take the position straight to w.
void two_pole_set_position(int id, float v, bool cutoff_in_hz, float rate, float* cutoff,
                           t_two_pole_glide* g);
// The positions they report for ids 1 and 2 (cutoff_in_hz as above; the
// band-pass types report without the rounding half), and the cutoff their
// state texts save (Hz, or a fraction of the rate).
double two_pole_position(int id, bool cutoff_in_hz, float cutoff, float rate,
                         const t_two_pole_glide* g);
float two_pole_saved_cutoff(bool cutoff_in_hz, float cutoff, const t_two_pole_glide* g);

// A filter record of type R from its creation line "rate block v1 .. vcount
// name" (new_values_record; one output): its rate and its cutoff, v1, set
// and the values in *f; null when the line creates nothing.
template <class R>
R* new_filter_record(const char* line, int count, const char* type_id, const char* what, int n_inputs,
                     t_values_line* f) {
  t_module* m = new_values_record(line, count, type_id, what, sizeof(R), n_inputs, 1, f);
  if (!m)
    return nullptr;
  R* r = reinterpret_cast<R*>(m);
  r->sample_rate = f->sample_rate;
  r->cutoff = f->values[0];
  return r;
}

// After a load: parameters 1..count go to the GUI writer when the record
// takes part in state saving.
void filter_post_parameters(t_module* m, int count);
