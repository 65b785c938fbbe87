// A mallet voice's strike values (mallet_strike_values) on 128-frame blocks,
// every port joined to a net of its own: a ringing note's block (inputs
// declared held as in the last block), a note struck within the block (two
// runs), the key moving every frame (a bend) and the sounding pitch moving
// every frame; beside the plain loop a held block amounts to (five values
// computed once, five outputs filled).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "modules/classes/class_module_adapter.h"
#include "modules/instruments/voice/mallet_strike_values.h"
#include "bench/module_bench.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 128;

// range(0): 0 a ringing note, 1 a note struck at frame 40, 2 a bend (the
// key moves), 3 the sounding pitch moves.
void BM_StrikeValuesProcess(benchmark::State& state) {
  ModuleRig rig(createModule<MalletStrikeValues>("44100 1024 strike"));
  const float held[5] = {0.4f, 1.5f, 1.5f, 0.0f, 0.0f};
  for (int k = 0; k < 5; ++k)
    rig.fill(k + 1, held[k], FRAMES);
  if (state.range(0) == 1)
    std::fill(rig.in(1), rig.in(1) + 40, -0.2f);
  if (state.range(0) >= 2)
    for (int i = 0; i < FRAMES; ++i)
      rig.in(state.range(0) == 2 ? 2 : 3)[i] = 1.5f + 0.001f * static_cast<float>(i);
  rig.run(FRAMES);
  for (auto _ : state) {
    for (int k = 1; k <= 5; ++k)
      module_set_output_held(rig.source, k, state.range(0) == 0 ? FRAMES : 0, state.range(0) == 0);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(4));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_StrikeValuesProcess)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The five values of one frame computed once and filled over the block.
void BM_PlainStrikeValuesFill(benchmark::State& state) {
  ModuleRig rig(createModule<MalletStrikeValues>("44100 1024 strike"));
  float g[kStrikeGainCount];
  std::fill(g, g + kStrikeGainCount, 0.5f);
  const float x[5] = {0.4f, 1.5f, 1.5f, 0.0f, 0.0f};
  for (auto _ : state) {
    float v[5];
    mallet_strike_values(x, g, v);
    for (int k = 0; k < 5; ++k)
      std::fill(rig.out(k + 1), rig.out(k + 1) + FRAMES, v[k]);
    benchmark::DoNotOptimize(rig.out(4));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainStrikeValuesFill);

}  // namespace
