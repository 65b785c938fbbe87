#include "modules/midi/midi_controllers.h"

#include "modular/module_ports.h"
#include "modular/record_creation.h"

namespace {

t_midi_controller* controller_of(t_module* m) { return reinterpret_cast<t_midi_controller*>(m); }

int raw_of(const t_midi_controller* c, const t_midi_channel_state* s) {
  switch (c->source) {
  case CONTROLLER_AFTER_TOUCH:
    return s->after_touch;
  case CONTROLLER_BREATH:
    return s->breath_control;
  case CONTROLLER_PITCH_WHEEL:
    return s->pitch;
  default:
    return s->modulation;
  }
}

// The wheel has 8192 steps below its centre and 8191 above; both halves reach
// their end at exactly -1 and +1.
float target_of(const t_midi_controller* c, int raw) {
  if (c->source != CONTROLLER_PITCH_WHEEL)
    return static_cast<float>(raw) * 0.007874016f;
  if (raw <= 8192)
    return static_cast<float>(raw - 8192) * 0.0001220703125f;
  return static_cast<float>(raw - 8192) * 0.00012208521f;
}

// True when the summary's value changed since the last look; a change starts
// a new full-length ramp from wherever the output stands.
bool take_change(t_midi_controller* c, const t_midi_channel_state* s) {
  const int raw = raw_of(c, s);
  if (raw == c->last_raw)
    return false;
  c->last_raw = raw;
  key_ramp_to(&c->ramp, target_of(c, raw));
  return true;
}

void controller_tick(t_module* m) {
  t_midi_controller* c = controller_of(m);
  float* out = module_output_buffer(m, 1);
  const t_midi_channel_state* s = midi_link_summary(&c->channel.link);
  // Without a summary the output stays where it is.
  const float v = !s ? c->ramp.value : take_change(c, s) ? c->ramp.value : key_ramp_step(&c->ramp);
  if (out)
    out[0] = v;
}

void controller_process(t_module* m, int frames) {
  t_midi_controller* c = controller_of(m);
  float* out = module_output_buffer(m, 1);
  const t_midi_channel_state* s = midi_link_summary(&c->channel.link);
  int i = 0;
  if (!s) {
    for (; i < frames; ++i)
      if (out)
        out[i] = c->ramp.value;
    return;
  }
  // The wheels of a hand take their change on the first frame, which still
  // shows the old value; the pitch wheel takes it before the first frame.
  if (take_change(c, s) && c->source != CONTROLLER_PITCH_WHEEL && frames > 0) {
    if (out)
      out[0] = c->ramp.value;
    i = 1;
  }
  for (; i < frames; ++i) {
    const float v = key_ramp_step(&c->ramp);
    if (out)
      out[i] = v;
  }
}

t_module* create_controller(const char* line, const char* type, MidiControllerSource source) {
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_CONTROLLER, type, &f))
    return nullptr;
  t_midi_controller* c = new_module_object<t_midi_controller>(0, 1, type, f.name);
  if (!c)
    return nullptr;
  t_module* m = &c->module;
  key_channel_init(&c->channel, f, false);
  c->sample_rate = f.sample_rate;
  c->source = source;
  // No summary value is negative: the first look always takes the value, so
  // a wheel already away from 0 when the module starts is followed.
  c->last_raw = -1;
  if (source == CONTROLLER_PITCH_WHEEL) {
    // 20 ms; at least one frame at rates too low for that.
    const int length = frames_of(static_cast<float>(f.sample_rate * 0.02));
    c->ramp.length = length > 0 ? length : 1;
  } else {
    c->ramp.length = 1000;
  }
  install_key_record_slots<t_midi_controller>(m, {controller_tick, controller_process});
  return m;
}

// ------------------------------------------------------------------ damper

t_damper* damper_of(t_module* m) { return reinterpret_cast<t_damper*>(m); }

// Without a summary the output buffer keeps what it holds.
const t_midi_channel_state* damper_summary(t_module* m) {
  return midi_link_summary(&damper_of(m)->channel.link);
}

void damper_tick(t_module* m) {
  const t_midi_channel_state* s = damper_summary(m);
  float* out = module_output_buffer(m, 1);
  if (s && out)
    out[0] = s->damper_on ? 1.0f : 0.0f;
}

void damper_process(t_module* m, int frames) {
  const t_midi_channel_state* s = damper_summary(m);
  float* out = module_output_buffer(m, 1);
  if (!s || !out)
    return;
  const float v = s->damper_on ? 1.0f : 0.0f;
  for (int i = 0; i < frames; ++i)
    out[i] = v;
}

}  // namespace

t_module* create_mod_wheel(const char* line) {
  return create_controller(line, "mod_wheel", CONTROLLER_MODULATION);
}

t_module* create_after_touch(const char* line) {
  return create_controller(line, "after_touch", CONTROLLER_AFTER_TOUCH);
}

t_module* create_breath_ctrl(const char* line) {
  return create_controller(line, "breath_ctrl", CONTROLLER_BREATH);
}

t_module* create_pitch_wheel(const char* line) {
  return create_controller(line, "pitch_wheel", CONTROLLER_PITCH_WHEEL);
}

t_module* create_damper(const char* line) {
  t_key_line f;
  if (!read_key_line(line, KEY_LINE_CONTROLLER, "damper", &f))
    return nullptr;
  t_damper* d = new_module_object<t_damper>(0, 1, "damper", f.name);
  if (!d)
    return nullptr;
  t_module* m = &d->module;
  key_channel_init(&d->channel, f, false);
  d->sample_rate = f.sample_rate;
  install_key_record_slots<t_damper>(m, {damper_tick, damper_process});
  return m;
}
