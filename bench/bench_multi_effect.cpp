// multi_effect per 1024-frame block with a chorus, a delay and a reverb
// chosen, each beside the same effect module run alone, so that the chain's
// cost (its input, clock, selector voices and output) shows; and the
// three-band equaliser at rest.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

#include "bench/module_bench.h"
#include "modular/synth.h"
#include "modules/classes/effect_eq_3.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/qd_sync_chorus.h"
#include "modules/effects/reverberation.h"
#include "plugin/multi_effect.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

void BM_MultiEffect(benchmark::State& state) {
  ModuleRig rig(create_multi_effect("44100 1024 fx"));
  t_message choose = test_message(MSG_POSITION_INT, 1, static_cast<float>(state.range(0)));
  rig.module->set_value(rig.module, &choose);
  bench_fill_noise(rig.in(1), kBenchFrames, 3);
  bench_fill_noise(rig.in(2), kBenchFrames, 4);
  for (auto _ : state) {
    rig.run(kBenchFrames);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
// 1 "Chorus (Stereo)", 5 "Ping Pong Delay", 22 "Club Reverb".
BENCHMARK(BM_MultiEffect)->Arg(1)->Arg(5)->Arg(22);

// The effect's module alone with its preset, on the same stereo noise.
void BM_EffectAlone(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  float* lines[2] = {nullptr, nullptr};
  t_module* m = nullptr;
  int first = 1;
  if (kind == 1) {
    m = create_qd_sync_chorus("44100 1024 ChorusStereo");
    first = 2;
  } else if (kind == 5) {
    const int size = MultiEffectImp::delayLineLength(44100);
    lines[0] = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
    lines[1] = static_cast<float*>(std::calloc(static_cast<size_t>(size), sizeof(float)));
    std::ostringstream line;
    line << "44100 1024 " << static_cast<void*>(lines[0]) << ' ' << static_cast<void*>(lines[1]) << ' '
         << size << " PingPongDelay";
    m = create_sync_ping_pong_delay_multi_effect(line.str().c_str());
    first = 2;
  } else {
    m = create_reverberator("44100 1024 ClubReverb");
  }
  {
    std::istringstream preset(multi_effect_preset(kind));
    m->save_flag = 1;
    module_load_state(m, &preset);
    ModuleRig rig(m);
    bench_fill_noise(rig.in(first), kBenchFrames, 3);
    bench_fill_noise(rig.in(first + 1), kBenchFrames, 4);
    for (auto _ : state) {
      rig.run(kBenchFrames);
      benchmark::DoNotOptimize(rig.out(1));
    }
  }
  std::free(lines[0]);
  std::free(lines[1]);
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_EffectAlone)->Arg(1)->Arg(5)->Arg(22);

void BM_EffectEq3(benchmark::State& state) {
  ModuleRig rig(create_effect_eq_3("44100 1024 eq"));
  std::istringstream text("low_gain 3\nmid_gain 0.5\nhigh_gain 2\n}\n");
  rig.module->load(rig.module, text);
  bench_fill_noise(rig.in(1), kBenchFrames, 3);
  for (auto _ : state) {
    rig.run(kBenchFrames);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_EffectEq3);

}  // namespace
