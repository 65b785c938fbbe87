/*
 * Modulates audio amplitude with a tempo-driven LFO, for three module variants that share one
 * record type and one process function. The constructor stores the variant as the module's
 * version, and the process function reads it back to choose the inputs and the triangle's shape.
 * For each sample the clock yields a phase; unless the module is bypassed, the phase drives a
 * triangle and a smoothed square, whose mix times the gliding depth sets both output gains. The
 * change handler aims the depth ramp and marks a switch-off in the record; the process function
 * steps that ramp and clears the mark.
 */
#include "modules/effects/tremolo.h"

#include <cmath>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/line_records.h"

namespace {

// Samples between two steps of a depth glide.
constexpr int kDepthStepGap = 5;
// Samples between two looks at the LFO level for the GUI, after the one
// that looks.
constexpr int kLedGap = 2500;

// The cast relies on module being the first field of t_tremolo, so that field must stay first.
t_tremolo* tremolo_of(t_module* m) { return reinterpret_cast<t_tremolo*>(m); }

// Counted in ramp steps, not samples: the process steps this ramp once every 5 samples, so 20 ms
// worth of steps lasts 100 ms. At 48000 Hz that is 960 steps over 4800 samples.
int depth_glide_length(const t_tremolo* r) { return frames_in(0.02f, r->sample_rate); }

int square_glide_length(const t_tremolo* r) { return frames_in(0.053f, r->sample_rate); }

// The depth glide toward the depth value from where it stands.
void glide_depth(t_tremolo* r) { fade_gain_to(&r->depth_ramp, r->depth.value()); }

// The wave-mix variant's level: 2^(-d), so that K (1 + d) <= 1.
float level_factor(const t_tremolo* r) {
  // Uses the gliding depth, not the parameter, so that level and modulation move together; depth 0
  // gives 1, depth 1 gives 0.5.
  return r->is_wave_mix ? fast_exp2_inline(-r->depth_ramp.value) : 1.0f;
}

}  // namespace

t_module* create_tremolo(const char* line) { return tremolo_construct(line, 1); }
t_module* create_tallowmere_tremolo(const char* line) { return tremolo_construct(line, 2); }
t_module* create_tremolo_with_wave_mix(const char* line) { return tremolo_construct(line, 3); }

