#include "modules/generators/vco.h"

#include <cmath>
#include <istream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/rated_records.h"
#include "modules/generators/source_modules.h"

namespace {

// log2 of the creation pitch, about 261.62 Hz.
constexpr double kDefaultCoarse = 8.031329;
// The creation period per Hz of rate: 168.565 frames at 44100 Hz.
constexpr float kCreationPeriodPerRate = 0.0038223378f;
// Frames between two pitch updates, after the updating one.
constexpr int kUpdateGap = 20;
// Pitch updates per glide of the base period and of the pulse width.
constexpr int kGlideUpdates = 100;
// The integrators' leaks: 0.999995 as a float, and 0.9995.
constexpr float kPulseLeak = 0.99999499f;
constexpr float kSawLeak = 0.9995f;
// The tick sawtooth's slope per cycle, and its pulse's shortest high part.
constexpr float kTickSawSlope = 1.107f;
constexpr float kTickMinHigh = 1.1f;
// The block pulse keeps this many frames on each side.
constexpr float kBlockMinSide = 4.0f;
// Coarse law: b (0.156984993 - 0.0004921093398 b), and its inverse.
constexpr double kCoarseA = 0.156984993;
constexpr double kCoarseB = 0.0004921093398;
constexpr double kCoarseDiscriminant = 0.024644288027210047;
constexpr double kCoarseInverseScale = 1016.0343638330597;

// The periods the oscillator is held within. Positions give 2.2 to about
// 900000 frames; modulation may go further, but a period of no length or an
// infinite one (absurd or non-finite input) would schedule edges that never
// come due, and the ring would stay silent after the input had calmed down.
constexpr double kMinPeriod = 1.0 / 1024.0;
constexpr double kMaxPeriod = 16777216.0;
// Edge positions stay within the int range of their 1/32-frame index.
constexpr float kMaxEdgeDistance = 33554432.0f;
// An edge's index stops counting once its impulse is long over.
constexpr int kIndexCeiling = 1 << 20;
// The last kernel position that has a right neighbour.
constexpr int kLastKernelIndex = kVcoKernelSize - 2;

t_vco* vco_of(t_module* m) { return reinterpret_cast<t_vco*>(m); }

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

double clamp_period(double z) {
  if (!(z >= kMinPeriod))
    return kMinPeriod;
  return z > kMaxPeriod ? kMaxPeriod : z;
}

// A tick form's distance to the next edge: never negative (the successor
// would lie in the past and never fire), never beyond the longest period.
float clamp_duration(float d) {
  if (!(d >= 0.0f))
    return 0.0f;
  return d > static_cast<float>(kMaxPeriod) ? static_cast<float>(kMaxPeriod) : d;
}

// Sets an edge to fire at age a (ahead of now when negative).
void schedule(t_vco_edge* e, float a) {
  if (!(a >= -kMaxEdgeDistance))
    a = -kMaxEdgeDistance;
  else if (a > kMaxEdgeDistance)
    a = kMaxEdgeDistance;
  e->age = a;
  const float position = 32.0f * a;
  const float whole = std::floor(position);
  e->index = static_cast<int>(whole);
  e->fraction = position - whole;
}

inline float edge_sample(const t_vco_edge& e, const float* table) {
  if (static_cast<unsigned>(e.index) > static_cast<unsigned>(kLastKernelIndex))
    return 0.0f;
  return e.sign * ((1.0f - e.fraction) * table[e.index] + e.fraction * table[e.index + 1]);
}

inline void edge_advance(t_vco_edge& e) {
  e.age += 1.0f;
  if (e.index < kIndexCeiling)
    e.index += 32;
}

// The block forms of pulse and sawtooth read the kernel, then advance.
inline float kernel_sum_read_first(t_vco_edge* edges, const float* table) {
  float s = 0.0f;
  for (int i = 0; i < 4; ++i) {
    s += edge_sample(edges[i], table);
    edge_advance(edges[i]);
  }
  return s;
}

// The tick forms and the impulse train advance, then read.
inline float kernel_sum_advance_first(t_vco_edge* edges, const float* table) {
  float s = 0.0f;
  for (int i = 0; i < 4; ++i) {
    edge_advance(edges[i]);
    s += edge_sample(edges[i], table);
  }
  return s;
}

// Every edge now due schedules its successor one duration later; true when
// one fired.
inline bool tick_schedule(t_vco_edge* edges) {
  bool fired = false;
  for (int i = 0; i < 4; ++i) {
    t_vco_edge& e = edges[i];
    if (e.age >= 0.0f && e.age < 1.0f) {
      schedule(e.next, e.age - e.duration);
      fired = true;
    }
  }
  return fired;
}

// The block forms keep one edge current: when it has lasted its duration,
// its successor is placed where the wave turns (at most one frame back).
inline void block_schedule(t_vco* r, float duration) {
  t_vco_edge* c = r->current;
  const float d = c->age - duration;
  if (d >= 0.0f) {
    schedule(c->next, -1.0f);
    r->current = c->next;
  } else if (d >= -1.0f) {
    schedule(c->next, d);
    r->current = c->next;
  }
}

// The three inputs of one record, each read only on update frames; a free
// input, or a sample that is not a number, reads as 0.
struct VcoInputs {
  explicit VcoInputs(const t_module* m)
      : in1(module_input_buffer(m, 1)), in2(module_input_buffer(m, 2)),
        in3(module_input_buffer(m, 3)) {}
  float sample(const float* in, int k) const { return in ? finite_or_zero(in[k]) : 0.0f; }
  const float* in1;
  const float* in2;
  const float* in3;
};

// The exponent of the frame's modulation, in octaves.
double modulation(const t_vco* r, const VcoInputs& in, int k) {
  return static_cast<double>(in.sample(in.in1, k)) * r->mod1 +
         static_cast<double>(in.sample(in.in2, k)) * r->mod2;
}

// Update steps 1 and 2: the ramps, then the period Z of this update.
float update_period(t_vco* r, const VcoInputs& in, int k, bool step_width) {
  r->base_period.step();
  if (step_width)
    r->pulse_width.step();
  const double x = modulation(r, in, k);
  return static_cast<float>(clamp_period(r->base_period.value / fast_exp2_double(x)));
}

// The high part of the pulse for period z.
float pulse_high(const t_vco* r, const VcoInputs& in, int k, float z) {
  const float h = z * r->pulse_width.value * (1.0f + 0.8f * r->pwm_amount * in.sample(in.in3, k));
  return std::isnan(h) ? 0.0f : h;
}

// The tick forms place each successor when its edge fires, so a running
// ring has an edge ahead at the start of every frame. A ring that the block
// forms ran (they place an edge only just before it is due), or one whose
// durations were cut to nothing, can be left with every edge behind, and
// then no edge would ever fire again: the successor of the youngest edge is
// placed on the next frame instead.
void revive_ring(t_vco* r) {
  t_vco_edge* youngest = &r->edges[0];
  for (t_vco_edge& e : r->edges) {
    if (e.age < 0.0f)
      return; // one lies ahead: the ring runs
    if (e.age < youngest->age)
      youngest = &e;
  }
  schedule(youngest->next, -1.0f);
}

// An edge placed during a far lower pitch (or absurd input) may wait far
// longer than the pitch now asks: one more than four periods ahead is
// brought in to four periods, so the new pitch is heard within them.
void bound_ring(t_vco* r, float z) {
  const float limit = -4.0f * z - 4.0f;
  for (t_vco_edge& e : r->edges)
    if (e.age < limit)
      schedule(&e, limit);
}

// The pulse's update in the tick form (also the impulse train's, both forms).
// A high part beyond the period (width modulation can ask for one) would
// place the next edge behind the one that fires: it is held to the period.
void pulse_update_tick(t_vco* r, const VcoInputs& in, int k) {
  revive_ring(r);
  const float z = update_period(r, in, k, true);
  bound_ring(r, z);
  float h = pulse_high(r, in, k, z);
  if (!(h <= z))
    h = z;
  if (h < kTickMinHigh)
    h = kTickMinHigh;
  r->period = z;
  r->edges[0].duration = r->edges[2].duration = clamp_duration(h);
  r->edges[1].duration = r->edges[3].duration = clamp_duration(z - h);
}

void pulse_update_block(t_vco* r, const VcoInputs& in, int k) {
  const float z = update_period(r, in, k, true);
  float h = pulse_high(r, in, k, z);
  if (h > z - kBlockMinSide)
    h = z - kBlockMinSide;
  else if (h < kBlockMinSide)
    h = kBlockMinSide;
  r->period = z;
  r->block_duration[0] = h;
  r->block_duration[1] = z - h;
}

// The countdown is tested before it is decremented: updates fall on every
// 21st frame, and on the next frame after a wave change cleared it.
inline bool update_due(t_vco* r) {
  if (r->countdown-- > 0)
    return false;
  r->countdown = kUpdateGap;
  return true;
}

void post_value(t_module* m, int id) { module_gui_post_parameter_value(m->gui_writer, m, id); }

// The base period glides to the pitch of coarse, fine and range.
void retarget_pitch(t_vco* r) {
  const double t = fast_exp2_double(static_cast<double>(r->log2_rate) - r->coarse - r->fine - r->range);
  linear_ramp_to(&r->base_period, static_cast<float>(clamp_period(t)));
}

void retarget_width(t_vco* r, float v) {
  if (std::isfinite(v))
    linear_ramp_to(&r->pulse_width, v);
}

void install(t_module* m, t_module_tick_fn tick, t_module_process_fn process) {
  m->tick = tick;
  m->process = process;
}

// The ring's start for the pulse (signs +1 -1 +1 -1) and the sawtooth (all +1).
void restart_ring(t_vco* r, float low_sign) {
  const float z = r->period;
  const float pw = r->pulse_width.value;
  const float signs[4] = {1.0f, low_sign, 1.0f, low_sign};
  const float ages[4] = {-1.0f, -z * pw, -z, -z * (pw + 1.0f)};
  for (int i = 0; i < 4; ++i) {
    r->edges[i].sign = signs[i];
    r->edges[i].duration = 1.0f;
    schedule(&r->edges[i], ages[i]);
  }
}

// Installs the wave type's pair and starts it. From a state text, the sine
// keeps its integrator.
void switch_wave(t_vco* r, bool from_load) {
  t_module* m = &r->module;
  switch (r->wave_type) {
  case 0:
    install(m, vco_tick_sine, vco_process_sine);
    r->sine_phase = 0.0f;
    if (!from_load)
      r->integrator = 0.0f;
    break;
  case 1:
    restart_ring(r, -1.0f);
    install(m, vco_tick, vco_process);
    r->integrator = 0.0f;
    break;
  case 2:
    restart_ring(r, 1.0f);
    install(m, vco_tick_saw, vco_process_saw);
    r->integrator = 0.0f;
    break;
  case 3:
    install(m, vco_tick_noise, vco_process_noise);
    break;
  case 4:
    // The ring keeps its signs: positive impulses after the sawtooth,
    // alternating ones after the pulse.
    install(m, vco_tick_pulse, vco_process_pulse);
    break;
  default:
    break; // stored, and the running wave goes on
  }
}

// One wave's shape over a block or a tick: Update runs on update frames,
// Frame computes and writes one output sample.
template <class Update, class Frame>
void run_frames(t_module* m, int frames, Update update, Frame frame) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  t_vco* r = vco_of(m);
  const VcoInputs in(m);
  for (int k = 0; k < frames; ++k) {
    if (update_due(r))
      update(r, in, k);
    out[k] = frame(r, out[k]);
  }
}

}  // namespace

