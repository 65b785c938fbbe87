// Sounding 1024-frame blocks at 44.1 kHz of the noise mallet (struck at each
// block's start), the noise damper (lifted at each block's start, dropped in
// its middle) and the tone wheel (gate held, past its contact bounce).
#include <benchmark/benchmark.h>

#include "bench/module_bench.h"
#include "modular/module.h"
#include "modules/instruments/exciters/noise_damper.h"
#include "modules/instruments/exciters/noise_mallet.h"
#include "modules/instruments/exciters/tone_wheel.h"

namespace {

const int FRAMES = 1024;

void run(benchmark::State& state, ModuleBench& b) {
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_NoiseMalletBlock(benchmark::State& state) {
  ModuleBench b(create_noise_mallet("44100 1024 500 1 n"));
  for (int i = 0; i < 64; ++i)
    b.in(1)[static_cast<size_t>(i)] = 1.0f;
  run(state, b);
}
BENCHMARK(BM_NoiseMalletBlock);

void BM_NoiseDamperBlock(benchmark::State& state) {
  ModuleBench b(create_noise_damper("44100 1024 500 1 d"));
  for (int i = 0; i < FRAMES / 2; ++i)
    b.in(1)[static_cast<size_t>(i)] = 1.0f;
  run(state, b);
}
BENCHMARK(BM_NoiseDamperBlock);

void BM_ToneWheelBlock(benchmark::State& state) {
  ModuleBench b(create_tone_wheel("44100 1024 w"));
  for (float& v : b.in(1))
    v = 1.0f;
  for (int k = 0; k < 4; ++k)  // through the start delay and the attack
    b.module->process(b.module, FRAMES);
  run(state, b);
}
BENCHMARK(BM_ToneWheelBlock);

}  // namespace
