#include "modules/analog/vc_filters.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"

namespace {

// The state keys; the band-pass names its amounts "mod1" and "mod2".
struct t_vc_keys {
  const char* amount1;
  const char* amount2;
};
constexpr t_vc_keys kLowpassKeys = {"modulation1", "modulation2"};
constexpr t_vc_keys kBandpassKeys = {"mod1", "mod2"};

template <class R>
R* vc_of(t_module* m) {
  return reinterpret_cast<R*>(m);
}

// The coefficient update: the glides step, the cutoff takes the octaves of
// the modulation inputs at this sample and stays below 0.9 pi. A modulation
// that is not a number leaves the cutoff unmodulated.
template <class R, bool Bandpass>
inline void vc_update(R* r, float mod1, float mod2) {
  if (!two_pole_update_due(&r->c.countdown))
    return;
  two_pole_glide_step(&r->glide);
  const float e = mod1 * r->c.amount1 + mod2 * r->c.amount2;
  float w = fast_exp2_inline(e) * r->glide.w.value;
  if (w != w)
    w = r->glide.w.value;
  if (w > kTwoPoleMaxW)
    w = kTwoPoleMaxW;
  const t_two_pole_design c = two_pole_design(w, r->glide.d.value, Bandpass);
  r->gain = Bandpass ? c.bandpass_gain : c.lowpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
}

template <class R, bool Bandpass>
t_module* create_vc_filter(const char* line, const char* type_id, const t_record_slots& slots) {
  t_values_line f;
  t_module* m =
      new_values_record(line, 2, type_id, "cutoff frequency and resonance", sizeof(R), 3, 1, &f);
  if (!m)
    return nullptr;
  R* r = vc_of<R>(m);
  r->sample_rate = f.sample_rate;
  r->cutoff = f.values[0];
  two_pole_glide_from_line(&r->glide, r->cutoff, r->sample_rate, f.values[1]);
  const t_two_pole_design c = two_pole_design(r->glide.w.value, r->glide.d.value);
  r->gain = Bandpass ? c.bandpass_gain : c.lowpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
  r->c.amount1 = 0.0f;
  r->c.amount2 = 0.0f;
  r->c.inversion = 1.0f;
  r->c.countdown = kTwoPoleUpdateGap;
  module_install_slots(m, slots);
  return m;
}

template <class R, bool Bandpass>
int vc_set_value(t_module* m, t_message* message) {
  R* r = vc_of<R>(m);
  float v;
  // The inversion switch is on at any position but 0, negative ones too.
  if (message->id == 5) {
    if (message_position(message, &v) && v == v) {
      r->c.inversion = v == 0.0f ? 1.0f : -1.0f;
      r->c.amount2 = std::fabs(r->c.amount2) * r->c.inversion;
    }
    return 0;
  }
  // The laws of ids 1 to 4 take positions within 0..127: beyond them the
  // damping leaves 0..1 (a pole angle that is not a number), the cutoff and
  // the amounts grow exponentially towards infinity (and a glide from there
  // back to a finite cutoff is not a number either), and a negative amount 2
  // would be taken for the inversion's sign.
  if (!message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case 1:
    if (Bandpass) {
      two_pole_glide_w(&r->glide, two_pole_cutoff_w(v, r->sample_rate));
    } else {
      r->cutoff = two_pole_cutoff_hz(v);
      two_pole_glide_w(&r->glide, kTwoPi * r->cutoff / r->sample_rate);
    }
    break;
  case 2:
    two_pole_glide_d(&r->glide, two_pole_damping(v));
    break;
  case 3:
    r->c.amount1 = vc_modulation_amount(v);
    break;
  case 4:
    r->c.amount2 = vc_modulation_amount(v) * r->c.inversion;
    break;
  default:
    break;
  }
  return 0;
}

double amount_position(float amount, bool rounded) {
  const double p = std::log(amount * 3.0000000003 + 1.0) * 46.16624131377149;
  return rounded ? p + 0.5 : p;
}

// The band-pass reports its positions without the rounding half and counts
// only a negative inversion factor as inverted.
template <class R, bool Bandpass>
int vc_get_value(t_module* m, int id, t_message* out) {
  const R* r = vc_of<R>(m);
  const bool rounded = !Bandpass;
  switch (id) {
  case 1: {
    const double hz = Bandpass ? r->sample_rate * r->glide.w.target * kInvTwoPi : r->cutoff;
    return answer_position(m, id, out, two_pole_cutoff_position(hz));
  }
  case 2:
    return answer_position(m, id, out, two_pole_damping_position(r->glide.d.target, rounded));
  case 3:
    return answer_position(m, id, out, amount_position(r->c.amount1, rounded));
  case 4:
    return answer_position(m, id, out, amount_position(std::fabs(r->c.amount2), rounded));
  case 5: {
    const bool inverted = Bandpass ? r->c.inversion < 0.0f : r->c.inversion <= 0.0f;
    return answer_position(m, id, out, inverted ? 1.0 : 0.0);
  }
  default:
    return answer_unknown(m, id, out);
  }
}

template <class R, bool Bandpass>
int vc_save(t_module* m, std::ostream& out, const char* indent) {
  const R* r = vc_of<R>(m);
  const float cutoff = Bandpass ? static_cast<float>(r->glide.w.target * kInvTwoPi) : r->cutoff;
  two_pole_save_keys(out, indent, cutoff, &r->glide);
  state_write_key(out, indent, Bandpass ? " mod1         " : " modulation1  ", r->c.amount1);
  state_write_key(out, indent, Bandpass ? " mod2         " : " modulation2  ", r->c.amount2);
  state_write_key(out, indent, " inv          ", r->c.inversion);
  return 0;
}

// Keys take effect in the order they stand, so "inv" before "modulation2"
// leaves the stored sign and "inv" after it decides the sign.
template <class R, bool Bandpass>
int vc_load(t_module* m, std::istream& in) {
  R* r = vc_of<R>(m);
  const t_vc_keys& keys = Bandpass ? kBandpassKeys : kLowpassKeys;
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word)) {
    if (!state_value_float(word, &value))
      continue;
    if (two_pole_load_key(key, value, Bandpass ? 1.0f : r->sample_rate, &r->cutoff, &r->glide))
      continue;
    if (key == keys.amount1) {
      r->c.amount1 = value;
    } else if (key == keys.amount2) {
      r->c.amount2 = value;
    } else if (key == "inv") {
      r->c.inversion = value < 0.0f ? -1.0f : 1.0f;
      r->c.amount2 = std::fabs(r->c.amount2) * r->c.inversion;
    }
  }
  filter_post_parameters(m, 5);
  return 0;
}

