// The code of the two multi-mode resonator records (t_multi_mode,
// t_bowed_multi_mode) that works on the fields they both have under the same
// names: creation from a line and a set, the per-sample look at the pitch,
// the block-form coefficient update, the shared value ids and the rate
// change. R is either record type.
#pragma once

#include <cmath>

#include "modular/module_helpers.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modules/classes/finite_state.h"
#include "modules/modal/modal_modes.h"

// Samples between two looks at the pitch after a coefficient update.
constexpr int kModalCountdown = 20;
// Pitch products closer than this to the last one designed keep the
// coefficients.
constexpr float kModalPitchTolerance = 0.00001f;

template <class R> t_modal_common_fields modal_common_of(R* r) {
  return {r->damping,           r->damping_per_sample, r->mode_limit, r->rate,       &r->damp_freq,
          &r->amp_freq,         &r->frequency_deviation, &r->amplitude, &r->modulation, &r->recompute};
}

// Whether a line and its set may make a resonator of the given type: false,
// with the set released, when there is no set or the line does not fit it.
inline bool modal_line_accepted(const t_modal_line& line, t_mode_set* set, const char* type) {
  if (!set)
    return false;
  if (!modal_line_fits(line, set, type)) {
    free_mode_set(set);
    return false;
  }
  return true;
}

// Fills a new record from its line and set (released here): the line's
// fields, the per-mode arrays (see modal_take_set) and the values every
// resonator starts from. False when memory runs out; the caller frees the
// record.
template <class R>
bool modal_record_take_set(R* r, const t_modal_line& line, t_mode_set* set, float** const* arrays, int count) {
  r->rate = line.sample_rate;
  r->mode_limit = line.mode_limit;
  r->excitation = line.excitation;
  r->listening = line.listening;
  r->spare = line.spare;
  const int kept = modal_take_set(line, set, arrays, count);
  if (kept < 0)
    return false;
  r->mode_limit = r->active_modes = kept;
  r->modulation = 1.0f;
  r->frequency_deviation = 0.2f;
  r->amplitude = 1.0f;
  r->countdown = kModalCountdown;
  return true;
}

// The block-form coefficients for pitch product q (see modal_update_bank);
// the countdown starts again.
template <class R> void modal_record_update(R* r, float q, float damping_scale, float gain_divisor) {
  r->last_pitch_product = q;
  r->countdown = kModalCountdown;
  const float p = fast_exp2_inline(q);
  r->active_modes = modal_update_bank(
      {r->mode_limit, r->frequency, r->damping_per_sample, r->gain, r->damp_freq, r->numerator, r->a1, r->a2},
      p, damping_scale, gain_divisor);
}

// One sample's look at the pitch: *q is the pitch product (a sample that is
// not a finite number taken as 0: it would stay in the coefficients, as no
// later pitch differs from NaN); true when the countdown has run out and q
// has moved beyond the tolerance.
template <class R> inline bool modal_pitch_moved(R* r, float pitch, float* q) {
  *q = finite_or_zero(pitch * r->modulation);
  return modal_take_countdown(&r->countdown) < 0 && std::fabs(*q - r->last_pitch_product) > kModalPitchTolerance;
}

// A value message: the shared ids here, the record's own ids through
// SetOwn(record, id, position). Messages without a finite position change
// nothing.
template <class R, void (*SetOwn)(R*, int, float)> int modal_record_set_value(t_module* module, t_message* message) {
  R* r = reinterpret_cast<R*>(module);
  float p;
  if (message && modal_message_position(message, &p) && !modal_set_common(modal_common_of(r), message->id, p))
    SetOwn(r, message->id, p);
  return 0;
}

// A value request: the shared ids here, the record's own ids through
// GetOwn(record, id, &position), false for an id it does not know.
template <class R, bool (*GetOwn)(const R*, int, double*)>
int modal_record_get_value(t_module* module, int id, t_message* message) {
  R* r = reinterpret_cast<R*>(module);
  if (!message)
    return 1;
  double position = 0.0;
  if (modal_get_common(modal_common_of(r), id, &position) || GetOwn(r, id, &position))
    return answer_position(module, id, message, position);
  return answer_unknown(module, id, message);
}

template <class R> void modal_record_change_rate(R* r, int rate) {
  modal_change_rate(modal_common_of(r), r->frequency, &r->rate, rate);
}

// The rate change of a record of type R.
template <class R> void modal_record_set_rate(t_module* module, int rate) {
  modal_record_change_rate(reinterpret_cast<R*>(module), rate);
}

// Installs the slots of a new record r (module): the tick, process, save
// and load in `slots`, the value callbacks above over SetOwn and GetOwn and
// the rate change above; then fills it from its line and set (see
// modal_record_take_set). False when memory runs out, the module then freed.
template <class R, void (*SetOwn)(R*, int, float), bool (*GetOwn)(const R*, int, double*)>
bool modal_record_install(R* r, t_module* module, t_record_slots slots, const t_modal_line& line, t_mode_set* set,
                          float** const* arrays, int count) {
  slots.set_value = modal_record_set_value<R, SetOwn>;
  slots.get_value = modal_record_get_value<R, GetOwn>;
  slots.set_sample_rate = modal_record_set_rate<R>;
  module_install_slots(module, slots);
  if (!modal_record_take_set(r, line, set, arrays, count)) {
    module_free_tree(module);
    return false;
  }
  return true;
}
