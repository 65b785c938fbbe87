#include "modules/generators/qd_vco.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/generators/source_modules.h"

namespace {

// log2 of middle C, the pitch at octave, semitones and fine 0.
constexpr double kMiddleC = 8.031359672546387;
constexpr float kSemitone = 0.083333336f;
// The master's period at creation, per Hz of rate.
constexpr float kCreationPeriodPerRate = 0.0038223378f;
constexpr int kUpdateGap = 40;
constexpr int kBaseGlide = 100; // updates
constexpr int kFrameGlide = 40; // frames (period, high time, master period)
// The integrators' leaks as floats: 0.9995 and 0.999995.
constexpr float kSawLeak = 0.99949998f;
constexpr float kPulseLeak = 0.99999499f;
// Frames from an impulse's start to its peak.
constexpr float kKernelDelay = 13.0f;
constexpr float kShortestPeriod = 4.0f;
constexpr float kShortestMaster = 5.0f;
constexpr float kShortestSide = 2.0f;
// A placement a frame or more late goes to this age (index 31, fraction 0.68).
constexpr float kLateAge = 0.99f;
// The longest period: an edge placed further ahead would wait minutes after
// absurd modulation, and its index would leave the int range.
constexpr double kMaxPeriod = 16777216.0;
// The shortest period of the sine (and of the base pitch).
constexpr float kMinPeriod = 1.0f / 1024.0f;
constexpr int kLastKernelIndex = kQdVcoKernelSize - 2;
constexpr int kIndexCeiling = 1 << 20;

t_qd_vco* qd_vco_of(t_module* m) { return reinterpret_cast<t_qd_vco*>(m); }

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float clamp_period(double z, float shortest) {
  if (!(z >= shortest))
    return shortest;
  return static_cast<float>(z > kMaxPeriod ? kMaxPeriod : z);
}

// ------------------------------------------------------------ edge ring

void reset_edges(t_qd_vco* r) {
  for (int k = 0; k < kQdVcoEdges; ++k) {
    t_qd_vco_edge& e = r->edges[k];
    const bool even = k % 2 == 0;
    e.base_level = even ? 1.0f : -1.0f;
    e.sub_slope = even ? (k % 4 == 0 ? 1.0f : -1.0f) : 0.0f;
    e.selector = even ? 0 : 1;
    e.age = 0.0f;
    e.fraction = 0.0f;
    e.index = 0;
    e.active = 0;
    e.next = &r->edges[(k + 1) % kQdVcoEdges];
    e.previous = &r->edges[(k + kQdVcoEdges - 1) % kQdVcoEdges];
  }
}

void scale_edges(t_qd_vco* r, float p) {
  for (t_qd_vco_edge& e : r->edges)
    e.level = p > 0.01f ? e.base_level + p * e.sub_slope : e.base_level;
}

// The current edge's next edge starts at age a and becomes current.
void place_at(t_qd_vco* r, float a) {
  t_qd_vco_edge* n = r->current->next;
  const float position = 32.0f * a;
  const float whole = std::floor(position);
  n->age = a;
  n->index = static_cast<int>(whole);
  n->fraction = position - whole;
  n->active = 1;
  r->current = n;
}

// A placement due for test value v: at v when it is under a frame, at 0.99
// when it is late; none for v < 0. True when an edge was placed.
bool place_due(t_qd_vco* r, float v) {
  if (!(v >= 0.0f))
    return false;
  place_at(r, v < 1.0f ? v : kLateAge);
  return true;
}

inline float impulse(t_qd_vco_edge& e, float level, const float* table) {
  const int i = e.index;
  if (i < 0)
    return 0.0f;
  if (i > kLastKernelIndex) {
    e.active = 0;
    return 0.0f;
  }
  return level * ((1.0f - e.fraction) * table[i] + e.fraction * table[i + 1]);
}

inline void advance(t_qd_vco_edge& e) {
  e.age += 1.0f;
  if (e.index < kIndexCeiling)
    e.index += 32;
}

// The current edge and then the edges before it, back to the first silent
// one; UseLevel: the levels with the sub amount, else the base levels.
template <bool UseLevel>
inline float frame_sum(t_qd_vco* r, const float* table) {
  t_qd_vco_edge* c = r->current;
  float sum = 0.0f;
  if (c->active)
    sum += impulse(*c, UseLevel ? c->level : c->base_level, table);
  advance(*c);
  for (t_qd_vco_edge* e = c->previous; e != c && e->active; e = e->previous) {
    sum += impulse(*e, UseLevel ? e->level : e->base_level, table);
    advance(*e);
  }
  return sum;
}

// ------------------------------------------------------- pitch control

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

double tuned_period(const t_qd_vco* r) {
  return static_cast<double>(r->log2_rate) - r->semitones * kSemitone - r->fine - r->octave - kMiddleC;
}

void retarget_pitch(t_qd_vco* r) {
  linear_ramp_to(&r->base_period, clamp_period(fast_exp2_double(tuned_period(r)), kMinPeriod));
}

// The pitch envelope after a rising gate: amount x sign octaves, falling
// to 0 over time x 1.025 s.
void gate_test(t_qd_vco* r, const float* gate, int k) {
  if (!r->envelope_active)
    return;
  if (r->gate.update(gate ? gate[k] : 0.0f) != GateDetector::kRose)
    return;
  r->envelope = r->envelope_amount.value() * r->envelope_sign;
  r->envelope_remaining = parameter_trunc_int(r->sample_rate * 0.025f * r->envelope_time.value());
  if (r->envelope_remaining <= 0) {
    r->envelope_remaining = 0;
    r->envelope = 0.0f;
  } else {
    r->envelope_step = -r->envelope / static_cast<float>(r->envelope_remaining);
  }
}

void step_envelope(t_qd_vco* r) {
  if (r->envelope_remaining <= 0)
    return;
  if (--r->envelope_remaining == 0)
    r->envelope = 0.0f; // the last step lands on 0
  else
    r->envelope += r->envelope_step;
}

// The record's inputs; a sample that is not a number reads as 0.
struct Inputs {
  explicit Inputs(const t_module* m)
      : gate(module_input_buffer(m, 1)), fm1(module_input_buffer(m, 2)), fm2(module_input_buffer(m, 3)),
        pwm(module_input_buffer(m, 4)) {}
  static float at(const float* in, int k) { return in ? finite_or_zero(in[k]) : 0.0f; }
  const float* gate;
  const float* fm1;
  const float* fm2;
  const float* pwm;
};

// The update of the waves without sync: base period, envelope, Z.
double free_period(t_qd_vco* r, const Inputs& in, int k, bool step_width) {
  r->base_period.step();
  if (step_width)
    r->pulse_width.step();
  step_envelope(r);
  const double x = static_cast<double>(Inputs::at(in.fm1, k)) * r->mod1 +
                   static_cast<double>(r->mod2_sign) * r->mod2 * Inputs::at(in.fm2, k) + r->envelope;
  return r->base_period.value / fast_exp2_double(x);
}

// The high part of the pulse, held 2 frames inside the period z.
float limit_high(float h, float z) {
  if (!(h <= z - kShortestSide))
    return z - kShortestSide;
  return h < kShortestSide ? kShortestSide : h;
}

float width_factor(const t_qd_vco* r, const Inputs& in, int k) {
  return r->pwm_amount * r->pwm_sign * 0.8f * Inputs::at(in.pwm, k) + 1.0f;
}

// The synced waves' update: master and slave periods (and high time).
void synced_update(t_qd_vco* r, const Inputs& in, int k, bool pulse) {
  r->base_period.step();
  if (pulse)
    r->pulse_width.step();
  r->sync_ratio.step();
  step_envelope(r);
  const double b = r->base_period.value;
  const double master = b / fast_exp2_double(static_cast<double>(Inputs::at(in.fm1, k)) * r->mod1);
  const double slave =
      master / (fast_exp2_double(static_cast<double>(r->mod2_sign) * r->mod2 * Inputs::at(in.fm2, k) + r->envelope) *
                r->sync_ratio.value);
  const float unlimited = static_cast<float>(r->pulse_width.value * width_factor(r, in, k) * slave);
  const float m = clamp_period(master, kShortestMaster);
  float zs = clamp_period(slave, kShortestPeriod);
  if (zs > m)
    zs = m;
  linear_ramp_to(&r->period, zs);
  linear_ramp_to(&r->master_period, m);
  if (pulse)
    linear_ramp_to(&r->high_time, limit_high(unlimited, zs));
}

// The countdown, tested before it is decremented: every 41st frame.
inline bool update_due(t_qd_vco* r) {
  if (r->countdown > 0) {
    --r->countdown;
    return false;
  }
  r->countdown = kUpdateGap;
  return true;
}

// Switched off: output 1 cleared once for the longest block; false then.
bool switched_on(t_qd_vco* r, float* out, int frames) {
  if (r->on_off.getPosition() != 0) {
    r->cleared = 0;
    return true;
  }
  if (r->cleared < frames) {
    for (int i = 0; i < frames; ++i)
      out[i] = 0.0f;
    r->cleared = frames;
  }
  return false;
}

// Per block: the common frame head (gate test, ramps, countdown) around a
// wave's own frame; Update runs on update frames, Frame computes one sample.
template <class Ramps, class Update, class Frame>
void run_frames(t_module* m, int frames, Ramps ramps, Update update, Frame frame) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  t_qd_vco* r = qd_vco_of(m);
  if (!switched_on(r, out, frames))
    return;
  const Inputs in(m);
  for (int k = 0; k < frames; ++k) {
    gate_test(r, in.gate, k);
    ramps(r);
    if (update_due(r))
      update(r, in, k);
    out[k] = frame(r);
  }
}