const float* vco_step_table() {
  return shared_table<kVcoKernelSize>([](int i) {
    const double pi = 3.14159265358979323846;
    const double x = i / 32.0 - 6.0;
    const double sinc = i == 192 ? 1.0 : std::sin(pi * x) / (pi * x);
    return static_cast<float>(0.5 * sinc * (1.0 + std::cos(x * 0.48332194670612205)));
  });
}

t_module* create_vco(const char* line) {
  vco_step_table(); // filled now rather than on the audio thread
  t_creation_line c;
  t_vco* r = new_rated_record<t_vco>(line, 3, 1, "vco", &c);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->block_size = c.block_size;
  r->wave_type = 1;
  r->range = 0.0f;
  r->fine = 0.0f;
  r->coarse = static_cast<float>(kDefaultCoarse);
  r->log2_rate = static_cast<float>(std::log2(static_cast<double>(c.sample_rate)));
  // The creation pitch is exact (168.565 frames at 44100 Hz); later pitches
  // come from the fast power of two.
  linear_ramp_init(&r->base_period,
                   static_cast<float>(std::exp2(static_cast<double>(r->log2_rate) - kDefaultCoarse)),
                   kGlideUpdates);
  linear_ramp_init(&r->pulse_width, 0.2f, kGlideUpdates);
  const float p = c.sample_rate * kCreationPeriodPerRate;
  const float ages[4] = {-1.0f, -0.2f * p, -p, -1.2f * p};
  for (int i = 0; i < 4; ++i) {
    t_vco_edge& e = r->edges[i];
    e.sign = i % 2 == 0 ? 1.0f : -1.0f;
    e.duration = 1.0f;
    e.selector = i % 2;
    e.next = &r->edges[(i + 1) % 4];
    schedule(&e, ages[i]);
  }
  r->current = &r->edges[0];
  r->countdown = kUpdateGap;
  r->period = p;
  r->block_duration[0] = 0.2f * p;
  r->block_duration[1] = 0.8f * p;
  module_install_slots(m, {vco_tick, vco_process, vco_set_value, vco_get_value, vco_save, vco_load,
                           vco_set_sample_rate});
  return m;
}

