#include "modules/effects/comb.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/effects/octave_laws.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kMask = kCombLineFrames - 1;
// The longest delay the three-point read can take from the line.
constexpr float kMaxDelay = static_cast<float>(kCombLineFrames - 3);

t_comb* of(t_module* m) { return reinterpret_cast<t_comb*>(m); }

void post_parameter(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// The fundamental follows coarse, fine and range (standard power function;
// only the per-sample modulation uses the fast one).
void comb_retune(t_comb* c) {
  c->exponent = c->coarse + c->fine + static_cast<float>(c->range);
  c->base_delay = static_cast<float>(c->sample_rate / std::pow(2.0, static_cast<double>(c->exponent)) - 0.5);
}

int comb_set_value(t_module* m, t_message* message) {
  t_comb* c = of(m);
  float v;
  // Only controller positions move the comb: no other kind (nor not a
  // number) may reach a law. They are held within 0..127 (the range below
  // excepted): beyond 127 the feedback would pass 1 and the loop would grow
  // without bound.
  if (!message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case 1:
    c->coarse = octave_coarse(v, 5.64386f);
    break;
  case 2:
    c->fine = octave_fine(v);
    break;
  case 3: {
    // Whole octaves, not held to the knob's 0..4 nor to 0..127: any position
    // is a finite shift, and the read stays within the line whatever the
    // tuning asks for.
    float raw;
    message_position(message, &raw);
    c->range = parameter_trunc_int(raw - 2.0f);
    break;
  }
  case 5:
    c->modulation1 = v * 0.015625f;
    return 0;
  case 6:
    c->modulation2 = v * 0.015625f;
    return 0;
  case 7:
    c->feedback = static_cast<float>(std::pow(static_cast<double>(v * 0.007874016f), 0.125));
    return 0;
  default:
    return 0;
  }
  comb_retune(c);
  if (m->save_flag)
    post_parameter(m, 9);
  return 0;
}

int comb_get_value(t_module* m, int id, t_message* out) {
  const t_comb* c = of(m);
  answer_header(m, id, out);
  double v;
  switch (id) {
  case 1:
    v = octave_coarse_position(c->coarse, 5.64386f);
    break;
  case 2:
    v = octave_fine_position(c->fine);
    break;
  case 3:
    v = static_cast<double>(c->range) + 2.0;
    break;
  case 5:
    v = c->modulation1 * 64.0f + 0.5f;
    break;
  case 6:
    v = c->modulation2 * 64.0f + 0.5f;
    break;
  case 7:
    v = std::pow(c->feedback, 8.0f) * 127.0f + 0.5f;
    break;
  case 9:
    v = fast_exp2(c->exponent);
    break;
  default:
    return 1;
  }
  // Not held to 0..127: these read back what the laws give (id 9 is hertz).
  out->value.i = parameter_trunc_int(v);
  return 0;
}

void comb_process(t_module* m, int frames) {
  t_comb* c = of(m);
  const float* in = module_input_buffer(m, 1);
  const float* mod1 = module_input_buffer(m, 2);
  const float* mod2 = module_input_buffer(m, 3);
  float* out = module_output_buffer(m, 1);
  float* line = c->line;
  const float base = c->base_delay;
  const float amount1 = c->modulation1, amount2 = c->modulation2, feedback = c->feedback;
  int write = c->write_index;
  t_cached_quad_tap tap = c->tap;
  for (int i = 0; i < frames; ++i) {
    // A non-finite sample kept in the line would circulate for good.
    line[write] = finite_or_zero(in[i]);
    const float shift = -(mod1[i] * amount1) - amount2 * mod2[i];
    // Held in the line whatever the modulation or the tuning asks for.
    const float d = delay_within(fast_exp2_inline(shift) * base, kMaxDelay);
    const float y = cached_quad_tap_read(&tap, line, kMask, write, d);
    out[i] = y;
    line[write] = line[write] + y * feedback;
    write = (write + 1) & kMask;
    tap.read = (tap.read + 1) & kMask;
  }
  c->write_index = write;
  c->tap = tap;
}

int comb_save(t_module* m, std::ostream& out, const char* indent) {
  const t_comb* c = of(m);
  state_write_key(out, indent, " coarse       ", c->coarse);
  state_write_key(out, indent, " fine         ", c->fine);
  state_write_key(out, indent, " range        ", c->range);
  state_write_key(out, indent, " feedback     ", c->feedback);
  state_write_key(out, indent, " modulation1  ", c->modulation1);
  state_write_key(out, indent, " modulation2  ", c->modulation2);
  return 0;
}

int comb_load(t_module* m, std::istream& in) {
  t_comb* c = of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    if (key == "srate") {
      if (v > 0.0f)
        c->sample_rate = v;
    } else if (key == "coarse") {
      c->coarse = v;
    } else if (key == "fine") {
      c->fine = v;
    } else if (key == "range") {
      c->range = parameter_trunc_int(v);
    } else if (key == "feedback") {
      // A loop gain beyond one grows without end (the read's gain reaches
      // one): held to what the loop can carry, as the messages' law gives
      // at most 1.
      c->feedback = std::clamp(v, -1.0f, 1.0f);
    } else if (key == "modulation1") {
      c->modulation1 = v;
    } else if (key == "modulation2") {
      c->modulation2 = v;
    }
  }
  comb_retune(c);
  if (m->save_flag)
    for (int id : {1, 2, 3, 7, 5, 6, 9})
      post_parameter(m, id);
  return 0;
}

void comb_set_sample_rate(t_module* m, int rate) {
  if (rate > 0)
    of(m)->sample_rate = static_cast<float>(rate);
}

}  // namespace

t_module* create_comb(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, "comb", &f))
    return nullptr;
  const float rate = f.sample_rate;
  t_module* m = new_module_record(sizeof(t_comb), 3, 1, "comb", f.name);
  if (!m)
    return nullptr;
  module_install_slots(m, {nullptr, comb_process, comb_set_value, comb_get_value, comb_save, comb_load,
                           comb_set_sample_rate});
  t_comb* c = of(m);
  c->sample_rate = rate;
  c->coarse = 8.0f;
  c->fine = 0.0f;
  c->range = 0;
  comb_retune(c);
  // The first read finds another integer delay (0) and fills its taps.
  const float d = delay_within(c->base_delay, kMaxDelay);
  c->tap.delay = 0;
  c->tap.fraction = quad_fraction_index(d, static_cast<int>(d));
  cached_quad_tap_load_weights(&c->tap, c->tap.fraction);
  c->write_index = static_cast<int>(d) & kMask;
  c->tap.read = 0;
  return m;
}
