// The voice mixer and the switches on 1024-frame blocks, with every port
// joined to a net of its own as in a running graph.
#include <benchmark/benchmark.h>

#include <string>

#include "modules/analog/mixer_modules.h"
#include "modules/analog/switch_modules.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillInputs(ModuleRig& rig, int inputs) {
  unsigned seed = 1;
  for (int k = 1; k <= inputs; ++k)
    for (int i = 0; i < FRAMES; ++i) {
      seed = seed * 214013u + 2531011u;
      rig.in(k)[i] = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
    }
}

// A polymixer of state.range(0) voices.
void BM_PlusProcess(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  ModuleRig rig(create_plus(("44100 1024 " + std::to_string(inputs) + " mix").c_str()));
  fillInputs(rig, inputs);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * inputs);
}
BENCHMARK(BM_PlusProcess)->Arg(2)->Arg(16)->Arg(32);

// Four switch channels: range(0) 1 keeps them fading (a new fade every
// block), 0 lets them pass their inputs.
void BM_OnOff4Process(benchmark::State& state) {
  ModuleRig rig(create_on_off4("44100 1024 sw"));
  fillInputs(rig, 4);
  const bool fading = state.range(0) != 0;
  t_message on = test_message(MSG_POSITION_INT, 1, 1);
  for (int k = 1; k <= 4; ++k) {
    on.id = k;
    rig.module->set_value(rig.module, &on);
  }
  for (int b = 0; b < 4; ++b)
    rig.run(FRAMES);
  int value = 0;
  for (auto _ : state) {
    if (fading) {
      t_message m = test_message(MSG_POSITION_INT, 1, static_cast<float>(value ^= 1));
      for (int k = 1; k <= 4; ++k) {
        m.id = k;
        rig.module->set_value(rig.module, &m);
      }
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 4);
}
BENCHMARK(BM_OnOff4Process)->Arg(0)->Arg(1);

}  // namespace
