#include "modules/analog/portamento.h"

#include <climits>
#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

constexpr float kGate = 0.1f;
// Glide times at or below this count as off for the permanent switch.
constexpr float kShortestGlide = 0.0001f;
// Input steps smaller than this keep the interval of the last jump.
constexpr float kSmallestJump = 0.0001f;
// Samples of legato gate off after which a note no longer glides.
constexpr int kLegatoGap = 100;
constexpr int kLegatoGapSwitchedOn = 150;
// The legato counter stops here rather than run past the int range.
constexpr int kLegatoCounterCeiling = INT_MAX / 2;

t_portamento* portamento_of(t_module* m) { return reinterpret_cast<t_portamento*>(m); }

// The one-pole's coefficient for the glide time, scaled by the square root
// of the interval unless the time is constant. Beyond 1 (short times) the
// output equals the input; a time below 0, which a state text or a plain
// value may give, would make the filter diverge, and is taken the same way.
void recompute(t_portamento* r) {
  float t = r->time;
  if (r->constant_time == 0)
    t *= std::sqrt(r->interval);
  const float a = static_cast<float>(kTwoPi / (static_cast<double>(t) * r->sample_rate));
  if (a > 0.0f && a <= 1.0f) {
    r->a = a;
    r->b = a - 1.0f;
  } else {
    r->a = 1.0f;
    r->b = 0.0f;
  }
}

bool switched_on(const t_portamento* r) { return r->on_off.getPosition() != 0 && r->time > kShortestGlide; }

// The number a message carries: kind 1's int, kinds 2 and 7's float; false
// for other kinds and for numbers that are not finite.
bool message_value(const t_message* message, float* x) {
  if (message->kind == MSG_POSITION_INT)
    *x = static_cast<float>(message->value.i);
  else if (message->kind == MSG_POSITION_FLOAT || message->kind == MSG_VALUE)
    *x = message->value.f;
  else
    return false;
  return std::isfinite(*x);
}

void set_time(t_portamento* r, float time) {
  if (!std::isfinite(time))
    return;
  r->time = time;
  recompute(r);
}

}  // namespace

t_module* create_portamento(const char* line) {
  t_values_line v;
  if (!read_values_line(line, 1, "portamento", "glide time", &v))
    return nullptr;
  t_portamento* r = new_module_object<t_portamento>(3, 1, "portamento", v.name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->sample_rate = v.sample_rate;
  r->time = v.values[0];
  r->legato = 0;
  r->constant_time = 1;
  r->on_off.init(1, 0.0f, 1.0f, 0.0f, "on_off", 9);
  module_register_parameter(m, &r->on_off, 0);
  r->y = 0.0f;
  r->previous_input = 0.0f;
  r->interval = 1.0f;
  r->legato_counter = 0;
  recompute(r);
  module_install_slots(m, {portamento_tick, portamento_process, portamento_set_value, portamento_get_value,
                           portamento_save, portamento_load, portamento_set_sample_rate, portamento_reset});
  return m;
}

// One sample from what stands in the output; no interval, legato or
// previous input is tracked here.
void portamento_tick(t_module* m) {
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  const t_portamento* r = portamento_of(m);
  const float* trigger = module_input_buffer(m, 1);
  const float* signal = module_input_buffer(m, 2);
  const float x = signal ? signal[0] : 0.0f;
  const float y = std::isfinite(out[0]) ? out[0] : x;
  if (switched_on(r) || (trigger && trigger[0] >= kGate))
    out[0] = r->a * x - r->b * y;
  else
    out[0] = x;
}

void portamento_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  t_portamento* r = portamento_of(m);
  const float* trigger = module_input_buffer(m, 1);
  const float* signal = module_input_buffer(m, 2);
  const float* legato_gate = module_input_buffer(m, 3);
  const bool on = switched_on(r);
  const int legato_gap = on && r->constant_time == 1 ? kLegatoGapSwitchedOn : kLegatoGap;
  float y = r->y;
  float previous = r->previous_input;
  for (int k = 0; k < frames; ++k) {
    const float x = signal ? signal[k] : 0.0f;
    const float legato_in = legato_gate ? legato_gate[k] : 0.0f;
    if (!(legato_in < kGate))
      r->legato_counter = 0;
    else if (r->legato_counter < kLegatoCounterCeiling)
      ++r->legato_counter;
    const bool enabled = on || (trigger && trigger[k] >= kGate);
    if (r->constant_time == 0) {
      if (enabled && std::fabs(x - previous) > kSmallestJump) {
        r->interval = std::fabs(previous - x);
        recompute(r);
      }
      previous = x;
    }
    if (!enabled || (r->legato && r->legato_counter >= legato_gap))
      y = x; // follows the input directly
    else
      y = r->a * x - r->b * y;
    out[k] = y;
  }
  if (r->constant_time != 0 && signal)
    previous = signal[frames - 1];
  else if (r->constant_time != 0)
    previous = 0.0f;
  // A sample that was not a number must not hold the filter for good.
  r->y = std::isfinite(y) ? y : 0.0f;
  r->previous_input = previous;
}

