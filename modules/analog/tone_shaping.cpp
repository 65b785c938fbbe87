#include "modules/analog/tone_shaping.h"

#include <cmath>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/ramped_sections.h"
#include "modules/classes/rated_records.h"

namespace {

constexpr double kTwoPiDouble = 6.283185307179586;

// A parameter's value held within its range (not-a-number gives the lower
// end): state texts and positions beyond 0..127 can carry any finite value.
template <class P>
float in_range(const P& p) {
  const float v = p.value();
  return v >= p.lower ? (v <= p.upper ? v : p.upper) : p.lower;
}

// The record of either type at rest from its line "rate block name", with
// its on_off parameter (65535, on).
template <class R>
R* new_shaping_record(const char* line, const char* type_id) {
  R* r = new_rated_object<R>(line, 1, 1, type_id);
  if (r)
    r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
  return r;
}

// The output buffer of a block to process; null when there is none or no
// frame, and when on_off is 0 (the block is then a copy of the input).
template <class R>
float* switched_output(t_module* m, const R* r, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return nullptr;
  if (r->on_off.value() == 0.0f) {
    const float* in = module_input_or_silence(m, 1);
    for (int i = 0; i < frames; ++i)
      out[i] = in[i];
    return nullptr;
  }
  return out;
}

// ---------------------------------------------------------------- eq_3band

t_eq_3band* eq_of(t_module* m) { return reinterpret_cast<t_eq_3band*>(m); }

// A frequency at or above half the rate has no stable bilinear design (the
// prewarping tangent changes sign and a pole leaves the unit circle): at a
// low creation rate the corners are held just below half the rate.
float below_half_rate(float hz, float rate) {
  const float top = 0.49f * rate;
  return hz < top ? hz : top;
}

// w = 2 pi f / rate rounded to a float, as every section's design takes it.
float eq_angle(float hz, float rate) {
  return static_cast<float>(kTwoPiDouble * below_half_rate(hz, rate) / rate);
}

// Bilinear first-order low shelf, tangent prewarped: gain A at 0 Hz, 1 at
// half the rate.
void design_eq_low(t_eq_3band* r) {
  const double t = std::tan(0.5 * eq_angle(in_range(r->low_cutoff), r->sample_rate));
  design_low_shelf(r->low, t, in_range(r->low_gain));
}

// Peaking section: gain G at its frequency, 1 at 0 Hz and half the rate.
void design_eq_peak(t_eq_3band* r) {
  design_gain_peak(r->peak, eq_angle(in_range(r->peak_cutoff), r->sample_rate), in_range(r->peak_q),
                   in_range(r->peak_gain));
}

// Bilinear first-order high shelf: gain 1 at 0 Hz, A at half the rate.
void design_eq_high(t_eq_3band* r) {
  const double t = std::tan(0.5 * eq_angle(in_range(r->high_cutoff), r->sample_rate));
  design_high_shelf(r->high, t, in_range(r->high_gain));
}


// ---------------------------------------------------------------- tone_stack

t_tone_stack* tone_of(t_module* m) { return reinterpret_cast<t_tone_stack*>(m); }

// The low-pass branch: bilinear one-pole at 50 + f Hz with the gain
// 113 / (2 pi (50 + f)) at 0 Hz.
void tone_stack_lowpass(t_tone_stack* r, float f) {
  const float w = below_half_rate(50.0f + f, r->sample_rate) * 6.2831855f / r->sample_rate;
  const double k = 1.0 / std::tan(0.5 * static_cast<double>(w));
  r->c1 = static_cast<float>(113.0 / (static_cast<double>(w) * r->sample_rate * (1.0 + k)));
  r->c2 = static_cast<float>((1.0 - k) / (1.0 + k));
}

// The high-pass branch: bilinear one-pole at the fixed corner with the gain
// h - 0.051 at half the rate.
void tone_stack_highpass(t_tone_stack* r, float h) {
  const double t =
      std::tan(static_cast<double>(6.2831855f * below_half_rate(r->highpass_cutoff, r->sample_rate) / r->sample_rate * 0.5f));
  r->g2 = static_cast<float>((h - 0.051) / (1.0 + t));
  r->c3 = static_cast<float>((t - 1.0) / (1.0 + t));
}

// One update: the glides step; a value that moved is designed anew.
void tone_stack_update(t_tone_stack* r) {
  r->frequency_ramp.step();
  r->highpass_ramp.step();
  r->dry_ramp.step();
  if (r->frequency_ramp.value != r->frequency_used) {
    r->frequency_used = r->frequency_ramp.value;
    tone_stack_lowpass(r, r->frequency_used);
  }
  if (r->highpass_ramp.value != r->highpass_used) {
    r->highpass_used = r->highpass_ramp.value;
    tone_stack_highpass(r, r->highpass_used);
  }
  if (r->dry_ramp.value != r->dry_used) {
    r->dry_used = r->dry_ramp.value;
    r->dry = r->dry_used < 0.0f ? 0.0f : r->dry_used;
  }
}

}  // namespace

