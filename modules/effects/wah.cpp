/*
 * Sweeps a resonant filter over the third input with a tempo-driven LFO. The process function
 * steps the clock on every sample, but only every 401st sample turns the LFO value into a sweep
 * frequency and new biquad targets; in between, seven ramps carry the coefficients there and the
 * filter runs on their current values. Parameter changes do not touch the coefficients directly:
 * they aim slower ramps or force an early control update. While the module is off and no fade is
 * running, the input is passed on and the LFO stands still.
 */
#include "modules/effects/wah.h"

#include <cmath>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

constexpr float kPi = 3.14159265f;
// Samples between control updates, after the updating one.
constexpr int kControlGap = 400;
// In samples, so a glide ends long before the next control update, 401 samples after the last.
constexpr int kCoefficientGlide = 30;
// In control updates, not samples: 10 x 401 = 4010 samples, about 84 ms at 48000 Hz.
constexpr int kControlGlide = 10;

t_wah* wah_of(t_module* m) { return reinterpret_cast<t_wah*>(m); }

// Switches without a crossfade and ends one that is running.
void set_on(t_wah* r, bool on) {
  r->fade.jump(on ? 1.0f : 0.0f);
  r->is_on = on;
  r->is_fading = false;
}

// One control update: the sweep frequency from the LFO value v, the targets
// of the selector in use, and cleared states when the selector changed.
void control_update(t_wah* r, float v, float depth, int sel) {
  r->cutoff_ramp.step();
  r->resonance_ramp.step();
  const float fc = r->cutoff_ramp.value;
  float fw;
  if (sel == 5) {
    // The limits also keep x in wah_targets within 0..1, and with it that selector's Q within
    // 3..15.
    fw = fc + 885.0f * depth * v;
    fw = fw < 430.0f ? 430.0f : (fw > 2200.0f ? 2200.0f : fw);
  } else {
    // With cutoff 976 and depth 1.17, LFO values of 1 and -1 give about 2196 and 434 Hz.
    fw = fc * fast_exp2_inline(v * depth);
  }
  float targets[7];
  wah_targets(sel, fw, r->resonance_ramp.value, r->sample_rate, targets);
  for (int k = 0; k < 7; ++k)
    linear_ramp_to(&r->coefficient[k], targets[k]);
  // The new filter must not start from the old one's history. The caller keeps its own copies of
  // these states, so it has to store them before this call and read them again after it.
  if (sel != r->selector_in_use) {
    r->selector_in_use = sel;
    r->s1 = r->s2 = r->y1 = r->y2 = 0.0f;
  }
}

}  // namespace

// The coefficients are not divided by a0 (t[3]); wah_process does that on each sample, because a0
// glides like the others.
void wah_targets(int sel, float fw, float r, float fs, float t[7]) {
  float w = kTwoPi * fw / fs;
  // As frequencies these limits are 0.0003 and 0.45 of the sample rate: 14.4 and 21600 Hz at 48000
  // Hz.
  const float low = 0.0006f * kPi, high = 0.9f * kPi;
  w = w < low ? low : (w > high ? high : w);
  // A NaN fails both comparisons of the clamp and arrives here unchanged; it is the one value not
  // equal to itself.
  if (!(w == w))
    w = low;
  const float sn = std::sin(w), cs = std::cos(w);
  if (sel == 5) {
    const float x = (fw - 430.0f) / 1770.0f;
    // Q falls from 15 at 430 Hz to 3 at 2200 Hz, so the band widens as the sweep rises.
    float q = 15.0f - 12.0f * x;
    q = q < 100.0f ? q : 100.0f;
    const float k = w / q;
    t[0] = 2.0f * k;
    t[1] = -2.0f * k;
    t[2] = 0.0f;
    // The denominator is d^2 + k d + w^2 with d = 1 - z^-1; collecting powers of z^-1 gives 1 + k
    // + w^2, -(2 + k) and 1.
    t[3] = 1.0f + k + w * w;
    t[4] = -(2.0f + k);
    t[5] = 1.0f;
    // The gain goes from 17 dB at the bottom of the sweep to 16 dB at the top.
    t[6] = std::pow(10.0f, (17.0f - x) / 20.0f);
    return;
  }
  // Selector 0 ignores the resonance: Q is 5 at 976 Hz and about 2.2 at 2200 Hz.
  float q = sel == 0 ? 4880.0005f / fw : r;
  // Resonance reaches 120, so this limit does act; a NaN also ends up as 100.
  q = q < 100.0f ? q : 100.0f;
  const float alpha = sn / (2.0f * q);
  t[3] = 1.0f + alpha;
  t[4] = -2.0f * cs;
  t[5] = 1.0f - alpha;
  t[6] = 1.0f;
  switch (sel) {
  case 1:
    t[0] = (1.0f - cs) / 2.0f;
    t[1] = 1.0f - cs;
    t[2] = (1.0f - cs) / 2.0f;
    break;
  case 3:
    t[0] = (1.0f + cs) / 2.0f;
    t[1] = -(1.0f + cs);
    t[2] = (1.0f + cs) / 2.0f;
    break;
  case 4:
    t[0] = 1.0f;
    t[1] = -2.0f * cs;
    t[2] = 1.0f;
    break;
  default: // 0 and 2: the band-pass of peak gain Q; 0 adds a gain that
           // rises with the sweep
    t[0] = sn / 2.0f;
    t[1] = 0.0f;
    t[2] = -sn / 2.0f;
    if (sel == 0)
      t[6] = std::pow(1.173f, fw / 976.0f);
    break;
  }
}