template <class R>
void vc_set_sample_rate(t_module* m, int rate) {
  filter_take_rate(&vc_of<R>(m)->sample_rate, rate);
}

// The history a block leaves: a non-finite input sample would stay in it
// for good, so such a history starts again from rest.
void keep_finite(t_vc_lowpass_states& s) { clear_unless_finite(s.x1, s.l1, s.l2); }
void keep_finite(t_vc_lowpass4_states& s) { clear_unless_finite(s.x1, s.u1, s.u2, s.y1, s.y2); }
void keep_finite(t_vc_bandpass_states& s) { clear_unless_finite(s.x1, s.y1, s.y2); }

}  // namespace

float vc_modulation_amount(float v) {
  return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) * 0.3333333333);
}

// --------------------------------------------------------------- vlowpass2

t_module* create_vlowpass2(const char* line) {
  return create_vc_filter<t_vlowpass2, false>(
      line, "vlowpass2",
      {vlowpass2_tick, vlowpass2_process, vlowpass2_set_value, vlowpass2_get_value, vlowpass2_save,
       vlowpass2_load, vlowpass2_set_sample_rate});
}

void vlowpass2_tick(t_module* m) {
  t_vlowpass2* r = vc_of<t_vlowpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  vc_update<t_vlowpass2, false>(r, module_input_or_silence(m, 2)[0],
                                module_input_or_silence(m, 3)[0]);
  const float y1 = out[0];
  const float y = r->gain * r->s.x1 - r->b1 * y1 - r->b2 * r->s.l2;
  r->s.x1 = module_input_or_silence(m, 1)[0];
  r->s.l2 = y1;
  r->s.l1 = y;
  out[0] = y;
}

void vlowpass2_process(t_module* m, int frames) {
  t_vlowpass2* r = vc_of<t_vlowpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float* mod1 = module_input_or_silence(m, 2);
  const float* mod2 = module_input_or_silence(m, 3);
  t_vc_lowpass_states s = r->s;
  for (int i = 0; i < frames; ++i) {
    vc_update<t_vlowpass2, false>(r, mod1[i], mod2[i]);
    const float y = r->gain * s.x1 - r->b1 * s.l1 - r->b2 * s.l2;
    s.x1 = in[i];
    s.l2 = s.l1;
    s.l1 = y;
    out[i] = y;
  }
  keep_finite(s);
  r->s = s;
}

