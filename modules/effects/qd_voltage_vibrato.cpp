/*
 * Adds a sine to a pitch signal, scaled by an envelope that each rising gate restarts. The process
 * loop detects the edge and steps through delay, fade and running; end_delay makes the move out of
 * the delay and draws the random factor that varies rate and depth. Depth and rate are worked out
 * once per block, so a parameter or wheel change is heard from the next block. The wheel comes
 * from a MIDI context that the control call supplies and the record merely borrows.
 */
#include "modules/effects/qd_voltage_vibrato.h"

#include <cmath>
#include <cstdarg>

#include "modular/midi_context.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "platform/random15.h"

namespace {

t_qd_voltage_vibrato* vibrato_of(t_module* m) { return reinterpret_cast<t_qd_voltage_vibrato*>(m); }

// A sample count from seconds, never negative.
int samples_of(float seconds, float rate) {
  const float n = seconds * rate;
  // The upper bound is the largest float below 2^31, so the cast cannot overflow; a product that
  // is not a number fails both tests and gives 0.
  return n > 0.0f && n < 2147483520.0f ? static_cast<int>(n) : 0;
}

// The modulation wheel of the module's channel, 0 without a context or
// without that channel's summary.
int wheel(const t_qd_voltage_vibrato* r) {
  if (!r->context)
    return 0;
  const t_midi_channel_state* state = midi_context_channel_state(r->context, r->channel);
  return state ? state->modulation : 0;
}

// The delay is over: a new random factor, then the fade-in (or the vibrato
// at full depth when there is no fade).
void end_delay(t_qd_voltage_vibrato* r) {
  // A draw of 0 gives 1 + error and 32767 gives 1 - error, so an error of 0.2 spans 1.2 down to
  // 0.8.
  r->error_factor =
      1.0f + r->error.value() * (1.0f - 2.0f * static_cast<float>(kvf_rand()) / 32767.0f);
  if (r->fade.getPosition() <= 0) {
    r->envelope = 1.0f;
    r->envelope_target = 1.0f;
    r->countdown = 0;
    r->stage = VIBRATO_RUNNING;
  } else {
    r->countdown = samples_of(r->fade.value(), r->sample_rate);
    r->envelope_target = 1.0f;
    // A fade shorter than one frame would divide by zero, so the envelope goes straight to full.
    // Otherwise it climbs from the 0 set at the gate: 0.05 s at 44100 means 2205 steps of 1/2205.
    if (r->countdown == 0)
      r->envelope = 1.0f;
    else
      r->envelope_step = (1.0f - r->envelope) / static_cast<float>(r->countdown);
    r->stage = VIBRATO_FADING;
  }
}

}  // namespace

