#include "modules/modal/multi_mode.h"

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
#include "modules/classes/finite_state.h"

namespace {

constexpr float kGateThreshold = 0.1f;
constexpr float kReleasedDamping = 500.0f;
constexpr int kCountdown = 20;
constexpr int kHighpassRampLength = 30;
constexpr float kPitchTolerance = 0.00001f;

t_multi_mode* mm_of(t_module* m) { return multi_mode_data(m); }

// Coefficients of the excitation high-pass (b0, b1, b2, a0, a1, a2) from an
// angle in radians per sample.
void design_highpass(float w, float out[6]) {
  if (w > kModalTopAngle) {
    const float fixed[6] = {0.02447176f, -0.04894352f, 0.02447176f, 1.1545085f, 1.902113f, 0.84549147f};
    for (int i = 0; i < 6; ++i)
      out[i] = fixed[i];
    return;
  }
  if (w < 0.0006f * 3.14159265358979f)
    w = 0.0006f * 3.14159265358979f;
  const float cw = std::cos(w), sw = std::sin(w);
  out[0] = out[2] = (1.0f + cw) / 2.0f;
  out[1] = -(1.0f + cw);
  out[3] = 1.0f + sw / 2.0f;
  out[4] = -2.0f * cw;
  out[5] = 1.0f - sw / 2.0f;
}

void retarget_highpass(t_multi_mode* r, float w) {
  float c[6];
  design_highpass(w, c);
  for (int i = 0; i < 6; ++i)
    r->highpass[i].setTarget(c[i]);
}

t_modal_bank bank(t_multi_mode* r) {
  return {r->mode_limit, r->frequency, r->damping_per_sample, r->gain, r->damp_freq, r->numerator, r->a1, r->a2};
}

// The block form's coefficients for pitch product q.
void update_coefficients(t_multi_mode* r, float q) {
  r->last_pitch_product = q;
  const float d = r->gate ? 1.0f : kReleasedDamping;
  r->countdown = kCountdown;
  const float p = fast_exp2_inline(q);
  r->active_modes = modal_update_bank(bank(r), p, d, 1.0f);
  if (r->active_modes >= 1)
    retarget_highpass(r, r->frequency[r->active_modes - 1]);
}

// The gate's transitions; true when one happened.
bool follow_gate(t_multi_mode* r, float damper) {
  if (damper > kGateThreshold && !r->gate) {
    r->gate = 1;
    return true;
  }
  if (damper <= kGateThreshold && r->gate) {
    r->gate = 0;
    return true;
  }
  return false;
}

void free_arrays(t_multi_mode* r) {
  float** arrays[] = {&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator,
                      &r->tick_numerator,     &r->a1,      &r->a2,        &r->y1,   &r->y2};
  modal_free_arrays(arrays, 10);
}

t_modal_common_fields common(t_multi_mode* r) {
  return {r->damping,           r->damping_per_sample, r->mode_limit, r->rate,       &r->damp_freq,
          &r->amp_freq,         &r->frequency_deviation, &r->amplitude, &r->modulation, &r->recompute};
}

}  // namespace

t_multi_mode::~t_multi_mode() { free_arrays(this); }

