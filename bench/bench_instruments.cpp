// The mallet voice's exciters over 1024-frame blocks at 44.1 kHz: the mallet
// exciter kvf_mallet and the noise source in its single-filter and its
// ten-band modes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "modular/module.h"
#include "modular/module_tree.h"
#include "modular/parameters/parameter.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/voice/mallet_voice_modules.h"

namespace {

const int FRAMES = 1024;

// A module record with a buffer of its own for every port.
struct Bench {
  t_module* module;
  std::vector<std::vector<float>> buffers;

  explicit Bench(t_module* m) : module(m) {
    const int ports = module->n_inputs + module->n_outputs;
    buffers.assign(static_cast<size_t>(ports), std::vector<float>(FRAMES, 0.0f));
    module->buffers = static_cast<t_buffer_entry*>(std::calloc(static_cast<size_t>(ports), sizeof(t_buffer_entry)));
    for (int i = 0; i < ports; ++i)
      module->buffers[i].data = buffers[static_cast<size_t>(i)].data();
  }
  ~Bench() { module_free_tree(module); }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;
  std::vector<float>& in(int i) { return buffers[static_cast<size_t>(i - 1)]; }
};

// One strike per block, with the noise mixed in (the default share).
void BM_KvfMalletBlock(benchmark::State& state) {
  Bench b(create_kvf_mallet("44100 1024 m"));
  for (int i = 0; i < 64; ++i)
    b.in(1)[static_cast<size_t>(i)] = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_KvfMalletBlock);

// A held note with events at every draw; FilterType from the argument (1 the
// single low-pass, 5 the filter bank).
void BM_MalletNoiseSourceBlock(benchmark::State& state) {
  Bench b(create_mallet_noise_source("44100 1024 n"));
  MalletNoiseSourceCore& core = class_module_object<MalletNoiseSource>(b.module)->core;
  core.parameter(mns_filter_type)->setValue(static_cast<float>(state.range(0)));
  core.parameter(mns_density)->setValue(1e9f);
  for (float& v : b.in(1))
    v = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_MalletNoiseSourceBlock)->Arg(1)->Arg(5);

}  // namespace
