// The controller's metering and clipping stage over 1024-frame stereo chunks.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "plugin/output_meters.h"

namespace {

const int FRAMES = 1024;

// A loud chunk, so most samples take the clipper's curve.
void fillChunk(std::vector<float>& ch, unsigned seed) {
  for (float& x : ch) {
    seed = seed * 214013u + 2531011u;
    x = static_cast<float>((seed >> 16) & 0x7FFF) / 8192.0f - 2.0f;
  }
}

void BM_OutputMeterStage(benchmark::State& state) {
  std::vector<float> left(FRAMES), right(FRAMES), srcLeft(FRAMES), srcRight(FRAMES);
  fillChunk(srcLeft, 1);
  fillChunk(srcRight, 2);
  std::atomic<float> slots[151] = {};
  OutputMeterStage stage;
  stage.init(44100.0f);
  float* outs[2] = {left.data(), right.data()};
  const bool soft = state.range(0) != 0;
  for (auto _ : state) {
    left = srcLeft;
    right = srcRight;
    stage.process(outs, FRAMES, 2, slots, soft);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_OutputMeterStage)->Arg(1)->Arg(0);

} // namespace
