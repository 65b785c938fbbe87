// A module record run alone in a benchmark: a buffer of its own for every
// port, blocks of 1024 frames.
#pragma once

#include <cstdlib>
#include <vector>

#include "modular/module.h"
#include "modular/module_tree.h"

constexpr int kBenchFrames = 1024;

struct ModuleBench {
  t_module* module;
  std::vector<std::vector<float>> buffers;  // inputs, then outputs

  // Takes ownership of the record.
  explicit ModuleBench(t_module* m) : module(m) {
    const int ports = module->n_inputs + module->n_outputs;
    buffers.assign(static_cast<size_t>(ports), std::vector<float>(kBenchFrames, 0.0f));
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(ports), sizeof(t_buffer_entry)));
    for (int i = 0; i < ports; ++i)
      module->buffers[i].data = buffers[static_cast<size_t>(i)].data();
  }
  ~ModuleBench() { module_free_tree(module); }
  ModuleBench(const ModuleBench&) = delete;
  ModuleBench& operator=(const ModuleBench&) = delete;
  std::vector<float>& in(int i) { return buffers[static_cast<size_t>(i - 1)]; }
};
