/*
 * Filters the input with a biquad whose frequency follows the input's own level. process runs an
 * envelope follower for each sample and every 401 frames has update turn the envelope, depth and
 * controls into new coefficient targets, towards which the filter then glides. Parameter changes
 * only aim ramps, refresh the follower or force an early update. Variant 1 uses a squared
 * envelope, half the cutoff and a bounded sweep in some filter types. Switching on or off
 * crossfades with the dry signal.
 */
#include "modules/effects/auto_wah.h"

#include <cmath>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

constexpr int kUpdateGap = 400; // frames between updates, after the updating one
constexpr int kCoefficientGlide = 30;
// The cutoff and resonance ramps step once per update, not per frame, so ten steps span about 4010
// frames, or 84 ms at 48 kHz.
constexpr int kControlGlide = 10;
constexpr float kWMax = 2.8274333133294083f;     // 0.9 pi
constexpr float kWMin = 0.0018849556816844624f;  // 0.0003 x 2 pi
// The values of -2 cos and sin at kWMax, used in place of the calls when the frequency is at or
// past the top.
constexpr float kMinusTwoCosWMax = 1.902113f;
constexpr float kSinWMax = 0.30901703f;
// Keeps the decaying follower stages out of the denormal range during silence.
constexpr float kEnvelopeGuard = 1e-23f;
// Beyond this the sweep only makes the filter's numbers overflow: a huge
// envelope keeps the wah at its top instead.
constexpr float kHighestSweep = 1e7f;

t_auto_wah* wah_of(t_module* m) { return reinterpret_cast<t_auto_wah*>(m); }

// Written so that NaN, which fails the comparison, also becomes kHighestSweep.
float held_sweep(float f) { return f < kHighestSweep ? f : kHighestSweep; }

// NaN would pass through both tests, so callers apply held_sweep first.
float pedal_range(float f) { return f < 430.0f ? 430.0f : (f > 2200.0f ? 2200.0f : f); }

// Sets a one-pole follower: with b = a - 1, a * v - b * e equals a * v + (1 - a) * e. At 10 Hz and
// 48000 Hz, a is about 0.00131. It must run again whenever env_follow_freq changes.
void set_envelope_coefficient(t_auto_wah* r) {
  r->env_a = bounded_value(r->env_follow_freq) * 6.2831855f / r->sample_rate;
  r->env_b = r->env_a - 1.0f;
}

// Sets the seven targets (no change when any is not finite or a0 is not
// positive).
void set_targets(SmoothedBiquad& s, float b0, float b1, float b2, float a0, float a1, float a2,
                 float g) {
  if (!std::isfinite(g))
    return;
  // All values are checked before any is stored, so a bad set leaves the previous targets whole
  // instead of mixing old and new ones.
  const float targets[7] = {b0, b1, b2, a0, a1, a2, g};
  for (float t : targets)
    if (!std::isfinite(t))
      return;
  // process divides by a0.
  if (!(a0 > 0.0f))
    return;
  s.setCoefficients(b0, b1, b2, a0, a1, a2, false);
  s.gain.set(g);
}

}  // namespace

