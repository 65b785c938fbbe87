// Runs one module record inside a small wired graph for tests: a source
// record drives the module's inputs and a sink record listens to its
// outputs, so that the module's ports are joined to nets with buffers of
// their own. Ports left out of the lists stay free (shared silent input,
// shared scratch output).
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "modular/buffer_pool.h"
#include "modular/module.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"

// Owns a module record: frees its tree.
struct ModuleDeleter {
  void operator()(t_module* m) const { module_free_tree(m); }
};
using ModulePtr = std::unique_ptr<t_module, ModuleDeleter>;

class ModuleRig {
public:
  static std::vector<int> all(int count) {
    std::vector<int> ports;
    for (int i = 1; i <= count; ++i)
      ports.push_back(i);
    return ports;
  }

  // Takes ownership of the module record.
  explicit ModuleRig(t_module* m) : ModuleRig(m, all(m->n_inputs), all(m->n_outputs)) {}

  ModuleRig(t_module* m, const std::vector<int>& driven, const std::vector<int>& heard,
            int block = 1024)
      : module(m) {
    source = plain_record(m->n_inputs);
    sink = plain_record(m->n_outputs);
    for (int i : driven) {
      wire_connect(source, i, module, i);
      // An event input's net carries an event list from the source on.
      if (m->inputs && m->inputs[i - 1] && m->inputs[i - 1]->is_event)
        module_mark_output(source, i);
    }
    for (int i : heard)
      wire_connect(module, i, sink, i);
    source->next_sibling = module;
    module->next_sibling = sink;
    pool = buffer_pool_new(block);
    module_alloc_buffers(pool, source);
  }

  ~ModuleRig() {
    module_free_tree(source);
    buffer_pool_free(pool);
  }
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  float* in(int i) const { return module_input_buffer(module, i); }
  float* out(int i) const { return module_output_buffer(module, i); }

  // Fills input i with one value over the block.
  void fill(int i, float value, int frames = 1024) const {
    float* b = in(i);
    for (int n = 0; n < frames; ++n)
      b[n] = value;
  }

  // Fills input i with noise in [-1, 1) of the C library's classic
  // generator (the same block for the same seed).
  void fillNoise(int i, unsigned seed = 1, int frames = 1024) const {
    float* b = in(i);
    for (int n = 0; n < frames; ++n) {
      seed = seed * 214013u + 2531011u;
      b[n] = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
    }
  }

  // One block through the record's process slot.
  void run(int frames) const { module->process(module, frames); }

  t_module* module;
  t_module* source;
  t_module* sink;
  t_buffer_pool* pool;

private:
  static t_module* plain_record(int ports) {
    t_module* r = static_cast<t_module*>(std::calloc(1, sizeof(t_module)));
    module_init(r, ports, ports);
    return r;
  }
};
