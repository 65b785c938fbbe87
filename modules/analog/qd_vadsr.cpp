/*
 * Turns a gate and a velocity signal into an envelope, one frame at a time. While the module is
 * on, qd_vadsr_process picks one of two segment laws per block and hands the record to a Runner,
 * whose step reads the gate and then either advances the running segment or starts the next one
 * and changes the state. State, segments, peak and gate memory live in the record, so a note
 * carries on across blocks. Times and levels are read when a segment starts, the mode switches
 * once per block.
 */
#include "modules/analog/qd_vadsr.h"

#include <cmath>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"

// States: 0 idle, 1 attack, 2 decay, 3 sustain (falling over sustain_time),
// 4 release, 5 dip to 0 before a retrigger, 6 and 7 attack and decay
// running on after the gate ("free_run", or held over from it), 8 a fall
// over the release time while the gate is held (loop 2, or free run
// without loop), 9 the extra attack of loop 3 after a note off.

namespace {

enum { IDLE, ATTACK, DECAY, SUSTAIN, RELEASE, DIP, FREE_ATTACK, FREE_DECAY, HELD_FALL, LOOP_ATTACK };

constexpr float kGateOn = 0.1f;
constexpr float kDipTime = 0.001f;        // s
constexpr float kSilentLevel = 0.0001f;   // a retrigger below this needs no dip
constexpr float kLegatoDecay = 0.95f;     // gate memory per frame
constexpr float kExpCoefficient = 3.4906588f;
constexpr float kExpOvershoot = 1.0313935f;

// The catalogue's defaults of the four creation values.
constexpr float kDefaults[4] = {0.1f, 0.1f, 1.0f, 0.1f};

// The cast relies on module being the first member of t_qd_vadsr.
t_qd_vadsr* vadsr_of(t_module* m) { return reinterpret_cast<t_qd_vadsr*>(m); }

// Frames of a segment of t seconds: 0 for a product below 1 or not a number,
// and bounded for absurdly long times.
int segment_frames(float product) { return product >= 1.0f ? frame_count(product) : 0; }

struct LinearLaw {
  static t_qd_vadsr_linear_segment& of(t_qd_vadsr* r) { return r->linear; }
  static void start(t_qd_vadsr_linear_segment& s, float level, float t, float rate) {
    const int n = segment_frames(t * rate);
    if (n == 0) {
      s.value = s.target = level;
      s.remaining = 0;
      return;
    }
    // Going from 0 to 1 in 4 frames gives a step of 0.25. The segment starts from the present
    // value, so a change of direction makes no jump.
    s.step = (level - s.value) / static_cast<float>(n);
    s.target = level;
    s.remaining = n;
  }
  static void run(t_qd_vadsr_linear_segment& s) {
    s.value = s.value + s.step;
    --s.remaining;
  }
  // Summed steps can end slightly off the target through rounding. This law leaves the value
  // there, and the next segment starts from it.
  static void settle(t_qd_vadsr_linear_segment&) {}
};

struct ExponentialLaw {
  static t_qd_vadsr_exp_segment& of(t_qd_vadsr* r) { return r->exponential; }
  static void start(t_qd_vadsr_exp_segment& s, float level, float t, float rate) {
    const float product = t * rate;
    const int n = segment_frames(product);
    // 0.1 s at 44100 Hz gives a product of 4410 and k of about 0.00079; a product of 3 gives about
    // 1.16 and jumps to the level. For a product of 0, n is 0 as well, so this k is not used.
    const float k = kExpCoefficient / product;
    // k above 1 (fewer than about 3.5 frames) would overshoot the target.
    if (n == 0 || k > 1.0f) {
      s.value = s.target = level;
      s.remaining = 0;
      return;
    }
    s.k = k;
    s.k_minus_1 = k - 1.0f;
    s.aim = (level - s.value) * kExpOvershoot + s.value;
    s.target = level;
    s.remaining = n;
  }
  static void run(t_qd_vadsr_exp_segment& s) {
    // Equal to value + k * (aim - value): each frame covers the fraction k of the distance left to
    // the aim. From 0 toward 1 the aim is 1.0313935, and after the full length the value stands at
    // about 1.
    s.value = s.aim * s.k - s.value * s.k_minus_1;
    --s.remaining;
  }
  // A finished segment stands on its target.
  static void settle(t_qd_vadsr_exp_segment& s) {
    // The runner settles before it steps, so the small remainder of the last step goes one frame
    // after the segment ends, and a following segment starts exactly on the target.
    if (s.remaining == 0)
      s.value = s.target;
  }
};

// Clears the segments of both laws, because lin_exp may pick the other one in the next block.
// Value 0 with no frames remaining reads as a finished segment at 0.
void clear_segments(t_qd_vadsr* r) {
  r->linear = t_qd_vadsr_linear_segment{};
  r->exponential = t_qd_vadsr_exp_segment{};
}

template <class Law>
class Runner {
public:
  Runner(t_qd_vadsr* record) : r(record), s(Law::of(record)) {}

