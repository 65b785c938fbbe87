// Per-sample smoothing of parameter values over one 1024-frame block: the
// step and read that module process loops do for every smoothed parameter.
#include <vector>

#include <benchmark/benchmark.h>

#include "modular/parameters/smooth_parameter.h"
#include "modular/parameters/standalone_parameters.h"

namespace {

constexpr int kFrames = 1024;

// Each block sets a new target (alternating 0 and 1), then reads and steps
// once per frame.
template <class SetTarget, class ReadAndStep>
void run_blocks(benchmark::State& state, SetTarget setTarget, ReadAndStep readAndStep) {
  std::vector<float> out(kFrames);
  float target = 1.0f;
  for (auto _ : state) {
    setTarget(target);
    target = 1.0f - target;
    for (int i = 0; i < kFrames; ++i) out[i] = readAndStep();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// The argument is the ramp length: shorter than the block (the ramp ends and
// the rest of the block rests) or longer (every frame ramps).
void BM_SmoothParameterBlock(benchmark::State& state) {
  SmoothParameter_T<LinearDriver> gain;
  gain.init(1, 0, 1, 0, static_cast<int>(state.range(0)), "gain", 1);
  run_blocks(
      state, [&](float t) { gain.setValue(t); },
      [&] {
        float v = gain.currentValue();
        gain.step();
        return v;
      });
}
BENCHMARK(BM_SmoothParameterBlock)->Arg(441)->Arg(4096);

void BM_DirectSmoothParameterBlock(benchmark::State& state) {
  DirectSmoothParameter level;
  level.min = 0;
  level.max = 1;
  level.smooth.steps = static_cast<int>(state.range(0));
  run_blocks(
      state, [&](float t) { level.setValue(t); },
      [&] {
        float v = level.smooth.value;
        level.smooth.step();
        return v;
      });
}
BENCHMARK(BM_DirectSmoothParameterBlock)->Arg(441)->Arg(4096);

} // namespace