t_module* create_qd_voltage_vibrato(const char* line) {
  t_values_line f;
  if (!read_complete_values_line(line, 1, "qd_voltage_vibrato", &f))
    return nullptr;
  // The channel: 0 (follow the context) or 1..16, a whole number.
  const float c = f.values[0];
  // The negated range test also rejects a value that is not a number.
  if (!(c >= 0.0f && c <= 16.0f) || c != std::trunc(c))
    return nullptr;
  const int channel = static_cast<int>(c);
  t_qd_voltage_vibrato* r =
      new_module_object<t_qd_voltage_vibrato>(2, 1, "qd_voltage_vibrato", f.name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  module_install_slots(m, {nullptr, qd_voltage_vibrato_process, nullptr, nullptr, nullptr, nullptr,
                           nullptr, qd_voltage_vibrato_reset, qd_voltage_vibrato_changed});
  m->control = qd_voltage_vibrato_control;
  m->query = qd_voltage_vibrato_query;
  r->sample_rate = f.sample_rate;
  r->on_off.init(VIBRATO_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->error.init(VIBRATO_ERROR, 0.0f, 0.2f, 0.0f, "error", 0);
  r->delay.init(VIBRATO_DELAY, 0.05f, 5.0f, 0.05f, "delay", 15);
  r->fade.init(VIBRATO_FADE, 0.05f, 5.0f, 0.05f, "fade", 15);
  r->rate.init(VIBRATO_RATE, 0.25f, 10.0f, 0.25f, "rate", 3);
  r->modwheel_depth.init(VIBRATO_MODWHEEL_DEPTH, 0.0002f, 0.16666667f, 0.0002f, "modwheel_depth", 0);
  r->amount.init(VIBRATO_AMOUNT, 0.0002f, 0.16666667f, 0.0002f, "amount", 0);
  // Running with an envelope of 0 passes the pitch unchanged until the first rising gate.
  r->stage = VIBRATO_RUNNING;
  r->envelope = r->envelope_target = r->envelope_step = 0.0f;
  r->countdown = 0;
  r->phase = 0.0f;
  r->error_factor = 1.0f;
  r->gate_was_on = false;
  r->context = nullptr;
  r->follow_context_channel = channel == 0;
  // Channels 1..16 are stored as 0..15. With 0 the record holds channel 0 until a context arrives
  // in qd_voltage_vibrato_control.
  r->channel = channel == 0 ? 0 : channel - 1;
  for (Parameter* p : {static_cast<Parameter*>(&r->on_off), static_cast<Parameter*>(&r->error),
                       static_cast<Parameter*>(&r->delay), static_cast<Parameter*>(&r->fade),
                       static_cast<Parameter*>(&r->rate), static_cast<Parameter*>(&r->modwheel_depth),
                       static_cast<Parameter*>(&r->amount)})
    module_register_parameter(m, p, 0);
  return m;
}

void qd_voltage_vibrato_process(t_module* m, int frames) {
  t_qd_voltage_vibrato* r = vibrato_of(m);
  float* out = module_output_buffer(m, 1);
  const float* gate = module_input_or_silence(m, 1);
  const float* pitch = module_input_or_silence(m, 2);
  if (!out || frames <= 0)
    return;
  const float fs = r->sample_rate;
  // Position 0 counts as off; without the test the parameter's minimum of 0.0002 would still let
  // the wheel bend the pitch.
  const float wheel_depth = r->modwheel_depth.getPosition() != 0
                                ? r->modwheel_depth.value() * static_cast<float>(wheel(r)) / 127.0f
                                : 0.0f;
  // The factor acts inversely on depth, so a faster vibrato is shallower: 1.1 times the rate goes
  // with 0.9 times the depth.
  const float depth = (2.0f - r->error_factor) *
                      (r->amount.getPosition() != 0 ? r->amount.value() + wheel_depth : wheel_depth);
  float increment = r->error_factor * r->rate.value() / fs;
  // While switched off the gate is not watched and stage, envelope and phase stand still, so
  // switching on resumes from there.
  if (r->on_off.getPosition() == 0) {
    for (int i = 0; i < frames; ++i)
      out[i] = pitch[i];
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const bool gate_on = gate[i] >= 0.1f;
    // A rising gate restarts from any stage. The phase is not reset, so the sine later continues
    // from where it stopped.
    if (gate_on && !r->gate_was_on) {
      r->envelope = 0.0f;
      r->envelope_target = 0.0f;
      r->countdown = samples_of(r->delay.value(), fs);
      r->envelope_step = 0.0f;
      r->stage = VIBRATO_DELAYING;
    }
    r->gate_was_on = gate_on;
    if (r->stage == VIBRATO_DELAYING) {
      if (r->countdown != 0) {
        r->envelope += r->envelope_step;
        --r->countdown;
      } else {
        // The frame that ends the delay still outputs plain pitch, so a countdown of 2205 gives
        // 2206 unmodulated frames.
        end_delay(r);
        // The increment from the start of the block used the previous random factor.
        increment = r->rate.value() * r->error_factor / fs;
      }
      out[i] = pitch[i];
      continue;
    }
    r->phase += increment;
    if (r->phase > 1.0f)
      r->phase -= 1.0f;
    // Handles what one subtraction leaves over: an increment above 1, or a phase of exactly 1,
    // which becomes 0.
    r->phase -= std::floor(r->phase);
    out[i] = pitch[i] + r->envelope * depth * sine_quintic(r->phase);
    if (r->stage == VIBRATO_FADING) {
      if (r->countdown != 0) {
        r->envelope += r->envelope_step;
        --r->countdown;
      } else {
        r->stage = VIBRATO_RUNNING;
      }
    }
  }
}

void qd_voltage_vibrato_changed(t_module* m, int id, int mode) {
  t_qd_voltage_vibrato* r = vibrato_of(m);
  // At registration the parameters still hold the values given by init.
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  switch (id) {
  case VIBRATO_ERROR:
    hold_in_range(r->error);
    break;
  case VIBRATO_RATE:
    hold_in_range(r->rate);
    break;
  case VIBRATO_MODWHEEL_DEPTH:
    hold_in_range(r->modwheel_depth);
    break;
  case VIBRATO_DELAY:
    // Delay, fade and amount can also be off, a state outside their range that has to survive the
    // limiting.
    hold_in_range_or_off(r->delay);
    break;
  case VIBRATO_FADE:
    hold_in_range_or_off(r->fade);
    break;
  case VIBRATO_AMOUNT:
    hold_in_range_or_off(r->amount);
    break;
  default:
    break;
  }
}

void qd_voltage_vibrato_reset(t_module* m) {
  t_qd_voltage_vibrato* r = vibrato_of(m);
  // Jumping to the target puts a fading vibrato at full depth, while one still in its delay stays
  // silent until the next rising gate. gate_was_on is kept, so a held gate does not restart it.
  r->envelope = r->envelope_target;
  r->countdown = 0;
  r->stage = VIBRATO_RUNNING;
  r->phase = 0.0f;
}

int qd_voltage_vibrato_control(t_module* m, int kind, ...) {
  if (kind != CTRL_MIDI_IN)
    return 0;
  t_qd_voltage_vibrato* r = vibrato_of(m);
  va_list args;
  va_start(args, kind);
  // The caller must pass a pointer as the argument after kind; for other kinds the argument list
  // is never read.
  r->context = static_cast<t_midi_context*>(va_arg(args, void*));
  va_end(args);
  // A fixed channel ignores the context's own. A null context leaves the channel as it was, and
  // the wheel then reads 0.
  if (r->follow_context_channel && r->context)
    r->channel = midi_context_is_omni(r->context) ? 16 : midi_context_channel(r->context);
  return 1;
}

int qd_voltage_vibrato_query(t_module* m, int kind) {
  // Reports the channel counted from 1, so the omni value 16 comes back as 17.
  return kind == CTRL_MIDI_IN ? vibrato_of(m)->channel + 1 : 0;
}
