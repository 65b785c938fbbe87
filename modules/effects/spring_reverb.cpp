/*
 * Models a spring as two delay lines carrying waves in opposite directions. The input enters the
 * forward line; at its far end the wave passes an all-pass and a damped low-pass, returns along
 * the backward line and is inverted at the input end. A junction part of the way along couples the
 * two waves. spring_reverb_changed recomputes lengths and coefficients when their parameters
 * change, while damping and the two all-pass settings are read at the start of a block.
 */
#include "modules/effects/spring_reverb.h"

#include <cmath>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"
#include "modules/classes/ring_positions.h"

namespace {

// Masking replaces a modulo and wraps negative positions too, which requires kSpringLine to be a
// power of two.
constexpr int kMask = kSpringLine - 1;

t_spring_reverb* spring_of(t_module* m) { return reinterpret_cast<t_spring_reverb*>(m); }

// delay x rate rounded to a float and truncated, held within the lines.
int spring_length(const t_spring_reverb* s) {
  const float frames = bounded_value(s->delay) * s->sample_rate;
  // The negated test also sends not a number to 1. A delay of 0.03 s at 48000 comes to 1440
  // frames.
  if (!(frames >= 1.0f))
    return 1;
  return frames < static_cast<float>(kMask) ? static_cast<int>(frames) : kMask;
}

void spring_tap(t_spring_reverb* s) {
  // Depends on delay_length, so it must run after spring_length. A ratio of 0.5 on 1440 frames
  // puts the junction at 720.
  const float frames = bounded_value(s->length_ratio) * static_cast<float>(s->delay_length);
  s->tap_length = static_cast<int>(frames);
}

void clear_waves(t_spring_reverb* s) {
  std::memset(s->forward, 0, sizeof s->forward);
  std::memset(s->backward, 0, sizeof s->backward);
  s->lowpass_state = 0.0f;
}

// The bilinear one-pole low-pass without pre-warping: l = 2 pi f / rate.
void spring_lowpass(t_spring_reverb* s) {
  // At 1000 Hz and 48000, l is about 0.131, a1 -0.877 and b0 0.0614; (b0 + b1) / (1 + a1) is 1, so
  // low frequencies pass at full level before damping.
  const float l = bounded_value(s->f_cut_off) * 6.2831855f * s->inverse_rate;
  s->a1 = (l - 2.0f) / (l + 2.0f);
  s->b0 = l / (l + 2.0f);
  s->b1 = s->b0;
}

void spring_junction(t_spring_reverb* s) {
  const float r = bounded_value(s->surface_ratio);
  // A ratio of 1 gives 0 and no scattering; 1.5 gives 0.2 and 0.5 gives about -0.333.
  s->junction = (r - 1.0f) / (r + 1.0f);
}

}  // namespace

t_module* create_spring_reverb(const char* line) {
  t_spring_reverb* s = new_rated_line_object<t_spring_reverb>(line, "spring_reverb", 1, 1);
  if (!s)
    return nullptr;
  t_module* m = &s->module;
  module_install_slots(m, t_record_slots{spring_reverb_tick, spring_reverb_process});
  m->set_sample_rate = spring_reverb_set_sample_rate;
  m->reset = spring_reverb_reset;
  m->changed = spring_reverb_changed;
  s->delay.init(1, 0.002f, 0.2f, 0.03f, "delay", 1);
  s->f_cut_off.init(2, 100.0f, 20000.0f, 1000.0f, "f_cut_off", 1);
  s->damping_coef.init(3, 0.0f, 1.0f, 0.99f, "damping_coef", 1);
  s->surface_ratio.init(4, 0.5f, 1.5f, 1.0f, "surface_ratio", 1);
  s->length_ratio.init(5, 0.1f, 0.9f, 0.5f, "length_ratio", 1);
  s->diff_g.init(6, 0.0f, 0.99f, 0.0f, "diff_g", 1);
  s->diff_delay.init(7, 0.0f, 127.0f, 0.0f, "diff_delay", 1);
  spring_junction(s);
  // The order matters: spring_lowpass needs inverse_rate, and spring_tap and the write positions
  // need delay_length.
  s->inverse_rate = 1.0f / s->sample_rate;
  s->delay_length = spring_length(s);
  spring_tap(s);
  s->forward_read = 1;
  s->backward_read = 1;
  s->forward_write = s->delay_length;
  s->backward_write = s->delay_length;
  s->allpass_in_write = s->delay_length;
  s->allpass_out_write = s->delay_length;
  spring_lowpass(s);
  s->lowpass_state = 0.0f;
  Parameter* const parameters[] = {&s->delay, &s->f_cut_off, &s->damping_coef, &s->surface_ratio,
                                   &s->length_ratio, &s->diff_g, &s->diff_delay};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  return m;
}

