#include "modules/instruments/electric_piano/electric_piano.h"

#include <cmath>
#include <cstdarg>

#include "modular/midi_context.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/instruments/electric_piano/mode_index.h"
#include "modules/modal/modal_modes.h"
#include "modules/modal/mode_set.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr int kBlockLength = 1024;
constexpr float kGateThreshold = 0.1f;
constexpr int kCheckCycle = 20;         // a coefficient check every 21 samples
constexpr int kOnsetDelay = 111;        // strike delay at pitch 0, in samples
constexpr float kToneLimit = 2.8274333f; // 0.9 pi
constexpr float kTineLimit = 2.9845130f; // 0.95 pi
constexpr float kTineRatio = 2.8169f;    // second tine partial over the first
constexpr float kLn2 = 0.6931472f;
constexpr float kNoiseFactor = 0.003822256f; // noise pitch to frequency factor
constexpr float kQuickDamp = 586.7036f;      // alpha x rate of the quick damp
constexpr float kPitchLimit = 24.0f;         // octaves either side of the reference
// Histories beyond this size are cleared at the end of a block. Playing
// values keep every state far below it; the pick-up laws overflow somewhat
// above it.
constexpr float kLargestState = 1e15f;

// Below this a latched pick-up distance would blow the flux law up.
constexpr float kSmallestDistance = 1e-6f;

t_electric_piano* piano(t_module* module) { return reinterpret_cast<t_electric_piano*>(module); }

float parameter(const t_electric_piano* ep, int id) { return ep->parameters[id - 1].value; }

struct t_parameter_row {
  const char* name;
  float value, min, max; // max 0: half the sample rate
};

constexpr float kBig = kDirectParameterLimit;
const t_parameter_row kParameterRows[EP_PARAMETER_COUNT] = {
    {"fork_release_time_param", 0.3f, -kBig, kBig},
    {"fork_tone_damping_param", 5.0f, -kBig, kBig},
    {"fork_tone_amp_param", 1.0f, 0.0f, kBig},
    {"fork_tine_damping_param", 50.0f, -kBig, kBig},
    {"fork_tine_amp_mod_param", 0.0f, -kBig, kBig},
    {"fork_tine_amp_param", 1.0f, 0.0f, kBig},
    {"fork_tine_balance_param", 0.0f, -1.0f, 1.0f},
    {"fork_noise_pitch_param", 500.0f, 0.001f, 0.0f},
    {"fork_noise_damping_param", 1000.0f, -kBig, kBig},
    {"fork_noise_damp_freq_param", 0.0f, -kBig, kBig},
    {"fork_noise_amp_param", 1.0f, 0.0f, kBig},
    {"pick_up_symmetry_param", 1.0f, -kBig, kBig},
    {"pick_up_distance_param", 1.0f, -kBig, kBig},
    {"pick_up_amp_in_param", 0.5f, -kBig, kBig},
    {"pick_up_amp_out_param", 0.5f, -kBig, kBig},
    {"pick_up_amp_out_kbd_param", 0.0f, -kBig, kBig},
    {"pick_up_model_param", 0.0f, -kBig, kBig},
    {"mallet_stiffness_key_param", 0.0f, -kBig, kBig},
    {"mallet_stiffness_vel_param", 0.0f, -kBig, kBig},
    {"mallet_force_param", 0.5f, -kBig, kBig},
    {"mallet_force_key_param", 0.0f, -kBig, kBig},
    {"mallet_force_vel_param", 0.0f, -kBig, kBig},
    {"mallet_stiffness_param", 500.0f, 0.001f, 0.0f},
    {"noise_damper_strength_param", 0.0f, 0.0f, kBig},
    {"noise_damper_balance_param", 0.0f, -1.0f, 1.0f},
    {"noise_damper_stiffness_param", 100.0f, 0.001f, 0.0f},
};

// The one-mode string of a fork part: its angular frequency sqrt(k/m) in
// rad/s and its damping 2c/m per second, from the projected matrices.
struct t_one_mode {
  float omega;
  float damping;
};

