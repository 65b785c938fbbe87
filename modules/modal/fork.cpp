#include "modules/modal/fork.h"

#include <cmath>
#include <cstdlib>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/midi_context.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_control.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/rated_records.h"
#include "modules/instruments/electric_piano/mode_index.h"
#include "modules/modal/modal_modes.h"
#include "modules/modal/mode_set.h"

namespace {

constexpr float kGateThreshold = 0.1f;
constexpr int kCountdown = 20;
constexpr float kLn2 = 0.6931472f;
constexpr float kHalfPi = 1.570795f;
constexpr float kPartialTop = 2.9845129834596005f;   // 0.95 pi
constexpr float kQuickRelease = 586.70361f;
// Tine frequencies (rad/s) of the state's old_new variants and of a message.
constexpr float kTineOld = 12081.971f;
constexpr float kTineNew = 10257.347f;
constexpr float kTineDefault = 11671.02f;

t_fork* fk(t_module* m) { return fork_data(m); }

// Frequency and damping of a one-mode string body of that length, as the
// resonators project mode sets; false when memory runs out.
bool project_body(float length, float position, float rate, t_fork_model* model) {
  t_mode_set* set = build_string_modes(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
  if (!set)
    return false;
  const int point = mode_index_for_position(1.0f, position, 1);
  double mm = 0, kk = 0, rr = 0;
  const bool ok = mode_set_project(set, &mm, &kk, &rr);
  free_mode_set(set);
  if (!ok)
    return false;
  model->active = 1;
  model->excitation = model->listening = point;
  model->amplitude = 1.0f;
  model->frequency = static_cast<float>(std::sqrt(kk / mm) / rate);
  model->damping = static_cast<float>(2.0 * rr / mm);
  model->damping_per_sample = model->damping / rate;
  return true;
}

void balance_tine(t_fork* f) {
  const float b = f->tine_balance.value();
  f->tine.balanced_gain = f->tine.model.amplitude * std::cos(b * kHalfPi);
  f->tine.partial_gain = f->tine.model.amplitude * std::sin(b * kHalfPi);
}

// One resonator's coefficients from its angle w, damping sigma and gain;
// inactive above its top angle. Released modes (detune) ring at
// sqrt(w^2 + sigma^2).
void design(float w, float sigma, float gain, float top, bool detune, float kr, int* active, float* b,
            float* a1, float* a2) {
  const float wp = detune ? std::sqrt(w * w + sigma * sigma) : w;
  // A mode at 0 Hz or past every number (a pitch far out of range) has no
  // coefficients: it stays silent.
  if (!(wp > 0.0f) || !(wp <= top)) {
    *active = 0;
    return;
  }
  const float q = std::sin(wp) / wp;
  const float s = sigma * q;
  const float d = 1.0f + s;
  *b = kr * q * gain / d;
  *a1 = -2.0f * std::cos(wp) / d;
  *a2 = (1.0f - s) / d;
  *active = std::isfinite(*b) && std::isfinite(*a1) && std::isfinite(*a2) ? 1 : 0;
}

void update(t_fork* f, float pitch, float noise_pitch, float p_sample, bool quick) {
  const float P = fast_exp2_inline(pitch);
  const float N = fast_exp2_inline(noise_pitch);
  const float kr = 22050.0f / f->rate * 0.333f;
  const bool on = f->gate != 0;
  const float released = f->rate * f->release_time;
  const float quick_sigma = kQuickRelease / f->rate;
  const float tilt = fast_exp2_inline((f->tine.model.damp_freq - 1.0f) * p_sample);

  t_fork_model& tone = f->tone;
  float sigma = on ? tone.damping_per_sample * P * kLn2 : quick ? quick_sigma : P * 52.80333f / released;
  design(P * tone.frequency, sigma, tone.amplitude, kModalTopAngle, !on, kr, &tone.active, &tone.b, &tone.a1,
         &tone.a2);

  t_fork_model& tine = f->tine.model;
  sigma = on ? tine.damping_per_sample * P * kLn2 : quick ? quick_sigma : P * 38.33797f / released;
  design(P * tine.frequency, sigma, f->tine.balanced_gain * tilt, kPartialTop, !on, kr, &tine.active,
         &tine.b, &tine.a1, &tine.a2);

  sigma = on ? tine.damping_per_sample * P * 0.48520303f : quick ? quick_sigma : P * 26.83658f / released;
  design(P * tine.frequency * 2.8169f, sigma, f->tine.partial_gain * tilt, kPartialTop, !on, kr,
         &f->tine.partial_active, &f->tine.pb, &f->tine.pa1, &f->tine.pa2);

  t_fork_model& noise = f->noise;
  design(N * noise.frequency, noise.damping_per_sample * kLn2,
         noise.amplitude * std::pow(P, noise.damp_freq - 1.0f), kModalTopAngle, false, kr, &noise.active, &noise.b,
         &noise.a1, &noise.a2);
}

inline float ring(float drive, float b, float a1, float a2, float& y1, float& y2) {
  const float y = b * drive - a1 * y1 - a2 * y2;
  y2 = y1;
  y1 = y;
  return y;
}

// A parameter position from a message's number, when it fits an int.
bool whole_position(float p, int* out) {
  if (!(std::fabs(p) < 2147483520.0f))
    return false;
  *out = static_cast<int>(p);
  return true;
}

float decibel_gain(float db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }
double gain_position(float a) { return (20.0 * std::log10(static_cast<double>(a)) + 50.0) * 2.2857143 + 0.5; }
double damping_position(float d) { return -14.0 * std::log(d / 1024.0) + 0.5; }

}  // namespace

t_module* create_fork(const char* text) {
  t_fork* f = new_rated_object<t_fork, &t_fork::rate>(text, 3, 1, "fork");
  if (!f)
    return nullptr;
  t_module* module = &f->module;
  t_record_slots slots{fork_tick, fork_process, fork_set_value, fork_get_value, fork_save, fork_load};
  slots.reset = fork_reset;
  module_install_slots(module, slots);
  install_midi_listener_control<t_fork, fork_data>(module);
  f->old_new.init(40, 0, 1, 0, "old_new", 0);
  f->tine_balance.init(17, 0.0f, 1.0f, 0.5f, "tine_balance", 0);
  f->noise_pitch.init(20, -4.5f, 5.5f, 0.0f, "noise_pitch", 0);
  if (!project_body(0.19111690f, 0.5f, f->rate, &f->tone) ||
      !project_body(0.026926599f, 0.1f, f->rate, &f->tine.model) ||
      !project_body(0.13612479f, 0.1f, f->rate, &f->noise)) {
    module_free_tree(module);
    return nullptr;
  }
  f->countdown = kCountdown;
  f->release_time = 1.0f;
  f->tine.balanced_gain = 1.0f;
  f->tine.partial_active = 1;
  f->tine.partial_gain = 1.0f;
  f->midi_channel = MIDI_CONTEXT_OMNI_CHANNEL;
  return module;
}

void fork_tick(t_module*) {}

void fork_process(t_module* module, int frames) {
  t_fork* f = fk(module);
  t_modal_ports ports;
  if (!modal_block_ports(module, &frames, &ports))
    return;
  float* out = ports.out;
  const float *damper = ports.in[0], *force = ports.in[1], *pitch = ports.in[2];
  const float vn = f->noise_pitch.value();
  bool quick = false;
  t_fork_model& tone = f->tone;
  t_fork_model& tine = f->tine.model;
  t_fork_tine& partial = f->tine;
  t_fork_model& noise = f->noise;
  for (int j = 0; j < frames; ++j) {
    // Non-finite pitch and force samples read as 0: they would stay in the
    // coefficients or in the modes.
    const float pj = finite_or_zero(pitch[j]), fj = finite_or_zero(force[j]);
    if (pj != f->last_pitch)
      f->pitch_changed = 1;
    if (vn != f->last_noise_pitch)
      f->noise_changed = 1;
    bool renew = false;
    if (damper[j] > kGateThreshold && !f->gate) {
      f->gate = 1;
      renew = true;
    } else if (damper[j] <= kGateThreshold && f->gate) {
      f->gate = 0;
      quick = f->pitch_changed != 0;
      renew = true;
    } else if (f->countdown == 0 && (f->pitch_changed || f->noise_changed)) {
      renew = true;
    }
    if (renew) {
      if (quick)
        update(f, f->last_pitch, f->last_noise_pitch, pj, true);
      else
        update(f, pj, vn, pj, false);
      f->pitch_changed = f->noise_changed = 0;
    }
    if (--f->countdown < 0)
      f->countdown = kCountdown;
    const float drive = fj - f->x2;
    float s = 0.0f;
    if (tone.active)
      s += ring(drive, tone.b, tone.a1, tone.a2, tone.y1, tone.y2);
    if (tine.active)
      s += ring(drive, tine.b, tine.a1, tine.a2, tine.y1, tine.y2);
    if (partial.partial_active)
      s += ring(drive, partial.pb, partial.pa1, partial.pa2, partial.py1, partial.py2);
    if (noise.active)
      s += ring(drive, noise.b, noise.a1, noise.a2, noise.y1, noise.y2);
    out[j] = s;
    f->x2 = f->x1;
    f->x1 = fj;
    f->last_pitch = pj;
    f->last_noise_pitch = vn;
  }
  // Modes driven past every number start again from rest.
  clear_unless_finite(tone.y1, tone.y2);
  clear_unless_finite(tine.y1, tine.y2);
  clear_unless_finite(partial.py1, partial.py2);
  clear_unless_finite(noise.y1, noise.y2);
}

int fork_set_value(t_module* module, t_message* message) {
  t_fork* f = fk(module);
  float p;
  // Only position messages carry a number here.
  if (!message || !message_position(message, &p) || !std::isfinite(p))
    return 0;
  int whole = 0;
  switch (message->id) {
    case 0:
      if (p > 0.0f) {
        const float ratio = f->rate / p;
        for (t_fork_model* m : {&f->tone, &f->tine.model, &f->noise}) {
          m->frequency *= ratio;
          m->damping_per_sample *= ratio;
        }
        f->rate = p;
      }
      break;
    case 1: f->tone.amplitude = decibel_gain((0.5f * p + 64.0f) * 0.4375f - 50.0f); break;
    case 3:
      f->tone.damping = static_cast<float>(1024.0 * std::exp(-(0.5 * p + 64.0) / 14.0));
      f->tone.damping_per_sample = f->tone.damping / f->rate;
      break;
    case 11:
      f->tine.model.amplitude = decibel_gain(0.4375f * p - 50.0f);
      balance_tine(f);
      break;
    case 13:
      f->tine.model.damping = static_cast<float>(1024.0 * std::exp(-(0.5 * p + 32.0) / 14.0));
      f->tine.model.damping_per_sample = f->tine.model.damping / f->rate;
      break;
    case 14: f->tine.model.damp_freq = p / 32.0f - 1.0f; break;
    case 17:
      if (whole_position(p, &whole))
        f->tine_balance.setPosition(whole);
      balance_tine(f);
      break;
    case 20:
      if (whole_position(p, &whole))
        f->noise_pitch.setPosition(whole);
      break;
    case 21: f->noise.amplitude = decibel_gain(0.4375f * p - 50.0f); break;
    case 23:
      f->noise.damping = static_cast<float>(1024.0 * std::exp(-0.5 * p / 14.0));
      f->noise.damping_per_sample = f->noise.damping / f->rate;
      break;
    case 24: f->noise.damp_freq = p / 32.0f - 1.0f; break;
    case 37:
      f->release_time = static_cast<float>(2.0 * std::pow(10.0, (0.234375 * p - 20.0) * 0.05));
      break;
    case 40:
      if (whole_position(p, &whole))
        f->old_new.setPosition(whole);
      f->tine.model.frequency = kTineDefault / f->rate;
      break;
    default: break;
  }
  return 0;
}

int fork_get_value(t_module* module, int id, t_message* message) {
  t_fork* f = fk(module);
  if (!message)
    return 0;
  double position = 0.0;
  switch (id) {
    case 1: position = (std::trunc(gain_position(f->tone.amplitude)) - 64.0) * 2.0; break;
    case 3: position = (std::trunc(damping_position(f->tone.damping)) - 64.0) * 2.0; break;
    case 11: position = gain_position(f->tine.model.amplitude); break;
    case 13: position = (std::trunc(damping_position(f->tine.model.damping)) - 32.0) * 2.0; break;
    case 14: position = (f->tine.model.damp_freq + 1.0) * 32.0 + 0.5; break;
    case 17: position = f->tine_balance.getPosition(); break;
    case 20: position = f->noise_pitch.getPosition(); break;
    case 21: position = gain_position(f->noise.amplitude); break;
    case 23: position = std::trunc(damping_position(f->noise.damping)) * 2.0; break;
    case 24: position = (f->noise.damp_freq + 1.0) * 32.0 + 0.5; break;
    case 37:
      position = (std::log10(0.5 * f->release_time) + 1.0) * 85.33333778381348 + 0.5;
      break;
    case 40: position = f->old_new.getPosition(); break;
    default: break;
  }
  answer_position(module, id, message, position);
  return 0;
}

int fork_save(t_module* module, std::ostream& out, const char* indent) {
  t_fork* f = fk(module);
  state_write_key(out, indent, " release_time     ", f->release_time);
  state_write_key(out, indent, " damping_tone     ", f->tone.damping);
  state_write_key(out, indent, " amplitude_tone   ", f->tone.amplitude);
  state_write_key(out, indent, " damping_tine     ", f->tine.model.damping);
  state_write_key(out, indent, " damp_freq_tine   ", f->tine.model.damp_freq);
  state_write_key(out, indent, " amplitude_tine   ", f->tine.model.amplitude);
  state_write_key(out, indent, " tine_balance     ", f->tine_balance.value());
  state_write_key(out, indent, " noise_pitch      ", f->noise_pitch.value());
  state_write_key(out, indent, " damping_noise    ", f->noise.damping);
  state_write_key(out, indent, " damp_freq_noise  ", f->noise.damp_freq);
  state_write_key(out, indent, " amplitude_noise  ", f->noise.amplitude);
  state_write_key(out, indent, " old_new      ", f->old_new.value());
  return 0;
}

int fork_load(t_module* module, std::istream& in) {
  t_fork* f = fk(module);
  f->old_new.setValue(0.0f);
  f->tine.model.frequency = kTineDefault / f->rate;
  std::string key, word;
  while (state_next_bounded_pair(in, key, word, kModalStateWordMax)) {
    float v;
    if (!state_value_float(word, &v))
      continue;
    auto damping = [&](t_fork_model& m) {
      m.damping = v;
      m.damping_per_sample = v / f->rate;
    };
    if (key == "release_time")
      f->release_time = v;
    else if (key == "damping_tone")
      damping(f->tone);
    else if (key == "amplitude_tone")
      f->tone.amplitude = v;
    else if (key == "damping_tine")
      damping(f->tine.model);
    else if (key == "damp_freq_tine")
      f->tine.model.damp_freq = v;
    else if (key == "amplitude_tine")
      f->tine.model.amplitude = v;
    else if (key == "tine_balance")
      f->tine_balance.setValue(v);
    else if (key == "noise_pitch")
      f->noise_pitch.setValue(v);
    else if (key == "damping_noise")
      damping(f->noise);
    else if (key == "damp_freq_noise")
      f->noise.damp_freq = v;
    else if (key == "amplitude_noise")
      f->noise.amplitude = v;
    else if (key == "old_new") {
      f->old_new.setValue(v);
      f->tine.model.frequency = (f->old_new.value() == 0.0f ? kTineOld : kTineNew) / f->rate;
    }
  }
  balance_tine(f);
  if (module->save_flag)
    for (int id : {37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40})
      module_gui_post_parameter_value(module->gui_writer, module, id);
  return 0;
}

void fork_reset(t_module* module) {
  t_fork* f = fk(module);
  f->x1 = f->x2 = 0.0f;
  for (t_fork_model* m : {&f->tone, &f->tine.model, &f->noise})
    m->y1 = m->y2 = 0.0f;
  f->tine.py1 = f->tine.py2 = 0.0f;
  f->gate = 0;
  f->countdown = 0;
}

