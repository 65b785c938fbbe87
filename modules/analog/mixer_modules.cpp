#include "modules/analog/mixer_modules.h"

#include <cstdlib>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/state_keys.h"
#include "modules/analog/analog_creation_line.h"
#include "modules/analog/plus_sum.h"
#include "modules/classes/float_bits.h"

// ------------------------------------------------------------------ mixer

t_module* create_plus(const char* line) {
  const t_analog_line f = read_analog_line(line, true);
  const int n = analog_line_count(f, line, "plus", kMaxAnalogChannels);
  if (n == 0)
    return nullptr;
  t_module* m = new_module_record(sizeof(t_plus) + static_cast<size_t>(n - 1) * sizeof(t_plus_silent), n, 1,
                                  "plus", f.name);
  if (!m)
    return nullptr;
  reinterpret_cast<t_plus*>(m)->sample_rate = f.sample_rate;
  m->tick = plus_tick;
  m->process = plus_process;
  m->set_value = plus_set_value;
  m->save = plus_save;
  m->load = plus_load;
  return m;
}

void plus_tick(t_module* m) {
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  float sum = 0.0f;
  for (int k = 1; k <= m->n_inputs; ++k)
    if (const float* in = module_input_buffer(m, k))
      sum += in[0];
  out[0] = sum;
}

void plus_process(t_module* m, int frames) {
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  // The connected inputs after the first, in input order. Unless one of them
  // reads this output itself (or there are more than a mixer usually has),
  // each frame's terms are summed in registers and the output written once.
  // An input whose block holds +0 throughout (a sleeping voice's) adds
  // nothing: the sum, which starts from the guard, is never -0, and a +0
  // added to it leaves it as it is to the bit.
  constexpr int kRegisterTerms = 64;
  const float* first = module_input_buffer(m, 1);
  const float* terms[kRegisterTerms];
  int count = 0;
  bool in_registers = true;
  for (int k = 2; k <= m->n_inputs; ++k) {
    const float* in = module_input_buffer(m, k);
    if (!in)
      continue;
    if (in == out || count == kRegisterTerms) {
      in_registers = false;
      break;
    }
    if (module_input_held(m, k) >= frames) {
      // A block seen silent and unchanged since is passed by at once.
      const t_signal_buffer* block = module_input_block(m, k);
      t_plus_silent& seen = reinterpret_cast<t_plus*>(m)->silent[k - 1];
      if (seen.block == block && seen.stamp == block->stamp)
        continue;
      if (same_bits(in[0], 0.0f)) {
        seen = {block, block->stamp};
        continue;
      }
    }
    terms[count++] = in;
  }
  if (in_registers) {
    plus_sum(first, kDenormalGuard, terms, count, out, frames);
    return;
  }
  // A stretch at a time, input by input into a local sum, so that each
  // sample still gets its terms in input order and the output is written
  // once. An input that reads this output itself sees the sum so far, as
  // summing in place gives it.
  constexpr int kStretch = 64;
  for (int start = 0; start < frames; start += kStretch) {
    const int n = frames - start < kStretch ? frames - start : kStretch;
    float sum[kStretch];
    if (first) {
      for (int i = 0; i < n; ++i)
        sum[i] = first[start + i] + kDenormalGuard;
    } else {
      for (int i = 0; i < n; ++i)
        sum[i] = kDenormalGuard;
    }
    for (int k = 2; k <= m->n_inputs; ++k) {
      const float* in = module_input_buffer(m, k);
      if (!in)
        continue;
      const float* t = in == out ? sum : in + start;
      for (int i = 0; i < n; ++i)
        sum[i] += t[i];
    }
    std::memcpy(out + start, sum, sizeof(float) * static_cast<size_t>(n));
  }
}

int plus_set_value(t_module*, t_message*) { return 0; }

int plus_save(t_module*, std::ostream&, const char*) { return 0; }

int plus_load(t_module* m, std::istream& in) { return module_skip_state_block(m, in); }

// ------------------------------------------------------------ passthrough

t_module* create_passthrough(const char* line) {
  const t_analog_line f = read_analog_line(line, true);
  const int n = analog_line_count(f, line, "passthrough", kMaxAnalogChannels);
  if (n == 0)
    return nullptr;
  t_module* m = new_module_record(sizeof(t_passthrough), n, n, "passthrough", f.name);
  if (!m)
    return nullptr;
  t_passthrough* p = reinterpret_cast<t_passthrough*>(m);
  p->sample_rate = 0.0f;
  p->channels = n;
  p->table = static_cast<int*>(module_calloc_words(n));
  m->free = passthrough_free;
  if (!p->table) {
    module_free_tree(m);
    return nullptr;
  }
  m->process = passthrough_process;
  return m;
}

void passthrough_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  const size_t bytes = sizeof(float) * static_cast<size_t>(frames);
  for (int k = 1; k <= m->n_inputs; ++k) {
    const float* in = module_input_buffer(m, k);
    float* out = module_output_buffer(m, k);
    if (!out)
      continue;
    if (in)
      std::memmove(out, in, bytes);
    else
      std::memset(out, 0, bytes);
  }
}

void passthrough_free(t_module* m) {
  t_passthrough* p = reinterpret_cast<t_passthrough*>(m);
  std::free(p->table);
  p->table = nullptr;
}
