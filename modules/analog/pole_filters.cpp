#include "modules/analog/pole_filters.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr const char* kCutoffKey = " cutoff       ";

t_lowpass1* lowpass1_of(t_module* m) { return reinterpret_cast<t_lowpass1*>(m); }
t_highpass1* highpass1_of(t_module* m) { return reinterpret_cast<t_highpass1*>(m); }
t_lowpass2* lowpass2_of(t_module* m) { return reinterpret_cast<t_lowpass2*>(m); }
t_bandpass2* bandpass2_of(t_module* m) { return reinterpret_cast<t_bandpass2*>(m); }
t_sbandpass2* sbandpass2_of(t_module* m) { return reinterpret_cast<t_sbandpass2*>(m); }

// a = 2 pi cutoff / rate held within 0..1: above 1 radian per sample the
// filter passes its input unchanged, and beyond 2 it would diverge.
void lowpass1_coefficients(t_lowpass1* r) {
  const float w = kTwoPi * r->cutoff / r->sample_rate;
  r->a = w > 1.0f ? 1.0f : (w > 0.0f ? w : 0.0f);
  r->b = r->a - 1.0f;
}

// q = pi cutoff / rate; a negative cutoff would put the pole outside the
// unit circle, so it counts as 0.
void highpass1_coefficients(t_highpass1* r) {
  float q = kTwoPi * r->cutoff / r->sample_rate * 0.5f;
  if (!(q > 0.0f))
    q = 0.0f;
  r->g = 1.0f / (q + 1.0f);
  r->h = q - 1.0f;
}

void lowpass2_design(t_lowpass2* r) {
  const t_two_pole_design c = two_pole_design(r->glide.w.value, r->glide.d.value, false);
  r->g = c.lowpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
}

void bandpass2_design(t_bandpass2* r, float w) {
  const t_two_pole_design c = two_pole_design(w, r->glide.d.value);
  r->a0 = c.bandpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
}

// The update of the glides; the coefficients follow only when a glide moved.
// The band-pass updates limit w to 0.9 pi.
inline void lowpass2_update(t_lowpass2* r) {
  if (two_pole_update_due(&r->countdown) && two_pole_glide_step(&r->glide))
    lowpass2_design(r);
}

// At creation the band-pass is designed at its w unlimited.
void bandpass2_design_at_rest(t_bandpass2* r) { bandpass2_design(r, r->glide.w.value); }

inline void bandpass2_update(t_bandpass2* r) {
  if (two_pole_update_due(&r->countdown) && two_pole_glide_step(&r->glide)) {
    const float w = r->glide.w.value;
    bandpass2_design(r, w < kTwoPoleMaxW ? w : kTwoPoleMaxW);
  }
}

// The one-poles share all but their equation, their key literal and their
// answer to unknown ids; Design recomputes the coefficients from cutoff and
// rate.
template <class R, void (*Design)(R*)>
t_module* one_pole_create(const char* line, const char* type_id, const t_record_slots& slots) {
  t_values_line f;
  t_module* m = new_values_record(line, 1, type_id, "cutoff frequency", sizeof(R), 1, 1, &f);
  if (!m)
    return nullptr;
  R* r = reinterpret_cast<R*>(m);
  r->sample_rate = f.sample_rate;
  r->cutoff = f.values[0];
  Design(r);
  module_install_slots(m, slots);
  return m;
}

template <class R, void (*Design)(R*)>
int one_pole_set_value(t_module* m, t_message* message) {
  float v;
  if (message->id != 1 || !message_position_in_range(message, &v))
    return 0;
  R* r = reinterpret_cast<R*>(m);
  r->cutoff = one_pole_cutoff_hz(v);
  Design(r);
  return 0;
}

template <class R>
double one_pole_position(t_module* m) {
  return (std::log2(reinterpret_cast<R*>(m)->cutoff) - 4.0) * 13.0;
}

template <class R, void (*Design)(R*)>
int one_pole_load(t_module* m, std::istream& in) {
  R* r = reinterpret_cast<R*>(m);
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word))
    if (key == "cutoff" && state_value_float(word, &value) && value > 0.0f)
      r->cutoff = value;
  Design(r);
  filter_post_parameters(m, 1);
  return 0;
}

template <class R, void (*Design)(R*)>
void one_pole_set_sample_rate(t_module* m, int rate) {
  R* r = reinterpret_cast<R*>(m);
  if (filter_take_rate(&r->sample_rate, rate))
    Design(r);
}

