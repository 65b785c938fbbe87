#include "modules/generators/vcs.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

// Frames between two pitch updates, after the updating one.
constexpr int kUpdateGap = 200;
// The base pitch a message may set: 16384 Hz.
constexpr float kMaxBasePitch = 14.0f;
// The largest harmonic range.
constexpr float kMaxRange = 25.0f;
constexpr float kTableLength = static_cast<float>(kVcsTableSize);

t_vcs* vcs_of(t_module* m) { return reinterpret_cast<t_vcs*>(m); }

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

float log2_range(float range) {
  return range == 0.5f ? -1.0f : static_cast<float>(std::log(range)) * 1.442695f;
}

// Back into 0..4096 in one step, whatever the size of the jump: an unbounded
// FM input must not turn the wrap into a loop. A phase that is not a number
// starts again at 0.
inline float wrap_phase(float phase) {
  if (phase >= 0.0f && phase <= kTableLength)
    return phase;
  if (!std::isfinite(phase))
    return 0.0f;
  return phase - kTableLength * std::floor(phase / kTableLength);
}

}  // namespace

const float* vcs_sine_table() {
  return shared_table<kVcsTableSize>(
      [](int i) { return static_cast<float>(std::sin(i * static_cast<double>(0.0015339808f))); });
}

t_module* create_vcs(const char* line) {
  vcs_sine_table(); // filled now rather than on the audio thread
  const t_creation_line c = read_creation_line(line);
  t_module* m = new_module_record(sizeof(t_vcs), 2, 1, "vcs", c.name);
  if (!m)
    return nullptr;
  t_vcs* r = vcs_of(m);
  r->sample_rate = c.sample_rate;
  r->range = 1.0f;
  module_install_slots(m, {nullptr, vcs_process, vcs_set_value, vcs_get_value, vcs_save, vcs_load,
                           vcs_set_sample_rate});
  return m;
}

void vcs_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  t_vcs* r = vcs_of(m);
  const float* table = vcs_sine_table();
  const float* pitch_in = module_input_buffer(m, 1);
  const float* fm_in = module_input_buffer(m, 2);
  const float s = kTableLength / r->sample_rate;
  const float f = r->fm_amount * 0.001f * s;
  float phase = r->phase;
  float inc = 0.0f;
  int countdown = 0;
  for (int k = 0; k < frames; ++k) {
    if (countdown == 0) {
      const float u = pitch_in && std::isfinite(pitch_in[k]) ? pitch_in[k] : 0.0f;
      inc = static_cast<float>(fast_exp2_double(static_cast<double>(r->pitch_mod) * u + r->base_pitch) * s);
      countdown = kUpdateGap;
    } else {
      --countdown;
    }
    const float fm = fm_in ? fm_in[k] : 0.0f;
    phase = wrap_phase(phase + fm * f + inc);
    out[k] = table[static_cast<int>(phase) & (kVcsTableSize - 1)];
  }
  r->phase = phase;
}

int vcs_set_value(t_module* m, t_message* message) {
  float b;
  if (!message_position(message, &b) || !std::isfinite(b))
    return 0; // no position to apply
  t_vcs* r = vcs_of(m);
  int shown = 9;
  switch (message->id) {
  case 1:
    r->coarse = static_cast<float>(b * (0.156984993 - 0.0004921093398 * b));
    break;
  case 2:
    r->fine = static_cast<float>(b >= 64.0f ? std::pow(0.036375 * (b - 64.0f), 1.3) / 12.0
                                            : -std::pow(0.036375 * (64.0f - b), 1.3) / 12.0);
    break;
  case 3: {
    // Positions beyond the control's ends keep to the ranges it shows.
    float h = std::floor(b * 0.2f);
    h = h < 0.0f ? 0.0f : (h > kMaxRange ? kMaxRange : h);
    r->range = h == 0.0f ? 0.5f : h;
    shown = 10;
    break;
  }
  case 5:
    r->pitch_mod = b / 64.0f;
    return 0;
  case 6: {
    const float v = b * 0.007874016f;
    r->fm_amount = v * v * 1000000.0f;
    return 0;
  }
  default:
    return 0;
  }
  const float pitch = log2_range(r->range) + r->coarse + r->fine;
  r->base_pitch = pitch < kMaxBasePitch ? pitch : kMaxBasePitch;
  if (m->save_flag)
    post_value(m, shown);
  return 0;
}

int vcs_get_value(t_module* m, int id, t_message* out) {
  const t_vcs* r = vcs_of(m);
  double v;
  switch (id) {
  case 1:
    v = (0.156984993 - std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * r->coarse)) *
            1016.0343638330597 + 0.5;
    break;
  case 2:
    v = r->fine >= 0.0f ? std::pow(12.0 * r->fine, 0.7692000269889832) * 27.491408934707906 + 64.4
                        : 64.4 - std::pow(-12.0 * r->fine, 0.7692000269889832) * 27.491408934707906;
    break;
  case 3:
    v = r->range == 0.5f ? 2.0 : r->range * 5.0 + 2.0;
    break;
  case 5:
    v = r->pitch_mod * 64.0;
    break;
  case 6:
    v = std::sqrt(0.000001 * r->fm_amount) * 127.0;
    break;
  case 9:
    // A frequency in Hz, not a controller position: not held to 127.
    answer_header(m, id, out);
    out->value.i = parameter_trunc_int(fast_exp2_double(static_cast<double>(r->fine) + r->coarse));
    return 0;
  case 10:
    v = r->range == 0.5f ? 0.0 : r->range;
    break;
  default:
    answer_header(m, id, out);
    return 1; // the value is left as it was
  }
  return answer_position(m, id, out, v);
}

int vcs_save(t_module* m, std::ostream& out, const char* indent) {
  const t_vcs* r = vcs_of(m);
  state_write_key(out, indent, " coarse_tune  ", r->coarse);
  state_write_key(out, indent, " fine_tune    ", r->fine);
  state_write_key(out, indent, " range        ", r->range);
  state_write_key(out, indent, " pitch_mod1   ", r->pitch_mod);
  state_write_key(out, indent, " pitch_mod2   ", r->fm_amount);
  return 0;
}

int vcs_load(t_module* m, std::istream& in) {
  t_vcs* r = vcs_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float value;
    if (!state_value_float(word, &value))
      continue; // "nan", "inf": keep what the module has
    if (key == "coarse_tune")
      r->coarse = value;
    else if (key == "fine_tune")
      r->fine = value;
    else if (key == "range" && value > 0.0f)
      r->range = value; // a multiplier: one of no size has no pitch
    else if (key == "pitch_mod1")
      r->pitch_mod = value;
    else if (key == "pitch_mod2")
      r->fm_amount = value;
  }
  // Unlike a message, a state text is not held to 16384 Hz.
  r->base_pitch = static_cast<float>(std::log(r->range)) * 1.442695f + r->fine + r->coarse;
  if (m->save_flag) {
    const int ids[] = {1, 2, 3, 5, 6, 9, 10};
    for (int id : ids)
      post_value(m, id);
  }
  return 0;
}

void vcs_set_sample_rate(t_module* m, int rate) {
  if (rate > 0) // a rate of no size would leave no pitch
    vcs_of(m)->sample_rate = static_cast<float>(rate);
}