// Sets the coefficient targets for one filter type and returns false, with nothing changed, for an
// unknown type. In the exponential sweeps env * depth counts octaves: 1 doubles f0. Types 1 to 3
// leave the design to SmoothedBiquad, the others compute it here.
bool auto_wah_targets(SmoothedBiquad& s, int type, int variant, float f0, float resonance,
                      float env, float depth, float rate) {
  const float q_res = resonance < 100.0f ? resonance : 100.0f;
  switch (type) {
  case 1:
    s.setLowpassExp(kTwoPi * f0 / rate, env * depth, resonance, 0.0f);
    return true;
  case 2:
    s.setBandpassExp(kTwoPi * f0 / rate, env * depth, resonance, 0.0f);
    return true;
  case 3:
    s.setHighpassExp(kTwoPi * f0 / rate, env * depth, resonance, 0.0f);
    return true;
  case 4: {
    // A notch: the zeros lie on the unit circle at W, and the gain at DC is 1. An infinite W takes
    // the constants, while NaN fails both comparisons and ends at kWMin, so cos and sin get a
    // finite angle.
    const float W = fast_exp2_inline(env * depth) * kTwoPi * f0 / rate;
    float m2c = kMinusTwoCosWMax, sn = kSinWMax;
    if (!(W > kWMax)) {
      const float w = W > kWMin ? W : kWMin;
      m2c = -2.0f * std::cos(w);
      sn = std::sin(w);
    }
    const float alpha = sn / (2.0f * q_res);
    set_targets(s, 1.0f, m2c, 1.0f, 1.0f + alpha, m2c, 1.0f - alpha, 1.0f);
    return true;
  }
  case 0: {
    // A bandpass whose Q falls and whose gain rises with frequency. At 976 Hz, q is 4880 / 976 = 5
    // and g is 1. The peak gain is q * g, since half / alpha equals q.
    float f = held_sweep(fast_exp2_inline(env * depth) * f0);
    if (variant == 1)
      f = pedal_range(f);
    const float W = kTwoPi * f / rate;
    float q = 4880.0005f / f;
    q = q < 100.0f ? q : 100.0f;
    float m2c = kMinusTwoCosWMax, sn = kSinWMax, half = 0.15450852f;
    if (!(W > kWMax)) {
      const float w = W > kWMin ? W : kWMin;
      m2c = -2.0f * std::cos(w);
      sn = std::sin(w);
      half = sn / 2.0f;
    }
    const float alpha = sn / (2.0f * q);
    const float g = std::pow(f * 0.0010245901f, 1.173f);
    set_targets(s, half, 0.0f, -half, 1.0f + alpha, m2c, 1.0f - alpha, g);
    return true;
  }
  case 5:
  case 6: {
    // Type 5 sweeps linearly, 885 Hz for each unit of env * depth; type 6 sweeps in octaves. From
    // f0 = 430 with env * depth = 1, type 5 reaches 1315 Hz, so x = 0.5, q = 9 and g = 10^0.825,
    // about 6.7.
    float f = type == 5 ? f0 + env * depth * 885.0f : fast_exp2_inline(env * depth) * f0;
    f = held_sweep(f);
    if (variant == 1)
      f = pedal_range(f);
    // The Q law only means something across 430 .. 2200 Hz: held there it
    // stays within 3 .. 15 and never turns the filter unstable.
    float x = (f - 430.0f) * 0.00056497176f;
    x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
    float q = 15.0f - 12.0f * x;
    q = q < 100.0f ? q : 100.0f;
    const float W = kTwoPi * f / rate;
    // A bandpass made with the backward difference, s = 1 - 1/z, in 2hs / (s * s + hs + w * w), so
    // it needs no sine or cosine. The starting values are kWMax and its square plus 1.
    float w = 2.8274333f, m = 8.994379f;
    if (!(W > kWMax)) {
      w = W > kWMin ? W : kWMin;
      m = w * w + 1.0f;
    }
    const float h = w / q;
    const float g = std::pow(10.0f, (17.0f - x) * 0.05f);
    set_targets(s, 2.0f * h, -2.0f * h, 0.0f, m + h, -(h + 2.0f), 1.0f, g);
    return true;
  }
  default:
    return false;
  }
}

namespace {

// Runs once per update period, and the control ramps move only here. The cutoff is halved for
// variant 1 before the sweep is applied.
void update(t_auto_wah* r, int type, float env, float depth) {
  r->cutoff_ramp.step();
  r->resonance_ramp.step();
  float f0 = r->cutoff_ramp.value;
  if (r->variant == 1)
    f0 *= 0.5f;
  auto_wah_targets(r->coefficients, type, r->variant, f0, r->resonance_ramp.value, env, depth,
                   r->sample_rate);
  // The stored samples belong to the old filter, and its ringing would carry over into the new
  // one.
  if (type != r->filter_type) {
    r->filter_type = type;
    r->x1 = r->x2 = r->y1 = r->y2 = 0.0f;
  }
}

}  // namespace

