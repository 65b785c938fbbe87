#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/exciter_state.h"

#include <cmath>
#include <istream>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr float kTriggerThreshold = 0.1f;

t_noise_mallet* noise_mallet(t_module* module) { return reinterpret_cast<t_noise_mallet*>(module); }

t_exciter_fields state_fields(t_module* module) {
  t_noise_mallet* m = noise_mallet(module);
  return {&m->stiffness, &m->strength, m->mod_amount, 2};
}

void design_rest(t_noise_mallet* m) {
  const float t = kTwoPi * m->stiffness / m->sample_rate;
  m->gain = t / (1.0f + t);
  m->feedback = -1.0f / (1.0f + t);
}

// The two stages and the random factor 1 + r / 32768 of one frame.
float stages(t_noise_mallet* m, float e, int r) {
  const float y1 = e - m->feedback * m->stage[0];
  const float y2 = m->gain * y1 - m->feedback * m->stage[1];
  m->stage[0] = y1;
  m->stage[1] = y2;
  return y2 * (1.0f + static_cast<float>(r) / 32768.0f);
}

// t = 2 pi fc / rate at a strike, fc = stiffness x 2^(modulation x mod1).
float strike_t(const t_noise_mallet* m, float modulation) {
  return kTwoPi * m->stiffness * fast_exp2_inline(modulation * m->mod_amount[0] - m->log2_rate);
}

void set_own(t_noise_mallet* m, int id, float v) {
  switch (id) {
    case 1: {
      // Two thirds of the position in float, the rest in double, stored as
      // float: the reported positions depend on this staging.
      const float scaled = v * 0.666666687f;
      m->stiffness = static_cast<float>(std::exp((scaled * 0.076923076923076927 + 4.0) * 0.693147182));
      break;
    }
    case 2: m->strength = v * 0.015625f; break;
    case 4:
    case 5: m->mod_amount[id - 4] = exciter_mod_amount(v); break;
    default: break;
  }
}

bool position_of(t_module* module, const t_noise_mallet* m, int id, double* position) {
  switch (id) {
    case 1: {
      // Two truncations, the inner one after the same clamp as the outer.
      t_message inner;
      answer_position(module, id, &inner, 13.0 * (std::log2(static_cast<double>(m->stiffness)) - 4.0));
      *position = 1.5 * inner.value.i;
      return true;
    }
    case 2: *position = std::floor(64.0 * m->strength + 0.5); return true;
    case 4:
    case 5: *position = exciter_mod_position(m->mod_amount[id - 4]); return true;
    default: return false;
  }
}

}  // namespace

t_module* create_noise_mallet(const char* line) {
  t_noise_mallet* m = exciter_new<t_noise_mallet>(line, 3, "noise_mallet");
  if (m == nullptr)
    return nullptr;
  t_module* module = &m->module;
  module_install_slots(module, {noise_mallet_tick, noise_mallet_process,
                                exciter_set_value<t_noise_mallet, set_own>,
                                exciter_get_value<t_noise_mallet, position_of>, exciter_save<state_fields>,
                                exciter_load<state_fields>, noise_mallet_set_sample_rate,
                                noise_mallet_reset, nullptr, noise_mallet_snap});
  noise_mallet_reset(module);
  return module;
}

void noise_mallet_tick(t_module* module) {
  t_noise_mallet* m = noise_mallet(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  const float x = module_input_or_silence(module, 1)[0];
  const float stiffness_mod = module_input_or_silence(module, 2)[0];
  const float strength_mod = module_input_or_silence(module, 3)[0];
  float e = kDenormalGuard;
  if (m->latched) {
    if (x < kTriggerThreshold)
      m->latched = 0;
  } else if (x > kTriggerThreshold) {
    const float t = strike_t(m, stiffness_mod);
    m->gain = t / (1.0f + t);
    m->feedback = -1.0f / (1.0f + t);
    e = 10.0f * m->strength * (1.0f + 5.0f * m->mod_amount[1] * strength_mod) * m->gain;
    m->latched = 1;
  }
  out[0] = stages(m, e, kvf_rand());
}

void noise_mallet_process(t_module* module, int frames) {
  t_noise_mallet* m = noise_mallet(module);
  const t_exciter_block b = exciter_block(module, frames, 3);
  if (b.out == nullptr)
    return;
  if (m->trig_request)
    m->latched = 0;
  KvfRandDraws draws;
  for (int i = 0; i < b.frames; ++i) {
    // A manual strike reads the first frame as a high trigger; the buffer
    // itself stays as other readers see it.
    const float x = (i == 0 && m->trig_request) ? 1.0f : b.trig[i];
    float e = kDenormalGuard;
    if (m->latched) {
      if (x < kTriggerThreshold)
        m->latched = 0;
    } else if (x > kTriggerThreshold) {
      // A t that is negative or not finite (a stiffness beyond every
      // number) has no stages: the strike keeps those it had.
      const float t = strike_t(m, b.mod[0][i]);
      if (t >= 0.0f && std::isfinite(t)) {
        m->gain = std::sqrt(t) / (1.0f + t);
        m->feedback = -1.0f / (1.0f + t);
      }
      e = m->strength * m->gain * fast_exp2_inline(b.mod[1][i] * m->mod_amount[1]);
      m->latched = 1;
    }
    b.out[i] = stages(m, e, draws.next());
  }
  m->trig_request = 0;
  // A strike past every number would ring on in the stages as NaN for good.
  clear_unless_finite(m->stage[0], m->stage[1]);
}

void noise_mallet_set_sample_rate(t_module* module, int rate) {
  t_noise_mallet* m = noise_mallet(module);
  if (exciter_take_rate(m, rate))
    design_rest(m);
}

void noise_mallet_snap(t_module* module) {
  t_noise_mallet* m = noise_mallet(module);
  m->log2_rate = std::log2(m->sample_rate);
  design_rest(m);
}

void noise_mallet_reset(t_module* module) {
  t_noise_mallet* m = noise_mallet(module);
  noise_mallet_snap(module);
  m->stage[0] = m->stage[1] = 0.0f;
  m->trig_request = 0;
  m->latched = 0;
}