t_module* create_wah(const char* line) {
  t_wah* r = new_rated_line_object<t_wah>(line, "wah", 3, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  // Zero numerators make the filter start silent, while a0 starts at 0.1 because the process
  // divides by it.
  const float start[7] = {0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 1.0f};
  for (int k = 0; k < 7; ++k)
    linear_ramp_init(&r->coefficient[k], start[k], kCoefficientGlide);
  r->control_countdown = 0;
  linear_ramp_init(&r->fade, 1.0f, frames_in(0.05f, r->sample_rate));
  r->is_on = true;
  r->is_fading = false;
  r->clock.init(r->sample_rate);
  r->lfo_shape = 2;
  r->previous_phase = 0.0f;
  r->on_off.init(WAH_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->cutoff.init(WAH_CUTOFF, 430.0f, 2200.0f, 976.0f, "cutoff", 3);
  r->resonance.init(WAH_RESONANCE, 0.1f, 120.0f, 5.0f, "resonance", 2);
  r->depth.init(WAH_DEPTH, 0.0f, 1.17f, 1.17f, "depth", 1);
  r->sync_index.init(WAH_SYNC_INDEX, 0.0f, 24.0f, 0.0f, "sync_index", 0);
  r->speed.init(WAH_SPEED, 5.0f, 500.0f, 120.0f, "speed", 13);
  r->filter_selector.init(WAH_FILTER_SELECTOR, 0.0f, 5.0f, 0.0f, "filter_selector", 1);
  linear_ramp_init(&r->cutoff_ramp, r->cutoff.value(), kControlGlide);
  linear_ramp_init(&r->resonance_ramp, r->resonance.value(), kControlGlide);
  r->selector_in_use = r->filter_selector.getPosition();
  module_install_slots(m, {wah_tick, wah_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           wah_reset, wah_changed});
  for (Parameter* p : {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->cutoff),
                       static_cast<Parameter*>(&r->resonance), static_cast<Parameter*>(&r->depth),
                       static_cast<Parameter*>(&r->sync_index), static_cast<Parameter*>(&r->speed),
                       static_cast<Parameter*>(&r->filter_selector)})
    module_register_parameter(m, p, 0);
  return m;
}

void wah_tick(t_module*) {}

void wah_process(t_module* m, int frames) {
  t_wah* r = wah_of(m);
  float* out = module_output_buffer(m, 1);
  const float* audio = module_input_or_silence(m, 3);
  if (!out || frames <= 0)
    return;
  if (pass_dry_while_off(r->is_on, r->is_fading, out, audio, frames))
    return;
  const float* clock_in = module_input_or_silence(m, 1);
  const float* reset_in = module_input_or_silence(m, 2);
  const float depth = r->depth.value();
  const int sel = r->filter_selector.getPosition();
  float s1 = r->s1, s2 = r->s2, y1 = r->y1, y2 = r->y2;
  for (int i = 0; i < frames; ++i) {
    const float p = tempo_clock_step(r->clock, clock_in[i], reset_in[i]);
    const float v = sine_quintic(p);
    r->previous_phase = p;
    if (--r->control_countdown < 0) {
      r->control_countdown = kControlGap;
      // control_update may clear the states in the record, hence the store before it and the
      // reload after it.
      r->s1 = s1, r->s2 = s2, r->y1 = y1, r->y2 = y2;
      control_update(r, v, depth, sel);
      s1 = r->s1, s2 = r->s2, y1 = r->y1, y2 = r->y2;
    }
    const t_linear_ramp* c = r->coefficient;
    const float s = audio[i] + kDenormalGuard;
    // The history keeps y without the output gain c[6], so changes of that gain never enter the
    // feedback.
    const float y =
        (c[0].value * s + c[1].value * s1 + c[2].value * s2 - c[4].value * y1 - c[5].value * y2) /
        c[3].value;
    out[i] = c[6].value * y;
    s2 = s1;
    s1 = s;
    y2 = y1;
    y1 = y;
    for (int k = 0; k < 7; ++k)
      r->coefficient[k].step();
  }
  r->s1 = s1, r->s2 = s2, r->y1 = y1, r->y2 = y2;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->s1, r->s2, r->y1, r->y2);
  finish_switch_fade(&r->fade, r->is_fading, out, audio, frames);
}

void wah_changed(t_module* m, int id, int mode) {
  t_wah* r = wah_of(m);
  // Registration (mode 0) leaves the state of the creator as it is.
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  switch (id) {
  case WAH_CUTOFF:
    hold_in_range(r->cutoff);
    linear_ramp_to(&r->cutoff_ramp, r->cutoff.value());
    break;
  case WAH_RESONANCE:
    hold_in_range(r->resonance);
    linear_ramp_to(&r->resonance_ramp, r->resonance.value());
    break;
  case WAH_DEPTH:
    hold_in_range(r->depth);
    break;
  case WAH_SPEED:
  case WAH_SYNC_INDEX:
    clock_parameter_changed(r->clock, r->speed, r->sync_index, id == WAH_SPEED);
    break;
  case WAH_FILTER_SELECTOR:
    // Makes the next processed sample run a control update instead of waiting up to 401 samples.
    r->control_countdown = 0;
    break;
  case WAH_ON_OFF:
    wah_switch_changed(r->fade, r->is_on, r->is_fading, r->on_off.getPosition() != 0,
                       mode == PARAM_CHANGED_FROM_TEXT, [m] { wah_reset(m); });
    break;
  default:
    break;
  }
}

void wah_reset(t_module* m) {
  t_wah* r = wah_of(m);
  r->control_countdown = 0;
  r->s1 = r->s2 = r->y1 = r->y2 = 0.0f;
  // Recorded as in use so that the next control update sees no change of selector.
  r->selector_in_use = r->filter_selector.getPosition();
  set_on(r, r->on_off.getPosition() != 0);
}
