/*
 * Turns one input into a left and right pair whose gains follow modulation inputs. Creation sets
 * up the parameters and the ramp length, then resets the ramps. The block routine works at two
 * rates: now and then it advances the level and pan glides and derives two gain targets from the
 * modulation, and on each frame it multiplies the input by the two ramped gains. Reset reads the
 * parameter values and the update length, so both must be set before it runs.
 */
#include "modules/analog/qd_amp.h"

#include <cmath>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/rated_records.h"

namespace {

// Updates per glide of the level and the pan position.
constexpr int kControlRampLength = 40;

// The cast relies on module staying the first field of the record.
t_qd_amp* qd_amp_of(t_module* m) { return reinterpret_cast<t_qd_amp*>(m); }

// Frames between gain updates for a rate: at least one, so that the gain
// ramps always have a length to divide by, and at most 1e9.
int update_length(float rate, float per_hertz) {
  const float m = rate * per_hertz;
  return m >= 1.0f ? frame_count(m) : 1;
}

float signed_amount(const t_qd_amp::Amount& amount, const t_qd_amp::Switch& invert) {
  return invert.value() > 0.0f ? -amount.value() : amount.value();
}

inline float sample(const float* in, int i) { return in ? in[i] : 0.0f; }

// A modulation sample: one that is not a number reads as 0.
inline float modulation(const float* in, int i) {
  // Dropping a bad sample here keeps it out of the gain ramps, which carry their value from block
  // to block.
  const float v = sample(in, i);
  return std::isfinite(v) ? v : 0.0f;
}

// A new gain target; one that overflowed (absurd modulation) keeps the gain
// where it was going.
inline void gain_to(t_linear_ramp* gain, float target) {
  if (std::isfinite(target))
    linear_ramp_to(gain, target);
}

// The countdown and both ramps must share one length, so that each ramp has arrived when the next
// target is set.
void set_gain_length(t_qd_amp* r, int m) {
  r->update_length = m;
  r->left.steps = m;
  r->right.steps = m;
}

}  // namespace

t_module* create_qd_amp(const char* line) {
  t_qd_amp* r = new_rated_object<t_qd_amp>(line, 7, 2, "qd_amp");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 0);
  r->level.init(1, 0.01f, 2.0f, 0.0f, "level", 0);
  r->amp_mod_kbd.init(2, 0.0f, 1.0f, 0.0f, "amp_mod_kbd", 0);
  r->amp_mod_kbd_inv.init(3, 0.0f, 1.0f, 0.0f, "amp_mod_kbd_inv", 0);
  r->amp_mod_env.init(4, 0.0f, 1.0f, 1.0f, "amp_mod_env", 0);
  r->amp_mod_env_inv.init(5, 0.0f, 1.0f, 0.0f, "amp_mod_env_inv", 0);
  r->amp_mod_lfo.init(6, 0.0f, 1.0f, 0.0f, "amp_mod_lfo", 0);
  r->amp_mod_lfo_inv.init(7, 0.0f, 1.0f, 0.0f, "amp_mod_lfo_inv", 0);
  r->pan_pot.init(8, 0.0f, 1.0f, 0.5f, "pan_pot", 0);
  r->pan_mod_kbd.init(9, 0.0f, 1.0f, 0.0f, "pan_mod_kbd", 0);
  r->pan_mod_kbd_inv.init(10, 0.0f, 1.0f, 0.0f, "pan_mod_kbd_inv", 0);
  r->pan_mod_env.init(11, 0.0f, 1.0f, 0.0f, "pan_mod_env", 0);
  r->pan_mod_env_inv.init(12, 0.0f, 1.0f, 0.0f, "pan_mod_env_inv", 0);
  r->pan_mod_lfo.init(13, 0.0f, 1.0f, 0.0f, "pan_mod_lfo", 0);
  r->pan_mod_lfo_inv.init(14, 0.0f, 1.0f, 0.0f, "pan_mod_lfo_inv", 0);
  Parameter* const parameters[] = {&r->on_off,       &r->level,           &r->amp_mod_kbd,
                                   &r->amp_mod_kbd_inv, &r->amp_mod_env, &r->amp_mod_env_inv,
                                   &r->amp_mod_lfo,  &r->amp_mod_lfo_inv, &r->pan_pot,
                                   &r->pan_mod_kbd,  &r->pan_mod_kbd_inv, &r->pan_mod_env,
                                   &r->pan_mod_env_inv, &r->pan_mod_lfo, &r->pan_mod_lfo_inv};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  linear_ramp_init(&r->left, 0.0f, 1);
  linear_ramp_init(&r->right, 0.0f, 1);
  set_gain_length(r, update_length(r->sample_rate, 0.0022675737f));
  qd_amp_reset(m);
  module_install_slots(m, {nullptr, qd_amp_process, nullptr, nullptr, nullptr, nullptr, nullptr, qd_amp_reset});
  return m;
}

