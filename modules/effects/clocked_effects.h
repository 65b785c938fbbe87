// Pieces shared by the clocked LFO effects (wah, phaser, tremolo): the
// on/off crossfade to the dry signal and the parameter types they use. The
// clock step and the speed and sync rules are with the TempoClock
// (modules/classes/tempo_clock.h), the polynomial sine in
// modular/toolkit/record_dsp.h and the fast power of two in
// modular/module_helpers.h.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/tempo_clock.h"

typedef Parameter_T<LinearDriver, ParameterIntValue> t_fx_switch;
typedef Parameter_T<LinearDriver, ParameterFloatValue> t_fx_linear;
typedef Parameter_T<ExponentialDriver, ParameterFloatValue> t_fx_exponential;
typedef Parameter_T<ExponentialDriver, ParameterFloatZeroValue> t_fx_exponential_zero;
typedef Parameter_T<CubeDriver, ParameterFloatValue> t_fx_cube;
typedef SmoothParameter_T<LinearDriver> t_fx_smooth_linear;

// The crossfade of a block processed while a switch fades: output := f x
// output + (1 - f) x dry, with f the fade gain before its step, one step a
// frame. Answers true when the gain has reached its target.
inline bool crossfade_to_dry(t_linear_ramp* fade, float* out, const float* dry, int frames) {
  for (int i = 0; i < frames; ++i) {
    const float f = fade->value;
    out[i] = f * out[i] + (1.0f - f) * dry[i];
    fade->step();
  }
  return fade->remaining == 0;
}

// The dry signal as the block while the switch is off and no fade runs:
// true when the block was passed through.
inline bool pass_dry_while_off(bool is_on, bool is_fading, float* out, const float* dry, int frames) {
  if (is_on || is_fading)
    return false;
  for (int i = 0; i < frames; ++i)
    out[i] = dry[i];
  return true;
}

// The end of a processed block: while a switch fades, the dry signal is
// crossfaded in, and the fade stops at its target.
inline void finish_switch_fade(t_linear_ramp* fade, bool& is_fading, float* out, const float* dry, int frames) {
  if (is_fading && crossfade_to_dry(fade, out, dry, frames))
    is_fading = false;
}

// A switch fade toward target from where the gain stands (at once when the
// gain is there already, or when the fade is shorter than a sample).
inline void fade_gain_to(t_linear_ramp* fade, float target) {
  if (fade->value == target) {
    fade->target = target;
    fade->remaining = 0;
  } else {
    fade->setTarget(target);
  }
}

// The on/off switch of the wah and the auto-wah. From a state text the
// module is on (with cleared states: reset()) or off at once. By message,
// switching on clears the states and fades in from the dry signal, however
// far a fade out had come; switching off fades out from where the gain
// stands.
template <class Reset>
void wah_switch_changed(t_linear_ramp& fade, bool& is_on, bool& is_fading, bool on, bool from_text,
                        Reset reset) {
  if (from_text) {
    if (on)
      reset();
    fade.jump(on ? 1.0f : 0.0f);
    is_on = on;
    is_fading = false;
  } else if (on) {
    reset();
    fade.jump(0.0f);
    fade.setTarget(1.0f);
    is_on = true;
    is_fading = true;
  } else if (is_on) {
    fade_gain_to(&fade, 0.0f);
    is_on = false;
    is_fading = true;
  }
}

// Values read from state texts are finite (the framework skips others) but
// may lie outside a parameter's range: such a value is held at the range's
// end, so that no filter or fade meets a value it was not made for.
template <class P>
void hold_in_range(P& p) {
  const float v = p.getValue();
  if (v < p.lower)
    p.setValue(p.lower);
  else if (v > p.upper)
    p.setValue(p.upper);
}

// The same for a parameter whose value 0 means off (the zero-value float):
// 0 stays, a negative value becomes 0.
inline void hold_in_range_or_off(t_fx_exponential_zero& p) {
  const float v = p.getValue();
  if (v < 0.0f)
    p.setValue(0.0f);
  else if (v > 0.0f && v < p.lower)
    p.setValue(p.lower);
  else if (v > p.upper)
    p.setValue(p.upper);
}

// The same for a smoothed parameter, whose target is what was set.
inline void hold_in_range(t_fx_smooth_linear& p) {
  t_smooth_var& s = p.policy.smooth;
  if (s.target < p.lower || s.target > p.upper) {
    s.jump(s.target < p.lower ? p.lower : p.upper);
    p.driver.setShape((s.target - p.policy.min) / p.policy.range);
  }
}

// A change of an effect's "speed" (speed_changed) or "sync_index": the
// speed held in its range and the clock's speed or sync rule.
inline void clock_parameter_changed(TempoClock& clock, t_fx_exponential& speed,
                                    const t_fx_switch& sync_index, bool speed_changed) {
  if (speed_changed) {
    hold_in_range(speed);
    tempo_clock_follow_speed(clock, speed.value());
  } else {
    tempo_clock_follow_sync_index(clock, sync_index.getPosition(), speed.value());
  }
}

