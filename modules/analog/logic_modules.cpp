/*
 * Turns input signals into 1.0 or 0.0 outputs, through stateless gates and one edge-driven
 * flip-flop. Each gate is a struct with a static out(), and the gate_process and gate_tick
 * templates supply the buffer handling around it. The block path hands runs of held inputs to
 * write_held_runs, whose memo lives in the record; paths that write the output themselves zero
 * that memo. The toggle shares only the record creation and keeps its state and edge flags between
 * calls.
 */
#include "modules/analog/logic_modules.h"

#include "modular/module_ports.h"
#include "modular/record_creation.h"

namespace {

constexpr float kTrue = 0.1f; // a signal is true strictly above this

inline float truth(bool b) { return b ? 1.0f : 0.0f; }

struct Not {
  // The negated comparison makes an input of exactly 0.1 or not-a-number give 1.
  static float out(float a, float) { return truth(!(a > kTrue)); }
};
struct And {
  static float out(float a, float b) { return truth(a > kTrue && b > kTrue); }
};
struct Nand {
  static float out(float a, float b) { return truth(!(a > kTrue && b > kTrue)); }
};
struct Or {
  static float out(float a, float b) { return truth(a > kTrue || b > kTrue); }
};
struct Nor {
  static float out(float a, float b) { return truth(!(a > kTrue || b > kTrue)); }
};
struct Xor {
  static float out(float a, float b) {
    // Tests both sides of the threshold instead of comparing two truth values: 0.5 and 0 are
    // neither both above nor both below, giving 1. Not-a-number fails every comparison, so it
    // gives 1 as well.
    return truth(!((a > kTrue && b > kTrue) || (a < kTrue && b < kTrue)));
  }
};
struct Less {
  // Compares the inputs with each other, not with kTrue: 0.02 and 0.05 give 1 although the other
  // gates read both as false.
  static float out(float a, float b) { return truth(b > a); }
};

// A gate over a block; a free input reads as 0.
template <class Gate>
void gate_frames(const float* a, const float* b, float* out, int from, int to) {
  for (int i = from; i < to; ++i)
    out[i] = Gate::out(a ? a[i] : 0.0f, b ? b[i] : 0.0f);
}

template <class Gate>
void gate_process(t_module* m, int frames) {
  const float* a = module_input_buffer(m, 1);
  // A one-input gate has no port 2, so a null b is normal there and Not ignores the 0 passed in
  // its place.
  const float* b = m->n_inputs > 1 ? module_input_buffer(m, 2) : nullptr;
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  HeldRunsMemo& memo = reinterpret_cast<t_logic*>(m)->memo;
  const int n = m->n_inputs > 1 ? 2 : 1;
  // With an input free there is no pair of buffers to look for runs in. The block is computed
  // frame by frame, the memo is emptied and the output is declared as not held.
  if (!a || (n == 2 && !b)) {
    memo.frames = 0;
    module_set_output_held(m, 1, 0);
    gate_frames<Gate>(a, b, out, 0, frames);
    return;
  }
  const float* const in[2] = {a, b};
  // The first lambda computes a single frame, the second a range from..to with the end excluded.
  // Both must give the same value for a frame.
  write_held_runs(
      m, memo, in, n, nullptr, 0, out, frames, [&](int i) { return Gate::out(a[i], b ? b[i] : 0.0f); },
      [&](int from, int to) { gate_frames<Gate>(a, b, out, from, to); });
}

template <class Gate>
void gate_tick(t_module* m) {
  const float* a = module_input_buffer(m, 1);
  const float* b = m->n_inputs > 1 ? module_input_buffer(m, 2) : nullptr;
  float* out = module_output_buffer(m, 1);
  if (out)
    gate_frames<Gate>(a, b, out, 0, 1);
  // The tick overwrites frame 0 outside write_held_runs, so the memo and the held declaration of
  // an earlier block must not outlive it.
  reinterpret_cast<t_logic*>(m)->memo.frames = 0;
  module_set_output_held(m, 1, 0);
}

// A record of `size` bytes (a t_logic or larger) from "rate block name".
t_module* create_gate(const char* line, const char* type_id, int inputs, t_module_tick_fn tick,
                      t_module_process_fn process, size_t size = sizeof(t_logic)) {
  const t_creation_line c = read_creation_line(line);
  t_module* m = new_module_record(size, inputs, 1, type_id, c.name);
  if (!m)
    return nullptr;
  // This cast also serves t_toggle, since both records begin with the module and the sample rate.
  // The fields after that differ, so the toggle must not go through gate_tick or gate_process,
  // which write the memo.
  reinterpret_cast<t_logic*>(m)->sample_rate = c.sample_rate;
  m->tick = tick;
  m->process = process;
  return m;
}

t_toggle* toggle_of(t_module* m) { return reinterpret_cast<t_toggle*>(m); }

// One sample of the toggle; clear_on_reset_fall selects the per-sample
// slot's behaviour at the reset's falling edge.
inline float toggle_step(int& state, int& clock_high, int& reset_high, float a, float b,
                         bool clear_on_reset_fall) {
  // The reset is handled before the clock: if both rise in one frame, state goes to 0 and is then
  // inverted to 1. Only the edge clears, so a clock edge while the reset stays high still toggles.
  if (b > kTrue && reset_high == 0) {
    reset_high = 1;
    state = 0;
  } else if (b < kTrue && reset_high == 1) {
    reset_high = 0;
    if (clear_on_reset_fall)
      state = 0;
  }
  // A level of exactly 0.1 changes neither flag. The clock sequence 0, 0.5, 0.1, 0.5 therefore
  // toggles once, because the flag drops only strictly below the threshold.
  if (a > kTrue && clock_high == 0) {
    clock_high = 1;
    state = 1 - state;
  } else if (a < kTrue && clock_high == 1) {
    clock_high = 0;
  }
  return state == 1 ? 1.0f : 0.0f;
}

}  // namespace

