/*
 * Turns bow motion and pressure into sound by feeding a friction signal to a bank of resonant
 * modes. A mode set becomes a module record whose slots lead to the process, save and load
 * functions here, while the record keeps the free function. Parameter positions are converted to
 * stored values by one switch and back by another. The process loop closes a feedback path: the
 * modes' sum of one sample is the body velocity that the next sample's friction works against, so
 * it must run sample by sample and carry its state from block to block.
 */
#include "modules/modal/bowed_multi_mode.h"

#include <array>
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
#include "modules/modal/modal_record.h"

namespace {

constexpr float kForceScale = 4.6875f;       // 600 / 128
constexpr float kForcePosition = 0.21333334f; // its inverse

t_bowed_multi_mode* bm_of(t_module* m) { return bowed_multi_mode_data(m); }

// Turns a parameter position into the stored value: position 64 gives force 300, and position 90
// gives velocity 0.5.
void set_own(t_bowed_multi_mode* r, int id, float p) {
  switch (id) {
    case 7: r->force = p * kForceScale; break;
    case 8: r->velocity = p * 0.0055555556f; break;
    case 9: r->noise = p * kForceScale; break;
    case 10: r->amp_freq = modal_amp_freq_of(p); break;
    case 32: r->frequency_deviation = modal_modulation_of(p); break;
    default: break;
  }
}

// Inverse of set_own. The added half makes truncation round to the nearest position: force 300
// gives 64.5, hence 64. False means the id is not handled here.
bool get_own(const t_bowed_multi_mode* r, int id, double* position) {
  switch (id) {
    case 7: *position = r->force * kForcePosition + 0.5f; return true;
    case 8: *position = r->velocity * 180.0f + 0.5f; return true;
    case 9: *position = r->noise * kForcePosition + 0.5f; return true;
    case 10: *position = modal_amp_freq_position(r->amp_freq); return true;
    case 32: *position = modal_modulation_position(r->frequency_deviation); return true;
    default: return false;
  }
}

// The per-mode arrays, in modal_take_set's order.
constexpr int kArrays = 9;
// Yields the addresses of the pointer members, not the arrays, so one list serves both installing
// and freeing them.
std::array<float**, kArrays> arrays_of(t_bowed_multi_mode* r) {
  return {{&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator, &r->a1, &r->a2, &r->y1,
           &r->y2}};
}

}  // namespace

// Releases the per-mode arrays only, not the record itself.
void bowed_multi_mode_free(t_module* module) {
  modal_free_arrays(arrays_of(bm_of(module)).data(), kArrays);
}

t_module* bowed_multi_mode_from_set(const t_modal_line& line, t_mode_set* set) {
  if (!modal_line_accepted(line, set, "bowed_multi_mode"))
    return nullptr;
  t_module* module = new_module_record(sizeof(t_bowed_multi_mode), 3, 1, "bowed_multi_mode", line.name,
                                       nullptr, bowed_multi_mode_free);
  if (!module) {
    // The set is already owned here, so it must be released before giving up.
    free_mode_set(set);
    return nullptr;
  }
  t_bowed_multi_mode* r = bm_of(module);
  t_record_slots slots{bowed_multi_mode_tick, bowed_multi_mode_process, nullptr, nullptr,
                       bowed_multi_mode_save, bowed_multi_mode_load};
  if (!modal_record_install<t_bowed_multi_mode, set_own, get_own>(r, module, slots, line, set, arrays_of(r).data(),
                                                                  kArrays))
    return nullptr;
  return module;
}

t_module* create_bowed_multi_mode(const char*) {
  module_report("bowed_multi_mode: made only by the bowed object types (bowed_string, ...)\n");
  return nullptr;
}

void bowed_multi_mode_tick(t_module*) {}

void bowed_multi_mode_process(t_module* module, int frames) {
  t_bowed_multi_mode* r = bm_of(module);
  t_modal_ports ports;
  if (!modal_block_ports(module, &frames, &ports))
    return;
  float* out = ports.out;
  const float *bow_velocity = ports.in[0], *bow_force = ports.in[1], *pitch = ports.in[2];
  // A pending recompute forces an update on the first sample even if the pitch stands still, so q
  // must be set whatever modal_pitch_moved answers.
  bool update = r->recompute != 0;
  const float kf = 0.08f * r->force;
  const float kn = r->noise / 32767.0f;
  float body = r->body_velocity, e1 = r->e1, e2 = r->e2;
  KvfRandDraws draws;
  for (int j = 0; j < frames; ++j) {
    float q;
    if (modal_pitch_moved(r, pitch[j], &q))
      update = true;
    if (update)
      modal_record_update(r, q, 1.0f, r->rate);
    // Non-finite bow samples are taken as 0: they would stay in the modes.
    const float d = r->velocity * finite_or_zero(bow_velocity[j]) - body;
    const float f = finite_or_zero(bow_force[j]);
    // Drawn even when force or noise is zero, so the settings never change how many draws a block
    // uses.
    const float rnd = static_cast<float>(draws.next());
    // Friction peaks at a slip d of 0.04 and then falls off. With f 1, force 300 and no noise, d
    // 0.04 gives 300 but d 0.4 only about 59. The 0.0016 also keeps the divisor above zero when
    // bow and body move together.
    const float e = d * (kf * f / (d * d + 0.0016f) + f * kn * rnd);
    // Feeding the difference over two samples cancels any constant part of the friction.
    const float s = modal_bank_step(r->active_modes, r->numerator, r->a1, r->a2, r->y1, r->y2, e - e2);
    out[j] = r->amplitude * s;
    // The body takes the sum before amplitude is applied, so the output level does not alter the
    // bowing.
    body = s;
    e2 = e1;
    e1 = e;
    update = false;
  }
  r->body_velocity = body;
  r->e1 = e1;
  r->e2 = e2;
  // Cleared only after a processed block; the early return above leaves the request pending.
  r->recompute = 0;
  // Modes driven past every number start again from rest.
  modal_keep_finite(r->y1, r->y2, r->mode_limit);
  clear_unless_finite(r->body_velocity, r->e1, r->e2);
}

int bowed_multi_mode_save(t_module* module, std::ostream& out, const char* indent) {
  t_bowed_multi_mode* r = bm_of(module);
  // Of the per-mode damping only the first mode's value is written. The count passed below must
  // match this list.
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
    // Unreadable values are skipped, and shared keys are consumed before the bow's own; a key
    // missing from the state leaves its field unchanged.
    if (!state_value_float(word, &v) || modal_load_common(modal_common_of(r), key, v))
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