// One band-pass section on the tick path, without the denormal guard:
// y[n-1] stands in the output buffer, x1 and y2 in the record.
template <class R>
inline void bandpass_section_tick(t_module* m, R* r, float* out) {
  const float x = module_input_or_silence(m, 1)[0];
  const float y1 = out[0];
  const float y = r->a0 * (x - r->x1) - r->b1 * y1 - r->b2 * r->y2;
  r->x1 = x;
  r->y2 = y1;
  r->y1 = y;
  out[0] = y;
}

// lowpass2 and bandpass2 share their record up to the coefficients: the
// creator (Design sets the coefficients from the glides at rest), the load
// (cutoff_in_hz: the "cutoff" key is in Hz, else a fraction of the rate)
// and the rate.
template <class R, void (*Design)(R*)>
t_module* two_pole_create(const char* line, const char* type_id, const char* what,
                          const t_record_slots& slots) {
  t_values_line f;
  t_module* m = new_values_record(line, 2, type_id, what, sizeof(R), 1, 1, &f);
  if (!m)
    return nullptr;
  R* r = reinterpret_cast<R*>(m);
  r->sample_rate = f.sample_rate;
  r->cutoff = f.values[0];
  two_pole_glide_from_line(&r->glide, r->cutoff, r->sample_rate, f.values[1]);
  Design(r);
  r->countdown = kTwoPoleUpdateGap;
  module_install_slots(m, slots);
  return m;
}

template <class R, bool CutoffInHz>
int two_pole_load(t_module* m, std::istream& in) {
  R* r = reinterpret_cast<R*>(m);
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word))
    if (state_value_float(word, &value))
      two_pole_load_key(key, value, CutoffInHz ? r->sample_rate : 1.0f, &r->cutoff, &r->glide);
  filter_post_parameters(m, 2);
  return 0;
}

// A new rate takes effect at the next cutoff change or load.
template <class R>
void two_pole_set_sample_rate(t_module* m, int rate) {
  filter_take_rate(&reinterpret_cast<R*>(m)->sample_rate, rate);
}

}  // namespace

float one_pole_cutoff_hz(float v) {
  return static_cast<float>(std::exp2(static_cast<double>(v) / 13.0 + 4.0));
}

// ---------------------------------------------------------------- lowpass1

t_module* create_lowpass1(const char* line) {
  return one_pole_create<t_lowpass1, lowpass1_coefficients>(
      line, "lowpass1",
      {lowpass1_tick, lowpass1_process, lowpass1_set_value, lowpass1_get_value, lowpass1_save,
       lowpass1_load, lowpass1_set_sample_rate});
}

void lowpass1_tick(t_module* m) {
  const t_lowpass1* r = lowpass1_of(m);
  float* out = module_output_buffer(m, 1);
  if (out)
    out[0] = r->a * module_input_or_silence(m, 1)[0] - r->b * out[0];
}

void lowpass1_process(t_module* m, int frames) {
  t_lowpass1* r = lowpass1_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float a = r->a, b = r->b;
  float y = r->y1;
  for (int i = 0; i < frames; ++i) {
    y = a * in[i] - b * y;
    out[i] = y;
  }
  r->y1 = y;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->y1);
}

int lowpass1_set_value(t_module* m, t_message* message) {
  return one_pole_set_value<t_lowpass1, lowpass1_coefficients>(m, message);
}

int lowpass1_get_value(t_module* m, int id, t_message* out) {
  if (id == 1)
    return answer_position(m, id, out, one_pole_position<t_lowpass1>(m));
  answer_unknown(m, id, out);
  return 0; // this type answers every id
}

int lowpass1_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, kCutoffKey, lowpass1_of(m)->cutoff);
  return 0;
}

int lowpass1_load(t_module* m, std::istream& in) {
  return one_pole_load<t_lowpass1, lowpass1_coefficients>(m, in);
}

void lowpass1_set_sample_rate(t_module* m, int rate) {
  one_pole_set_sample_rate<t_lowpass1, lowpass1_coefficients>(m, rate);
}

// --------------------------------------------------------------- highpass1

t_module* create_highpass1(const char* line) {
  return one_pole_create<t_highpass1, highpass1_coefficients>(
      line, "highpass1",
      {highpass1_tick, highpass1_process, highpass1_set_value, highpass1_get_value,
       highpass1_save, highpass1_load, highpass1_set_sample_rate});
}

void highpass1_tick(t_module* m) {
  t_highpass1* r = highpass1_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  const float x = module_input_or_silence(m, 1)[0];
  out[0] = (x - r->x1 - r->h * out[0]) * r->g;
  r->x1 = x;
}