void spring_reverb_tick(t_module*) {}

void spring_reverb_process(t_module* m, int frames) {
  t_spring_reverb* s = spring_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  // Without an output the waves and positions stay frozen.
  if (!out)
    return;
  const float a = bounded_value(s->damping_coef);
  const float g = bounded_value(s->diff_g);
  const int d = static_cast<int>(bounded_value(s->diff_delay));
  float* fw = s->forward;
  float* bw = s->backward;
  int fr = s->forward_read, br = s->backward_read, fwi = s->forward_write, bwi = s->backward_write;
  int iw = s->allpass_in_write, ow = s->allpass_out_write;
  const int tap = s->tap_length;
  float state = s->lowpass_state;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in a filter or a line would sound for good.
    fw[fwi] = finite_or_zero(in[i]) - bw[br]; // reflected with inversion at the input end
    const float f = fw[fr];
    s->allpass_in[iw] = f;
    // With diff_g 0 this is a plain delay of d frames, and with diff_delay 0 as well h equals f.
    const float h = -g * f + s->allpass_in[(iw - d) & kMask] + g * s->allpass_out[(ow - d) & kMask];
    s->allpass_out[ow] = h;
    // Stored back so that the next frame finds it at fr - 1 as the previous input of the low-pass,
    // and so that the output carries the diffused wave.
    fw[fr] = h;
    bw[bwi] = a * (s->b0 * h + s->b1 * fw[(fr - 1) & kMask]) - s->a1 * state;
    // The junction scatters the two waves where they pass it.
    const int pi = (fwi - tap) & kMask, qi = (br + tap - 1) & kMask;
    const float junction = (fw[pi] - bw[qi]) * s->junction;
    fw[pi] += junction;
    bw[qi] += junction;
    out[i] = fw[fr];
    state = bw[bwi];
    // The six positions move together, so the gaps set by the delay are kept.
    step_ring_positions(kMask, fr, br, fwi, bwi, iw, ow);
  }
  s->forward_read = fr;
  s->backward_read = br;
  s->forward_write = fwi;
  s->backward_write = bwi;
  s->allpass_in_write = iw;
  s->allpass_out_write = ow;
  s->lowpass_state = state;
}

void spring_reverb_reset(t_module* m) { clear_waves(spring_of(m)); }

void spring_reverb_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_spring_reverb>(m, rate); }

void spring_reverb_changed(t_module* m, int id, int mode) {
  if (mode != 1 && mode != 2)
    return;
  t_spring_reverb* s = spring_of(m);
  switch (id) {
  case 1:
    s->delay_length = spring_length(s);
    // Restores the gap of delay_length - 1 between reading and writing that the creator set up,
    // moving the write end of one line and the read end of the other.
    s->backward_write = (s->backward_read + s->delay_length - 1) & kMask;
    s->forward_read = (s->forward_write + 1 - s->delay_length) & kMask;
    spring_tap(s);
    // Waves stored for the old length would otherwise come out at the wrong time.
    clear_waves(s);
    break;
  case 5:
    spring_tap(s);
    clear_waves(s);
    break;
  case 2:
    spring_lowpass(s);
    break;
  case 4:
    spring_junction(s);
    break;
  default:
    break; // damping, diff_g and diff_delay are read by the process
  }
}