void install(t_module* m, t_module_tick_fn tick, t_module_process_fn process) {
  if (tick)
    m->tick = tick;
  m->process = process;
}

// Installs and starts the wave of the wave type and the sync flag.
void select_wave(t_qd_vco* r) {
  t_module* m = &r->module;
  const bool sync = r->sync != 0;
  switch (r->wave_type) {
  case 0:
    install(m, qd_vco_tick, qd_vco_process_wave0);
    r->sine_phase = 0.0f;
    r->integrator = 0.0f;
    if (sync)
      r->sub_phase = 0.0f;
    break;
  case 1:
    if (sync) {
      reset_edges(r);
      r->current = &r->edges[0];
      r->master_phase = 0.0f;
      install(m, qd_vco_tick, qd_vco_process_wave1_sync);
    } else {
      // Every edge a rising one, long over; the sub amount alternates them.
      reset_edges(r);
      for (int k = 0; k < kQdVcoEdges; ++k) {
        t_qd_vco_edge& e = r->edges[k];
        e.age = -100.0f;
        e.index = -3200;
        e.base_level = 1.0f;
        e.sub_slope = k % 2 == 0 ? 1.0f : -1.0f;
        e.selector = 0;
      }
      r->current = &r->edges[0];
      install(m, nullptr, qd_vco_process_wave1);
      scale_edges(r, r->sub_amount.value());
    }
    r->saw_slope = -1.0f / r->period.value;
    r->saw_phase = 0.5f;
    r->integrator = 0.0f;
    break;
  case 2:
    reset_edges(r);
    r->current = &r->edges[0];
    if (sync) {
      r->master_phase = 0.0f;
      install(m, qd_vco_tick, qd_vco_process);
    } else {
      install(m, qd_vco_tick, qd_vco_process_wave2);
      scale_edges(r, r->sub_amount.value());
    }
    r->integrator = r->pulse_width.target + 0.5f * r->sub_amount.value();
    break;
  case 3:
    install(m, qd_vco_tick, qd_vco_process_wave3);
    break;
  case 4:
    install(m, qd_vco_tick, qd_vco_process);
    break;
  default:
    break;
  }
}

}  // namespace

