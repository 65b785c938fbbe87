// One-off costs of the brass model's set-up: creating the module (its tanh
// table and every note's bore) on the graph-building thread, and tuning the
// bore lengths with each method, which runs inside the parameter-changed
// callback when "tune_instrument" is triggered (on the audio thread when a
// message triggers it). The argument is the sample rate.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "modular/module_tree.h"
#include "modules/wave_guide/brass.h"

namespace {

void line_for(char* line, size_t size, int rate) { snprintf(line, size, "%d 256 b", rate); }

void BM_CreateBrass(benchmark::State& state) {
  char line[64];
  line_for(line, sizeof line, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    t_module* m = create_brass(line);
    benchmark::DoNotOptimize(m);
    module_free_tree(m);
  }
}
BENCHMARK(BM_CreateBrass)->Arg(44100)->Arg(96000)->Unit(benchmark::kMillisecond);

// strong_reed 0 chooses the first method (phase matching, five passes),
// 1 the second (valve settings).
void BM_TuneInstrument(benchmark::State& state) {
  char line[64];
  line_for(line, sizeof line, static_cast<int>(state.range(0)));
  t_module* m = create_brass(line);
  BrassParameters* s = brass_state(m);
  s->strong_reed_on = static_cast<int>(state.range(1));
  for (auto _ : state) {
    brass_tune_instrument(s);
    benchmark::DoNotOptimize(s->bore_delay[60]);
  }
  module_free_tree(m);
}
BENCHMARK(BM_TuneInstrument)
    ->Args({44100, 0})
    ->Args({96000, 0})
    ->Args({44100, 1})
    ->Args({96000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
