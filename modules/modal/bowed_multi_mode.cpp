#include "modules/modal/bowed_multi_mode.h"

#include <cmath>
#include <cstdlib>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kCountdown = 20;
constexpr float kPitchTolerance = 0.00001f;
constexpr float kForceScale = 4.6875f;       // 600 / 128
constexpr float kForcePosition = 0.21333334f; // its inverse

t_bowed_multi_mode* bm_of(t_module* m) { return bowed_multi_mode_data(m); }

void update_coefficients(t_bowed_multi_mode* r, float q) {
  r->last_pitch_product = q;
  r->countdown = kCountdown;
  const float p = fast_exp2_inline(q);
  r->active_modes = modal_update_bank(
      {r->mode_limit, r->frequency, r->damping_per_sample, r->gain, r->damp_freq, r->numerator, r->a1, r->a2},
      p, 1.0f, r->rate);
}

t_modal_common_fields common(t_bowed_multi_mode* r) {
  return {r->damping,           r->damping_per_sample, r->mode_limit, r->rate,       &r->damp_freq,
          &r->amp_freq,         &r->frequency_deviation, &r->amplitude, &r->modulation, &r->recompute};
}

}  // namespace

void bowed_multi_mode_free(t_module* module) {
  t_bowed_multi_mode* r = bm_of(module);
  float** arrays[] = {&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator,
                      &r->a1,                 &r->a2,      &r->y1,        &r->y2};
  modal_free_arrays(arrays, 9);
}

t_module* bowed_multi_mode_from_set(const t_modal_line& line, t_mode_set* set) {
  if (!set)
    return nullptr;
  if (!modal_line_fits(line, set, "bowed_multi_mode")) {
    free_mode_set(set);
    return nullptr;
  }
  t_module* module = new_module_record(sizeof(t_bowed_multi_mode), 3, 1, "bowed_multi_mode", line.name,
                                       nullptr, bowed_multi_mode_free);
  if (!module) {
    free_mode_set(set);
    return nullptr;
  }
  t_bowed_multi_mode* r = bm_of(module);
  t_record_slots slots{bowed_multi_mode_tick, bowed_multi_mode_process, bowed_multi_mode_set_value,
                       bowed_multi_mode_get_value, bowed_multi_mode_save, bowed_multi_mode_load};
  slots.set_sample_rate = bowed_multi_mode_set_sample_rate;
  module_install_slots(module, slots);
  r->rate = line.sample_rate;
  r->mode_limit = line.mode_limit;
  r->excitation = line.excitation;
  r->listening = line.listening;
  r->spare = line.spare;
  float** arrays[] = {&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator,
                      &r->a1,                 &r->a2,      &r->y1,        &r->y2};
  const int kept = modal_take_set(line, set, arrays, static_cast<int>(sizeof arrays / sizeof *arrays));
  if (kept < 0) {
    module_free_tree(module);
    return nullptr;
  }
  r->mode_limit = r->active_modes = kept;
  r->modulation = 1.0f;
  r->frequency_deviation = 0.2f;
  r->amplitude = 1.0f;
  r->countdown = kCountdown;
  return module;
}

t_module* create_bowed_multi_mode(const char*) {
  module_report("bowed_multi_mode: made only by the bowed object types (bowed_string, ...)\n");
  return nullptr;
}

void bowed_multi_mode_tick(t_module*) {}