const float* qd_vco_step_table() {
  return shared_table<kQdVcoKernelSize>([](int i) {
    const double pi = 3.14159265358979323846;
    const double x = i / 32.0 - 13.0;
    const double sinc = i == 416 ? 1.0 : std::sin(pi * x) / (pi * x);
    return static_cast<float>(0.5 * sinc * (1.0 + std::cos(0.23271056693257725 * x)));
  });
}

t_module* create_qd_vco(const char* line) {
  qd_vco_step_table(); // filled now rather than on the audio thread
  const t_creation_line c = read_creation_line(line);
  t_qd_vco* r = new_module_object<t_qd_vco>(4, 2, "qd_vco", c.name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->sample_rate = c.sample_rate;
  r->block_size = c.block_size;
  r->wave_type = 2;
  r->log2_rate = static_cast<float>(std::log2(static_cast<double>(c.sample_rate)));
  // The creation pitch is exact (168.561 frames at 44100 Hz); later pitches
  // come from the fast power of two.
  const float base = static_cast<float>(std::exp2(static_cast<double>(r->log2_rate) - kMiddleC));
  linear_ramp_init(&r->base_period, base, kBaseGlide);
  linear_ramp_init(&r->period, base, kFrameGlide);
  linear_ramp_init(&r->pulse_width, 0.2f, kBaseGlide);
  linear_ramp_init(&r->high_time, 0.2f * base, kFrameGlide);
  linear_ramp_init(&r->master_period, c.sample_rate * kCreationPeriodPerRate, kFrameGlide);
  r->mod2_sign = r->pwm_sign = r->envelope_sign = 1.0f;
  reset_edges(r);
  r->current = &r->edges[0];
  r->countdown = kUpdateGap;
  // Value mappers and stores only: not in the record's parameter list.
  r->sub_amount.init(12, 0.01f, 1.0f, 0.01f, nullptr, 0);
  r->ratio.init(12, 1.0f, 20.0f, 1.0f, nullptr, 0);
  r->envelope_amount.init(10, 0.01f, 6.0f, 0.01f, nullptr, 0);
  r->envelope_time.init(11, 0.01f, 10.0f, 0.3f, nullptr, 0);
  r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 0);
  linear_ramp_init(&r->sync_ratio, r->ratio.value(), kBaseGlide);
  scale_edges(r, r->sub_amount.value());
  // The synced pulse runs from the start, while the wave type reads 2.
  module_install_slots(m, {nullptr, qd_vco_process, qd_vco_set_value, qd_vco_get_value, qd_vco_save,
                           qd_vco_load, qd_vco_set_sample_rate, qd_vco_reset});
  return m;
}