// Returns null when the line gives no object. Variant 1 selects the squared envelope, the halved
// cutoff and the pedal's frequency bounds.
t_module* auto_wah_construct(const char* line, float cutoff_min, float cutoff_max,
                             float cutoff_default, int variant) {
  t_auto_wah* r = new_rated_line_object<t_auto_wah>(line, "auto_wah", 1, 1);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->coefficients.prepare(r->sample_rate, kCoefficientGlide, kCoefficientGlide);
  r->countdown = 0;
  linear_ramp_init(&r->cutoff_ramp, cutoff_default, kControlGlide);
  linear_ramp_init(&r->resonance_ramp, 5.0f, kControlGlide);
  r->variant = static_cast<unsigned char>(variant);
  // The on/off fade lasts 50 ms, for example 2400 frames at 48 kHz.
  linear_ramp_init(&r->fade, 1.0f, frames_in(0.05f, r->sample_rate));
  r->on = true;
  r->fading = false;
  r->on_off.init(AUTO_WAH_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->cutoff.init(AUTO_WAH_CUTOFF, cutoff_min, cutoff_max, cutoff_default, "cutoff", 3);
  r->resonance.init(AUTO_WAH_RESONANCE, 0.1f, 120.0f, 5.0f, "resonance", 2);
  r->depth.init(AUTO_WAH_DEPTH, 0.0f, 10.0f, 3.0f, "depth", 1);
  r->env_follow_freq.init(AUTO_WAH_ENV_FOLLOW_FREQ, 4.0f, 40.0f, 10.0f, "env_follow_freq", 20);
  r->filter_selector.init(AUTO_WAH_FILTER_SELECTOR, 0.0f, 6.0f, 0.0f, "filter_selector", 1);
  r->filter_type = r->filter_selector.getPosition();
  set_envelope_coefficient(r);
  // The slots must be in place before the parameters are registered below, because registering
  // on_off has to reach auto_wah_changed.
  module_install_slots(m, {auto_wah_tick, auto_wah_process, nullptr, nullptr, nullptr, nullptr,
                           nullptr, auto_wah_reset, auto_wah_changed});
  // Registering on_off switches the new module on: cleared states and a
  // fade in from the dry signal.
  for (Parameter* p : {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->cutoff),
                       static_cast<Parameter*>(&r->resonance), static_cast<Parameter*>(&r->depth),
                       static_cast<Parameter*>(&r->env_follow_freq),
                       static_cast<Parameter*>(&r->filter_selector)})
    module_register_parameter(m, p, 0);
  return m;
}

t_module* create_auto_wah(const char* line) { return auto_wah_construct(line, 215.0f, 2200.0f, 976.0f, 0); }

// The cutoff limits match pedal_range, but update halves the value, so at rest a low setting is
// raised to 430 Hz in types 0, 5 and 6.
t_module* create_auto_wah_minus_20_db(const char* line) {
  return auto_wah_construct(line, 430.0f, 2200.0f, 972.6253f, 1);
}

void auto_wah_tick(t_module*) {}