t_module* create_qd_amp_qr2(const char* line) {
  t_module* m = create_qd_amp(line);
  if (m) {
    t_qd_amp* r = qd_amp_of(m);
    // The creation above has already reset the record; writing the steps directly is enough
    // because both gains still rest at 0.
    set_gain_length(r, update_length(r->sample_rate, 0.001f));
  }
  return m;
}

void qd_amp_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_qd_amp* r = qd_amp_of(m);
  float* out_left = module_output_buffer(m, 1);
  float* out_right = module_output_buffer(m, 2);
  // While off, the ramps stand still. After clearing 64 frames, another block of 64 is skipped,
  // but one of 128 is cleared.
  if (r->on_off.value() == 0.0f) {
    // Outputs cleared for at least this many frames are left alone.
    if (frames > r->silenced) {
      for (int i = 0; i < frames; ++i) {
        if (out_left)
          out_left[i] = 0.0f;
        if (out_right)
          out_right[i] = 0.0f;
      }
      r->silenced = frames;
    }
    return;
  }
  // The outputs are about to be overwritten, so the next block that is off must clear them again.
  r->silenced = 0;
  if (r->level.value() != r->last_level) {
    // The driver's range ends at 0.01, so the lowest position is mapped to true silence. The glide
    // takes 40 updates: at 101 frames each, 4040 frames or about 92 ms at 44100 Hz.
    linear_ramp_to(&r->level_ramp, r->level.getPosition() <= 0 ? 0.0f : r->level.value());
    r->last_level = r->level.value();
  }
  if (r->pan_pot.value() != r->last_pan) {
    linear_ramp_to(&r->pan_ramp, r->pan_pot.value());
    r->last_pan = r->pan_pot.value();
  }
  const float kbd = signed_amount(r->amp_mod_kbd, r->amp_mod_kbd_inv);
  const float lfo = signed_amount(r->amp_mod_lfo, r->amp_mod_lfo_inv);
  const float pkbd = signed_amount(r->pan_mod_kbd, r->pan_mod_kbd_inv);
  const float penv = signed_amount(r->pan_mod_env, r->pan_mod_env_inv);
  const float plfo = signed_amount(r->pan_mod_lfo, r->pan_mod_lfo_inv);
  const float env = r->amp_mod_env.value();
  const float* in[8] = {nullptr};
  for (int k = 1; k <= 7; ++k)
    in[k] = module_input_buffer(m, k);
  for (int i = 0; i < frames; ++i) {
    if (r->countdown > 0) {
      --r->countdown;
    } else {
      r->countdown = r->update_length;
      r->level_ramp.step();
      r->pan_ramp.step();
      const float level = r->level_ramp.value;
      const float pan = r->pan_ramp.value;
      // Without an envelope input the gain is 0; without keyboard or LFO input their factors are
      // 1. A keyboard amount and input of 1 give exp(-1), about 0.37, or 2.72 when inverted.
      const float a = level * env * modulation(in[3], i) * (1.0f + lfo * modulation(in[4], i)) *
                      std::exp(-kbd * modulation(in[2], i));
      float mod = pkbd * modulation(in[5], i);
      // Only the keyboard share is limited; envelope and LFO are added afterwards and can push the
      // sum past 1.
      mod = mod < -1.0f ? -1.0f : (mod > 1.0f ? 1.0f : mod);
      mod += penv * modulation(in[6], i) + plfo * modulation(in[7], i);
      // Phase 0 is full left, 0.25 full right; beyond +-1 it wraps.
      const float x = pan < 0.5f ? 0.25f * pan * (1.0f + mod) : 0.25f * (pan + (1.0f - pan) * mod);
      // Subtracting the floor brings negative phases into 0..1 too: -0.05 becomes 0.95. A centred
      // pan without modulation gives 0.125 for both sides, hence equal gains.
      const float u = x - std::floor(x);
      const float v = (0.25f - u) - std::floor(0.25f - u);
      gain_to(&r->right, a * sine_quintic(u));
      gain_to(&r->left, a * sine_quintic(v));
    }
    const float x = sample(in[1], i);
    if (out_left)
      out_left[i] = r->left.value * env * x;
    if (out_right)
      out_right[i] = r->right.value * env * x;
    r->left.step();
    r->right.step();
  }
}

// A countdown of 0 makes the first frame compute new gains, and the outputs then fade in from 0.
// Level and pan start at their settings without a glide.
void qd_amp_reset(t_module* m) {
  t_qd_amp* r = qd_amp_of(m);
  r->last_level = r->level.value();
  r->last_pan = r->pan_pot.value();
  r->countdown = 0;
  r->silenced = 0;
  linear_ramp_init(&r->level_ramp, r->level.value(), kControlRampLength);
  linear_ramp_init(&r->pan_ramp, r->pan_pot.value(), kControlRampLength);
  linear_ramp_init(&r->left, 0.0f, r->update_length);
  linear_ramp_init(&r->right, 0.0f, r->update_length);
}