// ------------------------------------------------------------------ 0 sine

namespace {

void sine_update(t_vco* r, const VcoInputs& in, int k) {
  r->base_period.step();
  const float inc = static_cast<float>(fast_exp2_double(modulation(r, in, k)) / r->base_period.value);
  r->sine_increment = std::isfinite(inc) ? inc : 0.0f;
}

float sine_frame(t_vco* r, float) {
  float phase = r->sine_phase + r->sine_increment;
  phase = phase - std::floor(phase);
  r->sine_phase = phase;
  return sine_quintic(phase);
}

}  // namespace

void vco_tick_sine(t_module* m) { vco_process_sine(m, 1); }

void vco_process_sine(t_module* m, int frames) { run_frames(m, frames, sine_update, sine_frame); }

// ----------------------------------------------------------------- 1 pulse

void vco_tick(t_module* m) {
  const float* table = vco_step_table();
  run_frames(m, 1, pulse_update_tick, [table](t_vco* r, float previous) {
    const float s = kernel_sum_advance_first(r->edges, table);
    tick_schedule(r->edges);
    return s + kPulseLeak * previous;
  });
}

void vco_process(t_module* m, int frames) {
  const float* table = vco_step_table();
  run_frames(m, frames, pulse_update_block, [table](t_vco* r, float) {
    block_schedule(r, r->block_duration[r->current->selector]);
    r->integrator = r->integrator * kPulseLeak + kernel_sum_read_first(r->edges, table);
    return r->integrator;
  });
}