// ---------------------------------------------------------------- eq_3band

t_module* eq_3band_construct(const char* line) {
  t_eq_3band* r = new_shaping_record<t_eq_3band>(line, "eq_3band");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->low_cutoff.init(2, 30.0f, 400.0f, 200.0f, "low_cutoff", 3);
  r->low_gain.init(3, 0.0334f, 31.6228f, 1.0f, "low_gain", 10);
  r->peak_cutoff.init(4, 220.0f, 4000.0f, 400.0f, "peak_cutoff", 3);
  r->peak_gain.init(5, 0.0334f, 31.6228f, 1.0f, "peak_gain", 10);
  r->peak_q.init(6, 0.4f, 8.0f, 1.0f, "peak_Q", 2);
  r->high_cutoff.init(7, 1000.0f, 8000.0f, 2000.0f, "high_cutoff", 3);
  r->high_gain.init(8, 0.0334f, 31.6228f, 1.0f, "high_gain", 10);
  r->amplitude.init(9, 0.0f, 2.0f, 1.0f, "amplitude", 10);
  // Each set starts at rest on silence (a0 = 0.1, the rest 0, gain 1), so
  // the first designs glide in from there.
  for (SmoothedBiquad* s : {&r->low, &r->peak, &r->high})
    s->prepare(r->sample_rate, kEqCoefficientRamp, kEqCoefficientRamp);
  linear_ramp_init(&r->output_gain, 0.0f, kEqAmplitudeRamp);
  module_install_slots(m, {nullptr, eq_3band_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           eq_3band_reset, eq_3band_changed});
  Parameter* list[] = {&r->on_off,    &r->low_cutoff,  &r->low_gain,  &r->peak_cutoff,
                       &r->peak_gain, &r->peak_q,      &r->high_cutoff, &r->high_gain,
                       &r->amplitude};
  for (Parameter* p : list)
    module_register_parameter(m, p, 0);
  for (Parameter* p : list)
    eq_3band_changed(m, p->getId(), PARAM_CHANGED_FROM_TEXT);
  return m;
}

t_module* create_eq_3band(const char* line) { return eq_3band_construct(line); }

void eq_3band_changed(t_module* m, int id, int mode) {
  t_eq_3band* r = eq_of(m);
  switch (id) {
  case 2:
  case 3:
    design_eq_low(r);
    break;
  case 4:
  case 5:
  case 6:
    design_eq_peak(r);
    break;
  case 7:
  case 8:
    design_eq_high(r);
    break;
  case 9:
    if (mode == PARAM_CHANGED_FROM_TEXT)
      linear_ramp_init(&r->output_gain, in_range(r->amplitude), kEqAmplitudeRamp);
    else
      linear_ramp_to(&r->output_gain, in_range(r->amplitude));
    break;
  default:
    break;
  }
}

void eq_3band_reset(t_module* m) {
  t_eq_3band* r = eq_of(m);
  r->x1 = r->lo1 = r->lo2 = r->pk1 = r->pk2 = r->hi1 = 0.0f;
}

namespace {

// The coefficients of the three sections and the output gain as they stand,
// and the sections' histories.
struct EqCoefficients {
  float lb0, lb1, la0, la1;
  float pb0, pb1, pb2, pa0, pa1, pa2;
  float hb0, hb1, ha0, ha1;
  float gain;
};

EqCoefficients eq_coefficients(const t_eq_3band* r) {
  const SmoothedBiquad &L = r->low, &P = r->peak, &H = r->high;
  return {L.b0.value, L.b1.value, L.a0.value, L.a1.value, P.b0.value, P.b1.value, P.b2.value, P.a0.value,
          P.a1.value, P.a2.value, H.b0.value, H.b1.value, H.a0.value, H.a1.value, r->output_gain.value};
}

struct EqHistory {
  float x1, lo1, lo2, pk1, pk2, hi1;
};

// One frame of the three sections in series; each divides by its a0.
inline float eq_frame(const EqCoefficients& c, EqHistory& h, float in) {
  const float x = in + kDenormalGuard;
  const float lo = (c.lb0 * x + c.lb1 * h.x1 - c.la1 * h.lo1) / c.la0;
  const float pk = (c.pb0 * lo + c.pb1 * h.lo1 + c.pb2 * h.lo2 - c.pa1 * h.pk1 - c.pa2 * h.pk2) / c.pa0;
  const float hi = (c.hb0 * pk + c.hb1 * h.pk1 - c.ha1 * h.hi1) / c.ha0;
  h.x1 = x;
  h.lo2 = h.lo1;
  h.lo1 = lo;
  h.pk2 = h.pk1;
  h.pk1 = pk;
  h.hi1 = hi;
  return c.gain * hi;
}

}  // namespace

