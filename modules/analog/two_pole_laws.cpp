/*
 * Converts between control positions, state values and the two numbers a resonant two-pole runs
 * on: w in radians per sample and damping d. Setters and loaded state only move the glide targets;
 * the filter steps the glides and passes their current values to two_pole_design for coefficients.
 * Reports and saved state read the targets, so a query in mid-glide gives the destination rather
 * than the value passing by.
 */
#include "modules/analog/two_pole_laws.h"

#include <cmath>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/state_keys.h"

float two_pole_cutoff_hz(float v) { return 16.0f * fast_exp2_inline(v * kTwoPoleCutoffLaw); }

float two_pole_cutoff_w(float v, float rate) {
  return static_cast<float>(kTwoPiTimes16 * fast_exp2_inline(v * kTwoPoleCutoffLaw) / rate);
}

// Inverse of the cutoff law plus a rounding half: 32 Hz is one octave above 16 Hz, so it gives
// 12.7 + 0.5 = 13.2.
double two_pole_cutoff_position(double hz) { return std::log2(hz / 16.0) * 12.7 + 0.5; }

double two_pole_damping_position(float d, bool rounded) {
  // The difference in single precision, so that the law's own 0.0001 reads
  // back as the top position.
  const float above = d - 0.0001f;
  // Undoes the squared law: d = 0.2476 leaves 0.2475, scaled to 0.25, whose root 0.5 gives
  // position 63.5. The floor at 0 keeps the root real.
  const double p = (1.0 - std::sqrt((above > 0.0f ? above : 0.0f) * 1.0101009)) * 127.0;
  return rounded ? p + 0.5 : p;
}

void two_pole_glide_init(t_two_pole_glide* g, float w, float d) {
  // A w that is not a number also fails this test and becomes 0.
  linear_ramp_init(&g->w, w > 0.0f ? w : 0.0f, kTwoPoleRampLength);
  linear_ramp_init(&g->d, clamp_damping(d), kTwoPoleRampLength);
}

void two_pole_glide_from_line(t_two_pole_glide* g, float cutoff_hz, float rate, float r) {
  two_pole_glide_init(g, kTwoPi * cutoff_hz / rate, creation_line_damping(r));
}

void two_pole_glide_w(t_two_pole_glide* g, float w) {
  linear_ramp_to(&g->w, w > 0.0f ? w : 0.0f);
}

void two_pole_glide_d(t_two_pole_glide* g, float d) { linear_ramp_to(&g->d, clamp_damping(d)); }

t_two_pole_design two_pole_design(float w, float d, bool with_bandpass_gain) {
  const double dw = static_cast<double>(d) * w;
  const double e1 = std::exp(-dw);
  const double theta = w * std::sqrt(1.0 - static_cast<double>(d) * d);
  t_two_pole_design c;
  c.b1 = static_cast<float>(-2.0 * e1 * std::cos(theta));
  // e^(-2 d w) as e1 squared: the same float, one exponential less per
  // update.
  c.b2 = static_cast<float>(e1 * e1);
  // Poles within the unit circle need |b1| < 1 + b2 (b2 <= 1 holds).
  const float edge = 1.0f + c.b2;
  if (c.b1 > edge)
    c.b1 = edge;
  else if (c.b1 < -edge)
    c.b1 = -edge;
  // At w = 0 and any damping, b1 = -2 and b2 = 1, so this gain is 0 and no new input enters the
  // low-pass.
  c.lowpass_gain = 1.0f + c.b1 + c.b2;
  // cos(pi/2 - theta) is sin(theta).
  c.bandpass_gain =
      with_bandpass_gain ? static_cast<float>(e1 * std::cos(1.5707963267948966 - theta)) : 0.0f;
  return c;
}

bool two_pole_load_key(const std::string& key, float value, float cutoff_unit, float* cutoff,
                       t_two_pole_glide* g) {
  if (key == "cutoff") {
    if (value > 0.0f) {
      *cutoff = value;
      two_pole_glide_w(g, kTwoPi * value / cutoff_unit);
    }
    // A skipped cutoff still counts as handled, so the caller does not try the key against its own
    // names.
    return true;
  }
  if (key == "resonance") {
    two_pole_glide_d(g, value);
    return true;
  }
  return false;
}

void two_pole_save_keys(std::ostream& out, const char* indent, float cutoff,
                        const t_two_pole_glide* g) {
  state_write_key(out, indent, " cutoff       ", cutoff);
  state_write_key(out, indent, " resonance    ", g->d.target);
}

void two_pole_set_position(int id, float v, bool cutoff_in_hz, float rate, float* cutoff,
                           t_two_pole_glide* g) {
  if (id == 1) {
    if (cutoff_in_hz) {
      *cutoff = two_pole_cutoff_hz(v);
      two_pole_glide_w(g, kTwoPi * *cutoff / rate);
    } else {
      // *cutoff stays untouched here; the band-pass position and saved cutoff are derived from the
      // w target instead.
      two_pole_glide_w(g, two_pole_cutoff_w(v, rate));
    }
  } else if (id == 2) {
    two_pole_glide_d(g, two_pole_damping(v));
  }
}

double two_pole_position(int id, bool cutoff_in_hz, float cutoff, float rate,
                         const t_two_pole_glide* g) {
  if (id == 2)
    return two_pole_damping_position(g->d.target, cutoff_in_hz);
  return two_pole_cutoff_position(cutoff_in_hz ? cutoff : rate * g->w.target * kInvTwoPi);
}

float two_pole_saved_cutoff(bool cutoff_in_hz, float cutoff, const t_two_pole_glide* g) {
  return cutoff_in_hz ? cutoff : static_cast<float>(g->w.target * kInvTwoPi);
}

void filter_post_parameters(t_module* m, int count) {
  if (m->save_flag)
    for (int id = 1; id <= count; ++id)
      module_gui_post_parameter_value(m->gui_writer, m, id);
}