bool one_mode(float length, t_one_mode* out) {
  t_mode_set* set = build_string_modes(1, length, 100.0f, 0.01f, 10.0f, 0.0f);
  if (set == nullptr)
    return false;
  double m = 0.0, k = 0.0, c = 0.0;
  const bool ok = mode_set_project(set, &m, &k, &c);
  free_mode_set(set);
  if (!ok || !(m > 0.0))
    return false;
  out->omega = static_cast<float>(std::sqrt(k / m));
  out->damping = static_cast<float>(2.0 * c / m);
  return true;
}

// A partial's coefficients for angle theta (rad/sample), damping alpha, gain
// terms a and k; beyond its limit the partial goes quiet, keeping its states.
void design_partial(t_ep_partial& p, float theta, float alpha, float a, float k, float limit, float rate) {
  if (!(theta <= limit)) {
    p.active = 0;
    return;
  }
  // A negative damping (a negative damping or release time, plain values
  // the parameters take) puts the poles outside the unit circle and the
  // partial grows until it is not a number: held at none, where it rings.
  if (alpha < 0.0f)
    alpha = 0.0f;
  const float sigma = theta != 0.0f ? std::sin(theta) / theta : 1.0f;
  const float d = alpha * sigma;
  const float den = 1.0f + d;
  if (den == 0.0f || !std::isfinite(d)) {
    p.active = 0;
    return;
  }
  p.b = a * k * (22050.0f / rate) * 0.333f * sigma / den;
  p.a1 = -2.0f * std::cos(theta) / den;
  p.a2 = (1.0f - d) / den;
  p.active = 1;
}

// Attack or release coefficients for pitch p and noise pitch n.
void update_fork(t_ep_fork& f, float p, float n, bool attack) {
  const float rate = f.sample_rate;
  const float e = fast_exp2_inline(p);
  const float s = std::sqrt(e);
  const float q = n * kNoiseFactor;
  const float rt = rate * f.release_time;
  const float k_tine = fast_exp2_inline(p * f.tine_amp_key_exponent);

  float theta = f.tone_omega * e;
  float alpha;
  if (attack) {
    alpha = kLn2 * f.tone_damping_per_sample * s;
  } else {
    alpha = 52.80333f * s / rt;
    theta = std::sqrt(theta * theta + alpha * alpha);
  }
  design_partial(f.tone, theta, alpha, f.tone_amplitude, 1.0f, kToneLimit, rate);

  theta = f.tine_omega * e;
  if (attack) {
    alpha = kLn2 * f.tine_damping_per_sample * s;
  } else {
    alpha = 107.65269f * s / rt;
    theta = std::sqrt(theta * theta + alpha * alpha);
  }
  design_partial(f.tine1, theta, alpha, f.tine_gain1, k_tine, kTineLimit, rate);

  theta = kTineRatio * f.tine_omega * e;
  if (attack) {
    alpha = 0.48520303f * f.tine_damping_per_sample * s;
  } else {
    alpha = 150.71376f * s / rt;
    theta = std::sqrt(theta * theta + alpha * alpha);
  }
  design_partial(f.tine2, theta, alpha, f.tine_gain2, k_tine, kTineLimit, rate);

  design_partial(f.noise, q * f.noise_omega, kLn2 * f.noise_damping_per_sample, f.noise_amplitude,
                 std::pow(e, f.noise_amp_key_exponent - 1.0f), kToneLimit, rate);
  f.previous_pitch = p;
}

// The quick damp of a release with the pedal down, a silent velocity or a
// moved pitch: every partial at the pitch of the last update, damped hard.
// The noise keeps its own frequency factor (exp2 of the noise pitch would
// overflow for usual noise pitches and silence it).
void quick_damp_fork(t_ep_fork& f, float p, float n) {
  const float rate = f.sample_rate;
  const float e = fast_exp2_inline(f.previous_pitch);
  const float aq = kQuickDamp / rate;
  const float k_tine = fast_exp2_inline(p * f.tine_amp_key_exponent);
  const float tone = f.tone_omega * e;
  const float tine1 = f.tine_omega * e;
  const float tine2 = kTineRatio * f.tine_omega * e;
  design_partial(f.tone, std::sqrt(tone * tone + aq * aq), aq, f.tone_amplitude, 1.0f, kToneLimit, rate);
  design_partial(f.tine1, std::sqrt(tine1 * tine1 + aq * aq), aq, f.tine_gain1, k_tine, kTineLimit, rate);
  design_partial(f.tine2, std::sqrt(tine2 * tine2 + aq * aq), aq, f.tine_gain2, k_tine, kTineLimit, rate);
  design_partial(f.noise, n * kNoiseFactor * f.noise_omega, kLn2 * f.noise_damping_per_sample,
                 f.noise_amplitude, std::pow(e, f.noise_amp_key_exponent - 1.0f), kToneLimit, rate);
  f.previous_pitch = p;
}

