// The host-side guard that writes non-finite samples as 0, over a stereo
// block of 1024 frames, beside a plain copy of the same block: the guard
// runs on every block the plug-in hands the host.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "plugin/output_guard.h"

namespace {

const int FRAMES = 1024;

void fillBlock(std::vector<float>& ch, unsigned seed, bool withNaN) {
  for (float& x : ch) {
    seed = seed * 214013u + 2531011u;
    x = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
  if (withNaN)
    for (size_t i = 0; i < ch.size(); i += 97)
      ch[i] = NAN;
}

// What every block costs anyway: the engine's block copied to the host.
void BM_PlainCopy(benchmark::State& state) {
  std::vector<float> srcLeft(FRAMES), srcRight(FRAMES), left(FRAMES), right(FRAMES);
  fillBlock(srcLeft, 1, false);
  fillBlock(srcRight, 2, false);
  for (auto _ : state) {
    std::memcpy(left.data(), srcLeft.data(), sizeof(float) * FRAMES);
    std::memcpy(right.data(), srcRight.data(), sizeof(float) * FRAMES);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainCopy);

// The guard over both channels in place (the block copied in first, as
// above, so that each pass sees the bad samples again). Argument 1: one
// NaN every 97 samples; 0: a clean block, the usual case.
void BM_CopyAndGuard(benchmark::State& state) {
  std::vector<float> srcLeft(FRAMES), srcRight(FRAMES), left(FRAMES), right(FRAMES);
  fillBlock(srcLeft, 1, state.range(0) != 0);
  fillBlock(srcRight, 2, state.range(0) != 0);
  uint32_t bad = 0;
  for (auto _ : state) {
    std::memcpy(left.data(), srcLeft.data(), sizeof(float) * FRAMES);
    std::memcpy(right.data(), srcRight.data(), sizeof(float) * FRAMES);
    bad += zero_non_finite_samples(left.data(), FRAMES);
    bad += zero_non_finite_samples(right.data(), FRAMES);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(bad);
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_CopyAndGuard)->Arg(0)->Arg(1);

} // namespace
