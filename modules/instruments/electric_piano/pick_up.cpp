/*
 * Turns an object's displacement into a coil voltage, a block at a time, through one of two
 * transfer models. Creation fills in the gains and geometry and installs the callbacks; messages
 * and saved text change them later. Each write to symmetry or distance is followed by
 * set_geometry, because the audio code relies on the squared distance and rest flux derived there.
 * The block routine carries previous_value and high_pass_state from one call to the next, and the
 * two models give previous_value different meanings.
 */
#include "modules/instruments/electric_piano/pick_up.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

constexpr int kBlockLength = 1024;
constexpr unsigned kWordMax = 127;
// Denominators closer to 0 than these give a silent sample instead of an
// infinite one: x^2 + b^2 of model 0 (object right at the coil) and the
// model 1 law, which crosses 0 near l = 0.14565.
constexpr float kFluxEpsilon = 1e-12f;
constexpr float kLawEpsilon = 1e-6f;

// The cast relies on module being the first field of t_pick_up, so that both pointers hold the
// same address.
t_pick_up* pick_up(t_module* module) { return reinterpret_cast<t_pick_up*>(module); }

// Must follow each change of symmetry or distance. With symmetry 0 and distance 0.5 the squared
// distance is 0.25 and the rest flux 4; a rest point on the coil itself gives 0 instead of an
// infinite flux.
void set_geometry(t_pick_up* u) {
  u->distance_squared = u->distance * u->distance;
  const float rest = u->symmetry * u->symmetry + u->distance_squared;
  u->rest_flux = rest > kFluxEpsilon ? 1.0f / rest : 0.0f;
}

}  // namespace

t_module* create_pick_up(const char* line) {
  t_values_line fields;
  if (!read_complete_values_line(line, 4, "pick_up", &fields))
    return nullptr;
  t_pick_up* u = reinterpret_cast<t_pick_up*>(
      new_module_record(sizeof(t_pick_up), 1, 1, "pick_up", fields.name));
  if (u == nullptr)
    return nullptr;
  t_record_slots slots{pick_up_tick, pick_up_process, pick_up_set_value,
                       pick_up_get_value, pick_up_save, pick_up_load};
  slots.set_sample_rate = pick_up_set_sample_rate;
  module_install_slots(&u->module, slots);
  u->sample_rate = fields.sample_rate;
  u->symmetry = fields.values[0];
  u->distance = fields.values[1];
  u->input_gain = fields.values[2];
  u->output_gain = fields.values[3];
  // The feedback factor of model 0's differentiator: about 0.990 at 44100 Hz, and closer to 1 at
  // higher rates.
  u->high_pass_coefficient = 1.0f / (439.6f / u->sample_rate + 1.0f);
  u->saturation = 0.11f;
  set_geometry(u);
  return &u->module;
}

// One sample of the static flux curve, whichever model is selected: there is no differentiator,
// and the block routine's states are left alone. With symmetry 0, distance 1 and both gains 1, an
// input of 1 gives 1/2 - 1 = -0.5.
void pick_up_tick(t_module* module) {
  t_pick_up* u = pick_up(module);
  const float* in = module_input_or_silence(module, 1);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr)
    return;
  const float x = in[0] * u->input_gain + u->symmetry;
  const float den = x * x + u->distance_squared;
  out[0] = den > kFluxEpsilon ? (1.0f / den - u->rest_flux) * u->output_gain : 0.0f;
}

void pick_up_process(t_module* module, int frames) {
  t_pick_up* u = pick_up(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr || frames <= 0)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* in = module_input_or_silence(module, 1);
  const float ig = u->input_gain, og = u->output_gain, a = u->symmetry, b2 = u->distance_squared;
  float previous = u->previous_value;
  if (u->model == 0) {
    const float rest = u->rest_flux, c = u->high_pass_coefficient;
    float state = u->high_pass_state;
    for (int i = 0; i < frames; ++i) {
      const float x = in[i] * ig + a;
      const float den = x * x + b2;
      if (!(den > kFluxEpsilon)) {
        // previous and state keep their values here, so the next usable sample is differenced
        // against the last usable one.
        out[i] = 0.0f;
        continue;
      }
      // With no input den equals the sum behind the rest flux, so f is 0 and matches a cleared
      // previous_value: silence starts without a step.
      const float f = 1.0f / den - rest;
      const float h = state + (f - previous);
      // Ends a fading tail at a true 0, so the feedback does not linger in denormal numbers, which
      // many processors handle slowly.
      if (std::fabs(h) < 1e-9f) {
        out[i] = 0.0f;
        state = 0.0f;
      } else {
        state = c * h;
        out[i] = state * og;
      }
      previous = f;
    }
    u->high_pass_state = state;
  } else {
    const float rate = u->sample_rate;
    for (int i = 0; i < frames; ++i) {
      const float s = in[i] * ig;
      const float x = a + s;
      const float l = x * x + b2;
      const float den = l * (311.23477f * l + 2651.3916f) - 392.7744f;
      // rate * (s - previous) is the velocity of the scaled input, so a still object gives 0 at
      // any offset.
      out[i] = std::fabs(den) > kLawEpsilon ? x * rate * og * (s - previous) / den : 0.0f;
      previous = s;
    }
  }
  // The last f of model 0 or the last s of model 1, so the next block's first difference spans the
  // block boundary.
  u->previous_value = previous;
}