  void block(const float* gate, const float* velocity, float* out, int frames) {
    const bool free_run = r->free_run.value() != 0.0f;
    const int loop = static_cast<int>(r->loop.value());
    // With both modes off, the two free states turn back into their gated forms. A low gate then
    // leads to the release on the next step, and a high one lets the segment go on instead of
    // retriggering.
    if (!free_run && loop == 0) {
      if (r->state == FREE_ATTACK)
        r->state = ATTACK;
      else if (r->state == FREE_DECAY)
        r->state = DECAY;
    }
    const bool legato = r->legato.value() != 0.0f;
    float memory = r->gate_memory;
    for (int i = 0; i < frames; ++i) {
      const float in = gate ? gate[i] : 0.0f;
      float g;
      if (legato) {
        // After a gate of 1 the memory is 0.95, so the first gap frame still sees 0.95 and the
        // 44th about 0.105. The memory then falls below 0.1 and is cleared, and the 45th sees 0.
        g = in + memory;
        if (g > 1.0f)
          g = 1.0f;
        memory = g * kLegatoDecay;
        // The negated comparison also clears a memory that is not a number, so one bad gate frame
        // does not spoil the later ones.
        if (!(memory >= kGateOn))
          memory = 0.0f;
      } else {
        g = in;
        memory = g;
      }
      Law::settle(s);
      step(g, velocity ? velocity[i] : 0.0f, free_run, loop, legato);
      if (out)
        out[i] = s.value;
    }
    r->gate_memory = memory;
  }

private:
  t_qd_vadsr* r;
  // A reference into the record, since the laws' of() returns one: progress made here outlives the
  // Runner, which exists for one block.
  decltype(Law::of(nullptr)) s;

  void start(float level, float t) {
    if (!std::isfinite(level))
      level = 0.0f;
    Law::start(s, level, t, r->sample_rate);
    // Keeps qd_vadsr_query from reporting an idle envelope for this block.
    r->segment_started = 1;
  }
  // With amp_mod and attack_mod at 2 and a velocity of 1, both exponents are 1: the peak is about
  // 2 and an attack of 0.1 s takes about 0.05 s. A velocity that is not finite counts as the
  // neutral 0.5.
  void velocity_coefficients(float v) {
    if (!std::isfinite(v))
      v = 0.5f;
    r->peak = fast_exp2(r->amp_mod.value() * (v - 0.5f));
    r->attack_time = r->attack.value() / fast_exp2(r->attack_mod.value() * (v - 0.5f));
  }
  void attack(float v, int next) {
    velocity_coefficients(v);
    start(r->peak, r->attack_time);
    r->state = next;
  }
  // Reuses the peak and attack time of the last velocity taken, for attacks that follow a dip or a
  // loop rather than a new note.
  void attack_without_velocity(int next) {
    start(r->peak, r->attack_time);
    r->state = next;
  }
  void to_decay(int next) {
    start(r->sustain.value() * r->peak, r->decay.value());
    r->state = next;
  }
  void to_release() {
    start(0.0f, r->release.value());
    r->state = RELEASE;
  }
  void retrigger(float v, bool legato) {
    velocity_coefficients(v);
    // From near 0 the attack can start at once without a click. Otherwise the velocity is already
    // stored at this point, and the attack after the dip uses it.
    if (legato || s.value <= kSilentLevel) {
      start(r->peak, r->attack_time);
      r->state = ATTACK;
    } else {
      start(0.0f, kDipTime);
      r->state = DIP;
    }
  }
  void note_off(int loop) {
    if (loop == 3)
      attack_without_velocity(LOOP_ATTACK);
    else
      to_release();
  }

