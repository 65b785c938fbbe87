#include "modular/time_saver.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modular/record_creation.h"
#include "modular/sync_input_port.h"
#include "modular/toolkit/record_control.h"

// The wake rule walks the records through the shared trigger chain: a group's
// own state is its chained state, a state's parent its group.
template <>
struct TriggerChainLinks<t_time_saver_group> {
  using State = t_time_saver;
  static int& activeCount(t_time_saver_group& g) { return g.activeCount; }
  static int memberCount(const t_time_saver_group& g) { return g.size; }
  static State* groupState(t_time_saver_group& g) { return g.chained; }
  static int holdLength(const State& s) { return s.hold; }
  static int& holdCounter(State& s) { return s.countdown; }
  static bool& active(State& s) { return s.active; }
  static t_time_saver_group* parent(State& s) { return s.group; }
};

namespace {

// Every buffer of a graph holds one block of this many samples.
constexpr int kBufferLength = 1024;

struct t_time_saver_analyzer {
  t_module module;
  t_time_saver* state;
  // The sources have been cleared and declared silent since the state last
  // went inactive (or since it was made: a voice that never woke).
  bool cleared;
};

t_time_saver_analyzer* analyzer_of(t_module* module) {
  return reinterpret_cast<t_time_saver_analyzer*>(module);
}

// The module that writes input i's net (null when none does).
t_module* writer_of(const t_module* module, int i) {
  if (i >= module->n_inputs || !module->inputs || !module->inputs[i])
    return nullptr;
  for (const t_net_node* node = module->inputs[i]->net; node; node = node->next)
    if (node->port && node->port->kind == PORT_OUTPUT_JOINED)
      return node->port->owner;
  return nullptr;
}

// The writer runs only while the state is active.
bool sleeps_with(const t_module* writer, const t_time_saver* state) {
  return writer && writer->time_saver == state && writer->process && !writer->process2;
}

// The silent sources read as silence from now on. A source whose writer
// sleeps with the state is left as it is until the writer runs again (which
// takes the declaration back: module_woken): its block holds the zeros
// throughout, so that readers that run on (a mixer of the voices) know it
// without a look and pass it by.
void clear_sources(t_module* module, const t_time_saver* state) {
  for (int i = 0; i < module->n_inputs; ++i) {
    t_signal_buffer* block = module->buffers[i].block;
    t_module* writer = block && block->held >= 0 ? writer_of(module, i) : nullptr;
    const bool sleeping = sleeps_with(writer, state);
    if (float* in = module->buffers[i].data)
      if (!(sleeping && state->sourcesClear))
        std::memset(in, 0, kBufferLength * sizeof(float));
    if (block) {
      ++block->stamp;
      if (sleeping) {
        block->held = kBufferLength;
        writer->wake_reset |= MODULE_WAKE_MARKED;
      }
    }
  }
}

void analyzer_process(t_module* module, int frames) {
  t_time_saver_analyzer* analyzer = analyzer_of(module);
  t_time_saver* state = analyzer->state;
  const int inputs = module->n_inputs;
  if (!state || inputs == 0 || !module->buffers)
    return;
  if (!state->active) {
    // Cleared once: when it fell silent (below), or, for a state that has
    // not run since the graph was made or reset, at its first block.
    if (!analyzer->cleared) {
      clear_sources(module, state);
      analyzer->cleared = true;
    }
    return;
  }
  analyzer->cleared = false;

  const bool blocked = state->blockingGroup && state->blockingGroup->activeCount != 0;
  if (!blocked) {
    float follower = state->follower;
    const float threshold = state->threshold;
    bool loud = false;
    for (int i = 0; i < inputs && !loud; ++i) {
      const float* in = module->buffers[i].data;
      if (!in)
        continue;
      for (int k = 0; k < frames; ++k) {
        follower = 0.05f * in[k] + 0.95f * follower;
        if (threshold > std::fabs(follower)) {
          if (state->countdown > 0)
            state->countdown--;
          else if (state->active)
            time_saver_deactivate(state);
        } else {
          time_saver_activate(state);
          loud = true;
          break;
        }
      }
    }
    state->follower = follower;
  }

  if (!state->active) {
    clear_sources(module, state);
    analyzer->cleared = true;
  }
}

void analyzer_attach(t_module* module, void* state) {
  analyzer_of(module)->state = static_cast<t_time_saver*>(state);
}

} // namespace

