// The six-band equaliser and the dynamics modules on 1024-frame blocks of
// noise, every port joined to a net of its own as in a running graph: the
// equaliser with six settled bands and with its ramps running (new values by
// message every block, so bands are redesigned every 10 samples), beside a
// plain loop of six designed bands; the compressors idle (below the
// threshold: no power per sample) and in heavy compression; the limiter on
// loud noise; the output stage's peak limiter resting on noise under its
// threshold (a look for a peak and a copy per block), on inputs declared
// held (nothing written) and limiting loud noise (a plain copy of both
// channels of such a block: bench_output_guard's BM_PlainCopy).
#include <benchmark/benchmark.h>

#include "bench/module_bench.h"
#include "bench/rig_bench.h"
#include "modules/classes/cookbook_biquad.h"
#include "modules/effects/kvf_big_eq.h"
#include "modules/effects/kvf_dynamics.h"
#include "modules/effects/peak_limiter.h"

namespace {

const int FRAMES = 1024;

// All six bands on: low shelf, peak, peak, peak, high shelf, low-pass.
void six_bands(t_module* m) {
  const int types[6] = {1, 3, 3, 3, 5, 4};
  const float freqs[6] = {80, 400, 1500, 5000, 9000, 16000};
  for (int k = 1; k <= 6; ++k) {
    bench_send(m, big_eq_on_id(k), 1.0f);
    bench_send(m, big_eq_type_id(k), static_cast<float>(types[k - 1]));
    bench_send(m, big_eq_gain_id(k), k % 2 ? 6.0f : -4.0f);
    bench_send(m, big_eq_freq_id(k), freqs[k - 1]);
  }
}

void BM_BigEqSettled(benchmark::State& state) {
  ModuleRig rig(create_kvf_big_eq("44100 1024 eq"));
  six_bands(rig.module);
  rig.fillNoise(1);
  for (int k = 0; k < 8; ++k)
    rig.run(FRAMES);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_BigEqSettled);

void BM_BigEqRamping(benchmark::State& state) {
  ModuleRig rig(create_kvf_big_eq("44100 1024 eq"));
  six_bands(rig.module);
  rig.fillNoise(1);
  float gain = 6.0f;
  for (auto _ : state) {
    gain = -gain;
    for (int k = 1; k <= 6; ++k)
      bench_send(rig.module, big_eq_gain_id(k), gain);
    bench_send(rig.module, big_eq_freq_id(2), gain > 0 ? 300.0f : 500.0f);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_BigEqRamping);

// Six designed bands in series with nothing else: the floor under the
// equaliser.
void BM_PlainSixBands(benchmark::State& state) {
  NormalisedBiquad bands[6];
  const int types[6] = {1, 3, 3, 3, 5, 4};
  const double freqs[6] = {80, 400, 1500, 5000, 9000, 16000};
  for (int k = 0; k < 6; ++k)
    bands[k].design(types[k], k % 2 ? -4.0 : 6.0, freqs[k], 0.7, 44100.0);
  std::vector<float> in(FRAMES), out(FRAMES);
  bench_fill_noise(in.data(), FRAMES, 1);
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      float y = in[static_cast<size_t>(i)];
      for (NormalisedBiquad& b : bands)
        y = b.process(y);
      out[static_cast<size_t>(i)] = y;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainSixBands);

// Arg 0: idle (control 40 dB under the threshold); arg 1: heavy compression
// (ratio 16, threshold -12 dB, control at full scale).
void BM_KvfCompressor(benchmark::State& state) {
  ModuleRig rig(create_kvf_compressor("44100 1024 c"));
  rig.fillNoise(1);
  if (state.range(0)) {
    bench_send(rig.module, KVF_COMP_RATIO, 16.0f);
    bench_send(rig.module, KVF_COMP_THRESHOLD, -12.0f);
    rig.fillNoise(2, 7);
  } else {
    rig.fill(2, 0.001f);
  }
  for (int k = 0; k < 8; ++k)
    rig.run(FRAMES);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_KvfCompressor)->Arg(0)->Arg(1);

void BM_KvfStCompressor(benchmark::State& state) {
  ModuleRig rig(create_kvf_st_compressor("44100 1024 c"));
  rig.fillNoise(1);
  rig.fillNoise(2, 3);
  if (state.range(0)) {
    bench_send(rig.module, KVF_COMP_RATIO, 16.0f);
    bench_send(rig.module, KVF_COMP_THRESHOLD, -12.0f);
    rig.fillNoise(3, 7);
    rig.fillNoise(4, 9);
  } else {
    rig.fill(3, 0.001f);
    rig.fill(4, 0.001f);
  }
  for (int k = 0; k < 8; ++k)
    rig.run(FRAMES);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_KvfStCompressor)->Arg(0)->Arg(1);

void BM_KvfLimiter(benchmark::State& state) {
  ModuleRig rig(create_kvf_limiter("44100 1024 l"));
  rig.fillNoise(1);
  rig.fillNoise(2, 3);
  for (int i = 1; i <= 2; ++i)
    for (int n = 0; n < FRAMES; ++n)
      rig.in(i)[n] *= 3.0f;
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_KvfLimiter);

// 0: resting on noise under the threshold; 1: resting on inputs declared
// held; 2: limiting noise at three times the threshold.
void BM_PeakLimiter(benchmark::State& state) {
  ModuleRig rig(create_peak_limiter("44100 1024 -4 15 10 l"));
  const float scale = state.range(0) == 2 ? 1.9f : 0.6f;
  rig.fillNoise(1);
  rig.fillNoise(2, 3);
  for (int i = 1; i <= 2; ++i)
    for (int n = 0; n < FRAMES; ++n)
      rig.in(i)[n] *= scale;
  if (state.range(0) == 1)
    for (int i = 1; i <= 2; ++i)
      module_set_output_held(rig.source, i, FRAMES);
  for (int k = 0; k < 8; ++k)
    rig.run(FRAMES);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_PeakLimiter)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
