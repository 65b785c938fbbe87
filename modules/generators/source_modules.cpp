#include "modules/generators/source_modules.h"

#include <cmath>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/rated_records.h"
#include "platform/random15.h"

namespace {

// The floats nearest 0.9 and 1.8/32767.
constexpr float kNoiseTop = 0.9f;
constexpr float kNoiseStep = 0.000054933316f;
// Frames between two coefficient updates of qd_noise, after the updating one.
constexpr int kQdNoiseUpdateGap = 100;

t_qd_noise* qd_noise_of(t_module* m) { return reinterpret_cast<t_qd_noise*>(m); }

// a and c from the cutoff's current value; a is at most 1, where the filter
// passes the noise unchanged (from a cutoff of rate / 2 pi up). A cutoff
// below 0 (a plain value or a state text can give one) would make the
// filter diverge: a stops at 0 there.
void qd_noise_coefficients(t_qd_noise* r) {
  const float g = r->cutoff.currentValue() * kTwoPi / r->sample_rate;
  r->a = g <= 1.0f ? g : 1.0f;
  if (r->a < 0.0f)
    r->a = 0.0f;
  r->c = r->a - 1.0f;
}

}  // namespace

float noise_sample() { return kNoiseTop - static_cast<float>(kvf_rand()) * kNoiseStep; }

// ---------------------------------------------------------------- constant

t_module* create_constant(const char* line) {
  t_values_line f;
  t_constant* r = new_rated_values_record<t_constant>(line, 1, "constant", "value", 0, 1, &f);
  if (!r)
    return nullptr;
  r->value = f.values[0];
  r->filled = 0;
  module_install_slots(&r->module, {constant_tick, constant_process});
  return &r->module;
}

void constant_tick(t_module* m) {
  if (float* out = module_output_buffer(m, 1))
    out[0] = reinterpret_cast<t_constant*>(m)->value;
}

void constant_process(t_module* m, int frames) {
  t_constant* r = reinterpret_cast<t_constant*>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const bool intact = out[0] == r->value;
  int from = 0;
  if (r->filled < frames) {
    if (intact)
      from = r->filled;
  } else if (intact) {
    module_set_output_held(m, 1, r->filled, true);
    return; // the whole block still holds the value
  }
  for (int i = from; i < frames; ++i)
    out[i] = r->value;
  r->filled = frames;
  module_set_output_held(m, 1, frames);
}

// ------------------------------------------------------------------- noise

t_module* create_noise(const char* line) {
  t_noise* r = new_rated_record<t_noise>(line, 0, 1, "noise");
  if (!r)
    return nullptr;
  module_install_slots(&r->module, {noise_tick, noise_process, noise_set_value, noise_get_value, noise_save,
                                    noise_load, noise_set_sample_rate});
  return &r->module;
}

void noise_tick(t_module* m) { noise_process(m, 1); }

void noise_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  for (int i = 0; i < frames; ++i)
    out[i] = noise_sample();
}

int noise_set_value(t_module*, t_message*) { return 0; }

int noise_get_value(t_module*, int, t_message*) { return 1; }

int noise_save(t_module*, std::ostream&, const char*) { return 0; }

// noise saves an empty block; reading it to its "}" keeps the blocks after
// it where the reader expects them.
int noise_load(t_module* m, std::istream& in) { return module_skip_state_block(m, in); }

void noise_set_sample_rate(t_module* m, int rate) { store_sample_rate<t_noise>(m, rate); }

// ---------------------------------------------------------------- qd_noise

t_module* create_qd_noise(const char* line) {
  t_qd_noise* r = new_rated_object<t_qd_noise>(line, 0, 1, "qd_noise");
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->on_off.init(65535, 0.0f, 1.0f, 0.0f, "on_off", 0);
  r->cutoff.init(2, 20.0f, 22000.0f, 22000.0f, 40, "cutoff", 0);
  module_register_parameter(m, &r->on_off, 0);
  module_register_parameter(m, &r->cutoff, 0);
  r->countdown = 0;
  qd_noise_coefficients(r);
  r->y = 0.0f;
  module_install_slots(m, {nullptr, qd_noise_process, nullptr, nullptr, nullptr, nullptr, nullptr,
                           qd_noise_reset, qd_noise_changed});
  return m;
}

void qd_noise_process(t_module* m, int frames) {
  t_qd_noise* r = qd_noise_of(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  if (r->on_off.getPosition() == 0) {
    for (int i = 0; i < frames; ++i)
      out[i] = 0.0f;
    return;
  }
  int countdown = r->countdown;
  float y = r->y;
  for (int i = 0; i < frames; ++i) {
    if (countdown > 0) {
      --countdown;
    } else {
      r->cutoff.step();
      qd_noise_coefficients(r);
      countdown = kQdNoiseUpdateGap;
    }
    y = noise_sample() * r->a - r->c * y;
    out[i] = y;
  }
  r->countdown = countdown;
  r->y = y;
}

void qd_noise_reset(t_module* m) {
  t_qd_noise* r = qd_noise_of(m);
  r->cutoff.snap();
  r->countdown = 0;
  qd_noise_coefficients(r);
  r->y = 0.0f;
}

void qd_noise_changed(t_module* m, int id, int mode) {
  // A cutoff from a state text takes effect on the next frame; one from a
  // message at the next scheduled update.
  if (id == 2 && mode == PARAM_CHANGED_FROM_TEXT)
    qd_noise_of(m)->countdown = 0;
}
