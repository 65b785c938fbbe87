#include "modular/module_switch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/time_saver.h"

namespace {

// Every buffer of a graph holds one block of this many samples.
constexpr int kBufferLength = 1024;

struct t_module_switch {
  t_module module;
  t_module** tied; // owned array of capacity entries
  int count;
  int capacity;
  bool on;
};

t_module_switch* switch_of(t_module* module) { return reinterpret_cast<t_module_switch*>(module); }

// The block holds exactly 0 in its first `frames` frames: known from its
// writer's declaration, or looked through up to the first other sample.
bool silent(const t_module* module, int frames) {
  const float* in = module_input_or_silence(module, 1);
  if (module_input_held(module, 1) >= frames)
    return in[0] == 0.0f;
  // A stretch at a time, the samples' bits less their signs or-ed together
  // (a loop the compiler runs in vectors), so that a block of zeros, the
  // common case of a part of the graph at rest, is looked through quickly.
  constexpr int kStretch = 64;
  for (int start = 0; start < frames; start += kStretch) {
    const int end = start + kStretch < frames ? start + kStretch : frames;
    uint32_t bits = 0;
    for (int i = start; i < end; ++i) {
      uint32_t b;
      std::memcpy(&b, in + i, sizeof b);
      bits |= b & 0x7FFFFFFFu;
    }
    if (bits != 0)
      return false;
  }
  return true;
}

// The module's outputs read as zeros held through the block (as a time
// saver leaves a sleeping voice's); the declaration is taken back as it
// runs again (module_woken).
void clear_outputs(t_module* module) {
  if (!module->buffers)
    return;
  for (int k = 0; k < module->n_outputs; ++k) {
    const t_buffer_entry& entry = module->buffers[module->n_inputs + k];
    if (entry.data)
      std::memset(entry.data, 0, kBufferLength * sizeof(float));
    if (t_signal_buffer* block = entry.block) {
      ++block->stamp;
      if (block->held >= 0) {
        block->held = kBufferLength;
        module->wake_reset |= MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED;
      }
    }
  }
}

void switch_process(t_module* module, int frames) {
  t_module_switch* s = switch_of(module);
  if (frames <= 0)
    return;
  const bool on = !silent(module, frames);
  if (on == s->on)
    return;
  s->on = on;
  for (int k = 0; k < s->count; ++k) {
    t_module* m = s->tied[k];
    if (on) {
      m->wake_reset &= ~MODULE_SWITCHED_OFF;
      continue;
    }
    m->wake_reset |= MODULE_SWITCHED_OFF;
    clear_outputs(m);
    if (m->reset)
      m->reset(m);
  }
}

void switch_free(t_module* module) {
  t_module_switch* s = switch_of(module);
  std::free(s->tied);
  s->tied = nullptr;
  s->count = s->capacity = 0;
}

} // namespace

t_module* create_module_switch(const char* line) {
  t_creation_line fields;
  t_module* module = new_line_record(line, sizeof(t_module_switch), 1, 0, "module_switch", &fields);
  if (!module)
    return nullptr;
  if (!fields.name[0]) {
    module_report("can't create module_switch from \"%s\"\n", line ? line : "");
    module_free_tree(module);
    return nullptr;
  }
  t_module_switch* s = switch_of(module);
  s->tied = nullptr;
  s->count = s->capacity = 0;
  s->on = true;
  module->process = switch_process;
  module->free = switch_free;
  return module;
}

bool module_switch_tie(t_module* switchModule, t_module* module) {
  if (!switchModule || switchModule->process != switch_process || !module)
    return false;
  t_module_switch* s = switch_of(switchModule);
  for (int k = 0; k < s->count; ++k)
    if (s->tied[k] == module)
      return true;
  if (s->count == s->capacity) {
    const int capacity = s->capacity ? 2 * s->capacity : 16;
    void* grown = std::realloc(s->tied, static_cast<size_t>(capacity) * sizeof(t_module*));
    if (!grown)
      return false;
    s->tied = static_cast<t_module**>(grown);
    s->capacity = capacity;
  }
  s->tied[s->count++] = module;
  if (!s->on) {
    module->wake_reset |= MODULE_SWITCHED_OFF;
    clear_outputs(module);
  }
  return true;
}

bool module_switch_on(const t_module* switchModule) {
  return switchModule && switchModule->process == switch_process &&
         reinterpret_cast<const t_module_switch*>(switchModule)->on;
}