void bowed_multi_mode_process(t_module* module, int frames) {
  t_bowed_multi_mode* r = bm_of(module);
  float* out = module_output_buffer(module, 1);
  if (!out)
    return;
  if (frames > kModuleBlockFrames)
    frames = kModuleBlockFrames;
  const float* bow_velocity = module_input_or_silence(module, 1);
  const float* bow_force = module_input_or_silence(module, 2);
  const float* pitch = module_input_or_silence(module, 3);
  bool update = r->recompute != 0;
  const float kf = 0.08f * r->force;
  const float kn = r->noise / 32767.0f;
  float body = r->body_velocity, e1 = r->e1, e2 = r->e2;
  KvfRandDraws draws;
  for (int j = 0; j < frames; ++j) {
    // Non-finite input samples are taken as 0: they would stay in the
    // coefficients (no later pitch differs from NaN) or in the modes.
    const float q = finite_or_zero(pitch[j] * r->modulation);
    if (modal_take_countdown(&r->countdown) < 0 && std::fabs(q - r->last_pitch_product) > kPitchTolerance)
      update = true;
    if (update)
      update_coefficients(r, q);
    const float d = r->velocity * finite_or_zero(bow_velocity[j]) - body;
    const float f = finite_or_zero(bow_force[j]);
    const float rnd = static_cast<float>(draws.next());
    const float e = d * (kf * f / (d * d + 0.0016f) + f * kn * rnd);
    const float s = modal_bank_step(r->active_modes, r->numerator, r->a1, r->a2, r->y1, r->y2, e - e2);
    out[j] = r->amplitude * s;
    body = s;
    e2 = e1;
    e1 = e;
    update = false;
  }
  r->body_velocity = body;
  r->e1 = e1;
  r->e2 = e2;
  r->recompute = 0;
  // Modes driven past every number start again from rest.
  modal_keep_finite(r->y1, r->y2, r->mode_limit);
  clear_unless_finite(r->body_velocity, r->e1, r->e2);
}

int bowed_multi_mode_set_value(t_module* module, t_message* message) {
  t_bowed_multi_mode* r = bm_of(module);
  float p;
  if (!message || !modal_message_position(message, &p) || modal_set_common(common(r), message->id, p))
    return 0;
  switch (message->id) {
    case 7: r->force = p * kForceScale; break;
    case 8: r->velocity = p * 0.0055555556f; break;
    case 9: r->noise = p * kForceScale; break;
    case 10: r->amp_freq = modal_amp_freq_of(p); break;
    case 32: r->frequency_deviation = modal_modulation_of(p); break;
    default: break;
  }
  return 0;
}

int bowed_multi_mode_get_value(t_module* module, int id, t_message* message) {
  t_bowed_multi_mode* r = bm_of(module);
  if (!message)
    return 1;
  double position = 0.0;
  if (modal_get_common(common(r), id, &position))
    return answer_position(module, id, message, position);
  switch (id) {
    case 7: return answer_position(module, id, message, r->force * kForcePosition + 0.5f);
    case 8: return answer_position(module, id, message, r->velocity * 180.0f + 0.5f);
    case 9: return answer_position(module, id, message, r->noise * kForcePosition + 0.5f);
    case 10: return answer_position(module, id, message, modal_amp_freq_position(r->amp_freq));
    case 32:
      return answer_position(module, id, message, modal_modulation_position(r->frequency_deviation));
    default: return answer_unknown(module, id, message);
  }
}

int bowed_multi_mode_save(t_module* module, std::ostream& out, const char* indent) {
  t_bowed_multi_mode* r = bm_of(module);
  const t_state_float_key keys[] = {
      {"damping", &r->damping[0]},  {"damp_freq", &r->damp_freq},   {"amp_freq", &r->amp_freq},
      {"amplitude", &r->amplitude}, {"modulation", &r->modulation}, {"freq_dev", &r->frequency_deviation},
      {"force", &r->force},         {"velocity", &r->velocity},     {"noise", &r->noise}};
  state_write_float_keys(out, indent, keys, 9, 14);
  return 0;
}

int bowed_multi_mode_load(t_module* module, std::istream& in) {
  t_bowed_multi_mode* r = bm_of(module);
  std::string key, word;
  while (state_next_bounded_pair(in, key, word, kModalStateWordMax)) {
    float v;
    if (!state_value_float(word, &v) || modal_load_common(common(r), key, v))
      continue;
    if (key == "force")
      r->force = v;
    else if (key == "velocity")
      r->velocity = v;
    else if (key == "noise")
      r->noise = v;
  }
  if (module->save_flag)
    for (int id : {3, 4, 10, 1, 6, 7, 8, 9})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void bowed_multi_mode_set_sample_rate(t_module* module, int rate) {
  t_bowed_multi_mode* r = bm_of(module);
  modal_change_rate(common(r), r->frequency, &r->rate, rate);
}