void tine_gains(t_ep_fork& f, float balance) {
  const float angle = (1.0f + balance) * 0.7853975f;
  f.tine_gain1 = f.tine_amplitude * std::cos(angle);
  f.tine_gain2 = f.tine_amplitude * std::sin(angle);
}

void snap_switcher(ep::SmoothModelSwitcher& s) {
  s.target = 1.0f;
  s.value = 1.0f;
  s.remaining = 0;
}

// The flux laws' argument, held to +-1e9: the rational laws take w^4, which
// overflows beyond 1.8e19 (a symmetry of 1e19, or a large one over a small
// distance, made them inf / inf). No playing value comes near the bound.
inline float flux_argument(float w) {
  constexpr float kLargest = 1e9f;
  return w < -kLargest ? -kLargest : (w > kLargest ? kLargest : w);
}

void pick_up_latch(t_ep_pick_up& u, const t_electric_piano* ep, float p) {
  u.latched_symmetry = u.symmetry;
  u.latched_distance = std::fabs(u.distance) < kSmallestDistance ? kSmallestDistance : u.distance;
  u.latched_input_gain = u.input_gain;
  u.latched_output_gain = u.output_amplitude * fast_exp2_inline(p * parameter(ep, EP_PICK_UP_AMP_OUT_KBD));
  if (u.running_model == 0)
    u.latched_output_gain *= ep->fork.sample_rate * 0.00022675737f;
  u.latch_request = 0;
}

bool pedal_down(const t_ep_damper& d) {
  if (d.midi_context == nullptr)
    return false;
  const t_midi_channel_state* state = midi_context_channel_state(d.midi_context, d.midi_channel);
  return state != nullptr && state->damper_on;
}

// One step of a partial whose states the caller holds in registers.
inline float partial_step(const t_ep_partial& p, float dx, float& y1, float& y2) {
  const float y = p.b * dx - p.a1 * y1 - p.a2 * y2;
  y2 = y1;
  y1 = y;
  return y;
}

}  // namespace

