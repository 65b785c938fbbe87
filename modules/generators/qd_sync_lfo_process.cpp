// qd_sync_lfo: the frame loop shared by the five waves.
#include <cmath>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/generators/qd_sync_lfo.h"
#include "platform/random15.h"

namespace {

// The float nearest 2/32767: random values run from -1 up to 1.
constexpr float kRandomStep = 0.000061037019f;
// The float nearest 1/60: cycles per second from beats per minute.
constexpr float kPerMinute = 0.016666668f;
// Frames between two refreshes of the modulation factors.
constexpr int kModulationGap = 40;

enum { WAVE_SINE = 0, WAVE_TRIANGLE = 1, WAVE_SQUARE = 2, WAVE_STEPS = 3, WAVE_RAMP = 4 };

t_qd_sync_lfo* lfo_of(t_module* m) { return reinterpret_cast<t_qd_sync_lfo*>(m); }

// A new random level at a cycle start or a retrigger; the random ramp
// glides to it over the coming cycle (the step length at the last measured
// edge interval).
void draw_random(t_qd_sync_lfo* r) {
  const float target = static_cast<float>(kvf_rand()) * kRandomStep - 1.0f;
  r->random_value = target;
  r->glide_target = target;
  const float cycle = static_cast<float>(r->step_length) * static_cast<float>(r->clock.interval);
  const float samples = cycle / r->sample_rate * r->sample_rate;
  r->glide_remaining = samples > 0.0f && samples < 2147483520.0f ? static_cast<int>(samples) : 0;
  if (r->glide_remaining == 0)
    r->glide_current = target;
  else
    r->glide_step = (target - r->glide_current) / static_cast<float>(r->glide_remaining);
}

// The phase taken back by whole units below 1.
float wrapped(float p) { return p >= 1.0f ? p - std::floor(p) : p; }

float fall(const t_qd_sync_lfo* r, float x) { return r->fall_slope * x + r->fall_offset; }
float rise(const t_qd_sync_lfo* r, float x) { return r->rise_slope * x + r->rise_offset; }

// The shape value of the wave at phase p (before the amplitude factor), and
// whether the phase advances after this frame. A triangle or square whose
// cycle is complete holds its value at the offset, where the next cycle
// starts (at offset 0: the value that ends the cycle).
template <int Wave>
float shape(const t_qd_sync_lfo* r, float p, bool once_held, bool* advance) {
  const float o = r->offset;
  const float q = p - std::floor(p);
  if (Wave == WAVE_SINE) {
    *advance = p < o + 1.0f && !once_held;
    return r->sign * sine_quintic(q);
  }
  if (Wave == WAVE_TRIANGLE) {
    *advance = true;
    if (p < r->d)
      return fall(r, p);
    if (p < 1.0f)
      return rise(r, p);
    if (q < r->d && q < o)
      return fall(r, q);
    if (p < o + 1.0f && o > 0.0f)
      return rise(r, q);
    *advance = false;
    if (o > 0.0f)
      return o < r->d ? fall(r, o) : rise(r, o);
    return fall(r, 0.0f);
  }
  if (Wave == WAVE_SQUARE) {
    *advance = true;
    if (p <= r->d)
      return 1.0f;
    if (p < 1.0f)
      return -1.0f;
    if (q <= r->d && q < o)
      return 1.0f;
    if (p < o + 1.0f && o > 0.0f)
      return -1.0f;
    *advance = false;
    if (o > 0.0f)
      return o <= r->d ? 1.0f : -1.0f;
    return -1.0f;
  }
  *advance = p < o + 1.0f;
  return Wave == WAVE_STEPS ? r->random_value : r->glide_current;
}

void start_fade(t_qd_sync_lfo* r) {
  r->env_state = QD_ENV_FADE;
  r->env_value = 0.0f;
  const float samples = r->fade_time * r->env_sample_rate;
  r->fade_remaining = samples > 0.0f && samples < 2147483520.0f ? static_cast<int>(samples) : 0;
  r->env_target = 1.0f;
  if (r->fade_remaining == 0)
    r->env_value = 1.0f;
  else
    r->env_step = 1.0f / static_cast<float>(r->fade_remaining);
}

// A rising gate starts the envelope: the delay, then the fade-in. Answers
// the frame's output.
float start_envelope(t_qd_sync_lfo* r, float w) {
  if (r->delay_length >= 1) {
    r->delay_remaining = r->delay_length;
    r->env_state = QD_ENV_DELAY;
    return 0.0f;
  }
  if (r->fade_time <= r->minimum_fade) {
    r->env_state = QD_ENV_IDLE;
    r->env_value = r->env_target = 1.0f;
    r->fade_remaining = 0;
    return w;
  }
  start_fade(r);
  return 0.0f;
}

float envelope(t_qd_sync_lfo* r, float w, bool gate) {
  const bool rising = gate && !r->last_gate;
  float y;
  switch (r->env_state) {
  case QD_ENV_DELAY:
    r->delay_remaining = (rising ? r->delay_length : r->delay_remaining) - 1;
    y = 0.0f;
    if (r->delay_remaining < 1) {
      if (r->fade_time <= r->minimum_fade)
        r->env_state = QD_ENV_IDLE;
      else
        start_fade(r);
    }
    break;
  case QD_ENV_FADE:
    if (rising) {
      y = start_envelope(r, w);
    } else if (r->fade_remaining == 0) {
      r->env_state = QD_ENV_IDLE;
      y = w;
    } else {
      r->env_value += r->env_step;
      --r->fade_remaining;
      y = r->env_value * w;
    }
    break;
  default:
    y = rising ? start_envelope(r, w) : w;
    break;
  }
  r->last_gate = gate ? 1 : 0;
  return y;
}

template <int Wave>
void run(t_module* m, int frames) {
  t_qd_sync_lfo* r = lfo_of(m);
  qd_sync_lfo_flag_restart(r);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  if (r->on_off.getPosition() == 0) {
    if (r->frames_zeroed < frames) {
      for (int i = 0; i < frames; ++i)
        out[i] = 0.0f;
      r->frames_zeroed = frames;
    }
    return;
  }
  r->frames_zeroed = 0;
  const float* clock_in = module_input_or_silence(m, 1);
  const float* gate_in = module_input_or_silence(m, 2);
  const float* amp_in = module_input_or_silence(m, 3);
  const float* rate_in = module_input_or_silence(m, 4);
  r->gate_cursor = gate_in;
  r->block_frames = frames;

  const bool free_running = r->steps == 0;
  float k = 0.0f;
  if (free_running) {
    k = r->rate_mod.value();
    if (r->rate_mod_inv.getPosition() != 0)
      k = -k;
    r->rate_input = rate_in[0];
    r->rate_factor = fast_exp2_inline(k * rate_in[0]);
  } else {
    r->rate_factor = 1.0f;
  }
  float a = r->amp_mod.value();
  if (r->amp_mod_inv.getPosition() != 0)
    a = -a;
  r->amp_input = amp_in[0];
  r->amp_factor = fast_exp2_inline(a * amp_in[0]);
  if (free_running)
    r->increment = r->tempo * kPerMinute / r->sample_rate;

  const bool once = r->once.getPosition() > 0;
  const int length = r->step_length;
  const float o = r->offset;
  float p = r->phase;
  float increment = r->increment;
  int countdown = kModulationGap;
  for (int i = 0; i < frames; ++i) {
    // 1. Restart, or a retrigger by the gate. The gate is looked at on every
    // frame, so that the restart coincides with the fade-in envelope and a
    // one-sample gate is never lost.
    if (r->restart_pending == 1) {
      r->edge_count = 0;
      p = o;
      r->restart_pending = 0;
    } else if (!(gate_in[i] >= 0.1f)) {
      r->gate_held = 0;
    } else if (!r->gate_held && r->reset_on_gate) {
      draw_random(r);
      r->once_done = 0;
      r->edge_count = 0;
      r->gate_held = 1;
      p = o;
    }
    // 2. Clock and edges.
    if (r->clock_source == 0)
      r->clock.runOwnClock(r->clock_period);
    else if (r->clock_source == 1)
      r->clock.level = clock_in[i];
    if (r->clock.rising()) {
      int index;
      if (r->edge_count < length) {
        index = r->edge_count++;
      } else {
        if (once)
          r->once_done = 1;
        else if (!free_running)
          p = o;
        else
          p = wrapped(p);
        draw_random(r);
        r->edge_count = 1;
        index = 0;
      }
      if (free_running) {
        // A single cycle that has ended stays at its end, also when running
        // free.
        if (!(once && r->once_done))
          p = wrapped(p);
      } else {
        const float end = o <= 0.0f ? 1.0f : o + 1.0f;
        const float span = static_cast<float>(length - index) * static_cast<float>(r->clock.interval);
        increment = r->clock.interval > 0 ? (end - p) / span : 0.0f;
      }
      if (increment < 0.0f) {
        p = o + 1.0f;
        increment = 0.0f;
      }
      r->clock.rose();
    }
    // 3. Modulation factors, refreshed every 41 frames when their input
    // moved.
    if (--countdown < 0) {
      countdown = kModulationGap;
      if (k != 0.0f && rate_in[i] != r->rate_input) {
        r->rate_input = rate_in[i];
        r->rate_factor = fast_exp2_inline(k * rate_in[i]);
      }
      if (a != 0.0f && amp_in[i] != r->amp_input) {
        r->amp_input = amp_in[i];
        r->amp_factor = fast_exp2_inline(a * amp_in[i]);
      }
    }
    // 4. The wave, 5. the envelope.
    bool advance;
    const float w = r->amp_factor * shape<Wave>(r, p, r->once_done && once, &advance);
    out[i] = envelope(r, w, gate_in[i] > 0.1f);
    if (Wave == WAVE_RAMP && r->glide_remaining > 0) {
      r->glide_current += r->glide_step;
      --r->glide_remaining;
    }
    // 6. Phase.
    if (advance)
      p += r->rate_factor * increment;
  }
  r->phase = p;
  r->increment = increment;
}

}  // namespace

void qd_sync_lfo_process_wave0(t_module* m, int frames) { run<WAVE_SINE>(m, frames); }
void qd_sync_lfo_process(t_module* m, int frames) { run<WAVE_TRIANGLE>(m, frames); }
void qd_sync_lfo_process_wave2(t_module* m, int frames) { run<WAVE_SQUARE>(m, frames); }
void qd_sync_lfo_process_wave3(t_module* m, int frames) { run<WAVE_STEPS>(m, frames); }
void qd_sync_lfo_process_wave4(t_module* m, int frames) { run<WAVE_RAMP>(m, frames); }
