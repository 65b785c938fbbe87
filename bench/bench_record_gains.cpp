// The gains and the filtered noise on 1024-frame blocks, with every port
// joined to a net of its own as in a running graph, beside the plain loop a
// gain at rest amounts to.
#include <benchmark/benchmark.h>

#include "modules/analog/gain_modules.h"
#include "modules/generators/source_modules.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillInput(ModuleRig& rig, int k) { rig.fillNoise(k); }

// gain4: range(0) 1 starts a new ramp on every channel each block, 0 keeps
// the gains at rest.
void BM_Gain4Process(benchmark::State& state) {
  ModuleRig rig(create_gain4("44100 1024 0 g"));
  for (int k = 1; k <= 4; ++k)
    fillInput(rig, k);
  const bool ramping = state.range(0) != 0;
  int position = 90;
  for (auto _ : state) {
    if (ramping) {
      position = position == 90 ? 100 : 90;
      for (int k = 1; k <= 4; ++k) {
        t_message m = test_message(MSG_POSITION_INT, 2 * k - 1, static_cast<float>(position));
        rig.module->set_value(rig.module, &m);
      }
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 4);
}
BENCHMARK(BM_Gain4Process)->Arg(0)->Arg(1);

// What four channels at rest cost without the module around them.
void BM_PlainGainLoop(benchmark::State& state) {
  ModuleRig rig(create_gain4("44100 1024 0 g"));
  for (int k = 1; k <= 4; ++k)
    fillInput(rig, k);
  const float gain = 1.004402f;
  for (auto _ : state) {
    for (int k = 1; k <= 4; ++k) {
      const float* in = rig.in(k);
      float* out = rig.out(k);
      for (int i = 0; i < FRAMES; ++i)
        out[i] = in[i] * gain + 1e-22f;
    }
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 4);
}
BENCHMARK(BM_PlainGainLoop);

void BM_QdNoiseProcess(benchmark::State& state) {
  ModuleRig rig(create_qd_noise("44100 1024 q"));
  t_message on = test_message(MSG_POSITION_INT, 65535, 1);
  rig.module->set_value(rig.module, &on);
  t_message cutoff = test_message(MSG_POSITION_INT, 2, 64);
  rig.module->set_value(rig.module, &cutoff);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_QdNoiseProcess);

}  // namespace