t_module* create_electric_piano(const char* line) {
  CreationLineReader in(line);
  float rate = 0.0f;
  char name[64] = "";
  if (!read_strict_line_start(in, &rate) || !in.read_word(name, sizeof name))
    return nullptr;
  // The fork's three one-mode strings: tone bar, tine and noise.
  t_one_mode tone, tine, noise;
  if (!one_mode(0.19111690f, &tone) || !one_mode(0.026926599f, &tine) || !one_mode(0.13612479f, &noise))
    return nullptr;

  t_electric_piano* ep = new_module_object<t_electric_piano>(5, 1, "electric_piano", name);
  if (ep == nullptr)
    return nullptr;
  t_module* module = &ep->module;
  for (int i = 0; i < EP_PARAMETER_COUNT; ++i) {
    const t_parameter_row& row = kParameterRows[i];
    direct_parameter_setup(ep->parameters[i], i + 1, row.name, row.min, row.max != 0.0f ? row.max : rate * 0.5f,
                           row.value);
  }
  t_record_slots slots;
  slots.process = electric_piano_process;
  slots.reset = electric_piano_reset;
  slots.changed = electric_piano_changed;
  module_install_slots(module, slots);
  module->query = electric_piano_query;
  module->control = electric_piano_control;

  ep->mallet.sample_rate = rate;
  ep->damper.sample_rate = rate;
  ep->damper.midi_channel = 0;
  ep->damper.midi_context = nullptr;

  t_ep_fork& f = ep->fork;
  f.sample_rate = rate;
  f.release_time = 1.0f;
  f.tone_strike_index = mode_index_for_position(1.0f, 0.5f, 1);
  f.tone_pick_up_index = mode_index_for_position(1.0f, 0.5f, 1);
  f.tine_strike_index = mode_index_for_position(1.0f, 0.1f, 1);
  f.tine_pick_up_index = mode_index_for_position(1.0f, 0.1f, 1);
  f.noise_strike_index = mode_index_for_position(1.0f, 0.1f, 1);
  f.noise_pick_up_index = mode_index_for_position(1.0f, 0.1f, 1);
  f.tone_omega = tone.omega / rate;
  f.tine_omega = 12081.971f / rate;
  f.noise_omega = noise.omega / rate;
  f.tone_damping_per_second = tone.damping;
  f.tine_damping_per_second = tine.damping;
  f.noise_damping_per_second = noise.damping;
  f.tone_damping_per_sample = tone.damping / rate;
  f.tine_damping_per_sample = tine.damping / rate;
  f.noise_damping_per_sample = noise.damping / rate;
  f.tone_amplitude = f.tine_amplitude = f.noise_amplitude = 1.0f;
  f.tine_gain1 = f.tine_gain2 = 1.0f;
  f.tone.active = f.tine1.active = f.tine2.active = f.noise.active = 1;

  t_ep_pick_up& u = ep->pick_up;
  u.symmetry = u.latched_symmetry = 1.0f;
  u.distance = u.latched_distance = 1.0f;
  const float t = 1.0f / rate;
  const float k = 4398.226f * t;  // a 700 Hz corner
  u.integrator_input_gain = 0.95f * t / (2.0f + k);
  u.integrator_feedback = (2.0f - k) / (2.0f + k);
  u.released = 1;
  u.switcher.value = u.switcher.target = 1.0f;
  u.switcher.remaining = 0;
  const int fade = frame_count(rate) / 100;
  u.switcher.rampLength = fade > 0 ? fade : 1;

  electric_piano_reset(module);
  for (DirectParameter& p : ep->parameters)
    module_register_parameter(module, &p, 0);
  return module;
}

void electric_piano_changed(t_module* module, int id, int) {
  t_electric_piano* ep = piano(module);
  if (id < 1 || id > EP_PARAMETER_COUNT)
    return;
  t_ep_fork& f = ep->fork;
  t_ep_pick_up& u = ep->pick_up;
  const float v = parameter(ep, id);
  switch (id) {
    case EP_FORK_RELEASE_TIME: f.release_time = v; break;
    case EP_FORK_TONE_DAMPING:
      f.tone_damping_per_second = v;
      f.tone_damping_per_sample = v / f.sample_rate;
      break;
    case EP_FORK_TONE_AMP: f.tone_amplitude = v; break;
    case EP_FORK_TINE_DAMPING:
      f.tine_damping_per_second = v;
      f.tine_damping_per_sample = v / f.sample_rate;
      break;
    case EP_FORK_TINE_AMP_MOD: f.tine_amp_key_exponent = v; break;
    case EP_FORK_TINE_AMP:
      f.tine_amplitude = v;
      tine_gains(f, parameter(ep, EP_FORK_TINE_BALANCE));
      break;
    case EP_FORK_TINE_BALANCE: tine_gains(f, v); break;
    case EP_FORK_NOISE_DAMPING:
      f.noise_damping_per_second = v;
      f.noise_damping_per_sample = v / f.sample_rate;
      break;
    case EP_FORK_NOISE_DAMP_FREQ: f.noise_amp_key_exponent = v; break;
    case EP_FORK_NOISE_AMP: f.noise_amplitude = v; break;
    case EP_PICK_UP_SYMMETRY: u.symmetry = v; break;
    case EP_PICK_UP_DISTANCE: u.distance = v; break;
    case EP_PICK_UP_AMP_IN: u.input_gain = 0.5f * v; break;
    case EP_PICK_UP_AMP_OUT: u.output_amplitude = v; break;
    case EP_PICK_UP_MODEL: {
      u.input_gain = 0.5f * parameter(ep, EP_PICK_UP_AMP_IN);
      const int r = std::trunc(v) > 0.5f ? 1 : 0;
      if (r == u.requested_model)
        break;
      u.requested_model = r;
      ep::SmoothModelSwitcher& s = u.switcher;
      if (r != u.running_model) {  // fade out; the processing switches at its end
        s.value = 1.0f;
        s.target = 0.0f;
        s.increment = -1.0f / static_cast<float>(s.rampLength);
        s.remaining = s.rampLength;
      } else {  // asked back before the switch happened
        snap_switcher(s);
      }
      break;
    }
    default: break;  // read by the processing as they are
  }
}