void eq_3band_process(t_module* m, int frames) {
  t_eq_3band* r = eq_of(m);
  float* out = switched_output(m, r, frames);
  if (!out)
    return;
  const float* in = module_input_or_silence(m, 1);
  SmoothedBiquad &L = r->low, &P = r->peak, &H = r->high;
  EqHistory h = {r->x1, r->lo1, r->lo2, r->pk1, r->pk2, r->hi1};
  if (L.atRest() && P.atRest() && H.atRest() && r->output_gain.remaining == 0) {
    // Nothing glides: the coefficients are read once.
    const EqCoefficients c = eq_coefficients(r);
    for (int i = 0; i < frames; ++i)
      out[i] = eq_frame(c, h, in[i]);
  } else {
    for (int i = 0; i < frames; ++i) {
      out[i] = eq_frame(eq_coefficients(r), h, in[i]);
      L.step();
      P.step();
      H.step();
      r->output_gain.step();
    }
  }
  r->x1 = h.x1;
  r->lo1 = h.lo1;
  r->lo2 = h.lo2;
  r->pk1 = h.pk1;
  r->pk2 = h.pk2;
  r->hi1 = h.hi1;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->lo1, r->lo2, r->pk1, r->pk2, r->hi1);
}

// -------------------------------------------------------------- tone_stack

t_module* create_tone_stack(const char* line) {
  t_tone_stack* r = new_shaping_record<t_tone_stack>(line, "tone_stack");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->frequency_int.init(1, 2000.0f, 1.25f, 50.0f, "frequency_int", 1);
  r->highpass_amp.init(12, 0.0514f, 0.63f, 0.18f, "highpass_amp", 1);
  r->dry_amp.init(24, -0.01f, 0.07f, 0.03f, "dry_amp", 1);
  module_register_parameter(m, &r->on_off, 0);
  module_register_parameter(m, &r->frequency_int, 0);
  module_register_parameter(m, &r->highpass_amp, 0);
  module_register_parameter(m, &r->dry_amp, 0);
  linear_ramp_init(&r->frequency_ramp, 0.0f, kToneStackRamp);
  linear_ramp_init(&r->highpass_ramp, 0.0f, kToneStackRamp);
  linear_ramp_init(&r->dry_ramp, 0.0f, kToneStackRamp);
  // No value is "last used" yet, so the first update designs all three.
  r->frequency_used = r->highpass_used = r->dry_used = NAN;
  r->highpass_cutoff = 2500.0f;
  r->recompute = 1;
  r->jump = 1;
  r->countdown = 0;
  r->c1 = 1.0f;
  r->g2 = 1.0f;
  module_install_slots(m, {nullptr, tone_stack_process, nullptr, nullptr, nullptr, nullptr,
                           nullptr, tone_stack_reset, tone_stack_changed});
  return m;
}

void tone_stack_changed(t_module* m, int, int mode) {
  t_tone_stack* r = tone_of(m);
  r->recompute = 1;
  if (mode == PARAM_CHANGED_FROM_TEXT)
    r->jump = 1;
}

void tone_stack_reset(t_module* m) { tone_of(m)->countdown = 0; }

void tone_stack_process(t_module* m, int frames) {
  t_tone_stack* r = tone_of(m);
  float* out = switched_output(m, r, frames);
  if (!out)
    return;
  if (r->recompute) {
    const float f = in_range(r->frequency_int), h = in_range(r->highpass_amp),
                d = in_range(r->dry_amp);
    if (r->jump) {
      linear_ramp_init(&r->frequency_ramp, f, kToneStackRamp);
      linear_ramp_init(&r->highpass_ramp, h, kToneStackRamp);
      linear_ramp_init(&r->dry_ramp, d, kToneStackRamp);
      r->countdown = 0;
    } else {
      linear_ramp_to(&r->frequency_ramp, f);
      linear_ramp_to(&r->highpass_ramp, h);
      linear_ramp_to(&r->dry_ramp, d);
    }
    r->recompute = 0;
    r->jump = 0;
  }
  const float* in = module_input_or_silence(m, 1);
  int countdown = r->countdown;
  float s1 = r->s1, s2 = r->s2;
  for (int i = 0; i < frames; ++i) {
    if (countdown <= 0) {
      tone_stack_update(r);
      countdown = kToneStackUpdateGap;
    } else {
      --countdown;
    }
    const float x = in[i];
    const float u = x - r->c2 * s1;
    const float lp = (s1 + u) * r->c1;
    s1 = u;
    const float v = x - r->c3 * s2;
    const float hp = (v - s2) * r->g2;
    s2 = v;
    out[i] = (x * r->dry + lp + hp) * 8.0f;
  }
  r->countdown = countdown;
  r->s1 = s1;
  r->s2 = s2;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->s1, r->s2);
}