  // Makes at most one move per frame: a state change, a new segment or one step of the running
  // one. The frame that starts a segment therefore still outputs the old value, unless the segment
  // has no length and jumps.
  void step(float g, float v, bool free_run, int loop, bool legato) {
    const bool running = s.remaining > 0;
    switch (r->state) {
    case IDLE:
      if (g > kGateOn)
        attack(v, ATTACK);
      break;
    case ATTACK:
    case DECAY:
      if (g <= kGateOn) {
        // Only the state changes here. The segment keeps its remaining frames and goes on under
        // the free state.
        if (free_run)
          r->state = r->state == ATTACK ? FREE_ATTACK : FREE_DECAY;
        else
          note_off(loop);
      } else if (running) {
        Law::run(s);
      } else if (r->state == ATTACK) {
        to_decay(DECAY);
      } else if ((loop == 0 && !free_run) || loop == 3) {
        start(0.0f, r->sustain_time.value());
        r->state = SUSTAIN;
      } else if (loop == 0 || loop == 2) {
        start(0.0f, r->release.value());
        r->state = HELD_FALL;
      } else if (loop == 1) {
        attack(v, ATTACK);
      }
      break;
    case SUSTAIN:
      if (g < kGateOn)
        note_off(loop);
      else if (running)
        Law::run(s);
      break;
    case RELEASE:
      if (g >= kGateOn) {
        retrigger(v, legato);
      } else if (running) {
        Law::run(s);
      } else if (free_run && loop == 2) {
        // Under free run these two loops repeat without a gate, since each finished release starts
        // another attack.
        attack_without_velocity(FREE_ATTACK);
      } else if (free_run && loop == 3) {
        attack_without_velocity(LOOP_ATTACK);
      } else {
        // Sets the value to exactly 0, which a linear release may miss by rounding; the idle state
        // goes on outputting it.
        clear_segments(r);
        r->segment_started = 1;
        r->state = IDLE;
      }
      break;
    case DIP:
      // The gate is not looked at during the dip. If it has fallen meanwhile, the attack state
      // notices on its first frame.
      if (running)
        Law::run(s);
      else
        attack_without_velocity(ATTACK);
      break;
    case FREE_ATTACK:
    case FREE_DECAY:
    case LOOP_ATTACK:
      if (g >= kGateOn) {
        retrigger(v, legato);
      } else if (running) {
        Law::run(s);
      } else if (r->state == FREE_ATTACK) {
        to_decay(FREE_DECAY);
      } else if (r->state == FREE_DECAY && loop == 1 && free_run) {
        attack(v, FREE_ATTACK);
      } else {
        // Reached by a finished loop attack, and by a finished free decay unless loop 1 repeats it
        // under free run.
        to_release();
      }
      break;
    case HELD_FALL:
      if (g < kGateOn) {
        // No new segment is started: the fall already heads for 0 over the release time and simply
        // continues as the release.
        r->state = RELEASE;
      } else if (running) {
        Law::run(s);
      } else if (loop == 2) {
        attack(v, ATTACK);
      }
      break;
    default:
      // A state no transition makes: start over from the release.
      r->state = RELEASE;
      break;
    }
  }
};

} // namespace