void time_saver_init(t_time_saver* state, int hold, float threshold) {
  if (!state)
    return;
  state->hold = hold;
  state->threshold = threshold;
  state->countdown = 0;
  state->active = false;
  state->group = nullptr;
  state->follower = 0.0f;
  state->blockingGroup = nullptr;
  state->sourcesClear = false;
}

void time_saver_group_init(t_time_saver_group* group, int size, int hold, float threshold) {
  if (!group)
    return;
  group->states = nullptr;
  group->activeCount = 0;
  group->size = 0;
  group->hold = hold;
  group->threshold = threshold;
  group->chained = nullptr;
  if (size <= 0)
    return;
  group->states =
      static_cast<t_time_saver*>(std::calloc(static_cast<size_t>(size), sizeof(t_time_saver)));
  if (!group->states) {
    module_report("can't allocate %d time saver states\n", size);
    return;
  }
  group->size = size;
  for (int v = 0; v < size; ++v) {
    time_saver_init(&group->states[v], hold, threshold);
    group->states[v].group = group;
  }
}

void time_saver_group_free(t_time_saver_group* group) {
  if (!group)
    return;
  std::free(group->states);
  group->states = nullptr;
  group->size = 0;
  group->activeCount = 0;
}

void time_saver_wake(t_time_saver_group* group) { TriggerChain::fire(group); }

void time_saver_activate(t_time_saver* state) {
  TriggerChain::wake<t_time_saver_group>(state);
}

void module_woken(t_module* module) {
  const bool marked = (module->wake_reset & MODULE_WAKE_MARKED) != 0;
  module->wake_reset &= ~(MODULE_WAKE_SLEPT | MODULE_WAKE_MARKED);
  if (!marked || !module->buffers)
    return;
  for (int k = 0; k < module->n_outputs; ++k) {
    t_signal_buffer* block = module->buffers[module->n_inputs + k].block;
    if (block && block->held > 0) {
      block->held = 0;
      ++block->stamp;
    }
  }
}

void time_saver_deactivate(t_time_saver* state) {
  if (!state)
    return;
  state->active = false;
  state->sourcesClear = false; // its modules may have run since the last reset
  if (state->group && state->group->activeCount > 0)
    state->group->activeCount--;
}

t_module* create_cpu_time_saver_analyzer(const char* line) {
  float rate = 0.0f;
  int block = 0;
  int inputs = -1;
  char name[64] = "";
  CreationLineReader in(line);
  if (!in.read_float(&rate) || !std::isfinite(rate) || !in.read_int(&block) ||
      !in.read_int(&inputs) || !in.read_word(name, sizeof name) || inputs < 0) {
    module_report("can't create cpu_time_saver_analyzer from \"%s\"\n", line ? line : "");
    return nullptr;
  }
  t_module* module = new_module_record(sizeof(t_time_saver_analyzer), inputs, 0,
                                       "cpu_time_saver_analyzer", name);
  if (!module) {
    module_report("can't alloacate memory for module %s\n", line);
    return nullptr;
  }
  module->process = analyzer_process;
  install_one_kind_control<CTRL_CPU_TIME_SAVER, void*, analyzer_attach>(module);
  return module;
}

t_time_saver* cpu_time_saver_analyzer_state(const t_module* module) {
  if (!module || module->process != analyzer_process)
    return nullptr;
  return reinterpret_cast<const t_time_saver_analyzer*>(module)->state;
}