int portamento_set_value(t_module* m, t_message* message) {
  float x;
  if (!message_value(message, &x))
    return 0; // no value to apply
  t_portamento* r = portamento_of(m);
  switch (message->id) {
  case 1:
    r->on_off.setPosition(parameter_trunc_int(x));
    break;
  case 2:
    set_time(r, static_cast<float>(0.001 * std::exp(0.08 * x)));
    break;
  case 3:
    if (x != static_cast<float>(r->constant_time)) {
      r->constant_time = x != 0.0f ? 1 : 0;
      r->interval = 1.0f;
      recompute(r);
    }
    break;
  case 4:
    r->legato = x != 0.0f ? 1 : 0;
    r->legato_counter = 0;
    break;
  case 5:
    if (message->kind == MSG_VALUE)
      set_time(r, x);
    break;
  default:
    break;
  }
  return 0;
}

int portamento_get_value(t_module* m, int id, t_message* out) {
  const t_portamento* r = portamento_of(m);
  switch (id) {
  case 1:
    return answer_position(m, id, out, r->on_off.getPosition());
  case 2:
    return answer_position(m, id, out, 12.5 * std::log(1000.0 * r->time) + 0.5);
  case 3:
    return answer_position(m, id, out, r->constant_time != 0 ? 1.0 : 0.0);
  case 4:
    return answer_position(m, id, out, r->legato);
  case 5:
    answer_header(m, id, out);
    out->kind = MSG_VALUE;
    out->value.f = r->time;
    return 0;
  default:
    answer_header(m, id, out);
    return 1; // the value is left as it was
  }
}

int portamento_save(t_module* m, std::ostream& out, const char* indent) {
  const t_portamento* r = portamento_of(m);
  state_write_key(out, indent, " time       ", r->time);
  out << (indent ? indent : "") << " on_off     " << r->on_off.getValueText() << '\n' << std::flush;
  state_write_key(out, indent, " prop_cst   ", r->constant_time);
  state_write_key(out, indent, " legato     ", static_cast<int>(r->legato));
  return 0;
}

int portamento_load(t_module* m, std::istream& in) {
  t_portamento* r = portamento_of(m);
  std::string key, word;
  int pairs = 0;
  while (state_next_pair(in, key, word)) {
    ++pairs;
    float value;
    if (key == "time" && state_value_float(word, &value))
      r->time = value;
    else if (key == "on_off")
      r->on_off.setValueText(word);
    else if (key == "prop_cst")
      r->constant_time = state_leading_int(word);
    else if (key == "legato")
      r->legato = state_leading_int(word) != 0 ? 1 : 0;
  }
  // Older texts had neither flag: constant time, no legato.
  if (pairs >= 1 && pairs <= 3) {
    r->constant_time = 1;
    r->legato = 0;
  }
  recompute(r);
  r->y = 0.0f;
  if (m->save_flag) {
    const int ids[] = {2, 1, 3, 4};
    for (int id : ids)
      module_gui_post_parameter_value(m->gui_writer, m, id);
  }
  return 0;
}

void portamento_set_sample_rate(t_module* m, int rate) {
  t_portamento* r = portamento_of(m);
  r->sample_rate = static_cast<float>(rate);
  recompute(r);
}

void portamento_reset(t_module* m) {
  t_portamento* r = portamento_of(m);
  recompute(r);
  r->y = 0.0f;
}
