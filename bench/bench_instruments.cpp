// The mallet voice's exciters over 1024-frame blocks at 44.1 kHz: the mallet
// exciter kvf_mallet and the noise source in its single-filter and its
// ten-band modes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/module_bench.h"
#include "modular/module.h"
#include "modular/module_tree.h"
#include "modular/parameters/parameter.h"
#include "modules/instruments/exciters/kvf_mallet.h"
#include "modules/instruments/voice/mallet_voice_modules.h"

namespace {

const int FRAMES = 1024;

using Bench = ModuleBench;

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
