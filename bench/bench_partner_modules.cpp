// The Tollhart voice's per-sample modules over 1024-frame blocks at 44.1 kHz:
// the noise source with one filter and with the low-pass/high-pass pair,
// beside a plain loop of the same arithmetic (a draw, one fixed biquad, two
// multiplications), the pitch envelope and the LFO.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/module_bench.h"
#include "bench/plain_biquad.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/tollhart_modules.h"
#include "platform/random15.h"

namespace {

// A held gate; filter_type from the argument (0 low-pass, 3 the pair). The
// default frequency modulation redesigns the filter every 10 ms.
void BM_TollhartNoiseSourceBlock(benchmark::State& state) {
  ModuleBench b(create_tollhart_noise_source("44100 1024 n"));
  TollhartNoiseSource* n = class_module_object<TollhartNoiseSource>(b.module);
  n->filterType.setValue(static_cast<float>(state.range(0)));
  b.module->changed(b.module, 4, 2);
  for (float& v : b.in(1))
    v = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_TollhartNoiseSourceBlock)->Arg(0)->Arg(3);

// The yardstick: noise through one fixed section, times a level and a volume.
void BM_PlainNoiseVoiceBlock(benchmark::State& state) {
  PlainSection<true> s{0.0046f, 0.0092f, 0.0046f, 1.05f, -1.96f, 0.94f};
  std::vector<float> out(kBenchFrames);
  float env = 0.5f;
  for (auto _ : state) {
    KvfRandDraws random;
    for (int i = 0; i < kBenchFrames; ++i) {
      const float noise = static_cast<float>(random.next()) * 6.103702e-05f - 1.0f;
      out[static_cast<size_t>(i)] = 0.1f * (s.run(noise) * env);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_PlainNoiseVoiceBlock);

// A gate rising once per block, so the envelope falls all the time.
void BM_TollhartPitchModuleBlock(benchmark::State& state) {
  ModuleBench b(create_tollhart_pitch_module("44100 1024 p"));
  class_module_object<TollhartPitchModule>(b.module)->envAmount.setValue(0.5f);
  b.module->changed(b.module, 1, 2);
  for (int i = 1; i < kBenchFrames; ++i)
    b.in(1)[static_cast<size_t>(i)] = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_TollhartPitchModuleBlock);

// The default sine with noise on the amount and rate inputs (a new power of
// two on most frames).
void BM_TollhartCustomLfoBlock(benchmark::State& state) {
  ModuleBench b(create_tollhart_custom_lfo("44100 1024 l"));
  if (state.range(0)) {
    bench_fill_noise(b.in(2).data(), kBenchFrames, 3);
    bench_fill_noise(b.in(3).data(), kBenchFrames, 5);
  }
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_TollhartCustomLfoBlock)->Arg(0)->Arg(1);

}  // namespace
