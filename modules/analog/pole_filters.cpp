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

// The slots every type shares: the output's presence (and a positive frame
// count) checked, then the type's own equation on the sample or the block.
template <class T>
void pole_tick(t_module* m) {
  float* out = module_output_buffer(m, 1);
  if (out)
    T::tick(reinterpret_cast<typename T::R*>(m), module_input_or_silence(m, 1)[0], out);
}

template <class T>
void pole_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  T::block(reinterpret_cast<typename T::R*>(m), module_input_or_silence(m, 1), out, frames);
}

// One section with the history x1, y1, y2 in the record; frame(x, x1, y1,
// y2) gives its output. On the tick path y[n-1] stands in the output buffer.
template <class R, class Frame>
inline void section_tick(R* r, float x, float* out, Frame frame) {
  const float y1 = out[0];
  const float y = frame(x, r->x1, y1, r->y2);
  r->x1 = x;
  r->y2 = y1;
  r->y1 = y;
  out[0] = y;
}

template <class R, class Frame>
inline void section_block(R* r, const float* in, float* out, int frames, Frame frame) {
  float x1 = r->x1, y1 = r->y1, y2 = r->y2;
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    const float y = frame(x, x1, y1, y2);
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

// One band-pass section on the tick path, without the denormal guard.
template <class R>
inline void bandpass_section_tick(R* r, float x, float* out) {
  section_tick(r, x, out, [r](float x0, float x1, float y1, float y2) {
    return r->a0 * (x0 - x1) - r->b1 * y1 - r->b2 * y2;
  });
}

// ---------------------------------------------------------------- one-poles

// a = 2 pi cutoff / rate held within 0..1: above 1 radian per sample the
// filter passes its input unchanged, and beyond 2 it would diverge. The tick
// slot keeps y[n-1] in the output buffer only.
struct Lowpass1 {
  typedef t_lowpass1 R;
  static constexpr const char* kType = "lowpass1";
  static constexpr const char* kCutoffKey = " cutoff       ";
  static constexpr bool kAnswersEveryId = true;
  static void design(R* r) {
    const float w = kTwoPi * r->cutoff / r->sample_rate;
    r->a = w > 1.0f ? 1.0f : (w > 0.0f ? w : 0.0f);
    r->b = r->a - 1.0f;
  }
  static void tick(R* r, float x, float* out) { out[0] = r->a * x - r->b * out[0]; }
  static void block(R* r, const float* in, float* out, int frames) {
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
};

// q = pi cutoff / rate; a negative cutoff would put the pole outside the
// unit circle, so it counts as 0.
struct Highpass1 {
  typedef t_highpass1 R;
  static constexpr const char* kType = "highpass1";
  static constexpr const char* kCutoffKey = "cutoff     ";
  static constexpr bool kAnswersEveryId = false;
  static void design(R* r) {
    float q = kTwoPi * r->cutoff / r->sample_rate * 0.5f;
    if (!(q > 0.0f))
      q = 0.0f;
    r->g = 1.0f / (q + 1.0f);
    r->h = q - 1.0f;
  }
  static void tick(R* r, float x, float* out) {
    out[0] = (x - r->x1 - r->h * out[0]) * r->g;
    r->x1 = x;
  }
  static void block(R* r, const float* in, float* out, int frames) {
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
};

// The one-poles share all but their equation, their key literal and their
// answer to unknown ids; design recomputes the coefficients from cutoff and
// rate.
template <class T>
int one_pole_set_value(t_module* m, t_message* message) {
  float v;
  if (message->id != 1 || !message_position_in_range(message, &v))
    return 0;
  typename T::R* r = reinterpret_cast<typename T::R*>(m);
  r->cutoff = one_pole_cutoff_hz(v);
  T::design(r);
  return 0;
}

template <class T>
int one_pole_get_value(t_module* m, int id, t_message* out) {
  if (id == 1)
    return answer_position(m, id, out,
                           (std::log2(reinterpret_cast<typename T::R*>(m)->cutoff) - 4.0) * 13.0);
  const int answered = answer_unknown(m, id, out);
  return T::kAnswersEveryId ? 0 : answered;
}

template <class T>
int one_pole_save(t_module* m, std::ostream& out, const char* indent) {
  state_write_key(out, indent, T::kCutoffKey, reinterpret_cast<typename T::R*>(m)->cutoff);
  return 0;
}

template <class T>
int one_pole_load(t_module* m, std::istream& in) {
  typename T::R* r = reinterpret_cast<typename T::R*>(m);
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word))
    if (key == "cutoff" && state_value_float(word, &value) && value > 0.0f)
      r->cutoff = value;
  T::design(r);
  filter_post_parameters(m, 1);
  return 0;
}

template <class T>
void one_pole_set_sample_rate(t_module* m, int rate) {
  typename T::R* r = reinterpret_cast<typename T::R*>(m);
  if (filter_take_rate(&r->sample_rate, rate))
    T::design(r);
}

template <class T>
t_module* one_pole_create(const char* line) {
  t_values_line f;
  typename T::R* r = new_filter_record<typename T::R>(line, 1, T::kType, "cutoff frequency", 1, &f);
  if (!r)
    return nullptr;
  T::design(r);
  module_install_slots(&r->module, {pole_tick<T>, pole_process<T>, one_pole_set_value<T>, one_pole_get_value<T>,
                                    one_pole_save<T>, one_pole_load<T>, one_pole_set_sample_rate<T>});
  return &r->module;
}

// ---------------------------------------------------------------- two-poles

// The update of the glides; the coefficients follow only when a glide
// moved. The input enters one sample late: y[n] = g x[n-1] - b1 y[n-1] -
// b2 y[n-2].
struct Lowpass2 {
  typedef t_lowpass2 R;
  static constexpr const char* kType = "lowpass2";
  static constexpr const char* kWhat = "cutoff frequency and resonance";
  static constexpr bool kCutoffInHz = true;
  static void design(R* r) {
    const t_two_pole_design c = two_pole_design(r->glide.w.value, r->glide.d.value, false);
    r->g = c.lowpass_gain;
    r->b1 = c.b1;
    r->b2 = c.b2;
  }
  static void update(R* r) {
    if (two_pole_update_due(&r->countdown) && two_pole_glide_step(&r->glide))
      design(r);
  }
  static float frame(const R* r, float x1, float y1, float y2) {
    return r->g * x1 - r->b1 * y1 - r->b2 * y2;
  }
  static void tick(R* r, float x, float* out) {
    update(r);
    section_tick(r, x, out, [r](float, float x1, float y1, float y2) { return frame(r, x1, y1, y2); });
  }
  static void block(R* r, const float* in, float* out, int frames) {
    section_block(r, in, out, frames, [r](float, float x1, float y1, float y2) {
      update(r);
      return frame(r, x1, y1, y2);
    });
  }
};

// Designed at its w unlimited at creation; the updates limit w to 0.9 pi.
// The tick slot runs one section per sample, the block form two identical
// sections in series, each with the denormal guard on its output.
struct Bandpass2 {
  typedef t_bandpass2 R;
  static constexpr const char* kType = "bandpass2";
  static constexpr const char* kWhat = "centre frequency and resonance";
  static constexpr bool kCutoffInHz = false;
  static void design_at(R* r, float w) {
    const t_two_pole_design c = two_pole_design(w, r->glide.d.value);
    r->a0 = c.bandpass_gain;
    r->b1 = c.b1;
    r->b2 = c.b2;
  }
  static void design(R* r) { design_at(r, r->glide.w.value); }
  static void update(R* r) {
    if (two_pole_update_due(&r->countdown) && two_pole_glide_step(&r->glide)) {
      const float w = r->glide.w.value;
      design_at(r, w < kTwoPoleMaxW ? w : kTwoPoleMaxW);
    }
  }
  static void tick(R* r, float x, float* out) {
    update(r);
    bandpass_section_tick(r, x, out);
  }
  static void block(R* r, const float* in, float* out, int frames) {
    float x1 = r->x1, u1 = r->u1, u2 = r->u2, y1 = r->y1, y2 = r->y2;
    for (int i = 0; i < frames; ++i) {
      update(r);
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
};

template <class T>
int two_pole_set_value(t_module* m, t_message* message) {
  typename T::R* r = reinterpret_cast<typename T::R*>(m);
  float v;
  if (message_position_in_range(message, &v))
    two_pole_set_position(message->id, v, T::kCutoffInHz, r->sample_rate, &r->cutoff, &r->glide);
  return 0;
}

template <class T>
int two_pole_get_value(t_module* m, int id, t_message* out) {
  const typename T::R* r = reinterpret_cast<typename T::R*>(m);
  if (id == 1 || id == 2)
    return answer_position(m, id, out,
                           two_pole_position(id, T::kCutoffInHz, r->cutoff, r->sample_rate, &r->glide));
  answer_header(m, id, out);
  return 1;
}

template <class T>
int two_pole_save(t_module* m, std::ostream& out, const char* indent) {
  const typename T::R* r = reinterpret_cast<typename T::R*>(m);
  two_pole_save_keys(out, indent, two_pole_saved_cutoff(T::kCutoffInHz, r->cutoff, &r->glide), &r->glide);
  return 0;
}

// The "cutoff" key is in Hz for the low-pass; the band-pass takes it as a
// fraction of the rate, so a text saved at one rate keeps its pitch relative
// to another.
template <class T>
int two_pole_load(t_module* m, std::istream& in) {
  typename T::R* r = reinterpret_cast<typename T::R*>(m);
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word))
    if (state_value_float(word, &value))
      two_pole_load_key(key, value, T::kCutoffInHz ? r->sample_rate : 1.0f, &r->cutoff, &r->glide);
  filter_post_parameters(m, 2);
  return 0;
}

// A new rate takes effect at the next cutoff change or load.
template <class R>
void two_pole_set_sample_rate(t_module* m, int rate) {
  filter_take_rate(&reinterpret_cast<R*>(m)->sample_rate, rate);
}

template <class T>
t_module* two_pole_create(const char* line) {
  t_values_line f;
  typename T::R* r = new_filter_record<typename T::R>(line, 2, T::kType, T::kWhat, 1, &f);
  if (!r)
    return nullptr;
  two_pole_glide_from_line(&r->glide, r->cutoff, r->sample_rate, f.values[1]);
  T::design(r);
  r->countdown = kTwoPoleUpdateGap;
  module_install_slots(&r->module, {pole_tick<T>, pole_process<T>, two_pole_set_value<T>, two_pole_get_value<T>,
                                    two_pole_save<T>, two_pole_load<T>, two_pole_set_sample_rate<typename T::R>});
  return &r->module;
}

// --------------------------------------------------------------- sbandpass2

// One fixed section; it ignores messages and has no state text.
struct Sbandpass2 {
  typedef t_sbandpass2 R;
  static void tick(R* r, float x, float* out) { bandpass_section_tick(r, x, out); }
  static void block(R* r, const float* in, float* out, int frames) {
    const float a0 = r->a0, b1 = r->b1, b2 = r->b2;
    section_block(r, in, out, frames, [a0, b1, b2](float x, float x1, float y1, float y2) {
      return a0 * (x - x1) - b1 * y1 - b2 * y2 + kDenormalGuard;
    });
  }
};

int sbandpass2_set_value(t_module*, t_message*) { return 0; }

int sbandpass2_get_value(t_module* m, int id, t_message* out) {
  const t_sbandpass2* r = reinterpret_cast<t_sbandpass2*>(m);
  if (id == 1)
    return answer_position(m, id, out, two_pole_cutoff_position(r->sample_rate * r->w * kInvTwoPi));
  if (id == 2)
    return answer_position(m, id, out, two_pole_damping_position(r->d, false));
  answer_header(m, id, out);
  return 1;
}

}  // namespace