void qd_vco_tick(t_module*) {}

// ---------------------------------------------------- 0 sine with sub sine

void qd_vco_process_wave0(t_module* m, int frames) {
  t_qd_vco* r = qd_vco_of(m);
  const float s = r->sub_amount.value();
  const bool sub = s > 0.01f;
  run_frames(
      m, frames, [](t_qd_vco* q) { q->period.step(); },
      [](t_qd_vco* q, const Inputs& in, int k) {
        linear_ramp_to(&q->period, clamp_period(free_period(q, in, k, false), kMinPeriod));
      },
      [s, sub](t_qd_vco* q) {
        const float inc = 1.0f / q->period.value;
        float phase = q->sine_phase + inc;
        q->sine_phase = phase = phase - std::floor(phase);
        if (!sub)
          return 0.7f * sine_quintic(phase);
        float p = q->sub_phase + 0.5f * inc;
        q->sub_phase = p = p - std::floor(p);
        return 0.7f * (sine_quintic(phase) + s * sine_quintic(p));
      });
  if (!sub)
    r->sub_phase = r->sine_phase;
}

// -------------------------------------------------------------- 1 sawtooth

void qd_vco_process_wave1(t_module* m, int frames) {
  const float* table = qd_vco_step_table();
  run_frames(
      m, frames, [](t_qd_vco* q) { q->period.step(); },
      [](t_qd_vco* q, const Inputs& in, int k) {
        linear_ramp_to(&q->period, clamp_period(free_period(q, in, k, false), kShortestPeriod));
      },
      [table](t_qd_vco* q) {
        // 13 frames before the naive sawtooth would cross 0.
        if (place_due(q, q->saw_phase / q->saw_slope + kKernelDelay))
          q->saw_phase += 1.0f;
        q->saw_slope = -1.0f / q->period.value;
        q->integrator = q->integrator * kSawLeak + (frame_sum<true>(q, table) + q->saw_slope);
        q->saw_phase += q->saw_slope;
        return -q->integrator;
      });
}