void auto_wah_process(t_module* m, int frames) {
  t_auto_wah* r = wah_of(m);
  const float* in = module_input_or_silence(m, 1);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  // Fully off: the input passes unchanged and the filter and envelope stand still. During a fade
  // out the wah must keep running, so fading is tested too.
  if (!r->on && !r->fading) {
    if (out != in)
      std::memmove(out, in, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  const float depth = bounded_value(r->depth);
  const int type = r->filter_selector.getPosition();
  const float a = r->env_a, b = r->env_b;
  float* e = r->envelope;
  SmoothedBiquad& c = r->coefficients;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in the follower or the filter would sound
    // for good.
    const float x = finite_or_zero(in[i]);
    // Variant 1 follows the mean square and takes the root after the smoothing; variant 0 follows
    // the absolute value.
    float v = r->variant == 1 ? x * x : std::fabs(x);
    // Ten equal one-pole stages in series: each takes the fresh output of the one before, which
    // smooths ripple far more than a single stage.
    for (int k = 0; k < 10; ++k) {
      e[k] = a * v - b * e[k] + kEnvelopeGuard;
      v = e[k];
    }
    const float env = r->variant == 1 ? std::sqrt(e[9]) * 14.125376f : e[9];
    // A countdown of 0 makes this very frame update; setting it to kUpdateGap then gives a period
    // of 401 frames.
    if (--r->countdown < 0) {
      update(r, type, env, depth);
      r->countdown = kUpdateGap;
    }
    const float xg = x + kDenormalGuard;
    // The difference equation works on past inputs and outputs, which keep their meaning while the
    // coefficients glide. The division by a0 is done here because the targets are stored
    // unnormalized.
    const float y = (c.b0.value * xg + c.b1.value * r->x1 + c.b2.value * r->x2 -
                     c.a1.value * r->y1 - c.a2.value * r->y2) /
                    c.a0.value;
    out[i] = c.gain.value * y;
    c.step();
    // The older sample has to move first, or x1 would overwrite x2 with the new value.
    r->x2 = r->x1;
    r->x1 = xg;
    r->y2 = r->y1;
    r->y1 = y;
  }
  // Once the fade has finished, the next block takes the plain copy if the module is off.
  if (r->fading && crossfade_to_dry(&r->fade, out, in, frames))
    r->fading = false;
}

// Values are held in range before they are used. Cutoff and resonance only aim their ramps here
// and start to move at the next update; depth is read again at each block.
void auto_wah_changed(t_module* m, int id, int mode) {
  t_auto_wah* r = wah_of(m);
  switch (id) {
  case AUTO_WAH_CUTOFF:
    hold_in_range(r->cutoff);
    linear_ramp_to(&r->cutoff_ramp, r->cutoff.value());
    break;
  case AUTO_WAH_RESONANCE:
    hold_in_range(r->resonance);
    linear_ramp_to(&r->resonance_ramp, r->resonance.value());
    break;
  case AUTO_WAH_DEPTH:
    hold_in_range(r->depth);
    break;
  case AUTO_WAH_ENV_FOLLOW_FREQ:
    hold_in_range(r->env_follow_freq);
    set_envelope_coefficient(r);
    break;
  case AUTO_WAH_FILTER_SELECTOR:
    // Updates at the next frame processed instead of waiting out the period.
    r->countdown = 0;
    break;
  case AUTO_WAH_ON_OFF:
    // Registration (mode 0) switches a new module on like a message.
    wah_switch_changed(r->fade, r->on, r->fading, r->on_off.getPosition() != 0,
                       mode == PARAM_CHANGED_FROM_TEXT, [m] { auto_wah_reset(m); });
    break;
  default:
    break;
  }
}

// Clears the filter and follower memory and puts the fade at its end for the current switch, with
// no crossfade. Setting filter_type here keeps the next update from seeing a type change. The
// control ramps and coefficients keep their values.
void auto_wah_reset(t_module* m) {
  t_auto_wah* r = wah_of(m);
  r->countdown = 0;
  r->x1 = r->x2 = r->y1 = r->y2 = 0.0f;
  r->filter_type = r->filter_selector.getPosition();
  set_envelope_coefficient(r);
  for (float& v : r->envelope)
    v = 0.0f;
  const bool on = r->on_off.getPosition() != 0;
  r->fade.jump(on ? 1.0f : 0.0f);
  r->on = on;
  r->fading = false;
}