t_module* create_qd_vadsr(const char* line) {
  CreationLineReader in(line);
  float rate = 44100.0f;
  float values[4] = {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3]};
  int pass = 0;
  char name[64] = "";
  if (read_line_start(in, &rate)) {
    for (float& v : values) {
      // Each value is read on a copy, and the reader moves on only after a whole valid word. In
      // "44100 64 0.2 env" the attack is 0.2, "env" stops the loop, and it is still there to be
      // read as the name.
      CreationLineReader field = in;
      float x = 0.0f;
      if (!field.read_float(&x) || !field.at_word_end())
        break; // this and the later values keep their defaults
      if (std::isfinite(x))
        v = x;
      in = field;
    }
    // The pass-through integer is a whole word of its own: a line built
    // without it names the instance in its last field, whatever that name
    // starts with ("2nd_env" is a name, not the integer 2 and "nd_env").
    CreationLineReader long_form = in;
    // "1 env" gives pass 1 and the name "env". A lone "2" has no word after it, so the fallback
    // reads it again as the name.
    int number = 0;
    if (long_form.read_int(&number) && long_form.at_word_end() && long_form.read_word(name, sizeof name))
      pass = number;
    else
      in.read_word(name, sizeof name);
  }
  t_qd_vadsr* r = new_module_object<t_qd_vadsr>(2, 1, "qd_vadsr", name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->sample_rate = rate;
  r->pass_through = pass > 0 ? 1 : 0;
  r->attack.init(1, 0.005f, 15.0f, values[0], "attack", 14);
  r->decay.init(2, 0.005f, 15.0f, values[1], "decay", 14);
  r->sustain.init(3, 0.0f, 1.0f, values[2], "sustain", 1);
  r->release.init(4, 0.005f, 15.0f, values[3], "release", 14);
  r->sustain_time.init(6, 0.1f, 1000.0f, 1000.0f, "sustain_time", 14);
  r->amp_mod.init(7, 0.0f, 8.0f, 0.0f, "amp_mod", 0);
  r->attack_mod.init(8, 0.0f, 8.0f, 0.0f, "attack_mod", 0);
  r->lin_exp.init(5, 0.0f, 1.0f, 1.0f, "lin_exp", 0);
  r->legato.init(15, 0.0f, 1.0f, 0.0f, "legato", 0);
  r->free_run.init(16, 0.0f, 1.0f, 0.0f, "free_run", 0);
  r->loop.init(17, 0.0f, 3.0f, 0.0f, "loop", 0);
  r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
  Parameter* const parameters[] = {&r->attack,  &r->decay,  &r->sustain,  &r->release,
                                   &r->sustain_time, &r->amp_mod, &r->attack_mod, &r->lin_exp,
                                   &r->legato,  &r->free_run, &r->loop,   &r->on_off};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  r->attack_time = r->attack.value();
  r->silent = 0;
  r->silenced = 0;
  qd_vadsr_reset(m);
  module_install_slots(m, {nullptr, qd_vadsr_process, nullptr, nullptr, nullptr, nullptr,
                           qd_vadsr_set_sample_rate, qd_vadsr_reset});
  m->tick = nullptr;
  m->query = qd_vadsr_query;
  return m;
}

void qd_vadsr_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_qd_vadsr* r = vadsr_of(m);
  const float* gate = module_input_buffer(m, 1);
  float* out = module_output_buffer(m, 1);
  if (r->on_off.value() > 0.0f) {
    // Both flags are cleared before the block runs, so that a segment started within it can set
    // segment_started again.
    r->silent = 0;
    r->segment_started = 0;
    const float* velocity = module_input_buffer(m, 2);
    if (r->lin_exp.value() != 0.0f)
      Runner<ExponentialLaw>(r).block(gate, velocity, out, frames);
    else
      Runner<LinearLaw>(r).block(gate, velocity, out, frames);
    r->silenced = 0;
    return;
  }
  if (r->pass_through) {
    bool zero = true;
    for (int i = 0; i < frames; ++i) {
      const float x = gate ? gate[i] : 0.0f;
      if (out)
        out[i] = x;
      zero = zero && x == 0.0f;
    }
    r->silenced = 0;
    r->silent = zero ? 1 : 0;
  } else {
    // An output cleared for at least this many frames is left alone.
    if (frames > r->silenced) {
      if (out)
        for (int i = 0; i < frames; ++i)
          out[i] = 0.0f;
      r->silenced = frames;
    }
    r->silent = 1;
  }
  // The state is kept while the module is off. Switching it on resumes in that state, from value 0
  // with no frames left.
  clear_segments(r);
  r->segment_started = 1;
}

int qd_vadsr_query(t_module* m, int kind) {
  if (kind != CTRL_CAN_STOP_VOICE)
    return 0;
  const t_qd_vadsr* r = vadsr_of(m);
  if (r->state == IDLE && !r->segment_started)
    return 1;
  return r->silent;
}

// A running segment keeps its frame count; the new rate counts from the next segment start.
void qd_vadsr_set_sample_rate(t_module* m, int rate) { vadsr_of(m)->sample_rate = static_cast<float>(rate); }

void qd_vadsr_reset(t_module* m) {
  t_qd_vadsr* r = vadsr_of(m);
  clear_segments(r);
  // Starting in a finished release lets the first frame decide: a high gate attacks at once, free
  // run with loop 2 or 3 begins cycling, and otherwise the envelope falls idle.
  r->state = RELEASE;
  r->gate_memory = 0.0f;
  r->peak = 1.0f;
  r->segment_started = 1;
}
