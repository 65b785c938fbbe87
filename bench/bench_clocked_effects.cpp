// The clocked LFO effects on 1024-frame blocks of noise, with every port
// joined to a net of its own as in a running graph: the wah sweeping
// (selector 0), the phaser on its own LFO, and the tremolo beside them.
#include <benchmark/benchmark.h>

#include "modules/effects/phaser.h"
#include "modules/effects/tremolo.h"
#include "modules/effects/wah.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void send(t_module* m, int id, float value) {
  t_message msg = test_message(MSG_POSITION_INT, id, value);
  m->set_value(m, &msg);
}

template <class Setup>
void runBlocks(benchmark::State& state, ModuleRig& rig, int audioInput, Setup setup) {
  setup(rig.module);
  rig.fillNoise(audioInput);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

void BM_WahSweeping(benchmark::State& state) {
  ModuleRig rig(create_wah("44100 1024 wah"));
  runBlocks(state, rig, 3, [](t_module* m) { send(m, WAH_SPEED, 100); });
}
BENCHMARK(BM_WahSweeping);

void BM_PhaserOwnLfo(benchmark::State& state) {
  ModuleRig rig(create_phaser_multi_effect("44100 1024 1000 0.5 1 0.5 Phaser"));
  runBlocks(state, rig, 3, [](t_module* m) { send(m, PHASER_EXTERNAL_LFO, 0); });
}
BENCHMARK(BM_PhaserOwnLfo);

void BM_Tremolo(benchmark::State& state) {
  ModuleRig rig(create_tremolo_with_wave_mix("44100 1024 trem"));
  runBlocks(state, rig, 3, [](t_module* m) { send(m, TREMOLO_WAVE_MIX, 64); });
}
BENCHMARK(BM_Tremolo);

}  // namespace
