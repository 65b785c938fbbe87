// A mallet voice's strike values (mallet_strike_values) on 128-frame blocks,
// every port joined to a net of its own: a ringing note's block (inputs
// declared held as in the last block), a note struck within the block (two
// runs), the key moving every frame (a bend) and the sounding pitch moving
// every frame; beside the plain loop a held block amounts to (five values
// computed once, five outputs filled). And a ringing note under stepping
// chances, on 512-frame blocks, declared held or not.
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

// A ringing note's strike values on 512-frame blocks while its chances (4
// and 5) are the chance generator's two sample-and-hold levels, stepping
// every 2,450 and 1,790 frames: range(0) 0, their blocks not declared held
// (looked through each block); 1, declared as the generator declares them,
// the leading run to the block's first step, and a block that steps
// nowhere and starts where the last one ended unchanged.
void BM_StrikeValuesSteppedChances(benchmark::State& state) {
  const int frames = 512;
  ModuleRig rig(createModule<MalletStrikeValues>("44100 1024 strike"));
  const float held[3] = {0.4f, 1.5f, 1.5f};
  for (int k = 0; k < 3; ++k) {
    rig.fill(k + 1, held[k], frames);
    module_set_output_held(rig.source, k + 1, frames, true);
  }
  const bool declared = state.range(0) != 0;
  const int steps[2] = {2450, 1790};
  int left[2] = {steps[0], steps[1]};
  int level[2] = {0, 3};
  bool whole[2] = {false, false};  // the last block held one value throughout
  for (auto _ : state) {
    for (int c = 0; c < 2; ++c) {
      float* x = rig.in(4 + c);
      const float before = x[frames - 1];
      int run = frames;
      for (int i = 0; i < frames;) {
        const int n = std::min(left[c], frames - i);
        std::fill(x + i, x + i + n, static_cast<float>(level[c]) / 3.0f - 1.0f);
        if (i == 0)
          run = n;
        i += n;
        if ((left[c] -= n) == 0) {
          left[c] = steps[c];
          level[c] = (level[c] + 5) % 7;
        }
      }
      module_set_output_held(rig.source, 4 + c, declared && run > 1 ? run : 0,
                             declared && run == frames && whole[c] && x[0] == before);
      whole[c] = run == frames;
    }
    rig.run(frames);
    benchmark::DoNotOptimize(rig.out(4));
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_StrikeValuesSteppedChances)->Arg(0)->Arg(1);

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
