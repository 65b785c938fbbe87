/*
 * Sweeps four all-pass stages in series, with the last stage's output fed back into the first. The
 * creators parse a line and hand its values to phaser_construct, which builds the module and
 * installs the callbacks. Parameter changes arrive in phaser_changed, which sets ramp targets,
 * clock settings and the on/off state; phaser_process picks them up while it runs. The ramps and
 * the coefficient move once per control update, the filter memory at every sample, and both live
 * in t_phaser so that they carry over from block to block.
 */
#include "modules/effects/phaser.h"

#include <cmath>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

// Samples between control updates.
constexpr int kControlGap = 10;
// Control updates of a sweep-centre or parameter glide.
constexpr int kGlideUpdates = 100;

t_phaser* phaser_of(t_module* m) { return reinterpret_cast<t_phaser*>(m); }

float held(float x, float low, float high) { return x < low ? low : (x > high ? high : x); }

// T = rate / (8 frequency), the sweep centre in samples.
float sweep_period(const t_phaser* r) { return r->sample_rate / (8.0f * r->frequency.value()); }

// The coefficient of an all-pass corner at T: within [-1, 1] for any T, an
// infinite T giving -1; not a number keeps the coefficient in force.
void set_coefficient(t_phaser* r, float t) {
  // An infinite T would make the quotient infinity over infinity, hence the separate branch. For
  // 1000 Hz at 44100 Hz, T is 5.5125 and a is -4.5125 / 6.5125, about -0.693.
  if (t == t)
    r->a = std::isinf(t) ? -1.0f : (1.0f - t) / (1.0f + t);
}

t_module* create_from_line(const char* line, int variant, const char* type) {
  t_values_line f;
  if (!read_complete_values_line(line, 4, type, &f))
    return nullptr;
  // The line gives its values in the order frequency, feedback, modulation, depth, which is also
  // the order of the constructor's arguments.
  return phaser_construct(variant, f.name, f.sample_rate, f.values[0], f.values[1], f.values[2],
                          f.values[3]);
}

// The triangle of the internal LFO: -1 at phase 0, +1 at 0.5.
float triangle(float p) { return p < 0.5f ? 2.0f * p / 0.5f - 1.0f : 1.0f + 2.0f * (0.5f - p) / 0.5f; }

}  // namespace

t_module* create_phaser(const char* line) { return create_from_line(line, 1, "phaser"); }

t_module* create_phaser_multi_effect(const char* line) {
  return create_from_line(line, 2, "phaser");
}

// Takes no values from the line, so the constructor gets fixed ones: 1000 Hz, feedback 0.5,
// modulation 1 and depth 0.25.
t_module* create_sync_phaser(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, "sync_phaser", &f))
    return nullptr;
  return phaser_construct(2, f.name, f.sample_rate, 1000.0f, 0.5f, 1.0f, 0.25f);
}