float one_pole_cutoff_hz(float v) {
  return static_cast<float>(std::exp2(static_cast<double>(v) / 13.0 + 4.0));
}

t_module* create_lowpass1(const char* line) { return one_pole_create<Lowpass1>(line); }
t_module* create_highpass1(const char* line) { return one_pole_create<Highpass1>(line); }
t_module* create_lowpass2(const char* line) { return two_pole_create<Lowpass2>(line); }
t_module* create_bandpass2(const char* line) { return two_pole_create<Bandpass2>(line); }

t_module* create_sbandpass2(const char* line) {
  t_values_line f;
  t_sbandpass2* r = new_filter_record<t_sbandpass2>(line, 2, "sbandpass2", "centre frequency and damping", 1, &f);
  if (!r)
    return nullptr;
  const float w = kTwoPi * r->cutoff / r->sample_rate;
  r->w = w > 0.0f ? w : 0.0f;
  r->d = clamp_damping(f.values[1]);
  const t_two_pole_design c = two_pole_design(r->w, r->d);
  r->a0 = c.bandpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
  module_install_slots(&r->module, {pole_tick<Sbandpass2>, pole_process<Sbandpass2>, sbandpass2_set_value,
                                    sbandpass2_get_value, nullptr, nullptr, two_pole_set_sample_rate<t_sbandpass2>});
  return &r->module;
}