t_module* multi_mode_from_set(const t_modal_line& line, t_mode_set* set) {
  if (!set)
    return nullptr;
  if (!modal_line_fits(line, set, "multi_mode")) {
    free_mode_set(set);
    return nullptr;
  }
  t_multi_mode* r = new_module_object<t_multi_mode>(3, 1, "multi_mode", line.name);
  if (!r) {
    free_mode_set(set);
    return nullptr;
  }
  t_module* module = &r->module;
  r->amp_highpass.init(9, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
  t_record_slots slots{multi_mode_tick, multi_mode_process, multi_mode_set_value,
                       multi_mode_get_value, multi_mode_save, multi_mode_load};
  slots.set_sample_rate = multi_mode_set_sample_rate;
  module_install_slots(module, slots);

  r->rate = line.sample_rate;
  r->mode_limit = line.mode_limit;
  r->excitation = line.excitation;
  r->listening = line.listening;
  r->spare = line.spare;
  float** arrays[] = {&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator,
                      &r->tick_numerator,     &r->a1,      &r->a2,        &r->y1,   &r->y2};
  const int kept = modal_take_set(line, set, arrays, static_cast<int>(sizeof arrays / sizeof *arrays));
  if (kept < 0) {
    module_free_tree(module);
    return nullptr;
  }
  r->mode_limit = r->active_modes = kept;
  r->modulation = 1.0f;
  r->frequency_deviation = 0.2f;
  r->tick_pitch_factor = 1.1f;
  r->amplitude = 1.0f;
  r->countdown = kCountdown;
  for (t_linear_ramp& ramp : r->highpass) {
    ramp.steps = kHighpassRampLength;
    ramp.jump(0.0f);
  }
  r->highpass[3].jump(0.1f);
  if (kept >= 1)
    retarget_highpass(r, r->frequency[kept - 1]);
  return module;
}

t_module* create_multi_mode(const char*) {
  module_report("multi_mode: made only by the struck object types (string, beam, ...)\n");
  return nullptr;
}

void multi_mode_process(t_module* module, int frames) {
  t_multi_mode* r = mm_of(module);
  float* out = module_output_buffer(module, 1);
  if (!out)
    return;
  if (frames > kModuleBlockFrames)
    frames = kModuleBlockFrames;
  const float* damper = module_input_or_silence(module, 1);
  const float* force = module_input_or_silence(module, 2);
  const float* pitch = module_input_or_silence(module, 3);
  const float highpass_level = r->amp_highpass.value();
  const bool highpass_on = r->amp_highpass.getPositionFloat() > 0.0f;
  bool update = r->recompute != 0;
  float x1 = r->x1, x2 = r->x2, hy1 = r->hy1, hy2 = r->hy2;
  for (int j = 0; j < frames; ++j) {
    if (follow_gate(r, damper[j]))
      update = true;
    // A non-finite pitch or force sample is taken as 0: it would stay in the
    // coefficients (no later pitch differs from NaN) or in the modes.
    const float q = finite_or_zero(pitch[j] * r->modulation);
    if (modal_take_countdown(&r->countdown) < 0 && std::fabs(q - r->last_pitch_product) > kPitchTolerance)
      update = true;
    if (update)
      update_coefficients(r, q);
    const float x = finite_or_zero(force[j]);
    float s = modal_bank_step(r->active_modes, r->numerator, r->a1, r->a2, r->y1, r->y2, x - x2);
    if (highpass_on) {
      t_linear_ramp* c = r->highpass;
      const float h = (c[0].value * x + c[1].value * x1 + c[2].value * x2 - c[4].value * hy1 -
                       c[5].value * hy2) / c[3].value;
      for (int i = 0; i < 6; ++i)
        c[i].step();
      s += highpass_level * h;
      hy2 = hy1;
      hy1 = h;
    }
    out[j] = r->amplitude * s;
    x2 = x1;
    x1 = x;
    update = false;
  }
  r->recompute = 0;
  r->x1 = x1;
  r->x2 = x2;
  r->hy1 = hy1;
  r->hy2 = hy2;
  // Modes driven past every number start again from rest.
  modal_keep_finite(r->y1, r->y2, r->mode_limit);
  clear_unless_finite(r->x1, r->x2, r->hy1, r->hy2);
}

void multi_mode_tick(t_module* module) {
  t_multi_mode* r = mm_of(module);
  float* out = module_output_buffer(module, 1);
  const float damper = module_input_or_silence(module, 1)[0];
  const float x = module_input_or_silence(module, 2)[0];
  const float pitch = module_input_or_silence(module, 3)[0];
  if (follow_gate(r, damper))
    r->recompute = 1;
  if (modal_take_countdown(&r->countdown) < 0 || r->recompute) {
    const float d = r->gate ? 1.0f : kReleasedDamping;
    r->countdown = kCountdown;
    const float p = fast_exp2_inline(pitch * r->modulation);
    if (p != r->tick_pitch_factor || r->recompute) {
      r->tick_pitch_factor = p;
      r->active_modes = r->mode_limit;
      for (int k = 0; k < r->mode_limit; ++k) {
        const float w = p * r->frequency[k];
        if (w > kModalTopAngle) {
          r->active_modes = k;
          break;
        }
        const float e = fast_exp2_inline(r->damp_freq * (std::sqrt(w / r->frequency[0]) - 1.0f));
        // A negative damping (a state text's plain value) would put the
        // radius above one: the mode would grow without end. Held at none.
        const float decay = d * r->damping_per_sample[k] * e;
        const float radius = fast_exp2_inline(decay > 0.0f ? -decay : 0.0f);
        r->tick_numerator[k] = radius * std::sin(w) * r->gain[k];
        r->a1[k] = -2.0f * radius * std::cos(w);
        r->a2[k] = radius * radius;
      }
      r->recompute = 0;
    }
  }
  float s = 0.0f;
  for (int k = 0; k < r->active_modes; ++k) {
    const float y = x * r->tick_numerator[k] - r->a1[k] * r->y1[k] - r->a2[k] * r->y2[k];
    r->y2[k] = r->y1[k];
    r->y1[k] = y;
    s += y;
  }
  if (out)
    out[0] = r->amplitude * s;
}

int multi_mode_set_value(t_module* module, t_message* message) {
  t_multi_mode* r = mm_of(module);
  float p;
  if (!message || !modal_message_position(message, &p) || modal_set_common(common(r), message->id, p))
    return 0;
  switch (message->id) {
    case 7: r->frequency_deviation = modal_modulation_of(p); break;
    case 8: r->amp_freq = modal_amp_freq_of(p); break;
    case 9: r->amp_highpass.setPositionFloat(p); break;
    default: break;
  }
  return 0;
}

int multi_mode_get_value(t_module* module, int id, t_message* message) {
  t_multi_mode* r = mm_of(module);
  if (!message)
    return 1;
  double position = 0.0;
  if (modal_get_common(common(r), id, &position))
    return answer_position(module, id, message, position);
  switch (id) {
    case 7:
      return answer_position(module, id, message, modal_modulation_position(r->frequency_deviation));
    case 8: return answer_position(module, id, message, modal_amp_freq_position(r->amp_freq));
    case 9: return answer_position(module, id, message, r->amp_highpass.getPositionFloat());
    default: return answer_unknown(module, id, message);
  }
}

int multi_mode_save(t_module* module, std::ostream& out, const char* indent) {
  t_multi_mode* r = mm_of(module);
  state_write_key(out, indent, " damping      ", r->damping[0]);
  state_write_key(out, indent, " damp_freq    ", r->damp_freq);
  state_write_key(out, indent, " amp_freq    ", r->amp_freq);
  state_write_key(out, indent, " amplitude    ", r->amplitude);
  state_write_key(out, indent, " modulation   ", r->modulation);
  state_write_key(out, indent, " freq_dev     ", r->frequency_deviation);
  return 0;
}

int multi_mode_load(t_module* module, std::istream& in) {
  t_multi_mode* r = mm_of(module);
  r->amp_freq = 0.0f;
  std::string key, word;
  while (state_next_bounded_pair(in, key, word, kModalStateWordMax)) {
    float v;
    if (state_value_float(word, &v))
      modal_load_common(common(r), key, v);
  }
  if (module->save_flag)
    for (int id : {3, 4, 8, 1, 6})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void multi_mode_set_sample_rate(t_module* module, int rate) {
  t_multi_mode* r = mm_of(module);
  modal_change_rate(common(r), r->frequency, &r->rate, rate);
}