int vlowpass2_set_value(t_module* m, t_message* message) {
  return vc_set_value<t_vlowpass2, false>(m, message);
}
int vlowpass2_get_value(t_module* m, int id, t_message* out) {
  return vc_get_value<t_vlowpass2, false>(m, id, out);
}
int vlowpass2_save(t_module* m, std::ostream& out, const char* indent) {
  return vc_save<t_vlowpass2, false>(m, out, indent);
}
int vlowpass2_load(t_module* m, std::istream& in) { return vc_load<t_vlowpass2, false>(m, in); }
void vlowpass2_set_sample_rate(t_module* m, int rate) { vc_set_sample_rate<t_vlowpass2>(m, rate); }

// --------------------------------------------------------------- vlowpass4

t_module* create_vlowpass4(const char* line) {
  return create_vc_filter<t_vlowpass4, false>(
      line, "vlowpass4",
      {vlowpass4_tick, vlowpass4_process, vlowpass4_set_value, vlowpass4_get_value, vlowpass4_save,
       vlowpass4_load, vlowpass4_set_sample_rate});
}

// Each section takes its input one sample late.
void vlowpass4_tick(t_module* m) {
  t_vlowpass4* r = vc_of<t_vlowpass4>(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  vc_update<t_vlowpass4, false>(r, module_input_or_silence(m, 2)[0],
                                module_input_or_silence(m, 3)[0]);
  t_vc_lowpass4_states& s = r->s;
  const float g = r->gain, b1 = r->b1, b2 = r->b2;
  const float y1 = out[0];
  const float u = g * s.x1 - b1 * s.u1 - b2 * s.u2;
  const float y = g * s.u1 - b1 * y1 - b2 * s.y2;
  s.x1 = module_input_or_silence(m, 1)[0];
  s.u2 = s.u1;
  s.u1 = u;
  s.y2 = y1;
  s.y1 = y;
  out[0] = y;
}

void vlowpass4_process(t_module* m, int frames) {
  t_vlowpass4* r = vc_of<t_vlowpass4>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float* mod1 = module_input_or_silence(m, 2);
  const float* mod2 = module_input_or_silence(m, 3);
  t_vc_lowpass4_states s = r->s;
  for (int i = 0; i < frames; ++i) {
    vc_update<t_vlowpass4, false>(r, mod1[i], mod2[i]);
    const float g = r->gain, b1 = r->b1, b2 = r->b2;
    const float u = g * s.x1 - b1 * s.u1 - b2 * s.u2;
    const float y = g * s.u1 - b1 * s.y1 - b2 * s.y2;
    s.x1 = in[i];
    s.u2 = s.u1;
    s.u1 = u;
    s.y2 = s.y1;
    s.y1 = y;
    out[i] = y;
  }
  keep_finite(s);
  r->s = s;
}

int vlowpass4_set_value(t_module* m, t_message* message) {
  return vc_set_value<t_vlowpass4, false>(m, message);
}
int vlowpass4_get_value(t_module* m, int id, t_message* out) {
  return vc_get_value<t_vlowpass4, false>(m, id, out);
}
int vlowpass4_save(t_module* m, std::ostream& out, const char* indent) {
  return vc_save<t_vlowpass4, false>(m, out, indent);
}
int vlowpass4_load(t_module* m, std::istream& in) { return vc_load<t_vlowpass4, false>(m, in); }
void vlowpass4_set_sample_rate(t_module* m, int rate) { vc_set_sample_rate<t_vlowpass4>(m, rate); }

// -------------------------------------------------------------- vhighpass2

t_module* create_vhighpass2(const char* line) {
  return create_vc_filter<t_vhighpass2, false>(
      line, "vhighpass2",
      {vhighpass2_tick, vhighpass2_process, vhighpass2_set_value, vhighpass2_get_value,
       vhighpass2_save, vhighpass2_load, vhighpass2_set_sample_rate});
}

// The output buffer holds x - l, so both low-pass states stay in the record.
void vhighpass2_tick(t_module* m) {
  t_vhighpass2* r = vc_of<t_vhighpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  vc_update<t_vhighpass2, false>(r, module_input_or_silence(m, 2)[0],
                                 module_input_or_silence(m, 3)[0]);
  t_vc_lowpass_states& s = r->s;
  const float x = module_input_or_silence(m, 1)[0];
  const float l = r->gain * s.x1 - r->b1 * s.l1 - r->b2 * s.l2;
  s.x1 = x;
  s.l2 = s.l1;
  s.l1 = l;
  out[0] = x - l;
}

void vhighpass2_process(t_module* m, int frames) {
  t_vhighpass2* r = vc_of<t_vhighpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float* mod1 = module_input_or_silence(m, 2);
  const float* mod2 = module_input_or_silence(m, 3);
  t_vc_lowpass_states s = r->s;
  for (int i = 0; i < frames; ++i) {
    vc_update<t_vhighpass2, false>(r, mod1[i], mod2[i]);
    const float x = in[i];
    const float l = r->gain * s.x1 - r->b1 * s.l1 - r->b2 * s.l2;
    s.x1 = x;
    s.l2 = s.l1;
    s.l1 = l;
    out[i] = x - l;
  }
  keep_finite(s);
  r->s = s;
}

int vhighpass2_set_value(t_module* m, t_message* message) {
  return vc_set_value<t_vhighpass2, false>(m, message);
}
int vhighpass2_get_value(t_module* m, int id, t_message* out) {
  return vc_get_value<t_vhighpass2, false>(m, id, out);
}
int vhighpass2_save(t_module* m, std::ostream& out, const char* indent) {
  return vc_save<t_vhighpass2, false>(m, out, indent);
}
int vhighpass2_load(t_module* m, std::istream& in) { return vc_load<t_vhighpass2, false>(m, in); }
void vhighpass2_set_sample_rate(t_module* m, int rate) {
  vc_set_sample_rate<t_vhighpass2>(m, rate);
}

// -------------------------------------------------------------- vbandpass2

t_module* create_vbandpass2(const char* line) {
  return create_vc_filter<t_vbandpass2, true>(
      line, "vbandpass2",
      {vbandpass2_tick, vbandpass2_process, vbandpass2_set_value, vbandpass2_get_value,
       vbandpass2_save, vbandpass2_load, vbandpass2_set_sample_rate});
}

// One sample without the denormal guard; y[n-1] stands in the output buffer.
void vbandpass2_tick(t_module* m) {
  t_vbandpass2* r = vc_of<t_vbandpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  vc_update<t_vbandpass2, true>(r, module_input_or_silence(m, 2)[0],
                                module_input_or_silence(m, 3)[0]);
  t_vc_bandpass_states& s = r->s;
  const float x = module_input_or_silence(m, 1)[0];
  const float y1 = out[0];
  const float y = r->gain * (x - s.x1) - r->b1 * y1 - r->b2 * s.y2;
  s.x1 = x;
  s.y2 = y1;
  s.y1 = y;
  out[0] = y;
}

void vbandpass2_process(t_module* m, int frames) {
  t_vbandpass2* r = vc_of<t_vbandpass2>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float* mod1 = module_input_or_silence(m, 2);
  const float* mod2 = module_input_or_silence(m, 3);
  t_vc_bandpass_states s = r->s;
  for (int i = 0; i < frames; ++i) {
    vc_update<t_vbandpass2, true>(r, mod1[i], mod2[i]);
    const float x = in[i];
    const float y = r->gain * (x - s.x1) - r->b1 * s.y1 - r->b2 * s.y2 + kDenormalGuard;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    out[i] = y;
  }
  keep_finite(s);
  r->s = s;
}

int vbandpass2_set_value(t_module* m, t_message* message) {
  return vc_set_value<t_vbandpass2, true>(m, message);
}
int vbandpass2_get_value(t_module* m, int id, t_message* out) {
  return vc_get_value<t_vbandpass2, true>(m, id, out);
}
int vbandpass2_save(t_module* m, std::ostream& out, const char* indent) {
  return vc_save<t_vbandpass2, true>(m, out, indent);
}
int vbandpass2_load(t_module* m, std::istream& in) { return vc_load<t_vbandpass2, true>(m, in); }
void vbandpass2_set_sample_rate(t_module* m, int rate) {
  vc_set_sample_rate<t_vbandpass2>(m, rate);
}
