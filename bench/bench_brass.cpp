// The brass model per 1024-frame block with a held note, steady and while a
// note change crossfades the bore through the register hole, beside a plain
// loop with the same ring reads and multiply-adds (a delay line closed by a
// one-pole filter over rings of 8192 doubles): the gap is the cost of the
// non-linear lip path (two atan, several sqrt, the tanh table, the noise).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/module_bench.h"
#include "modular/parameter_list.h"
#include "modules/wave_guide/brass.h"

namespace {

// Inputs: 1 pitch, 2 pressure, 3 gate.
void BM_Brass(benchmark::State& state) {
  const bool crossfade = state.range(0) != 0;
  ModuleBench b(create_brass("44100 1024 horn"));
  BrassParameters* s = brass_state(b.module);
  s->p_hole_closing_time.setValue(200);
  brass_changed(b.module, s->p_hole_closing_time.getId(), PARAM_CHANGED_BY_MESSAGE);
  s->silent_count = 100;
  std::fill(b.in(1).begin(), b.in(1).end(), 0.0f);
  std::fill(b.in(2).begin(), b.in(2).end(), 0.7f);
  std::fill(b.in(3).begin(), b.in(3).end(), 1.0f);
  for (int k = 0; k < 20; ++k)
    b.module->process(b.module, kBenchFrames);
  // A note change at the second frame of every block keeps the 200 ms
  // crossfade running; the steady case holds one note, which the automatic
  // release ends after 1 s (sustain_time_auto): most of its blocks run a
  // bore at rest.
  if (crossfade)
    b.in(3)[0] = 0.0f;
  float pitch = 0.0f;
  for (auto _ : state) {
    if (crossfade) {
      pitch = pitch == 0.0f ? 2 / 12.0f : 0.0f;
      std::fill(b.in(1).begin(), b.in(1).end(), pitch);
    }
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers[7][kBenchFrames - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_Brass)->Arg(0)->Arg(1);

// The ring traffic of one brass sample without its lip model: a reed filter
// over its delay, the bore's direct and delayed sums, the fundamental
// band-pass and the radiation taps, closed by a one-pole filter.
void BM_PlainBoreLoop(benchmark::State& state) {
  constexpr int kRing = 8192, kMask = kRing - 1;
  std::vector<double> p(kRing, 0.0), u(kRing, 0.0), y(kRing, 0.0), f(kRing, 0.0);
  double c[10], d[10], pb[5], pa[5];
  for (int k = 0; k < 10; ++k) {
    c[k] = 0.01 * (k + 1);
    d[k] = -0.02 * (k + 1);
  }
  for (int k = 0; k < 5; ++k) {
    pb[k] = 0.001 * k;
    pa[k] = 0.0005 * k;
  }
  const int Da = 9, B = 168, d1 = 3, d2 = 5, d3 = 7, d4 = 12;
  const double a = 0.95;
  std::vector<float> out(kBenchFrames);
  int g = 0;
  double prev = 0.0, x = 0.7;
  for (auto _ : state) {
    for (int i = 0; i < kBenchFrames; ++i) {
      auto at = [&](int delay) { return (g - delay) & kMask; };
      const double yr = c[0] * (p[at(1)] + u[at(1)]) + c[1] * (p[at(2)] + u[at(2)]) +
                        c[2] * (p[at(Da + 1)] + u[at(Da + 1)]) + c[3] * y[at(1)] + c[4] * y[at(2)] +
                        c[5] * y[at(Da)] + c[6] * y[at(Da + 1)];
      double hist = 0.0;
      for (int k = 1; k <= 5; ++k)
        hist += c[k] * u[at(k)] + d[k] * p[at(k)];
      for (int k = 0; k <= 4; ++k)
        hist += c[k + 5] * u[at(B + k)] + d[k + 5] * p[at(B + k)];
      const double un = 0.1 * (x - hist) + 0.01 * yr;
      const double pn = hist + 0.3 * un;
      double fd = pb[0] * pn;
      for (int k = 1; k <= 4; ++k)
        fd += pb[k] * p[at(k)] - pa[k] * f[at(k)];
      p[g] = pn;
      u[g] = un;
      y[g] = yr;
      f[g] = fd;
      const double r = d[0] * u[at(d1)] + d[1] * u[at(d1 + 1)] + d[2] * u[at(d2)] + d[3] * u[at(d3)] +
                       d[4] * u[at(d4)] + c[0] * p[at(d1)] + c[1] * p[at(d1 + 1)] + c[2] * p[at(d2)] +
                       c[3] * p[at(d3)] + c[4] * p[at(d4)];
      prev = (1 - a) * r + a * prev;
      out[i] = static_cast<float>(prev);
      g = (g + 1) & kMask;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_PlainBoreLoop);

}  // namespace