void highpass1_process(t_module* m, int frames) {
  t_highpass1* r = highpass1_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float g = r->g, h = r->h;
  float x1 = r->x1, y = r->y1;
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    y = (x - x1 - h * y) * g;
    x1 = x;
    out[i] = y;
  }
  r->x1 = x1;
  r->y1 = y;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->y1);
}

int highpass1_set_value(t_module* m, t_message* message) {
  return one_pole_set_value<t_highpass1, highpass1_coefficients>(m, message);
}

int highpass1_get_value(t_module* m, int id, t_message* out) {
  if (id == 1)
    return answer_position(m, id, out, one_pole_position<t_highpass1>(m));
  return answer_unknown(m, id, out);
}

int highpass1_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, "cutoff     ", highpass1_of(m)->cutoff);
  return 0;
}

int highpass1_load(t_module* m, std::istream& in) {
  return one_pole_load<t_highpass1, highpass1_coefficients>(m, in);
}

void highpass1_set_sample_rate(t_module* m, int rate) {
  one_pole_set_sample_rate<t_highpass1, highpass1_coefficients>(m, rate);
}

// ---------------------------------------------------------------- lowpass2

t_module* create_lowpass2(const char* line) {
  return two_pole_create<t_lowpass2, lowpass2_design>(
      line, "lowpass2", "cutoff frequency and resonance",
      {lowpass2_tick, lowpass2_process, lowpass2_set_value, lowpass2_get_value, lowpass2_save,
       lowpass2_load, lowpass2_set_sample_rate});
}

// The input enters one sample late: y[n] = g x[n-1] - b1 y[n-1] - b2 y[n-2].
void lowpass2_tick(t_module* m) {
  t_lowpass2* r = lowpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  lowpass2_update(r);
  const float y1 = out[0];
  const float y = r->g * r->x1 - r->b1 * y1 - r->b2 * r->y2;
  r->x1 = module_input_or_silence(m, 1)[0];
  r->y2 = y1;
  r->y1 = y;
  out[0] = y;
}

void lowpass2_process(t_module* m, int frames) {
  t_lowpass2* r = lowpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  float x1 = r->x1, y1 = r->y1, y2 = r->y2;
  for (int i = 0; i < frames; ++i) {
    lowpass2_update(r);
    const float y = r->g * x1 - r->b1 * y1 - r->b2 * y2;
    x1 = in[i];
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  r->x1 = x1;
  r->y1 = y1;
  r->y2 = y2;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->y1, r->y2);
}

int lowpass2_set_value(t_module* m, t_message* message) {
  t_lowpass2* r = lowpass2_of(m);
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  if (message->id == 1) {
    r->cutoff = two_pole_cutoff_hz(v);
    two_pole_glide_w(&r->glide, kTwoPi * r->cutoff / r->sample_rate);
  } else if (message->id == 2) {
    two_pole_glide_d(&r->glide, two_pole_damping(v));
  }
  return 0;
}

int lowpass2_get_value(t_module* m, int id, t_message* out) {
  const t_lowpass2* r = lowpass2_of(m);
  if (id == 1)
    return answer_position(m, id, out, two_pole_cutoff_position(r->cutoff));
  if (id == 2)
    return answer_position(m, id, out, two_pole_damping_position(r->glide.d.target, true));
  answer_header(m, id, out);
  return 1;
}

int lowpass2_save(t_module* m, std::ostream& out, const char* indent) {
  const t_lowpass2* r = lowpass2_of(m);
  two_pole_save_keys(out, indent, r->cutoff, &r->glide);
  return 0;
}

int lowpass2_load(t_module* m, std::istream& in) { return two_pole_load<t_lowpass2, true>(m, in); }

void lowpass2_set_sample_rate(t_module* m, int rate) {
  two_pole_set_sample_rate<t_lowpass2>(m, rate);
}

// --------------------------------------------------------------- bandpass2

t_module* create_bandpass2(const char* line) {
  return two_pole_create<t_bandpass2, bandpass2_design_at_rest>(
      line, "bandpass2", "centre frequency and resonance",
      {bandpass2_tick, bandpass2_process, bandpass2_set_value, bandpass2_get_value,
       bandpass2_save, bandpass2_load, bandpass2_set_sample_rate});
}

// One section per sample; y[n-1] stands in the output buffer.
void bandpass2_tick(t_module* m) {
  t_bandpass2* r = bandpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  bandpass2_update(r);
  bandpass_section_tick(m, r, out);
}