t_module* phaser_construct(int variant, const char* name, float sample_rate, float frequency,
                           float feedback, float modulation, float depth) {
  // Written as a negated test so that a rate that is not a number is refused too.
  if (!(sample_rate > 0.0f && std::isfinite(sample_rate)))
    return nullptr;
  t_phaser* r = new_module_object<t_phaser>(variant == 1 ? 2 : 4, 1, "phaser", name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  // Must be saved before the slots are installed, because phaser_get_value takes this slot over
  // and falls back on the old handler for the ids it does not answer itself.
  r->default_get_value = m->get_value;
  module_install_slots(m, {nullptr, phaser_process, nullptr, phaser_get_value, nullptr, nullptr,
                           phaser_set_sample_rate, nullptr, phaser_changed});
  // phaser_process reads the variant back from the version to choose its input ports, so the two
  // must stay the same number.
  module_set_version(m, variant);
  r->sample_rate = sample_rate;
  r->clock.init(sample_rate);
  r->lfo_shape = 1;
  r->previous_phase = 0.0f;
  // The LFO shape block takes two random values, as every phaser always has
  // (they keep the engine's random sequence where other modules expect it).
  kvf_rand();
  kvf_rand();
  // The gain starts at 1 to agree with is_on; the length is 4410 frames at 44100 Hz.
  linear_ramp_init(&r->fade, 1.0f, frames_in(0.1f, sample_rate));
  r->is_on = true;
  r->is_fading = false;
  r->on_off.init(PHASER_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->modulation.init(PHASER_MODULATION, 0.0f, 4.0f, held(modulation, 0.0f, 4.0f), kGlideUpdates,
                     "modulation", 1);
  r->depth.init(PHASER_DEPTH, 0.0f, 1.0f, held(depth, 0.0f, 1.0f), kGlideUpdates, "depth", 2);
  r->inverter.init(PHASER_INVERTER, 0.0f, 1.0f, 0.0f, "inverter", 0);
  // The upper limit is 127/128. All-pass stages keep the level, so the loop gain is the feedback
  // itself and has to stay below 1 for the loop to die away.
  r->feedback.init(PHASER_FEEDBACK, 0.0f, 0.9921875f, held(feedback, 0.0f, 0.9921875f),
                   kGlideUpdates, "feedback", 2);
  r->frequency.init(PHASER_FREQUENCY, 32.0f, 4096.0f, held(frequency, 32.0f, 4096.0f), "frequency",
                    3);
  r->sync_index.init(PHASER_SYNC_INDEX, 0.0f, 24.0f, 0.0f, "sync_index", 0);
  r->speed.init(PHASER_SPEED, 9.0f, 360.0f, 60.0f, "speed", 13);
  r->external_lfo.init(PHASER_EXTERNAL_LFO, 0.0f, 1.0f, 1.0f, "external_lfo", 19);
  // Needs sample_rate and the frequency parameter set up already, as sweep_period reads both.
  linear_ramp_init(&r->period, sweep_period(r), kGlideUpdates);
  // Gives the samples before the first control update a valid coefficient, that of the unswept
  // centre.
  set_coefficient(r, r->period.value);
  r->control_countdown = kControlGap;
  for (Parameter* p : {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->modulation),
                       static_cast<Parameter*>(&r->depth), static_cast<Parameter*>(&r->inverter),
                       static_cast<Parameter*>(&r->feedback), static_cast<Parameter*>(&r->frequency),
                       static_cast<Parameter*>(&r->sync_index), static_cast<Parameter*>(&r->speed),
                       static_cast<Parameter*>(&r->external_lfo)})
    module_register_parameter(m, p, 0);
  return m;
}

void phaser_process(t_module* m, int frames) {
  t_phaser* r = phaser_of(m);
  const bool first_variant = module_get_version(m) == 1;
  // The first variant has no clock or reset input: its LFO reads silence.
  const float* clock_in = module_input_or_silence(m, first_variant ? 0 : 1);
  const float* reset_in = module_input_or_silence(m, first_variant ? 0 : 2);
  const float* audio = module_input_or_silence(m, first_variant ? 1 : 3);
  const float* mod_in = module_input_or_silence(m, first_variant ? 2 : 4);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  // When this returns true the block is finished: the LFO clock, the ramps and the filter memory
  // all stand still.
  if (pass_dry_while_off(r->is_on, r->is_fading, out, audio, frames))
    return;
  const float direction = r->inverter.getPosition() == 0 ? 1.0f : -1.0f;
  const bool external = r->external_lfo.value() > 0.0f;
  // The filter memory is worked on in locals and written back after the loop.
  float a = r->a, s1 = r->s1, u1 = r->u[0], u2 = r->u[1], u3 = r->u[2], u4 = r->u[3];
  for (int i = 0; i < frames; ++i) {
    float v;
    if (external) {
      v = mod_in[i];
    } else {
      // The clock is stepped only on the internal LFO, so its phase does not advance while the
      // modulation input is followed.
      const float p = tempo_clock_step(r->clock, clock_in[i], reset_in[i]);
      v = triangle(p);
      r->previous_phase = p;
    }
    // The countdown lives in the module, so updates stay 10 samples apart whatever the block size:
    // a block of 64 has six of them and hands 4 samples on to the next.
    if (--r->control_countdown == 0) {
      r->control_countdown = kControlGap;
      // Stepped once per update, a glide of 100 steps lasts 1000 samples, about 23 ms at 44100 Hz.
      r->period.step();
      r->modulation.step();
      r->depth.step();
      r->feedback.step();
      // The sweep is in octaves. With modulation 1, v = 1 and the inverter off, T = 5.5125 is
      // halved to 2.756, the T of a frequency of 2000 Hz, and a becomes about -0.468.
      set_coefficient(r, r->period.value *
                             fast_exp2_inline(-direction * r->modulation.currentValue() * v));
      a = r->a;
    }
    const float g = r->feedback.currentValue();
    const float d = r->depth.currentValue();
    // u4 is still the last stage's output of the previous sample, so the feedback loop holds one
    // sample of delay and can be computed directly.
    const float s = audio[i] + kDenormalGuard + g * u4;
    // Each stage is a * (input - its previous output) + its previous input. The previous input of
    // stage 2 is the previous output of stage 1, and so on, which is why s1 and u1 to u4 may only
    // move on once all four stages are done.
    const float v1 = a * (s - u1) + s1;
    const float v2 = a * (v1 - u2) + u1;
    const float v3 = a * (v2 - u3) + u2;
    const float v4 = a * (v3 - u4) + u3;
    out[i] = (1.0f - d) * audio[i] + d * v4;
    s1 = s;
    u1 = v1;
    u2 = v2;
    u3 = v3;
    u4 = v4;
  }
  r->s1 = s1;
  r->u[0] = u1;
  r->u[1] = u2;
  r->u[2] = u3;
  r->u[3] = u4;
  // A non-finite input or modulation sample would stay in the all-passes
  // for good.
  clear_unless_finite(r->s1, r->u[0], r->u[1], r->u[2], r->u[3]);
  // Has to come last, since it works on the finished block in out together with the dry input.
  finish_switch_fade(&r->fade, r->is_fading, out, audio, frames);
}

void phaser_changed(t_module* m, int id, int mode) {
  t_phaser* r = phaser_of(m);
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  switch (id) {
  case PHASER_ON_OFF: {
    const bool on = r->on_off.getPosition() != 0;
    if (mode == PARAM_CHANGED_FROM_TEXT) {
      r->fade.jump(on ? 1.0f : 0.0f);
      r->is_on = on;
      // Only a real change starts a fade; repeating the current state leaves a running one alone.
      // Switching off clears is_on at once, and is_fading then marks that the crossfade is still
      // to be played.
      r->is_fading = false;
    } else if (on != r->is_on) {
      fade_gain_to(&r->fade, on ? 1.0f : 0.0f);
      r->is_on = on;
      r->is_fading = true;
    }
    break;
  }
  case PHASER_SPEED:
  case PHASER_SYNC_INDEX:
    clock_parameter_changed(r->clock, r->speed, r->sync_index, id == PHASER_SPEED);
    break;
  case PHASER_FREQUENCY:
    // Held in range before sweep_period divides by it, so the new target cannot come from a
    // frequency outside the limits.
    hold_in_range(r->frequency);
    linear_ramp_to(&r->period, sweep_period(r));
    if (m->save_flag)
      module_gui_post_parameter_value(m->gui_writer, m, PHASER_FREQUENCY_DISPLAY);
    // States written before the phaser had its own LFO followed the
    // modulation input.
    if (mode == PARAM_CHANGED_FROM_TEXT && module_get_state_version(m) <= 1 &&
        r->external_lfo.value() == 0.0f) {
      r->external_lfo.setValue(1.0f);
      module_gui_post_parameter_value(m->gui_writer, m, PHASER_EXTERNAL_LFO);
    }
    break;
  case PHASER_MODULATION:
    hold_in_range(r->modulation);
    break;
  case PHASER_DEPTH:
    hold_in_range(r->depth);
    break;
  case PHASER_FEEDBACK:
    hold_in_range(r->feedback);
    break;
  default:
    break;
  }
}

void phaser_set_sample_rate(t_module* m, int rate) {
  t_phaser* r = phaser_of(m);
  if (rate <= 0)
    return;
  r->sample_rate = static_cast<float>(rate);
  // The centre glides to its T at the new rate over the usual 100 control updates, so the
  // coefficient does not jump.
  linear_ramp_to(&r->period, sweep_period(r));
}

int phaser_get_value(t_module* m, int id, t_message* out) {
  t_phaser* r = phaser_of(m);
  if (id == PHASER_FREQUENCY_DISPLAY) {
    answer_header(m, id, out);
    // Truncated, not rounded: 999.9 Hz is answered as 999.
    out->value.i = static_cast<int>(r->frequency.value());
    return 0;
  }
  // Asking for the frequency also posts the whole-hertz value, so that a display of it follows.
  if (id == PHASER_FREQUENCY)
    module_gui_post_parameter_value(m->gui_writer, m, PHASER_FREQUENCY_DISPLAY);
  return r->default_get_value ? r->default_get_value(m, id, out) : 1;
}
