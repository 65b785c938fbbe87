#include "modules/modal/multi_mode.h"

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
#include "modules/classes/finite_state.h"
#include "modules/modal/modal_record.h"

namespace {

constexpr float kGateThreshold = 0.1f;
constexpr float kReleasedDamping = 500.0f;
constexpr int kHighpassRampLength = 30;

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

// The block form's coefficients for pitch product q.
void update_coefficients(t_multi_mode* r, float q) {
  modal_record_update(r, q, r->gate ? 1.0f : kReleasedDamping, 1.0f);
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

void set_own(t_multi_mode* r, int id, float p) {
  switch (id) {
    case 7: r->frequency_deviation = modal_modulation_of(p); break;
    case 8: r->amp_freq = modal_amp_freq_of(p); break;
    case 9: r->amp_highpass.setPositionFloat(p); break;
    default: break;
  }
}

bool get_own(const t_multi_mode* r, int id, double* position) {
  switch (id) {
    case 7: *position = modal_modulation_position(r->frequency_deviation); return true;
    case 8: *position = modal_amp_freq_position(r->amp_freq); return true;
    case 9: *position = r->amp_highpass.getPositionFloat(); return true;
    default: return false;
  }
}

// The per-mode arrays, in modal_take_set's order.
constexpr int kArrays = 10;
std::array<float**, kArrays> arrays_of(t_multi_mode* r) {
  return {{&r->damping_per_sample, &r->damping, &r->frequency, &r->gain, &r->numerator, &r->tick_numerator, &r->a1,
           &r->a2, &r->y1, &r->y2}};
}

}  // namespace

t_multi_mode::~t_multi_mode() {
  modal_free_arrays(arrays_of(this).data(), kArrays);
}

t_module* multi_mode_from_set(const t_modal_line& line, t_mode_set* set) {
  if (!modal_line_accepted(line, set, "multi_mode"))
    return nullptr;
  t_multi_mode* r = new_module_object<t_multi_mode>(3, 1, "multi_mode", line.name);
  if (!r) {
    free_mode_set(set);
    return nullptr;
  }
  t_module* module = &r->module;
  r->amp_highpass.init(9, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
  t_record_slots slots{multi_mode_tick, multi_mode_process, nullptr, nullptr, multi_mode_save, multi_mode_load};
  if (!modal_record_install<t_multi_mode, set_own, get_own>(r, module, slots, line, set, arrays_of(r).data(),
                                                            kArrays))
    return nullptr;
  const int kept = r->mode_limit;
  r->tick_pitch_factor = 1.1f;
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
  t_modal_ports ports;
  if (!modal_block_ports(module, &frames, &ports))
    return;
  float* out = ports.out;
  const float *damper = ports.in[0], *force = ports.in[1], *pitch = ports.in[2];
  const float highpass_level = r->amp_highpass.value();
  const bool highpass_on = r->amp_highpass.getPositionFloat() > 0.0f;
  bool update = r->recompute != 0;
  float x1 = r->x1, x2 = r->x2, hy1 = r->hy1, hy2 = r->hy2;
  for (int j = 0; j < frames; ++j) {
    if (follow_gate(r, damper[j]))
      update = true;
    float q;
    if (modal_pitch_moved(r, pitch[j], &q))
      update = true;
    if (update)
      update_coefficients(r, q);
    // A non-finite force sample is taken as 0: it would stay in the modes.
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
    r->countdown = kModalCountdown;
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
      modal_load_common(modal_common_of(r), key, v);
  }
  if (module->save_flag)
    for (int id : {3, 4, 8, 1, 6})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