namespace {

// The master's restart within this frame (vm: how far past its period it
// is): the age the restart edge gets (late when it fell a frame or more
// ago) and the master's next phase.
inline float master_restart(t_qd_vco* q, float vm) {
  float a = kLateAge;
  q->master_phase = 1.99f;
  if (vm < 1.0f) {
    a = vm;
    q->master_phase = 1.0f + vm;
  }
  return a;
}

}  // namespace

void qd_vco_process_wave1_sync(t_module* m, int frames) {
  const float* table = qd_vco_step_table();
  run_frames(
      m, frames,
      [](t_qd_vco* q) {
        q->period.step();
        q->master_period.step();
      },
      [](t_qd_vco* q, const Inputs& in, int k) { synced_update(q, in, k, false); },
      [table](t_qd_vco* q) {
        const float vm = q->master_phase - q->master_period.value;
        const float v = q->saw_phase / q->saw_slope + kKernelDelay;
        if (vm < 0.0f) {
          if (v >= 0.0f) {
            q->current->next->base_level = 1.0f;
            place_due(q, v);
            q->saw_phase += 1.0f;
          }
          q->master_phase += 1.0f;
        } else {
          if (v >= 0.0f && v > vm) {
            q->current->next->base_level = 1.0f;
            place_due(q, v);
            q->saw_phase += 1.0f;
          }
          // The master restarts the cycle: this edge brings the naive
          // sawtooth back to its top.
          const float a = master_restart(q, vm);
          const float level = 1.0f - q->saw_phase + q->saw_slope * (a - kKernelDelay);
          q->current->next->base_level = level;
          place_at(q, a);
          q->saw_phase += level;
        }
        q->saw_slope = -1.0f / q->period.value;
        q->integrator = q->integrator * kPulseLeak + (frame_sum<false>(q, table) + q->saw_slope);
        q->saw_phase += q->saw_slope;
        return -q->integrator;
      });
}

// ----------------------------------------------------------------- 2 pulse

namespace {

// The part an edge starts: even edges the low part (period less high
// time), odd edges the high part.
inline float part_length(const t_qd_vco* r, const t_qd_vco_edge* e) {
  return e->selector == 0 ? r->period.value - r->high_time.value : r->high_time.value;
}

}  // namespace

void qd_vco_process_wave2(t_module* m, int frames) {
  const float* table = qd_vco_step_table();
  run_frames(
      m, frames,
      [](t_qd_vco* q) {
        q->period.step();
        q->high_time.step();
      },
      [](t_qd_vco* q, const Inputs& in, int k) {
        const float z = clamp_period(free_period(q, in, k, true), kShortestPeriod);
        linear_ramp_to(&q->period, z);
        const float unlimited = q->pulse_width.value * width_factor(q, in, k) * z;
        linear_ramp_to(&q->high_time, limit_high(unlimited, z));
      },
      [table](t_qd_vco* q) {
        place_due(q, q->current->age - part_length(q, q->current));
        q->integrator = q->integrator * kPulseLeak + frame_sum<true>(q, table);
        return -q->integrator;
      });
}

