// The signal utilities on 1024-frame blocks, every port joined to a net of
// its own, beside the plain loop a pan at rest amounts to.
#include <benchmark/benchmark.h>

#include "modules/effects/scope_repeater.h"
#include "modules/effects/signal_utilities.h"
#include "bench/module_bench.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillNoise(ModuleRig& rig, int k) {
  bench_fill_noise(rig.in(k), FRAMES, 7u + static_cast<unsigned>(k));
}

// range(0) 1: modulation amount 1 on a noise modulation input, so every
// evaluation starts new glides; 0: a pan at rest.
void BM_PanpotProcess(benchmark::State& state) {
  ModuleRig rig(create_panpot("44100 1024 0.3 0.5 pan"));
  fillNoise(rig, 1);
  fillNoise(rig, 2);
  if (state.range(0) != 0) {
    t_message m = test_message(MSG_POSITION_INT, 2, 127);
    rig.module->set_value(rig.module, &m);
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
    benchmark::DoNotOptimize(rig.out(2));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PanpotProcess)->Arg(0)->Arg(1);

// Two constant gains on one input: what a pan at rest costs without the
// module's countdown and ramps.
void BM_PlainPanLoop(benchmark::State& state) {
  ModuleRig rig(create_panpot("44100 1024 0.3 0.5 pan"));
  fillNoise(rig, 1);
  const float a = 0.9238f, b = 0.3826f;
  for (auto _ : state) {
    const float* in = rig.in(1);
    float* left = rig.out(1);
    float* right = rig.out(2);
    for (int i = 0; i < FRAMES; ++i) {
      left[i] = in[i] * a;
      right[i] = in[i] * b;
    }
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainPanLoop);

void BM_InverterProcess(benchmark::State& state) {
  ModuleRig rig(create_inverter("44100 1024 inv"));
  fillNoise(rig, 1);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_InverterProcess);

// The trigger on a noise input that crosses 0.1 often.
void BM_HoldProcess(benchmark::State& state) {
  ModuleRig rig(create_hold("44100 1024 sh"));
  fillNoise(rig, 1);
  fillNoise(rig, 2);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_HoldProcess);

// Playing its window with markers (the common state), re-armed and
// triggered by hand every 16 blocks so that recordings are part of the mix.
void BM_HolderProcess(benchmark::State& state) {
  ModuleRig rig(create_holder("44100 1024 h"));
  fillNoise(rig, 2);
  int block = 0;
  for (auto _ : state) {
    if (++block % 16 == 0) {
      t_message arm = test_message(MSG_POSITION_INT, 2, 1);
      t_message trigger = test_message(MSG_POSITION_INT, 3, 1);
      rig.module->set_value(rig.module, &arm);
      rig.module->set_value(rig.module, &trigger);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_HolderProcess);

// range(0) 0: waiting for a trigger (recording while passing through);
// 1: repeating its window.
void BM_RepeaterProcess(benchmark::State& state) {
  ModuleRig rig(create_repeater("44100 1024 rep"));
  fillNoise(rig, 1);
  fillNoise(rig, 2);
  if (state.range(0) != 0) {
    t_message source = test_message(MSG_POSITION_INT, 2, 0);
    t_message arm = test_message(MSG_POSITION_INT, 1, 1);
    rig.module->set_value(rig.module, &source);
    rig.module->set_value(rig.module, &arm);
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_RepeaterProcess)->Arg(0)->Arg(1);

}  // namespace