int pick_up_set_value(t_module* module, t_message* message) {
  t_pick_up* u = pick_up(module);
  float v;
  // Only positions carry a value, and only a finite one: NaN or infinity
  // would turn a gain or the geometry into NaN for good.
  if (!message_position(message, &v) || !std::isfinite(v))
    return 0;
  switch (message->id) {
    case 1:
      // Position 64 is centred; 0 gives -2 and 96 gives 1.
      u->symmetry = (v - 64.0f) * 0.03125f;
      set_geometry(u);
      break;
    case 2:
      // Higher positions bring the object nearer: 0 gives 1.5, 64 gives 1 and 127 about 0.51.
      u->distance = (192.0f - v) * 0.0078125f;
      set_geometry(u);
      break;
    // Linear in decibels: position 0 is -30 dB, a factor of about 0.032, and 127 is about -6.2 dB.
    case 3: u->input_gain = std::pow(10.0f, (v * 0.1875f - 30.0f) * 0.05f); break;
    case 7: u->output_gain = std::pow(10.0f, (v * 0.234375f - 6.0f) * 0.05f); break;
    case 9: u->saturation = v * 0.007874016f; break;
    case 20:
      u->model = v > 0.0f ? 1 : 0;
      // The old model's value means something else to the new one, so keeping it would put a false
      // jump into the first difference.
      u->previous_value = 0.0f;
      u->high_pass_state = 0.0f;
      break;
    default: break;
  }
  return 0;
}

int pick_up_get_value(t_module* module, int id, t_message* out) {
  t_pick_up* u = pick_up(module);
  if (out == nullptr)
    return 1;
  switch (id) {
    case 1: return answer_position(module, id, out, 32.0f * u->symmetry + 64.4f);
    // Distance 1 gives floor(64.4) = 64. The extra 0.4 keeps a small rounding error from dropping
    // a whole position to the one below.
    case 2: return answer_position(module, id, out, std::floor(192.4f - 128.0f * u->distance));
    case 3:
      return answer_position(module, id, out,
                             (20.0f * std::log10(u->input_gain) + 30.0f) * 5.3333335f + 0.5f);
    case 7:
      return answer_position(module, id, out,
                             (20.0f * std::log10(u->output_gain) + 6.0f) * 4.2666669f + 0.5f);
    case 9: return answer_position(module, id, out, 127.0f * u->saturation + 0.5f);
    case 20: return answer_position(module, id, out, u->model);
    default: return answer_unknown(module, id, out);
  }
}

int pick_up_save(t_module* module, std::ostream& out, const char* indent) {
  t_pick_up* u = pick_up(module);
  state_write_key(out, indent, " a           ", u->symmetry);
  state_write_key(out, indent, " b           ", u->distance);
  state_write_key(out, indent, " saturation  ", u->saturation);
  // Gains are written as linear factors, not positions, so a value between two positions is not
  // rounded to either.
  state_write_key(out, indent, " amp_in      ", u->input_gain);
  state_write_key(out, indent, " amp_out     ", u->output_gain);
  state_write_key(out, indent, " model       ", static_cast<int>(u->model));
  return 0;
}

int pick_up_load(t_module* module, std::istream& in) {
  t_pick_up* u = pick_up(module);
  std::string key, word;
  // Pairs may come in any order, and a key that is absent leaves its field as it was. A word that
  // does not read as a number drops only its own pair.
  while (state_next_bounded_pair(in, key, word, kWordMax)) {
    float value;
    if (!state_value_float(word, &value))
      continue;
    if (key == "srate") {
      if (value > 0.0f)
        u->sample_rate = value;
    } else if (key == "a") {
      u->symmetry = value;
      set_geometry(u);
    } else if (key == "b") {
      u->distance = value;
      set_geometry(u);
    } else if (key == "amp_in") {
      u->input_gain = value;
    } else if (key == "amp_out") {
      u->output_gain = value;
    } else if (key == "saturation") {
      u->saturation = value;
    } else if (key == "model") {
      u->model = std::trunc(value) != 0.0f ? 1 : 0;  // the states stay
    }
  }
  if (module->save_flag)
    for (int id : {1, 2, 3, 7, 20})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void pick_up_set_sample_rate(t_module* module, int rate) {
  if (rate > 0)
    pick_up(module)->sample_rate = static_cast<float>(rate);  // the high-pass keeps its creation corner
}