t_module* create_not(const char* line) { return create_gate(line, "logical_not", 1, not_tick, not_process); }
t_module* create_and(const char* line) { return create_gate(line, "logical_and", 2, and_tick, and_process); }
t_module* create_nand(const char* line) { return create_gate(line, "logical_nand", 2, nand_tick, nand_process); }
t_module* create_or(const char* line) { return create_gate(line, "logical_or", 2, or_tick, or_process); }
t_module* create_nor(const char* line) { return create_gate(line, "logical_nor", 2, nor_tick, nor_process); }
t_module* create_xor(const char* line) { return create_gate(line, "logical_xor", 2, xor_tick, xor_process); }
t_module* create_less(const char* line) { return create_gate(line, "logical_less", 2, less_tick, less_process); }

void not_tick(t_module* m) { gate_tick<Not>(m); }
void not_process(t_module* m, int frames) { gate_process<Not>(m, frames); }
void and_tick(t_module* m) { gate_tick<And>(m); }
void and_process(t_module* m, int frames) { gate_process<And>(m, frames); }
void nand_tick(t_module* m) { gate_tick<Nand>(m); }
void nand_process(t_module* m, int frames) { gate_process<Nand>(m, frames); }
void or_tick(t_module* m) { gate_tick<Or>(m); }
void or_process(t_module* m, int frames) { gate_process<Or>(m, frames); }
void nor_tick(t_module* m) { gate_tick<Nor>(m); }
void nor_process(t_module* m, int frames) { gate_process<Nor>(m, frames); }
void xor_tick(t_module* m) { gate_tick<Xor>(m); }
void xor_process(t_module* m, int frames) { gate_process<Xor>(m, frames); }
void less_tick(t_module* m) { gate_tick<Less>(m); }
void less_process(t_module* m, int frames) { gate_process<Less>(m, frames); }

t_module* create_toggle(const char* line) {
  // The toggle's record begins as a gate's; its three words start at 0.
  t_module* m = create_gate(line, "toggle", 2, toggle_tick, toggle_process, sizeof(t_toggle));
  if (m)
    m->set_value = toggle_set_value;
  return m;
}

void toggle_tick(t_module* m) {
  t_toggle* t = toggle_of(m);
  const float* a = module_input_buffer(m, 1);
  const float* b = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  // The step runs even without an output buffer, so edges are still counted. A free input reads as
  // 0 and lowers its flag, so a high signal connected later counts as a new edge.
  const float y = toggle_step(t->state, t->clock_high, t->reset_high, a ? a[0] : 0.0f,
                              b ? b[0] : 0.0f, true);
  if (out)
    out[0] = y;
}

void toggle_process(t_module* m, int frames) {
  t_toggle* t = toggle_of(m);
  const float* a = module_input_buffer(m, 1);
  const float* b = module_input_buffer(m, 2);
  float* out = module_output_buffer(m, 1);
  // The loop works on local copies, which must be written back afterwards or the next block would
  // miss or repeat edges.
  int state = t->state, clock_high = t->clock_high, reset_high = t->reset_high;
  for (int i = 0; i < frames; ++i) {
    const float y =
        toggle_step(state, clock_high, reset_high, a ? a[i] : 0.0f, b ? b[i] : 0.0f, false);
    if (out)
      out[i] = y;
  }
  t->state = state;
  t->clock_high = clock_high;
  t->reset_high = reset_high;
}

int toggle_set_value(t_module*, t_message*) { return 0; }