// Two identical sections in series, each with the denormal guard on its
// output.
void bandpass2_process(t_module* m, int frames) {
  t_bandpass2* r = bandpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  float x1 = r->x1, u1 = r->u1, u2 = r->u2, y1 = r->y1, y2 = r->y2;
  for (int i = 0; i < frames; ++i) {
    bandpass2_update(r);
    const float a0 = r->a0, b1 = r->b1, b2 = r->b2;
    const float x = in[i];
    const float u = a0 * (x - x1) - b1 * u1 - b2 * u2 + kDenormalGuard;
    const float y = a0 * (u - u1) - b1 * y1 - b2 * y2 + kDenormalGuard;
    x1 = x;
    u2 = u1;
    u1 = u;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  r->x1 = x1;
  r->u1 = u1;
  r->u2 = u2;
  r->y1 = y1;
  r->y2 = y2;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->u1, r->u2, r->y1, r->y2);
}

int bandpass2_set_value(t_module* m, t_message* message) {
  t_bandpass2* r = bandpass2_of(m);
  float v;
  if (!message_position_in_range(message, &v))
    return 0;
  if (message->id == 1) {
    two_pole_glide_w(&r->glide, two_pole_cutoff_w(v, r->sample_rate));
  } else if (message->id == 2) {
    two_pole_glide_d(&r->glide, two_pole_damping(v));
  }
  return 0;
}

int bandpass2_get_value(t_module* m, int id, t_message* out) {
  const t_bandpass2* r = bandpass2_of(m);
  if (id == 1)
    return answer_position(m, id, out,
                           two_pole_cutoff_position(r->sample_rate * r->glide.w.target * kInvTwoPi));
  if (id == 2)
    return answer_position(m, id, out, two_pole_damping_position(r->glide.d.target, false));
  answer_header(m, id, out);
  return 1;
}

int bandpass2_save(t_module* m, std::ostream& out, const char* indent) {
  const t_bandpass2* r = bandpass2_of(m);
  two_pole_save_keys(out, indent, static_cast<float>(r->glide.w.target * kInvTwoPi), &r->glide);
  return 0;
}

// The cutoff is a fraction of the rate, so a text saved at one rate keeps
// its pitch relative to another.
int bandpass2_load(t_module* m, std::istream& in) {
  return two_pole_load<t_bandpass2, false>(m, in);
}

void bandpass2_set_sample_rate(t_module* m, int rate) {
  two_pole_set_sample_rate<t_bandpass2>(m, rate);
}

// -------------------------------------------------------------- sbandpass2

t_module* create_sbandpass2(const char* line) {
  t_values_line f;
  t_module* m = new_values_record(line, 2, "sbandpass2", "centre frequency and damping",
                                  sizeof(t_sbandpass2), 1, 1, &f);
  if (!m)
    return nullptr;
  t_sbandpass2* r = sbandpass2_of(m);
  r->sample_rate = f.sample_rate;
  r->cutoff = f.values[0];
  const float w = kTwoPi * r->cutoff / r->sample_rate;
  r->w = w > 0.0f ? w : 0.0f;
  r->d = clamp_damping(f.values[1]);
  const t_two_pole_design c = two_pole_design(r->w, r->d);
  r->a0 = c.bandpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
  module_install_slots(m, {sbandpass2_tick, sbandpass2_process, sbandpass2_set_value,
                           sbandpass2_get_value, nullptr, nullptr, sbandpass2_set_sample_rate});
  return m;
}

void sbandpass2_tick(t_module* m) {
  t_sbandpass2* r = sbandpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  bandpass_section_tick(m, r, out);
}

void sbandpass2_process(t_module* m, int frames) {
  t_sbandpass2* r = sbandpass2_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float a0 = r->a0, b1 = r->b1, b2 = r->b2;
  float x1 = r->x1, y1 = r->y1, y2 = r->y2;
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    const float y = a0 * (x - x1) - b1 * y1 - b2 * y2 + kDenormalGuard;
    x1 = x;
    y2 = y1;
    y1 = y;
    out[i] = y;
  }
  r->x1 = x1;
  r->y1 = y1;
  r->y2 = y2;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->y1, r->y2);
}

int sbandpass2_set_value(t_module*, t_message*) { return 0; }

int sbandpass2_get_value(t_module* m, int id, t_message* out) {
  const t_sbandpass2* r = sbandpass2_of(m);
  if (id == 1)
    return answer_position(m, id, out, two_pole_cutoff_position(r->sample_rate * r->w * kInvTwoPi));
  if (id == 2)
    return answer_position(m, id, out, two_pole_damping_position(r->d, false));
  answer_header(m, id, out);
  return 1;
}

void sbandpass2_set_sample_rate(t_module* m, int rate) {
  two_pole_set_sample_rate<t_sbandpass2>(m, rate);
}
