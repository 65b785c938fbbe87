#include "modules/instruments/exciters/plectre.h"
#include "modules/instruments/exciters/exciter_state.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr float kTriggerThreshold = 0.1f;

t_plectre* plectre(t_module* module) { return reinterpret_cast<t_plectre*>(module); }

t_exciter_fields state_fields(t_module* module) {
  t_plectre* p = plectre(module);
  return {&p->stiffness, &p->strength, p->mod_amount, 3};
}

}  // namespace

t_module* create_plectre(const char* line) {
  t_plectre* p = exciter_new<t_plectre>(line, 4, "plectre");
  if (p == nullptr)
    return nullptr;
  t_module* module = &p->module;
  t_record_slots slots;
  slots.process = plectre_process;
  slots.set_value = plectre_set_value;
  slots.get_value = plectre_get_value;
  slots.save = exciter_save<state_fields>;
  slots.load = exciter_load<state_fields>;
  slots.set_sample_rate = plectre_set_sample_rate;
  module_install_slots(module, slots);
  p->k = kTwoPi * p->stiffness / p->sample_rate;
  p->k_minus_1 = p->k - 1.0f;
  return module;
}

void plectre_process(t_module* module, int frames) {
  t_plectre* p = plectre(module);
  const t_exciter_block b = exciter_block(module, frames, 4);
  if (b.out == nullptr)
    return;
  int phase = p->phase;
  float k = p->k, k_minus_1 = p->k_minus_1, target = p->target, force = p->force;
  if (p->pluck_request)
    phase = 0;
  for (int i = 0; i < b.frames; ++i) {
    // A manual pluck reads the first frame as a high trigger; the buffer
    // itself stays as other readers see it.
    const float x = (i == 0 && p->pluck_request) ? 1.0f : b.trig[i];
    if (phase == 0) {
      if (x > kTriggerThreshold && p->strength > 0.0f) {
        k = 4.5323615f * p->stiffness *
            std::exp(b.mod[0][i] * p->mod_amount[0] - b.mod[1][i] * p->mod_amount[1]) / p->sample_rate;
        // The rise y = k x - (k - 1) y climbs without overshoot only for k
        // within 0..1; beyond it (a stiffness out of all measure) it
        // oscillates or diverges and never reaches its target.
        k = k > 0.0f ? (k < 1.0f ? k : 1.0f) : 0.0f;
        k_minus_1 = k - 1.0f;
        target = p->strength * (1.0f + 5.0f * p->mod_amount[2] * b.mod[2][i]);
        force = k * target - k_minus_1 * force;
        b.out[i] = force;
        phase = 1;
      } else {
        b.out[i] = 0.0f;
        force = 0.0f;
      }
    } else if (phase == 1) {
      force = k * target - k_minus_1 * force;
      b.out[i] = force;
      if (force > 0.8f * target)
        phase = x > kTriggerThreshold ? 2 : 0;
    } else {
      b.out[i] = 0.0f;
      force = 0.0f;
      if (x < kTriggerThreshold)
        phase = 0;
    }
  }
  p->pluck_request = 0;
  p->phase = phase;
  p->k = k;
  p->k_minus_1 = k_minus_1;
  p->target = target;
  p->force = force;
  // A pluck past every number (a strength beyond all measure) starts again.
  if (clear_unless_finite(p->target, p->force))
    p->phase = 0;
}

int plectre_set_value(t_module* module, t_message* message) {
  t_plectre* p = plectre(module);
  if (message == nullptr)
    return 0;
  if (message->id == 3) {  // a pluck needs no value
    p->pluck_request = 1;
    return 0;
  }
  float v;
  if (!message_position(message, &v))
    return 0;  // other kinds carry no value this module can use
  switch (message->id) {
    case 1:
      // Evaluated in double and stored as float: reported positions depend on it.
      p->stiffness = v > 0.1f ? static_cast<float>(0.5 * std::exp((v * 0.076923076923076927 + 4.0) * 0.693147182))
                              : 1.0f;
      break;
    case 2: p->strength = v * 0.015625f; break;
    case 4:
    case 5:
      p->mod_amount[message->id - 4] = exciter_mod_amount(v);
      break;
    case 6: p->mod_amount[2] = static_cast<float>((std::exp(v * 0.02166084939) - 1.0) * 0.9999999999); break;
    default: break;
  }
  return 0;
}

int plectre_get_value(t_module* module, int id, t_message* out) {
  t_plectre* p = plectre(module);
  if (out == nullptr)
    return 1;
  switch (id) {
    case 1: return answer_position(module, id, out, 13.0 * (std::log2(2.0 * p->stiffness) - 4.0));
    case 2: return answer_position(module, id, out, 64.0 * p->strength);
    case 4:
    case 5:
      return answer_position(module, id, out, exciter_mod_position(p->mod_amount[id - 4]) + 0.5);
    case 6:
      return answer_position(
          module, id, out,
          std::log(0.333333343 * 3.0000000003 * p->mod_amount[2] + 1.0) * 46.166241313771494 + 0.5);
    default:
      answer_header(module, id, out);  // the value is left unwritten
      return 1;
  }
}

void plectre_set_sample_rate(t_module* module, int rate) {
  if (rate > 0)  // the next pluck divides by it
    plectre(module)->sample_rate = static_cast<float>(rate);
}
