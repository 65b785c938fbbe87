#include "modules/analog/envelope_modules.h"

#include <cmath>
#include <istream>
#include <string>
#include <type_traits>

#include "modular/gui_writer_calls.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"

namespace {

// The gate's threshold.
constexpr float kGate = 0.1f;
// Position laws: time (v/32)^2 s, level v/127, amounts v/16 (sustain v/32).
constexpr float kTimeLaw = 0.03125f;
constexpr float kLevelLaw = 0.007874016f;
constexpr float kAmountLaw = 0.0625f;
constexpr float kSustainAmountLaw = 0.03125f;
// A modulation exponent beyond this many octaves would give a time or a
// level of no size or of infinite size.
constexpr float kMaxModulationOctaves = 64.0f;

// Samples of a segment: the product time x rate rounded to a float, then
// truncated; not a number gives 0, a product beyond the int range the
// largest int.
int segment_steps(float time, float rate) { return parameter_trunc_int(time * rate); }

// What both laws share: a segment's start (the target set, the value where
// it is; a segment of no samples jumps to its goal) and its steps, one a
// sample until none is left. Law gives the shape: shape() at the start of a
// segment of n samples, next() the value after a step.
template <class Law, class S>
struct SegmentLaw {
  typedef S State;
  static void start(State& s, float time, float rate, float goal) {
    const int n = segment_steps(time, rate);
    s.target = goal;
    if (n <= 0) {
      s.value = goal;
      s.steps_left = 0;
      return;
    }
    Law::shape(s, time, rate, n);
    s.steps_left = n;
  }
  static bool step(State& s) {
    if (s.steps_left <= 0)
      return false;
    s.value = Law::next(s);
    --s.steps_left;
    return true;
  }
};

struct ExponentialLaw : SegmentLaw<ExponentialLaw, t_envelope_exponential> {
  template <class R>
  static State& of(R* r) {
    return r->exponential;
  }
  // Beyond 1 the step would overshoot its target; such a segment (shorter
  // than 2 pi samples) reaches it in one step instead.
  static void shape(State& s, float time, float rate, int) {
    const float a = static_cast<float>(kTwoPi / (static_cast<double>(time) * rate));
    s.a = a < 1.0f ? a : 1.0f;
    s.b = s.a - 1.0f;
  }
  static float next(const State& s) { return s.a * s.target - s.b * s.value; }
  // What is left of the distance is closed when the segment ends.
  static void settle(State& s) { s.value = s.target; }
};

struct LinearLaw : SegmentLaw<LinearLaw, t_envelope_linear> {
  template <class R>
  static State& of(R* r) {
    return r->linear;
  }
  static void shape(State& s, float, float, int n) { s.step = (s.target - s.value) / static_cast<float>(n); }
  static float next(const State& s) { return s.value + s.step; }
  // The linear law stays where its steps brought it.
  static void settle(State&) {}
};

// ------------------------------------------------- the four types' times

// 2^(m x amount), the exponent held to a finite range.
float modulation_factor(float m, float amount) {
  float e = m * amount;
  if (!(e > -kMaxModulationOctaves))
    e = std::isnan(e) ? 0.0f : -kMaxModulationOctaves;
  else if (e > kMaxModulationOctaves)
    e = kMaxModulationOctaves;
  return fast_exp2(e);
}

// A modulation input's sample at an attack's start: free inputs and samples
// that are not numbers read as 0; the block forms take it less 0.5.
template <bool Block>
float modulation_input(const t_module* m, int i, int k) {
  const float* in = module_input_buffer(m, i);
  const float v = in && std::isfinite(in[k]) ? in[k] : 0.0f;
  return Block ? v - 0.5f : v;
}

// Per type: the times of the running envelope and what an attack's start
// does; answers the attack's target.
float attack_time(const t_adsr* r) { return r->attack; }
float decay_time(const t_adsr* r) { return r->decay; }
float sustain_level(const t_adsr* r) { return r->sustain; }
float release_time(const t_adsr* r) { return r->release; }
template <bool Block>
float start_attack(t_adsr*, const t_module*, int) {
  return 1.0f;
}

float attack_time(const t_adar* r) { return r->attack; }
float release_time(const t_adar* r) { return r->release; }
template <bool Block>
float start_attack(t_adar*, const t_module*, int) {
  return 1.0f;
}

float attack_time(const t_vadar* r) { return r->effective_attack; }
float release_time(const t_vadar* r) { return r->effective_release; }
template <bool Block>
float start_attack(t_vadar* r, const t_module* m, int k) {
  r->effective_attack = r->attack / modulation_factor(modulation_input<Block>(m, 2, k), r->attack_mod);
  r->effective_release = r->release / modulation_factor(modulation_input<Block>(m, 3, k), r->release_mod);
  return 1.0f;
}

float attack_time(const t_vadsr* r) { return r->effective_attack; }
float decay_time(const t_vadsr* r) { return r->effective_decay; }
float sustain_level(const t_vadsr* r) { return r->effective_sustain; }
float release_time(const t_vadsr* r) { return r->effective_release; }
// The block form scales the whole envelope, peak and sustain, by the
// sustain input's factor.
template <bool Block>
float start_attack(t_vadsr* r, const t_module* m, int k) {
  r->effective_attack = r->attack / modulation_factor(modulation_input<Block>(m, 2, k), r->attack_mod);
  r->effective_decay = r->decay / modulation_factor(modulation_input<Block>(m, 3, k), r->decay_mod);
  const float f = modulation_factor(modulation_input<Block>(m, 4, k), r->sustain_mod);
  r->effective_sustain = r->sustain * f;
  r->effective_release = r->release / modulation_factor(modulation_input<Block>(m, 5, k), r->release_mod);
  return Block ? f : 1.0f;
}

// ------------------------------------------------------ stage reports

// LEDs 11..15 for stages 1..5: the old one goes out, the new one lights.
enum t_led_scheme { LEDS_PER_STAGE, LED_GATE };

template <class R>
void report_stage(R* r, t_led_scheme scheme) {
  if (r->stage == r->reported_stage)
    return;
  const int old = r->reported_stage;
  r->reported_stage = r->stage;
  t_module* m = &r->module;
  if (!m->save_flag)
    return;
  if (scheme == LEDS_PER_STAGE) {
    module_gui_post_int(m->gui_writer, m, old + 10, 0);
    module_gui_post_int(m->gui_writer, m, r->stage + 10, 1);
  } else {
    // One LED, lit while a gate drives the envelope.
    const bool lit = r->stage == ENVELOPE_ATTACK || r->stage == ENVELOPE_SUSTAIN ||
                     r->stage == ENVELOPE_RELEASE;
    module_gui_post_int(m->gui_writer, m, 11, lit ? 1 : 0);
  }
}

inline float gate_sample(const float* gate, int k) {
  const float g = gate ? gate[k] : 0.0f;
  return g == g ? g : 0.0f;
}

// ------------------------------------------------------ state machines

// What the machines share: a release from the running value, and the idle
// stage (the next attack once the gate is on, else the segment runs out).
template <class Law, class R>
void start_release(R* r, typename Law::State& s, float rate) {
  Law::start(s, release_time(r), rate, 0.0f);
  r->stage = ENVELOPE_RELEASE;
}

// A segment under the gate: released when the gate falls (false), else
// one step; true when the segment has ended.
template <class Law, class R>
bool segment_ended(R* r, typename Law::State& s, float rate, float in) {
  if (!(in > kGate)) {
    start_release<Law>(r, s, rate);
    return false;
  }
  return !Law::step(s);
}

template <class Law, bool Block, class R>
void idle_frame(t_module* m, R* r, typename Law::State& s, float rate, float in, int k) {
  if (in >= kGate) {
    const float peak = start_attack<Block>(r, m, k);
    Law::start(s, attack_time(r), rate, peak);
    r->stage = ENVELOPE_ATTACK;
  } else if (!Law::step(s)) {
    Law::settle(s);
  }
}

// adsr and vadsr: the per-sample and block forms are alike.
struct AdsrMachine {
  template <class Law, bool Block, class R>
  static void frame(t_module* m, R* r, typename Law::State& s, float rate, float in, int k) {
    switch (r->stage) {
    case ENVELOPE_ATTACK:
      if (segment_ended<Law>(r, s, rate, in)) {
        Law::settle(s); // on the attack's target
        Law::start(s, decay_time(r), rate, sustain_level(r));
        r->stage = ENVELOPE_DECAY;
      }
      break;
    case ENVELOPE_DECAY:
      if (segment_ended<Law>(r, s, rate, in)) {
        s.value = s.target = sustain_level(r);
        r->stage = ENVELOPE_SUSTAIN;
      }
      break;
    case ENVELOPE_SUSTAIN:
      if (in < kGate) {
        start_release<Law>(r, s, rate);
      } else {
        // Read every sample: a new sustain level is heard at once.
        s.value = s.target = sustain_level(r);
      }
      break;
    default:
      idle_frame<Law, Block>(m, r, s, rate, in, k);
      break;
    }
  }
};

// adar and vadar. The block forms release into stage 5 and start an attack
// only from there: a gate held after an AD cycle starts nothing. The
// per-sample forms start one from stage 4 as well.
struct AdarMachine {
  template <class Law, bool Block, class R>
  static void frame(t_module* m, R* r, typename Law::State& s, float rate, float in, int k) {
    switch (r->stage) {
    case ENVELOPE_ATTACK:
      if (segment_ended<Law>(r, s, rate, in)) {
        Law::settle(s);
        if (r->mode != 0)
          r->stage = ENVELOPE_SUSTAIN;
        else
          start_release<Law>(r, s, rate);
      }
      break;
    case ENVELOPE_SUSTAIN:
      if (in < kGate)
        start_release<Law>(r, s, rate);
      break;
    case ENVELOPE_RELEASE:
      if constexpr (Block) {
        if (!Law::step(s))
          Law::settle(s);
        if (in < kGate)
          r->stage = ENVELOPE_RELEASED;
        break;
      }
      [[fallthrough]]; // the per-sample forms are idle here
    default:
      idle_frame<Law, Block>(m, r, s, rate, in, k);
      break;
    }
  }
};

// One law and form of a machine over the frames: the gate on input 1 (free
// or not a number: off), the law's value on output 1.
template <class Machine, class Law, bool Block, class R>
void envelope_run(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  R* r = reinterpret_cast<R*>(m);
  typename Law::State& s = Law::of(r);
  const float* gate = module_input_buffer(m, 1);
  const float rate = r->sample_rate;
  for (int k = 0; k < frames; ++k) {
    Machine::template frame<Law, Block>(m, r, s, rate, gate_sample(gate, k), k);
    out[k] = s.value;
  }
}

// ---------------------------------------------- values, state, life cycle

// What the shared callbacks need of a record: its fields by name (null for
// those its type lacks) and its four curve callbacks.
struct EnvelopeFields {
  float* sample_rate;
  float* attack;
  float* decay;
  float* sustain;
  float* release;
  float* mods[4]; // attack, decay, sustain, release modulation: ids 6..9
  int* mode;
  int* stage;
  int* reported_stage;
  t_envelope_linear* linear;
  t_envelope_exponential* exponential;
};

struct EnvelopeSlots {
  t_module_tick_fn tick;
  t_module_tick_fn tick_linear;
  t_module_process_fn process;
  t_module_process_fn process_linear;
};

EnvelopeFields fields_of(t_adsr* r) {
  return {&r->sample_rate, &r->attack, &r->decay, &r->sustain, &r->release, {nullptr, nullptr, nullptr, nullptr},
          nullptr, &r->stage, &r->reported_stage, &r->linear, &r->exponential};
}
EnvelopeFields fields_of(t_adar* r) {
  return {&r->sample_rate, &r->attack, nullptr, nullptr, &r->release, {nullptr, nullptr, nullptr, nullptr},
          &r->mode, &r->stage, &r->reported_stage, &r->linear, &r->exponential};
}
EnvelopeFields fields_of(t_vadar* r) {
  return {&r->sample_rate, &r->attack, nullptr, nullptr, &r->release,
          {&r->attack_mod, nullptr, nullptr, &r->release_mod}, &r->mode, &r->stage, &r->reported_stage,
          &r->linear, &r->exponential};
}
EnvelopeFields fields_of(t_vadsr* r) {
  return {&r->sample_rate, &r->attack, &r->decay, &r->sustain, &r->release,
          {&r->attack_mod, &r->decay_mod, &r->sustain_mod, &r->release_mod}, nullptr, &r->stage,
          &r->reported_stage, &r->linear, &r->exponential};
}

template <class R>
EnvelopeFields fields(t_module* m) {
  return fields_of(reinterpret_cast<R*>(m));
}

void install_law(t_module* m, const EnvelopeSlots& slots, bool linear) {
  m->tick = linear ? slots.tick_linear : slots.tick;
  m->process = linear ? slots.process_linear : slots.process;
}

// The time field of a message id 1, 2 or 4.
float* time_field(const EnvelopeFields& f, int id) {
  return id == 1 ? f.attack : (id == 2 ? f.decay : (id == 4 ? f.release : nullptr));
}

// take_other_kinds: vadar reads a message of another kind as position 0.
int envelope_set_value(t_module* m, const EnvelopeFields& f, const EnvelopeSlots& slots,
                       t_message* message, bool take_other_kinds) {
  float v = 0.0f;
  if (!message_position(message, &v) && !take_other_kinds)
    return 0; // no position to apply
  const int id = message->id;
  if (id == 5) {
    install_law(m, slots, v != 0.0f && v == v); // not a number: exponential
    return 0;
  }
  if (id == 20) {
    if (f.mode)
      *f.mode = v != 0.0f && v == v ? 0 : 1; // position 0 (or not a number) is AR
    return 0;
  }
  float value, *field = nullptr;
  if (float* time = time_field(f, id)) {
    field = time;
    value = (v * kTimeLaw) * (v * kTimeLaw);
  } else if (id == 3) {
    field = f.sustain;
    value = v * kLevelLaw;
  } else if (id >= 6 && id <= 9) {
    field = f.mods[id - 6];
    value = v * (id == 8 ? kSustainAmountLaw : kAmountLaw);
  } else {
    return 0;
  }
  if (field && std::isfinite(value))
    *field = value;
  return 0;
}

int envelope_get_value(t_module* m, const EnvelopeFields& f, const EnvelopeSlots& slots, int id,
                       t_message* out) {
  if (float* time = time_field(f, id))
    return answer_position(m, id, out, std::sqrt(static_cast<double>(*time)) * 32.0 + 0.5);
  if (id == 3 && f.sustain)
    return answer_position(m, id, out, static_cast<float>(*f.sustain * 127.0 + 0.5));
  if (id == 5)
    return answer_position(m, id, out, m->tick == slots.tick_linear ? 1.0 : 0.0);
  if (id >= 6 && id <= 9 && f.mods[id - 6])
    return answer_position(m, id, out,
                           static_cast<float>(*f.mods[id - 6] * (id == 8 ? 32.0 : 16.0) + 0.5));
  if (id == 20 && f.mode)
    return answer_position(m, id, out, *f.mode == 0 ? 1.0 : 0.0);
  return answer_unknown(m, id, out);
}

// Reads the key form; afterwards the type's ids are posted when its save
// flag is set. The running envelope is left alone.
int envelope_load(t_module* m, const EnvelopeFields& f, const EnvelopeSlots& slots, std::istream& in,
                  const int* posts, int post_count) {
  std::string key, word;
  while (state_next_pair(in, key, word)) {
    if (key == "mode") {
      if (f.mode)
        *f.mode = state_leading_int(word);
      continue;
    }
    if (key == "linear") {
      install_law(m, slots, state_leading_int(word) != 0);
      continue;
    }
    float* field = nullptr;
    if (key == "attack")
      field = f.attack;
    else if (key == "decay")
      field = f.decay;
    else if (key == "sustain")
      field = f.sustain;
    else if (key == "release")
      field = f.release;
    else if (key == "attack_mod")
      field = f.mods[0];
    else if (key == "decay_mod")
      field = f.mods[1];
    else if (key == "sustain_mod")
      field = f.mods[2];
    else if (key == "release_mod")
      field = f.mods[3];
    float value;
    if (field && state_value_float(word, &value))
      *field = value; // "nan", "inf": the field keeps its value
  }
  if (m->save_flag)
    for (int i = 0; i < post_count; ++i)
      module_gui_post_parameter_value(m->gui_writer, m, posts[i]);
  return 0;
}

int linear_flag(const t_module* m, const EnvelopeSlots& slots) { return m->tick == slots.tick_linear ? 1 : 0; }

void envelope_reset(const EnvelopeFields& f) {
  *f.linear = t_envelope_linear{};
  *f.exponential = t_envelope_exponential{};
  *f.stage = ENVELOPE_RELEASE;
  *f.reported_stage = ENVELOPE_RELEASE;
}

// Reads "rate block t1 .. tn name" and makes the record, idle in stage 4
// with the exponential law; slots holds the type's other callbacks.
template <class R>
t_module* create_envelope(const char* line, int times, const char* type_id, int inputs,
                          const EnvelopeSlots& laws, const t_record_slots& slots) {
  t_values_line v;
  t_module* m = new_values_record(line, times, type_id,
                                  times == 2 ? "attack and release times" : "attack, decay, sustain and release",
                                  sizeof(R), inputs, 1, &v);
  if (!m)
    return nullptr;
  EnvelopeFields f = fields_of(reinterpret_cast<R*>(m));
  *f.sample_rate = v.sample_rate;
  *f.attack = v.values[0];
  if (times == 2) {
    *f.release = v.values[1];
  } else {
    *f.decay = v.values[1];
    *f.sustain = v.values[2];
    *f.release = v.values[3];
  }
  envelope_reset(f);
  install_law(m, laws, false);
  module_install_slots(m, slots);
  return m;
}

// One law and form of a type's state machine, then its stage report.
template <class R, class Law, bool Block, t_led_scheme Leds>
void envelope_frames(t_module* m, int frames) {
  if constexpr (std::is_same<R, t_adsr>::value || std::is_same<R, t_vadsr>::value)
    envelope_run<AdsrMachine, Law, Block, R>(m, frames);
  else
    envelope_run<AdarMachine, Law, Block, R>(m, frames);
  report_stage(reinterpret_cast<R*>(m), Leds);
}

// The state text: the times and levels the type has and its amounts, then
// its mode and law, in key fields of `width` characters.
std::string key_field(const char* key, int width) {
  std::string field = std::string(" ") + key;
  field.append(static_cast<size_t>(width) - field.size(), ' ');
  return field;
}

int envelope_save(t_module* m, const EnvelopeFields& f, const EnvelopeSlots& slots, std::ostream& out,
                  const char* indent, int width) {
  static const char* const names[8] = {"attack",     "decay",     "sustain",     "release",
                                       "attack_mod", "decay_mod", "sustain_mod", "release_mod"};
  float* const values[8] = {f.attack, f.decay, f.sustain, f.release, f.mods[0], f.mods[1], f.mods[2], f.mods[3]};
  t_state_float_key keys[8];
  int count = 0;
  for (int k = 0; k < 8; ++k)
    if (values[k])
      keys[count++] = {names[k], values[k]};
  state_write_float_keys(out, indent, keys, count, width);
  if (f.mode)
    state_write_key(out, indent, key_field("mode", width).c_str(), *f.mode);
  state_write_key(out, indent, key_field("linear", width).c_str(), linear_flag(m, slots));
  return 0;
}

}  // namespace