void qd_vco_process(t_module* m, int frames) {
  const float* table = qd_vco_step_table();
  run_frames(
      m, frames,
      [](t_qd_vco* q) {
        q->period.step();
        q->master_period.step();
        q->high_time.step();
      },
      [](t_qd_vco* q, const Inputs& in, int k) { synced_update(q, in, k, true); },
      [table](t_qd_vco* q) {
        const float vm = q->master_phase - q->master_period.value;
        const float vs = q->current->age - part_length(q, q->current);
        if (vm < 0.0f) {
          place_due(q, vs);
          q->master_phase += 1.0f;
        } else {
          if (vs >= 0.0f && vs > vm)
            place_due(q, vs);
          const float a = master_restart(q, vm);
          // The restart opens the low part; when the cycle is already in
          // it, the next edge comes a low part after the restart.
          const t_qd_vco_edge* c = q->current;
          place_at(q, c->next->base_level > 0.0f ? a : a - part_length(q, c));
        }
        q->integrator = q->integrator * kPulseLeak + frame_sum<false>(q, table);
        return -q->integrator;
      });
}

// ----------------------------------------------------------------- 3 noise

void qd_vco_process_wave3(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (out && frames > 0 && switched_on(qd_vco_of(m), out, frames))
    noise_process(m, frames);
}

// ---------------------------------------------------------- values, state

namespace {

float sign_of(float v) { return v < 0.0f ? -1.0f : 1.0f; }

void retarget_ratio(t_qd_vco* r) { linear_ramp_to(&r->sync_ratio, r->ratio.value()); }

}  // namespace

int qd_vco_set_value(t_module* m, t_message* message) {
  float b;
  if (message->kind == MSG_VALUE)
    b = message->value.f;
  else if (!message_position(message, &b))
    return 0; // other kinds carry no value
  if (!std::isfinite(b))
    return 0;
  const bool plain = message->kind == MSG_VALUE;
  t_qd_vco* r = qd_vco_of(m);
  const int whole = parameter_trunc_int(b);
  switch (message->id) {
  case 1:
    r->octave = parameter_trunc_int(b < 0.0f ? 0.0f : (b > 6.0f ? 6.0f : b)) - 3;
    break;
  case 2:
    r->semitones = whole - 12;
    break;
  case 3: {
    const float d = (b - 64.0f) / 64.0f;
    r->fine = b >= 64.0f ? d * d / 4.0f : -(d * d) / 4.0f;
    break;
  }
  case 4:
    r->wave_type = whole;
    r->countdown = 0;
    select_wave(r);
    return 0;
  case 5:
    r->mod1 = b * b * 0.000244140625f;
    return 0;
  case 6:
    r->mod2 = b * b * 0.000244140625f;
    return 0;
  case 7:
    linear_ramp_to(&r->pulse_width, (b + 10.0f) * 0.003649635f);
    return 0;
  case 8:
    r->pwm_amount = b * b * 0.00006200012f;
    return 0;
  case 10:
    r->envelope_amount.setPositionFloat(b);
    r->envelope_active = r->envelope_amount.getPosition() != 0;
    return 0;
  case 11:
    r->envelope_time.setPositionFloat(b);
    return 0;
  case 12:
  case 17:
  case 18:
    if (message->id != 18) {
      r->sub_amount.setPositionFloat(b);
      scale_edges(r, r->sub_amount.value());
    }
    if (message->id != 17) {
      r->ratio.setPositionFloat(b);
      retarget_ratio(r);
    }
    return 0;
  case 13:
    r->sync = whole != 0;
    select_wave(r);
    return 0;
  case 14:
    r->mod2_sign = whole != 0 ? -1.0f : 1.0f;
    return 0;
  case 15:
    r->pwm_sign = whole != 0 ? -1.0f : 1.0f;
    return 0;
  case 16:
    r->envelope_sign = whole != 0 ? -1.0f : 1.0f;
    return 0;
  case 19:
    if (plain)
      r->mod1 = b;
    return 0;
  case 20:
    if (plain) {
      r->mod2 = std::fabs(b);
      r->mod2_sign = sign_of(b);
    }
    return 0;
  case 21:
    if (plain) {
      r->pwm_amount = std::fabs(b);
      r->pwm_sign = sign_of(b);
    }
    return 0;
  case 22:
    if (plain) {
      r->envelope_active = b != 0.0f;
      r->envelope_amount.setValue(std::fabs(b));
      r->envelope_sign = sign_of(b);
    }
    return 0;
  case 65535:
    r->on_off.setPosition(whole);
    return 0;
  default:
    return 0;
  }
  // Ids 1 to 3 tune the pitch.
  retarget_pitch(r);
  if (m->save_flag)
    post_value(m, 9);
  return 0;
}

