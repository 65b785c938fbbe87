#include "modules/instruments/exciters/noise_damper.h"

#include <cmath>
#include <istream>

#include "modular/gui_writer_calls.h"
#include "modular/midi_context.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_control.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kBlockLength = 1024;
constexpr float kGateThreshold = 0.1f;
constexpr unsigned kWordMax = 127;

t_noise_damper* damper(t_module* module) { return reinterpret_cast<t_noise_damper*>(module); }

float rest_w0(const t_noise_damper* d) { return kTwoPi * d->stiffness / d->sample_rate; }

bool pedal_down(const t_noise_damper* d) {
  if (d->midi_context == nullptr)
    return false;
  const t_midi_channel_state* state = midi_context_channel_state(d->midi_context, d->midi_channel);
  return state != nullptr && state->damper_on;
}

}  // namespace

t_module* create_noise_damper(const char* line) {
  t_values_line fields;
  if (!read_complete_values_line(line, 2, "noise_damper", &fields))
    return nullptr;
  t_noise_damper* d = new_module_object<t_noise_damper>(4, 1, "noise_damper", fields.name);
  if (d == nullptr)
    return nullptr;
  t_module* module = &d->module;
  d->sample_rate = fields.sample_rate;
  d->stiffness = fields.values[0];
  d->strength = fields.values[1];
  t_record_slots slots{noise_damper_tick, noise_damper_process, noise_damper_set_value,
                       noise_damper_get_value, noise_damper_save, noise_damper_load};
  slots.set_sample_rate = noise_damper_set_sample_rate;
  slots.reset = noise_damper_reset;
  module_install_slots(module, slots);
  install_midi_listener_control<t_noise_damper, damper>(module);
  d->balance.init(3, 0.0f, 1.0f, 0.0f, "balance", 0);
  noise_damper_reset(module);
  return module;
}

void noise_damper_tick(t_module*) {}

void noise_damper_process(t_module* module, int frames) {
  t_noise_damper* d = damper(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* trigger = module_input_or_silence(module, 1);
  const float* sustain = module_input_or_silence(module, 2);
  const float* pitch = module_input_or_silence(module, 3);
  const bool pedal_up = !pedal_down(d);
  const float balance = d->balance.value();
  bool previous_trigger = d->previous_trigger != 0;
  bool previous_sustain = d->previous_sustain != 0;
  bool armed = d->armed != 0;
  KvfRandDraws draws;
  for (int i = 0; i < frames; ++i) {
    const bool t = trigger[i] > kGateThreshold;
    const bool g = sustain[i] > kGateThreshold;
    armed = armed || t;
    const bool edge = t != previous_trigger;
    if (edge && t)
      damper_design(&d->coeffs, kTwoPi * fast_exp2_inline(pitch[i]) * d->stiffness / d->sample_rate);
    float input = kDenormalGuard;
    if (edge && t && !previous_sustain && pedal_up) {
      input = d->coeffs.envelope_gain * (1.0f - balance) * d->strength;  // lift
    } else if (!t && !g && armed && pedal_up && (edge || previous_sustain)) {
      input = d->coeffs.envelope_gain * balance * d->strength;  // drop
      armed = false;
    }
    out[i] = damper_frame(&d->coeffs, input, d->envelope, d->noise, draws.next());
    previous_trigger = t;
    previous_sustain = g;
  }
  d->previous_trigger = previous_trigger;
  d->previous_sustain = previous_sustain;
  d->armed = armed;
  // A lift past every number (a strength beyond all measure) would ring on
  // in the filters as NaN for good.
  clear_unless_finite(d->envelope[0], d->envelope[1]);
  clear_unless_finite(d->noise[0], d->noise[1]);
}

int noise_damper_set_value(t_module* module, t_message* message) {
  t_noise_damper* d = damper(module);
  if (message == nullptr)
    return 0;
  float v = 0.0f;  // kinds without a position act as 0
  message_position(message, &v);
  switch (message->id) {
    case 1: d->stiffness = 0.25f * std::exp2(v / 13.0f + 4.0f); break;  // no redesign: heard from the next rise
    case 2: d->strength = std::pow(10.0f, (v * 0.28125f - 30.0f) * 0.05f); break;
    case 3:
      if (std::fabs(v) < 2147483520.0f)  // trunc must fit an int
        d->balance.setPosition(static_cast<int>(v));
      break;
    default: break;
  }
  return 0;
}

int noise_damper_get_value(t_module* module, int id, t_message* out) {
  t_noise_damper* d = damper(module);
  if (out == nullptr)
    return 1;
  switch (id) {
    case 1: return answer_position(module, id, out, (std::log2(4.0 * d->stiffness) - 4.0) * 13.0);
    case 2:
      return answer_position(module, id, out, (20.0 * std::log10(static_cast<double>(d->strength)) + 30.0) * 3.5555556 + 0.5);
    case 3: return answer_position(module, id, out, d->balance.getPosition());
    default: return answer_unknown(module, id, out);
  }
}

int noise_damper_save(t_module* module, std::ostream& out, const char* indent) {
  t_noise_damper* d = damper(module);
  state_write_key(out, indent, " cutoff       ", d->stiffness);
  state_write_key(out, indent, " strength     ", d->strength);
  state_write_key(out, indent, " balance      ", d->balance.value());
  return 0;
}

int noise_damper_load(t_module* module, std::istream& in) {
  t_noise_damper* d = damper(module);
  float balance = NAN;
  const t_state_float_key keys[] = {
      {"cutoff", &d->stiffness}, {"strength", &d->strength}, {"balance", &balance}};
  state_load_float_keys(in, keys, 3, kWordMax);
  if (std::isfinite(balance))
    d->balance.setValue(balance);
  // Posted whatever the save flag, as the GUI shows this module's values.
  for (int id : {1, 3, 2})
    module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void noise_damper_set_sample_rate(t_module* module, int rate) {
  t_noise_damper* d = damper(module);
  if (rate <= 0)
    return;  // a rate that is not positive would leave the design undefined
  d->sample_rate = static_cast<float>(rate);
  damper_rest_envelope(&d->coeffs, rest_w0(d));
}

void noise_damper_reset(t_module* module) {
  t_noise_damper* d = damper(module);
  const float w0 = rest_w0(d);
  damper_rest_envelope(&d->coeffs, w0);
  damper_rest_noise(&d->coeffs, w0);
  d->envelope[0] = d->envelope[1] = 0.0f;
  d->noise[0] = d->noise[1] = 0.0f;
  d->previous_trigger = d->previous_sustain = d->armed = 0;
  d->midi_channel = MIDI_CONTEXT_OMNI_CHANNEL;
  d->midi_context = nullptr;
}