// One envelope type: its record, the times of its creation line, its inputs,
// whether it reads messages of other kinds as position 0, the width of its
// state keys, the LED schemes of its two block forms and the ids a load
// posts.
#define ENVELOPE_TYPE(type, Record, times, inputs, other_kinds, key_width, process_leds, process_linear_leds, ...) \
  void type##_tick(t_module* m) { envelope_frames<Record, ExponentialLaw, false, LEDS_PER_STAGE>(m, 1); }      \
  void type##_tick_linear(t_module* m) { envelope_frames<Record, LinearLaw, false, LEDS_PER_STAGE>(m, 1); }    \
  void type##_process(t_module* m, int frames) {                                                               \
    envelope_frames<Record, ExponentialLaw, true, process_leds>(m, frames);                                    \
  }                                                                                                            \
  void type##_process_linear(t_module* m, int frames) {                                                        \
    envelope_frames<Record, LinearLaw, true, process_linear_leds>(m, frames);                                  \
  }                                                                                                            \
  static const EnvelopeSlots type##_laws = {type##_tick, type##_tick_linear, type##_process,                  \
                                            type##_process_linear};                                            \
  static int type##_set_value(t_module* m, t_message* message) {                                               \
    return envelope_set_value(m, fields<Record>(m), type##_laws, message, other_kinds);                        \
  }                                                                                                            \
  static int type##_get_value(t_module* m, int id, t_message* out) {                                           \
    return envelope_get_value(m, fields<Record>(m), type##_laws, id, out);                                     \
  }                                                                                                            \
  static int type##_save(t_module* m, std::ostream& out, const char* indent) {                                 \
    return envelope_save(m, fields<Record>(m), type##_laws, out, indent, key_width);                           \
  }                                                                                                            \
  static int type##_load(t_module* m, std::istream& in) {                                                      \
    static const int posts[] = {__VA_ARGS__};                                                                  \
    return envelope_load(m, fields<Record>(m), type##_laws, in, posts,                                         \
                         static_cast<int>(sizeof posts / sizeof *posts));                                      \
  }                                                                                                            \
  static void type##_set_sample_rate(t_module* m, int rate) { store_sample_rate<Record>(m, rate); }            \
  static void type##_reset(t_module* m) { envelope_reset(fields<Record>(m)); }                                 \
  t_module* create_##type(const char* line) {                                                                  \
    return create_envelope<Record>(line, times, #type, inputs, type##_laws,                                    \
                                   {nullptr, nullptr, type##_set_value, type##_get_value, type##_save,         \
                                    type##_load, type##_set_sample_rate, type##_reset});                       \
  }

ENVELOPE_TYPE(adsr, t_adsr, 4, 1, false, 12, LEDS_PER_STAGE, LEDS_PER_STAGE, 1, 2, 3, 4, 5)
// Unlike the other block forms of adar and vadar, adar's linear one lights a
// LED per stage.
ENVELOPE_TYPE(adar, t_adar, 2, 1, false, 12, LED_GATE, LEDS_PER_STAGE, 1, 4, 5, 20)
ENVELOPE_TYPE(vadsr, t_vadsr, 4, 5, false, 14, LEDS_PER_STAGE, LEDS_PER_STAGE, 1, 2, 3, 4, 5, 6, 7, 8, 9)
// vadar reads a message of another kind as position 0.
ENVELOPE_TYPE(vadar, t_vadar, 2, 3, true, 14, LED_GATE, LED_GATE, 1, 4, 5, 6, 9, 20)
