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

// Fills x with white noise in -1..1 from a linear congruential generator, so
// that every run of a benchmark sees the same signal.
inline void bench_fill_noise(float* x, int frames, unsigned seed) {
  for (int i = 0; i < frames; ++i) {
    seed = seed * 214013u + 2531011u;
    x[i] = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
}
