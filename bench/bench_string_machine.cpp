// string_machine over 1024-frame blocks at 44.1 kHz with the hammer, a
// pressing damper and the finger-and-anvil end all on (up to three contact
// solves per sample), next to a plain double-precision waveguide loop of the
// same length (two rails, a one-pole loss low-pass, both ends reflecting),
// so that the cost of the model over the bare loop shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/module_bench.h"
#include "bench/rig_bench.h"
#include "modular/module.h"
#include "modules/instruments/string_machine/string_machine.h"

namespace {

// Middle C struck at the start of every block and released for its last 64
// frames, so that every block sees a note-on, a held stretch and a release.
void BM_StringMachineBlock(benchmark::State& state) {
  ModuleBench b(create_string_machine_registered("44100 1024 s"));
  bench_send(b.module, 44, 1, MSG_POSITION_INT);  // damper on
  bench_send(b.module, 45, 0, MSG_POSITION_INT);  // not gated: it presses throughout
  bench_send(b.module, 63, 1, MSG_POSITION_INT);  // finger and anvil
  for (int i = 0; i < kBenchFrames; ++i) {
    b.in(1)[static_cast<size_t>(i)] = i < kBenchFrames - 64 ? 1.0f : 0.0f;
    b.in(2)[static_cast<size_t>(i)] = 0.8f;
  }
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_StringMachineBlock);

// The bare loop: the string of middle C at 44.1 kHz (two rails of 84
// samples), a one-pole loss low-pass at one end and plain reflections.
void BM_PlainDoubleWaveguideBlock(benchmark::State& state) {
  constexpr int kMask = 2047;
  constexpr int kLength = 84;
  std::vector<double> a(2048, 0.0), b(2048, 0.0);
  for (int i = 0; i < kLength; ++i)
    a[static_cast<size_t>(i)] = (i % 7) * 0.01;
  std::vector<float> out(kBenchFrames);
  int w = kLength;
  double lp = 0.0;
  const double g = 0.98, lb = 0.26, la = -0.48;
  double previous = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kBenchFrames; ++i) {
      w = (w + 1) & kMask;
      const int r = (w - kLength) & kMask;
      const double x = b[static_cast<size_t>(r)];
      lp = lb * (x + previous) - la * lp;
      previous = x;
      a[static_cast<size_t>(w)] = -g * lp;
      b[static_cast<size_t>(w)] = -g * a[static_cast<size_t>(r)];
      out[static_cast<size_t>(i)] = static_cast<float>(lp);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_PlainDoubleWaveguideBlock);

}  // namespace
