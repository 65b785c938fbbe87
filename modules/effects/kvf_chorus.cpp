#include "modules/effects/kvf_chorus.h"

#include <cmath>
#include <cstring>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/line_records.h"

namespace {

constexpr int kMask = kChorusLineFrames - 1;
constexpr int kRampLength = 400;
// Control values are updated every this many samples.
constexpr int kControlPeriod = 10;
constexpr double kHalfPi = 1.5707963267948966;

// Chorus voice k asks for b_k x D + s_k x a_k x rate x m x depth frames.
constexpr float kVoiceScale[4] = {1.0f, 1.3f, 1.7f, 2.2f};
constexpr float kVoiceSign[4] = {1.0f, -1.0f, 1.0f, -1.0f};
constexpr float kVoiceSeconds[4] = {0.007f, 0.008272727f, 0.012090909f, 0.014636364f};

t_kvf_chorus* of(t_module* m) { return reinterpret_cast<t_kvf_chorus*>(m); }

bool stereo_out(t_chorus_kind k) { return k == KVF_STEREO_CHORUS || k == KVF_STST_CHORUS; }

// The asked delay held to what the line and the three-point read allow; not
// a number reads the shortest.
inline float held_delay(float t) { return t >= 2.0f ? (t <= 8189.0f ? t : 8189.0f) : 2.0f; }

// The ramps of the float parameters the type has, with their parameters.
template <class Visit>
void each_ramp(t_kvf_chorus* c, Visit visit) {
  visit(&c->delay_ramp, c->delay.value());
  visit(&c->depth_ramp, c->depth.value());
  visit(&c->mix_ramp, c->mix.value());
  if (c->kind == KVF_FLANGER) {
    // The loop's gain must stay below one: a plain value of 5 grew the line
    // until it was not a number, which stayed after the feedback came back.
    // Held to the parameter's curve (0.95 at its end), either sign; the
    // parameter keeps what it was given.
    const float most = c->feedback.upper;
    const float f = c->feedback.value();
    visit(&c->feedback_ramp, f < -most ? -most : (f > most ? most : f));
  }
  if (stereo_out(c->kind))
    visit(&c->spread_ramp, c->spread.value());
}

// A changed parameter (or a reset) takes effect at the next block: loaded
// values at once, others through the ramps.
void block_setup(t_kvf_chorus* c) {
  c->selector = static_cast<int>(c->two_four.value());
  if (c->reset_pending) {
    each_ramp(c, [](t_linear_ramp* r, float v) {
      r->jump(v);
      r->steps = kRampLength;
    });
    c->countdown = 0;
  } else {
    each_ramp(c, [](t_linear_ramp* r, float v) { linear_ramp_to(r, v); });
  }
  c->changed = 0;
  c->reset_pending = 0;
}

void control_update(t_kvf_chorus* c) {
  each_ramp(c, [](t_linear_ramp* r, float) { r->step(); });
  const bool all = c->first_update != 0;
  const float delay = c->delay_ramp.value;
  if (all || delay != c->used_delay) {
    c->base_delay = delay * 0.001f * c->sample_rate - 0.5f;
    const bool flanger = c->kind == KVF_FLANGER;
    // Saturating: a plain delay far outside the curve is still a number.
    const int shown = parameter_trunc_int(flanger ? 10.0f * delay : delay);
    if (shown != c->last_posted) {
      const int id = stereo_out(c->kind) ? 10 : 5;
      module_gui_post_int(c->module.gui_writer, &c->module, id, shown);
      c->last_posted = shown;
    }
  }
  if (c->kind != KVF_FLANGER && (all || c->selector != c->used_selector)) {
    c->voice_count = c->selector ? 4 : 2;
    if (c->voice_count == 4)
      for (int k = 2; k < 4; ++k) {
        t_slew_voice& v = c->voices[k];
        v.read = (c->write_index - v.delay) & kMask;
        v.h1 = v.h2 = v.h3 = 0.0f;
      }
  }
  const float mix = c->mix_ramp.value;
  if (all || mix != c->used_mix) {
    c->dry_gain = static_cast<float>(std::cos(kHalfPi * mix));
    c->wet_gain = static_cast<float>(std::sin(kHalfPi * mix));
  }
  const float spread = c->spread_ramp.value;
  if (stereo_out(c->kind) && (all || spread != c->used_spread)) {
    c->spread_c = static_cast<float>(std::cos((1.0 + spread) * (kHalfPi / 2.0)));
    c->spread_s = static_cast<float>(std::sin((1.0 + spread) * (kHalfPi / 2.0)));
  }
  c->used_delay = delay;
  c->used_selector = c->selector;
  c->used_depth = c->depth_ramp.value;
  c->used_mix = mix;
  c->used_spread = spread;
  c->first_update = 0;
  c->countdown = kControlPeriod - 1;
}

template <t_chorus_kind K>
void chorus_process(t_module* m, int frames) {
  t_kvf_chorus* c = of(m);
  if (c->changed)
    block_setup(c);
  const float* in_left = module_input_buffer(m, 1);
  const float* in_right = K == KVF_STST_CHORUS ? module_input_buffer(m, 2) : in_left;
  const float* modulation = module_input_buffer(m, K == KVF_STST_CHORUS ? 3 : 2);
  float* out1 = module_output_buffer(m, 1);
  float* out2 = stereo_out(K) ? module_output_buffer(m, 2) : nullptr;
  float* const left = c->line;
  float* const right = K == KVF_STST_CHORUS ? c->right_line : c->line;
  const float rate = c->sample_rate;
  int write = c->write_index;
  for (int i = 0; i < frames; ++i) {
    if (c->countdown <= 0) {
      c->write_index = write;
      control_update(c);
    } else {
      --c->countdown;
    }
    // A non-finite sample kept in a line would circulate for good.
    if (K == KVF_STST_CHORUS) {
      left[write] = finite_or_zero(in_left[i]) * 1.4f;
      right[write] = finite_or_zero(in_right[i]) * 1.4f;
    } else {
      left[write] = finite_or_zero(in_left[i]);
    }
    const float mod = modulation[i];
    const float depth = c->depth_ramp.value;
    const float base = c->base_delay;
    if (K == KVF_FLANGER) {
      const float y = slew_voice_read(&c->voices[0], left, kMask, held_delay(base * (1.0f + depth * mod)));
      out1[i] = c->dry_gain * in_left[i] + c->wet_gain * y;
      left[write] += c->feedback_ramp.value * y;
    } else {
      float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      const int voices = c->voice_count;
      for (int k = 0; k < voices; ++k) {
        const float t = kVoiceScale[k] * base + kVoiceSign[k] * kVoiceSeconds[k] * rate * mod * depth;
        y[k] = slew_voice_read(&c->voices[k], (k & 1) ? right : left, kMask, held_delay(t));
      }
      const float dry = c->dry_gain, wet = c->wet_gain;
      if (K == KVF_CHORUS) {
        out1[i] = dry * in_left[i] + 0.5f * wet * (y[0] + y[1] + y[2] + y[3]);
      } else {
        const float cs = c->spread_c, sn = c->spread_s;
        if (voices == 2) {
          out1[i] = 0.5f * wet * (sn * y[0] + cs * y[1]) + 0.7f * dry * in_left[i];
          out2[i] = 0.5f * wet * (cs * y[0] + sn * y[1]) + 0.7f * dry * in_right[i];
        } else {
          const float p = y[0] + y[2], q = y[1] + y[3];
          out1[i] = 0.4f * wet * (sn * p + cs * q) + 0.7f * dry * in_left[i];
          out2[i] = 0.4f * wet * (cs * p + sn * q) + 0.7f * dry * in_right[i];
        }
      }
    }
    write = (write + 1) & kMask;
  }
  c->write_index = write;
}

void chorus_reset(t_module* m) {
  t_kvf_chorus* c = of(m);
  std::memset(c->line, 0, sizeof c->line);
  std::memset(c->right_line, 0, sizeof c->right_line);
  for (t_slew_voice& v : c->voices)
    v.h1 = v.h2 = v.h3 = 0.0f;
  c->changed = 1;
  c->reset_pending = 1;
}

void chorus_changed(t_module* m, int, int mode) {
  t_kvf_chorus* c = of(m);
  c->changed = 1;
  if (mode == 1)
    c->reset_pending = 1;
}

// Controller positions only: a plain value or a text would set a parameter
// beyond its curve, and not a number must reach none.
int chorus_set_value(t_module* m, t_message* message) {
  if (!message || (message->kind != MSG_POSITION_INT && message->kind != MSG_POSITION_FLOAT) ||
      (message->kind == MSG_POSITION_FLOAT && std::isnan(message->value.f)))
    return 0;
  return module_default_set_value(m, message);
}

template <t_chorus_kind K>
t_module* create_chorus(const char* line, const char* type_id, int inputs, int outputs) {
  float rate = 0.0f;
  t_kvf_chorus* c = new_line_object<t_kvf_chorus>(line, type_id, inputs, outputs, type_id, &rate);
  if (!c)
    return nullptr;
  t_module* m = &c->module;
  m->process = chorus_process<K>;
  m->reset = chorus_reset;
  m->changed = chorus_changed;
  m->set_value = chorus_set_value;
  c->kind = K;
  c->sample_rate = rate;
  const bool flanger = K == KVF_FLANGER;
  if (flanger) {
    c->delay.init(1, 0.2f, 5.0f, 1.0f, "delay", 1);
    c->feedback.init(2, 0.0f, 0.95f, 0.0f, "feedback", 1);
  } else {
    c->delay.init(1, 7.0f, 30.0f, 10.0f, "delay", 1);
    c->two_four.init(2, 0.0f, 1.0f, 0.0f, "two_four", 1);
  }
  c->depth.init(3, 0.0f, 1.0f, 0.0f, "depth", 1);
  if (stereo_out(K))
    c->spread.init(4, 0.0f, 1.0f, 0.0f, "spread", 1);
  c->mix.init(stereo_out(K) ? 5 : 4, 0.0f, 1.0f, 0.0f, "mix", 1);
  module_register_parameter(m, &c->delay, 0);
  module_register_parameter(m, flanger ? static_cast<Parameter*>(&c->feedback) : &c->two_four, 0);
  module_register_parameter(m, &c->depth, 0);
  if (stereo_out(K))
    module_register_parameter(m, &c->spread, 0);
  module_register_parameter(m, &c->mix, 0);

  // Every voice starts at 20.2 ms (the flanger at 1.2 ms), whatever the
  // parameter says: the first block jumps to it.
  const float start_ms = flanger ? 1.2f : 20.2f;
  linear_ramp_init(&c->delay_ramp, start_ms, kRampLength);
  linear_ramp_init(&c->feedback_ramp, 0.0f, kRampLength);
  linear_ramp_init(&c->depth_ramp, 0.0f, kRampLength);
  linear_ramp_init(&c->spread_ramp, 0.0f, kRampLength);
  linear_ramp_init(&c->mix_ramp, 0.0f, kRampLength);
  c->used_delay = start_ms;
  c->base_delay = (flanger ? 0.0012f : 0.0202f) * rate - 0.5f;
  const float start = held_delay(c->base_delay);
  c->write_index = flanger ? static_cast<int>(start) & kMask : kMask;
  for (t_slew_voice& v : c->voices)
    slew_voice_start(&v, start, c->write_index, kMask);
  c->voice_count = flanger ? 1 : 2;
  c->changed = 1;
  c->reset_pending = 1;
  c->first_update = 1;
  c->last_posted = 0;
  c->countdown = 0;
  return m;
}

}  // namespace

t_module* create_kvf_chorus(const char* line) {
  return create_chorus<KVF_CHORUS>(line, "kvf_chorus", 2, 1);
}

t_module* create_kvf_stereo_chorus(const char* line) {
  return create_chorus<KVF_STEREO_CHORUS>(line, "kvf_stereo_chorus", 2, 2);
}

// Its records are named "kvf_stereo_chorus": saved texts name that id.
t_module* create_kvf_stst_chorus(const char* line) {
  return create_chorus<KVF_STST_CHORUS>(line, "kvf_stereo_chorus", 3, 2);
}

t_module* create_kvf_flanger(const char* line) {
  return create_chorus<KVF_FLANGER>(line, "kvf_flanger", 2, 1);
}