t_module* tremolo_construct(const char* line, int variant) {
  static const char* const types[] = {"tremolo", "tallowmere_tremolo", "tremolo_with_wave_mix"};
  if (variant < 1 || variant > 3)
    return nullptr;
  static const int inputs[] = {1, 3, 4};
  float rate = 0.0f;
  t_tremolo* r = new_line_object<t_tremolo>(line, types[variant - 1], inputs[variant - 1], 2, "tremolo", &rate);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  module_install_slots(m, {nullptr, tremolo_process, nullptr, nullptr, nullptr, nullptr,
                           tremolo_set_sample_rate, tremolo_reset, tremolo_changed});
  module_set_version(m, variant);
  r->sample_rate = rate;
  r->clock.init(r->sample_rate);
  linear_ramp_init(&r->square, 0.0f, square_glide_length(r));
  r->square_state = 0;
  r->led_level = 0;
  r->led_countdown = kLedGap;
  r->is_wave_mix = variant == 3;
  r->depth_step_countdown = 0;
  r->turning_off = false;
  r->on_off.init(TREMOLO_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->sync_index.init(TREMOLO_SYNC_INDEX, 0.0f, 24.0f, 0.0f, "sync_index", 0);
  r->speed.init(TREMOLO_SPEED, 9.0f, 1150.0f, 120.0f, "speed", 13);
  r->depth.init(TREMOLO_DEPTH, 0.0f, 1.0f, 1.0f, "depth", 2);
  r->mono_stereo.init(TREMOLO_MONO_STEREO, 0.0f, 1.0f, 0.0f, "mono_stereo", 17);
  r->wave_type.init(TREMOLO_WAVE_TYPE, 0.0f, 1.0f, 0.0f, "wave_type", 18);
  r->wave_mix.init(TREMOLO_WAVE_MIX, 0.0f, 1.0f, 0.0f, "wave_mix", 22);
  r->frequency.init(TREMOLO_FREQUENCY, 0.15f, 19.17f, 1.0f, "frequency", 0);
  linear_ramp_init(&r->depth_ramp, r->depth.value(), depth_glide_length(r));
  // Variants 1 and 2 switch the wave with wave_type; the wave-mix variant
  // keeps wave_mix itself. frequency lives on only in old states.
  const int wave_type_flags = variant == 3 ? PARAM_NO_SAVE : 0;
  // Where wave_mix is neither saved nor loaded, loading wave_type sets it again through
  // tremolo_changed.
  const int wave_mix_flags = variant == 3 ? 0 : PARAM_NO_SET | PARAM_NO_SAVE | PARAM_NO_LOAD;
  const int frequency_flags = PARAM_NO_SET | PARAM_NO_GET | (variant == 1 ? 0 : PARAM_NO_SAVE);
  module_register_parameter(m, &r->on_off, 0);
  module_register_parameter(m, &r->sync_index, 0);
  module_register_parameter(m, &r->speed, 0);
  module_register_parameter(m, &r->depth, 0);
  module_register_parameter(m, &r->mono_stereo, 0);
  module_register_parameter(m, &r->wave_type, wave_type_flags);
  module_register_parameter(m, &r->wave_mix, wave_mix_flags);
  module_register_parameter(m, &r->frequency, frequency_flags);
  return m;
}

void tremolo_process(t_module* m, int frames) {
  t_tremolo* r = tremolo_of(m);
  const int variant = module_get_version(m);
  float* out_left = module_output_buffer(m, 1);
  float* out_right = module_output_buffer(m, 2);
  if (!out_left || !out_right || frames <= 0)
    return;
  // The first variant has no clock or reset input: its LFO reads silence.
  const float* clock_in = module_input_or_silence(m, variant == 1 ? 0 : 1);
  const float* reset_in = module_input_or_silence(m, variant == 1 ? 0 : 2);
  const float* left = module_input_or_silence(m, variant == 1 ? 1 : 3);
  const float* right = variant == 3 && module_input_is_connected(m, 4) ? module_input_or_silence(m, 4) : left;

  const bool on = r->on_off.getPosition() != 0;
  const float sign = r->mono_stereo.getPosition() != 0 ? -1.0f : 1.0f;
  const float w = r->wave_mix.value();
  float k = level_factor(r);
  bool gliding = r->depth_ramp.target != r->depth_ramp.value;
  const int square_glide = square_glide_length(r);
  for (int i = 0; i < frames; ++i) {
    if (gliding) {
      if (r->depth_step_countdown <= 0) {
        r->depth_step_countdown = kDepthStepGap;
        r->depth_ramp.step();
        k = level_factor(r);
      }
      --r->depth_step_countdown;
      if (r->depth_ramp.remaining == 0)
        gliding = false;
    }
    // Stepped before the bypass test below, so the LFO and its GUI level keep running while the
    // module is off.
    const float p = tempo_clock_step(r->clock, clock_in[i], reset_in[i]);
    // Counts from 2500 and acts on the sample that takes it below zero, so two looks are 2501
    // samples apart.
    if (--r->led_countdown < 0) {
      r->led_countdown = kLedGap;
      // Folds the phase into a level that rises to 8 at mid-cycle and falls again: phase 0.25
      // gives 4, posted as 16, and phase 0.5 gives 8, posted as 32.
      const int level = static_cast<int>(16.0f * (p < 0.5f ? p : 1.0f - p));
      if (level != r->led_level) {
        r->led_level = level;
        module_gui_post_int(m->gui_writer, m, TREMOLO_LEVEL, 4 * level);
      }
    }
    if (!on && !r->turning_off) {
      out_left[i] = left[i];
      out_right[i] = right[i];
      continue;
    }
    // The sample that clears the flag still takes the modulated path. After a switch-off the depth
    // is 0 by then, so both gains are 1 and the change to plain copying makes no step.
    if (r->turning_off && r->depth_ramp.remaining == 0)
      r->turning_off = false;
    float t;
    // The wave-mix triangle passes 0, 1, 0, -1 at phases 0, 0.25, 0.5, 0.75. The other one starts
    // at -1 and peaks at 1 at phase 0.5.
    if (variant == 3)
      t = p < 0.25f ? 4.0f * p : (p < 0.75f ? 2.0f - 4.0f * p : 4.0f * (p - 1.0f));
    else
      t = p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
    // square_state lets each edge set the target once; setting it on every sample would keep
    // restarting the glide. At 1150 BPM a half cycle lasts about 26 ms, shorter than the 53 ms
    // edge, so the ramp turns back before it reaches 1 or -1.
    if (p < 0.5f && r->square_state == 1) {
      r->square_state = 0;
      r->square.steps = square_glide;
      r->square.setTarget(1.0f);
    } else if (p >= 0.5f && r->square_state == 0) {
      r->square_state = 1;
      r->square.steps = square_glide;
      r->square.setTarget(-1.0f);
    }
    r->square.step();
    // With depth 0.5, w 0 and the triangle at 1, mod is 0.5: at k = 1 the left gain is 1.5, and
    // the right gain is 0.5 when the sign is inverted.
    const float mod = r->depth_ramp.value * ((1.0f - w) * t + w * r->square.value);
    out_left[i] = left[i] * k * (1.0f + mod);
    out_right[i] = right[i] * k * (1.0f + sign * mod);
  }
}

void tremolo_changed(t_module* m, int id, int mode) {
  t_tremolo* r = tremolo_of(m);
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  switch (id) {
  case TREMOLO_ON_OFF:
    // From a state text the process reads on_off itself.
    if (mode != PARAM_CHANGED_BY_MESSAGE)
      break;
    r->depth_ramp.steps = depth_glide_length(r);
    if (r->on_off.getPosition() != 0) {
      // Starts from depth 0, where the gain equals the bypassed signal's, so that switching on
      // makes no jump.
      r->depth_ramp.jump(0.0f);
      r->depth_step_countdown = 0;
      glide_depth(r);
    } else {
      fade_gain_to(&r->depth_ramp, 0.0f);
      // on_off already reads as off here; this flag alone keeps the process modulating until the
      // glide has ended.
      r->turning_off = true;
    }
    break;
  case TREMOLO_SPEED:
  case TREMOLO_SYNC_INDEX:
    clock_parameter_changed(r->clock, r->speed, r->sync_index, id == TREMOLO_SPEED);
    break;
  case TREMOLO_FREQUENCY:
    // States of the first version held the rate in hertz and no sync.
    hold_in_range(r->frequency);
    if (mode == PARAM_CHANGED_FROM_TEXT && module_get_state_version(m) <= 1) {
      // One LFO cycle is one beat, so 2 Hz becomes 120 BPM. The calls that follow pass the new
      // values on to the clock.
      r->speed.setValue(r->frequency.value() * 60.0f);
      tremolo_changed(m, TREMOLO_SPEED, PARAM_CHANGED_FROM_TEXT);
      r->sync_index.setPosition(0);
      tremolo_changed(m, TREMOLO_SYNC_INDEX, PARAM_CHANGED_FROM_TEXT);
    }
    break;
  case TREMOLO_DEPTH:
    hold_in_range(r->depth);
    if (mode == PARAM_CHANGED_FROM_TEXT) {
      r->depth_ramp.steps = depth_glide_length(r);
      r->depth_ramp.jump(r->depth.value());
      r->depth_step_countdown = 0;
    } else {
      glide_depth(r);
    }
    break;
  case TREMOLO_WAVE_TYPE:
    // The process reads only wave_mix, so the switch is turned into a mix of exactly 0 (triangle)
    // or 1 (square).
    r->wave_mix.setValue(static_cast<float>(r->wave_type.getPosition()));
    break;
  case TREMOLO_WAVE_MIX:
    hold_in_range(r->wave_mix);
    break;
  default:
    break;
  }
}

// Ends both glides at once; the clock's phase is left alone.
void tremolo_reset(t_module* m) {
  t_tremolo* r = tremolo_of(m);
  r->square.jump(0.0f);
  r->depth_ramp.steps = depth_glide_length(r);
  r->depth_ramp.jump(r->depth.value());
  r->depth_step_countdown = 0;
}

void tremolo_set_sample_rate(t_module* m, int rate) {
  t_tremolo* r = tremolo_of(m);
  if (rate <= 0)
    return;
  r->sample_rate = static_cast<float>(rate);
  r->clock.init(r->sample_rate);
}