void electric_piano_reset(t_module* module) {
  t_electric_piano* ep = piano(module);
  t_ep_fork& f = ep->fork;
  f.previous_excitation = f.excitation_2 = 0.0f;
  f.note_state = 0;
  f.update_countdown = 0;
  for (t_ep_partial* p : {&f.tone, &f.tine1, &f.tine2, &f.noise})
    p->y1 = p->y2 = 0.0f;

  t_ep_pick_up& u = ep->pick_up;
  u.previous_input = u.integrator = u.previous_shaped = 0.0f;
  u.released = 1;
  snap_switcher(u.switcher);
  u.running_model = u.requested_model;

  t_ep_damper& d = ep->damper;
  d.coeffs = t_damper_coeffs{};
  d.envelope[0] = d.envelope[1] = d.noise[0] = d.noise[1] = 0.0f;
  d.previous_gate = d.armed = 0;

  t_ep_mallet& m = ep->mallet;
  m.log2_rate = static_cast<float>(std::log(m.sample_rate) * 1.4426950408889634);
  m.pulse = t_strike_pulse{};
  m.struck = m.waiting = 0;
  m.onset_delay_base = m.onset_countdown = kOnsetDelay;
}

int electric_piano_query(t_module* module, int kind) {
  return kind == CTRL_MIDI_IN ? piano(module)->damper.midi_channel + 1 : 0;
}

int electric_piano_control(t_module* module, int kind, ...) {
  if (kind != CTRL_MIDI_IN)
    return 0;
  t_ep_damper& d = piano(module)->damper;
  va_list args;
  va_start(args, kind);
  t_midi_context* context = va_arg(args, t_midi_context*);
  va_end(args);
  d.midi_context = context;
  if (context != nullptr)
    d.midi_channel = midi_context_is_omni(context) ? MIDI_CONTEXT_OMNI_CHANNEL : midi_context_channel(context);
  return 1;
}