int qd_vco_get_value(t_module* m, int id, t_message* out) {
  const t_qd_vco* r = qd_vco_of(m);
  double v = 0.0;
  float plain = 0.0f;
  switch (id) {
  // Offset in double: a loaded octave or semitone count may be an int limit.
  case 1:
    v = static_cast<double>(r->octave) + 3;
    break;
  case 2:
    v = static_cast<double>(r->semitones) + 12;
    break;
  case 3:
    v = r->fine >= 0.0f ? std::sqrt(4.0 * r->fine) * 64.0 + 64.5 : 64.5 - std::sqrt(-4.0 * r->fine) * 64.0;
    break;
  case 4:
    v = r->wave_type;
    break;
  case 5:
  case 6:
    v = std::sqrt(static_cast<double>(id == 5 ? r->mod1 : r->mod2)) * 64.0 + 0.5;
    break;
  case 7:
    v = r->pulse_width.target * 274.0 - 9.5;
    break;
  case 8:
    v = std::sqrt(static_cast<double>(r->pwm_amount)) * 127.0 + 0.5;
    break;
  case 9:
    // A frequency ratio, not a controller position: not held to 127.
    answer_header(m, id, out);
    out->value.i = parameter_trunc_int(fast_exp2_double(r->semitones * kSemitone + r->octave + r->fine));
    return 0;
  case 10:
    v = r->envelope_amount.getPosition();
    break;
  case 11:
    v = r->envelope_time.getPosition();
    break;
  case 12:
  case 17:
    v = r->sub_amount.getPosition();
    break;
  case 13:
    v = r->sync;
    break;
  case 14:
    v = r->mod2_sign <= 0.0f ? 1 : 0;
    break;
  case 15:
    v = r->pwm_sign <= 0.0f ? 1 : 0;
    break;
  case 16:
    v = r->envelope_sign <= 0.0f ? 1 : 0;
    break;
  case 18:
    v = r->ratio.getPosition();
    break;
  case 19:
    plain = r->mod1;
    break;
  case 20:
    plain = r->mod2_sign * r->mod2;
    break;
  case 21:
    plain = r->pwm_sign * r->pwm_amount;
    break;
  case 22:
    plain = r->envelope_amount.value() * r->envelope_sign;
    break;
  case 65535:
    v = r->on_off.getPosition();
    break;
  default:
    break;
  }
  if (id >= 19 && id <= 22) {
    answer_header(m, id, out);
    out->kind = MSG_VALUE;
    out->value.f = plain;
    return 0;
  }
  return answer_position(m, id, out, v);
}

