// The drive and tone effects on 1024-frame blocks of noise, every port joined
// to a net of its own as in a running graph: the distortion (the costliest
// effect per sample: three sections, 8x oversampling and eight curve
// evaluations), the four-band equaliser and the guitar amp with their
// parameter ramps running (a new value by message every block), the
// equaliser beside a plain loop of its four settled bands, and the auto-wah.
#include <benchmark/benchmark.h>

#include "bench/module_bench.h"
#include "bench/rig_bench.h"
#include "modules/classes/cookbook_biquad.h"
#include "modules/effects/auto_wah.h"
#include "modules/effects/cordwell_equalizer.h"
#include "modules/effects/distortion.h"
#include "modules/effects/gtr_amp.h"

namespace {

const int FRAMES = 1024;

void BM_Distortion(benchmark::State& state) {
  ModuleRig rig(create_distortion("44100 1024 d"));
  bench_send(rig.module, DISTORTION_TYPE, static_cast<float>(state.range(0)));
  bench_send(rig.module, DISTORTION_DRIVE, 40.0f);
  rig.fillNoise(1);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_Distortion)->Arg(0)->Arg(3);

void BM_CordwellEqualizerRamping(benchmark::State& state) {
  ModuleRig rig(create_cordwell_equalizer("44100 1024 eq"));
  bench_send(rig.module, CORDWELL_EQ_CW1_COMPAT, static_cast<float>(state.range(0)));
  rig.fillNoise(1);
  float gain = 6.0f;
  for (auto _ : state) {
    gain = -gain;
    bench_send(rig.module, CORDWELL_EQ_LOW_GAIN, gain);
    bench_send(rig.module, CORDWELL_EQ_MID1_FREQ, gain > 0 ? 800.0f : 1200.0f);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_CordwellEqualizerRamping)->Arg(0)->Arg(1);

void BM_CordwellEqualizerSettled(benchmark::State& state) {
  ModuleRig rig(create_cordwell_equalizer("44100 1024 eq"));
  bench_send(rig.module, CORDWELL_EQ_LOW_GAIN, 6.0f);
  bench_send(rig.module, CORDWELL_EQ_MID1_GAIN, -4.0f);
  rig.fillNoise(1);
  for (int k = 0; k < 8; ++k)
    rig.run(FRAMES);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_CordwellEqualizerSettled);

// Four designed bands in series with nothing else: the floor under the
// equaliser.
void BM_PlainFourBands(benchmark::State& state) {
  NormalisedBiquad bands[4];
  bands[0].design(kCookbookLowShelf, 6.0, 80.0, 0.7, 44100.0);
  bands[1].design(kCookbookPeak, -4.0, 1000.0, 0.7, 44100.0);
  bands[2].design(kCookbookPeak, 0.0, 1000.0, 0.7, 44100.0);
  bands[3].design(kCookbookHighShelf, 0.0, 12000.0, 0.7, 44100.0);
  std::vector<float> in(FRAMES), out(FRAMES);
  bench_fill_noise(in.data(), FRAMES, 1);
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i)
      out[static_cast<size_t>(i)] =
          bands[3].process(bands[2].process(bands[1].process(bands[0].process(in[static_cast<size_t>(i)]))));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainFourBands);

void BM_GtrAmpRamping(benchmark::State& state) {
  ModuleRig rig(create_gtr_amp("44100 1024 amp"));
  rig.fillNoise(1);
  float db = 3.0f;
  for (auto _ : state) {
    db = -db;
    bench_send(rig.module, GTR_AMP_AMP_DB, db);
    bench_send(rig.module, GTR_AMP_SPKR_HIGH_FREQ, db > 0 ? 5000.0f : 7000.0f);
    bench_send(rig.module, GTR_AMP_FREQUENCY_INT, db > 0 ? 40.0f : 60.0f);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GtrAmpRamping);

void BM_AutoWah(benchmark::State& state) {
  ModuleRig rig(create_auto_wah("44100 1024 w"));
  bench_send(rig.module, AUTO_WAH_FILTER_SELECTOR, static_cast<float>(state.range(0)));
  rig.fillNoise(1);
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_AutoWah)->Arg(0)->Arg(6);

}  // namespace