// -------------------------------------------------------------- 2 sawtooth

void vco_tick_saw(t_module* m) {
  const float* table = vco_step_table();
  auto update = [](t_vco* r, const VcoInputs& in, int k) {
    revive_ring(r);
    const float z = update_period(r, in, k, true);
    bound_ring(r, z);
    r->period = z;
    for (t_vco_edge& e : r->edges)
      e.duration = clamp_duration(z);
    r->saw_slope = kTickSawSlope / z;
  };
  run_frames(m, 1, update, [table](t_vco* r, float previous) {
    const float s = kernel_sum_advance_first(r->edges, table);
    if (tick_schedule(r->edges))
      r->held_saw_slope = r->saw_slope;
    return kSawLeak * previous + (s - r->held_saw_slope);
  });
}

void vco_process_saw(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* table = vco_step_table();
  t_vco* r = vco_of(m);
  const VcoInputs in(m);
  for (int k = 0; k < frames; ++k) {
    // The slope of this frame is the one before its update.
    const float slope = r->saw_slope;
    if (update_due(r)) {
      const float z = update_period(r, in, k, false);
      r->period = z;
      r->saw_slope = 1.0f / z;
    }
    block_schedule(r, r->period);
    r->integrator = r->integrator * kSawLeak + (kernel_sum_read_first(r->edges, table) - slope);
    out[k] = r->integrator;
  }
}

// ----------------------------------------------------------------- 3 noise

void vco_tick_noise(t_module* m) { noise_process(m, 1); }

void vco_process_noise(t_module* m, int frames) { noise_process(m, frames); }

// -------------------------------------------------------- 4 impulse train

void vco_tick_pulse(t_module* m) { vco_process_pulse(m, 1); }

void vco_process_pulse(t_module* m, int frames) {
  const float* table = vco_step_table();
  run_frames(m, frames, pulse_update_tick, [table](t_vco* r, float) {
    const float s = kernel_sum_advance_first(r->edges, table);
    tick_schedule(r->edges);
    return s;
  });
}

// ---------------------------------------------------------- values, state