int qd_vco_save(t_module* m, std::ostream& out, const char* indent) {
  const t_qd_vco* r = qd_vco_of(m);
  state_write_key(out, indent, " on_off                ", r->on_off.getPosition());
  state_write_key(out, indent, " semitones             ", r->semitones);
  state_write_key(out, indent, " fine                  ", r->fine);
  state_write_key(out, indent, " octave                ", r->octave);
  state_write_key(out, indent, " wave_type             ", r->wave_type);
  state_write_key(out, indent, " freq_mod1             ", r->mod1);
  state_write_key(out, indent, " freq_mod2             ", r->mod2);
  state_write_key(out, indent, " pulse_width           ", r->pulse_width.target);
  state_write_key(out, indent, " pulse_width_mod       ", r->pwm_amount);
  state_write_key(out, indent, " sub_amount            ", r->sub_amount.value());
  state_write_key(out, indent, " pitch_env_amount      ", r->envelope_amount.value());
  state_write_key(out, indent, " pitch_env_time        ", r->envelope_time.value());
  state_write_key(out, indent, " sync_on               ", static_cast<int>(r->sync));
  state_write_key(out, indent, " freq_mod2_inv         ", r->mod2_sign < 0.0f ? 1 : 0);
  state_write_key(out, indent, " pulse_width_mod_inv   ", r->pwm_sign < 0.0f ? 1 : 0);
  state_write_key(out, indent, " pitch_env_amount_inv  ", r->envelope_sign < 0.0f ? 1 : 0);
  return 0;
}

int qd_vco_load(t_module* m, std::istream& in) {
  t_qd_vco* r = qd_vco_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    const int whole = state_leading_int(word);
    if (key == "on_off") {
      r->on_off.setPosition(whole);
    } else if (key == "semitones") {
      r->semitones = whole;
    } else if (key == "octave") {
      r->octave = whole;
    } else if (key == "wave_type") {
      r->wave_type = whole;
    } else if (key == "sync_on") {
      r->sync = whole != 0;
    } else if (key == "freq_mod2_inv") {
      r->mod2_sign = whole != 0 ? -1.0f : 1.0f;
    } else if (key == "pulse_width_mod_inv") {
      r->pwm_sign = whole != 0 ? -1.0f : 1.0f;
    } else if (key == "pitch_env_amount_inv") {
      r->envelope_sign = whole != 0 ? -1.0f : 1.0f;
    } else {
      float v;
      if (!state_value_float(word, &v))
        continue; // "nan", "inf": the field keeps its value
      if (key == "fine") {
        r->fine = v;
      } else if (key == "freq_mod1") {
        r->mod1 = v;
      } else if (key == "freq_mod2") {
        r->mod2 = v;
      } else if (key == "pulse_width_mod") {
        r->pwm_amount = v;
      } else if (key == "pulse_width") {
        linear_ramp_to(&r->pulse_width, v);
      } else if (key == "sub_amount") {
        r->sub_amount.setValue(v);
        r->ratio.setPosition(r->sub_amount.getPosition());
        retarget_ratio(r);
      } else if (key == "pitch_env_amount") {
        r->envelope_amount.setValue(v);
        r->envelope_active = v >= 0.02f;
      } else if (key == "pitch_env_time") {
        r->envelope_time.setValue(v);
      }
    }
  }
  retarget_pitch(r);
  select_wave(r);
  scale_edges(r, r->sub_amount.value());
  if (m->save_flag) {
    const int ids[] = {65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 10, 11, 13, 14, 15, 16};
    for (int id : ids)
      post_value(m, id);
  }
  return 0;
}

// The engine rebuilds its graph when the host's rate changes; a rate given
// here alone leaves the periods of the creation rate.
void qd_vco_set_sample_rate(t_module* m, int rate) { qd_vco_of(m)->sample_rate = static_cast<float>(rate); }

void qd_vco_reset(t_module* m) {
  t_qd_vco* r = qd_vco_of(m);
  const float p0 = clamp_period(fast_exp2_double(tuned_period(r)), kMinPeriod);
  linear_ramp_init(&r->period, p0, kFrameGlide);
  linear_ramp_init(&r->base_period, p0, kBaseGlide);
  r->high_time.snap();
  r->pulse_width.snap();
  r->master_period.snap();
  r->sync_ratio.snap();
  r->envelope = 0.0f;
  r->envelope_remaining = 0;
}