void electric_piano_process(t_module* module, int frames) {
  t_electric_piano* ep = piano(module);
  float* out = module_output_buffer(module, 1);
  if (out == nullptr || frames <= 0)
    return;
  if (frames > kBlockLength)
    frames = kBlockLength;
  const float* gate = module_input_or_silence(module, 1);
  const float* pitch = module_input_or_silence(module, 2);
  const float* velocity = module_input_or_silence(module, 3);

  // Locals for the block, written back at its end.
  t_ep_mallet m = ep->mallet;
  t_ep_damper d = ep->damper;
  t_ep_fork f = ep->fork;
  t_ep_pick_up u = ep->pick_up;
  const float rate = f.sample_rate;
  // The recursive states in plain locals (the coefficient designers never
  // touch them), so that they stay in registers.
  float tone1 = f.tone.y1, tone2 = f.tone.y2, tine11 = f.tine1.y1, tine12 = f.tine1.y2;
  float tine21 = f.tine2.y1, tine22 = f.tine2.y2, noise1 = f.noise.y1, noise2 = f.noise.y2;
  float x1 = f.previous_excitation, x2 = f.excitation_2;
  float previous_input = u.previous_input, integrator = u.integrator, previous_shaped = u.previous_shaped;

  const bool pedal = pedal_down(d);
  const float balance = (parameter(ep, EP_NOISE_DAMPER_BALANCE) + 1.0f) * 0.5f;
  const float damper_strength = parameter(ep, EP_NOISE_DAMPER_STRENGTH);
  const float damper_stiffness = parameter(ep, EP_NOISE_DAMPER_STIFFNESS);
  const float stiffness = parameter(ep, EP_MALLET_STIFFNESS);
  const float stiffness_key = parameter(ep, EP_MALLET_STIFFNESS_KEY);
  const float stiffness_vel = parameter(ep, EP_MALLET_STIFFNESS_VEL);
  const float force_base = parameter(ep, EP_MALLET_FORCE);
  const float force_key = parameter(ep, EP_MALLET_FORCE_KEY);
  const float force_vel = parameter(ep, EP_MALLET_FORCE_VEL);
  const float noise_pitch = parameter(ep, EP_FORK_NOISE_PITCH);
  KvfRandDraws draws;

  for (int i = 0; i < frames; ++i) {
    const bool on = gate[i] > kGateThreshold;
    // Pitches beyond +-24 octaves mean nothing and would overflow the
    // design laws: they are held there; a pitch that is not a number reads
    // as 0.
    float p = pitch[i];
    if (!(p >= -kPitchLimit))
      p = p < 0.0f ? -kPitchLimit : 0.0f;
    else if (p > kPitchLimit)
      p = kPitchLimit;
    const float v = (velocity[i] + 1.0f) * 0.5f;

    // Mallet: a strike delayed by 111 / 2^p samples, one impulse through the
    // four stages.
    bool strike = false;
    if (!m.struck && on) {
      const float delay = static_cast<float>(m.onset_delay_base) / fast_exp2_inline(p);
      const int count = delay < 1e9f ? static_cast<int>(delay) : 1000000000;
      m.struck = 1;
      m.onset_countdown = count - 1;
      if (count <= 0)
        strike = true;
      else
        m.waiting = 1;
    } else {
      if (m.struck && !on)
        m.struck = 0;
      if (m.waiting) {
        const int left = m.onset_countdown;
        m.onset_countdown = left - 1;
        if (left <= 0)
          strike = true;
      }
    }
    float mallet_in = kDenormalGuard;
    if (strike) {
      const float w = kTwoPi * stiffness *
                      fast_exp2_inline(p * stiffness_key - m.log2_rate + v * stiffness_vel);
      strike_pulse_design(&m.pulse, w);
      mallet_in = force_base * fast_exp2_inline(p * force_key + force_vel * v) * m.pulse.a1;
      m.waiting = 0;
    }
    const float hammer = strike_pulse_step(&m.pulse, mallet_in);

    // Damper: lifted at the note-on, dropped at the note-off, unless the
    // pedal holds it up.
    d.armed = d.armed || on;
    float damper_in = kDenormalGuard;
    if (on != (d.previous_gate != 0)) {
      if (on) {
        damper_design(&d.coeffs, kTwoPi * fast_exp2_inline(p) * damper_stiffness / rate);
        if (!pedal)
          damper_in = d.coeffs.envelope_gain * (1.0f - balance) * damper_strength;
      } else if (d.armed && !pedal) {
        damper_in = d.coeffs.envelope_gain * balance * damper_strength * v;
        d.armed = 0;
      }
    }
    const float rub = damper_frame(&d.coeffs, damper_in, d.envelope, d.noise, draws.next());
    d.previous_gate = on;

    const float x = hammer + kDenormalGuard + rub;

    // Fork coefficients: at note-on, note-off, and on check samples where the
    // pitch or the noise pitch moved.
    if (on) {
      if (f.note_state == 0) {
        f.note_state = 1;
        update_fork(f, p, noise_pitch, true);
      } else if (f.update_countdown == 0 && (p != f.previous_pitch || noise_pitch != f.previous_noise_pitch)) {
        update_fork(f, p, noise_pitch, true);
      }
    } else if (f.note_state == 1) {
      f.note_state = 0;
      if (p != f.previous_pitch || pedal || v == 0.0f || !(f.release_time > 0.0f))
        quick_damp_fork(f, p, noise_pitch);
      else
        update_fork(f, p, noise_pitch, false);
    } else if (f.update_countdown == 0 && (p != f.previous_pitch || noise_pitch != f.previous_noise_pitch)) {
      if (f.release_time > 0.0f)
        update_fork(f, p, noise_pitch, false);
      else
        quick_damp_fork(f, p, noise_pitch);
    }
    if (--f.update_countdown < 0)
      f.update_countdown = kCheckCycle;

    // Resonators, driven by the excitation's second difference.
    const float dx = x - x2;
    float sum = 0.0f;
    if (f.tone.active)
      sum += partial_step(f.tone, dx, tone1, tone2);
    if (f.tine1.active)
      sum += partial_step(f.tine1, dx, tine11, tine12);
    if (f.tine2.active)
      sum += partial_step(f.tine2, dx, tine21, tine22);
    if (f.noise.active)
      sum += partial_step(f.noise, dx, noise1, noise2);

    // Pick-up: settings latched at each note start and after a model switch.
    if (on && u.released) {
      u.latch_request = 1;
      u.released = 0;
      pick_up_latch(u, ep, p);
    } else {
      if (!on)
        u.released = 1;
      if (u.latch_request)
        pick_up_latch(u, ep, p);
    }
    ep::SmoothModelSwitcher& s = u.switcher;
    const float fade = s.value;
    if (s.remaining == 1) {
      s.value = s.target;
      s.remaining = 0;
    } else if (s.remaining > 1) {
      s.value += s.increment;
      --s.remaining;
    }
    float y;
    if (u.running_model == 1) {
      const float in = sum * u.latched_input_gain;
      const float w = flux_argument((u.latched_symmetry + in) / u.latched_distance);
      const float w2 = w * w;
      y = w * (1.0590756f + 0.032329477f * w2) / (1.0f + w2 * (1.8034482f + 0.31450027f * w2)) *
          (in - previous_input) * fade * rate * 0.00013888889f * u.latched_output_gain;
      previous_input = in;
    } else {
      const float in = sum * 5000.0f * u.latched_input_gain;
      integrator = u.integrator_feedback * integrator + u.integrator_input_gain * (previous_input + in);
      const float w = flux_argument((u.latched_symmetry + integrator) / u.latched_distance);
      const float w2 = w * w;
      const float h = w * in * 7.142857e-05f * (0.8208554f + 0.0119986f * w2) / (1.0f + 0.1894016f * w2);
      y = (h - previous_shaped) * fade * u.latched_output_gain;
      previous_input = in;
      previous_shaped = h;
    }
    if (u.running_model != u.requested_model && s.value == 0.0f && s.target == 0.0f) {
      // The fade-out has ended: fade the new model in from cleared states.
      u.running_model = u.requested_model;
      s.value = 0.0f;
      s.target = 1.0f;
      s.increment = 1.0f / static_cast<float>(s.rampLength);
      s.remaining = s.rampLength;
      u.latch_request = 1;
      previous_input = integrator = previous_shaped = 0.0f;
    }

    out[i] = y;
    f.previous_noise_pitch = noise_pitch;
    x2 = x1;
    x1 = x;
  }
  f.previous_excitation = x1;
  f.excitation_2 = x2;
  f.tone.y1 = tone1, f.tone.y2 = tone2, f.tine1.y1 = tine11, f.tine1.y2 = tine12;
  f.tine2.y1 = tine21, f.tine2.y2 = tine22, f.noise.y1 = noise1, f.noise.y2 = noise2;
  u.previous_input = previous_input, u.integrator = integrator, u.previous_shaped = previous_shaped;
  // A strike, a lift or a partial driven past every number (an amplitude or
  // force beyond all measure) would ring on as NaN for good, and one driven
  // far beyond any playing level (states above kLargestState) would overflow
  // the pick-up laws for thousands of blocks after the value returns: such a
  // history starts again from rest.
  clear_unless_within(kLargestState, m.pulse.stage[0], m.pulse.stage[1], m.pulse.stage[2], m.pulse.stage[3]);
  clear_unless_within(kLargestState, d.envelope[0], d.envelope[1]);
  clear_unless_within(kLargestState, d.noise[0], d.noise[1]);
  clear_unless_within(kLargestState, f.tone.y1, f.tone.y2, f.tine1.y1, f.tine1.y2, f.tine2.y1, f.tine2.y2,
                      f.noise.y1, f.noise.y2, f.previous_excitation, f.excitation_2);
  clear_unless_within(kLargestState, u.previous_input, u.integrator, u.previous_shaped);
  // Within the block such a history, or a gain beyond all measure, can
  // still overflow the laws: those frames are silent rather than not a
  // number.
  zero_non_finite_samples(out, frames);
  ep->mallet = m;
  ep->damper = d;
  ep->fork = f;
  ep->pick_up = u;
}