int vco_set_value(t_module* m, t_message* message) {
  float b;
  if (!message_position(message, &b) || !std::isfinite(b))
    return 0; // no position to apply
  t_vco* r = vco_of(m);
  switch (message->id) {
  case 1:
    r->coarse = static_cast<float>(b * (kCoarseA - kCoarseB * b));
    break;
  case 2: {
    const float d = (b - 64.0f) / 64.0f;
    r->fine = b >= 64.0f ? d * d / 4.0f : -(d * d) / 4.0f;
    break;
  }
  case 3:
    r->range = (b < 0.0f ? 0.0f : (b > 4.0f ? 4.0f : b)) - 2.0f;
    break;
  case 4:
    r->wave_type = parameter_trunc_int(b);
    r->countdown = 0;
    switch_wave(r, false);
    return 0;
  case 5:
    r->mod1 = b / 64.0f;
    return 0;
  case 6:
    r->mod2 = b / 64.0f;
    return 0;
  case 7:
    retarget_width(r, (b + 10.0f) * 0.003649635f);
    return 0;
  case 8:
    r->pwm_amount = b * 0.007874016f;
    return 0;
  default:
    return 0;
  }
  // Ids 1 to 3 move the pitch.
  retarget_pitch(r);
  if (m->save_flag)
    post_value(m, 9);
  return 0;
}

int vco_get_value(t_module* m, int id, t_message* out) {
  const t_vco* r = vco_of(m);
  double v = 0.0;
  switch (id) {
  case 1:
    v = (kCoarseA - std::sqrt(kCoarseDiscriminant - 4.0 * kCoarseB * r->coarse)) * kCoarseInverseScale + 0.5;
    break;
  case 2:
    v = r->fine >= 0.0f ? std::sqrt(4.0 * r->fine) * 64.0 + 64.5 : 64.5 - std::sqrt(-4.0 * r->fine) * 64.0;
    break;
  case 3:
    v = r->range + 2.5;
    break;
  case 4:
    v = r->wave_type;
    break;
  case 5:
    v = r->mod1 * 64.0 + 0.5;
    break;
  case 6:
    v = r->mod2 * 64.0 + 0.5;
    break;
  case 7:
    v = r->pulse_width.target * 274.0 - 9.5;
    break;
  case 8:
    v = r->pwm_amount * 127.0 + 0.5;
    break;
  case 9: {
    // A frequency in Hz, not a controller position: not held to 127.
    answer_header(m, id, out);
    out->value.i = parameter_trunc_int(fast_exp2_double(static_cast<double>(r->fine) + r->coarse + r->range));
    return 0;
  }
  default:
    break;
  }
  return answer_position(m, id, out, v);
}

int vco_save(t_module* m, std::ostream& out, const char* indent) {
  const t_vco* r = vco_of(m);
  state_write_key(out, indent, " coarse           ", r->coarse);
  state_write_key(out, indent, " fine             ", r->fine);
  state_write_key(out, indent, " range            ", r->range);
  state_write_key(out, indent, " wave_type        ", r->wave_type);
  state_write_key(out, indent, " freq_mod1        ", r->mod1);
  state_write_key(out, indent, " freq_mod2        ", r->mod2);
  state_write_key(out, indent, " pulse_width      ", r->pulse_width.target);
  state_write_key(out, indent, " pulse_width_mod  ", r->pwm_amount);
  return 0;
}

int vco_load(t_module* m, std::istream& in) {
  t_vco* r = vco_of(m);
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    if (key == "wave_type") {
      r->wave_type = state_leading_int(word);
      continue;
    }
    float value;
    if (!state_value_float(word, &value))
      continue; // "nan", "inf": keep what the module has
    if (key == "coarse")
      r->coarse = value;
    else if (key == "fine")
      r->fine = value;
    else if (key == "range")
      r->range = value; // saved as a float: "-0.5" must come back as -0.5
    else if (key == "freq_mod1")
      r->mod1 = value;
    else if (key == "freq_mod2")
      r->mod2 = value;
    else if (key == "pulse_width")
      retarget_width(r, value);
    else if (key == "pulse_width_mod")
      r->pwm_amount = value;
  }
  retarget_pitch(r);
  switch_wave(r, true);
  if (m->save_flag)
    for (int id = 1; id <= 9; ++id)
      post_value(m, id);
  return 0;
}

// The engine rebuilds its graph when the host's rate changes; a rate given
// here alone leaves the periods of the creation rate.
void vco_set_sample_rate(t_module* m, int rate) { vco_of(m)->sample_rate = static_cast<float>(rate); }
