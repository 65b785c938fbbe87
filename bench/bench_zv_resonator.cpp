// One voice of zv_resonator at its richest setting (70 harmonic modes in
// stereo, residual on) per 1024-frame block through the module's process
// callback: ringing steadily, while a listening point glides, and struck
// every 100 ms; beside a plain loop over as many two-pole resonators.
#include <benchmark/benchmark.h>

#include "bench/module_bench.h"
#include "bench/plain_two_pole_bank.h"
#include "modules/modal/zv_resonator.h"

namespace {

struct Voice : ModuleBench {
  Voice() : ModuleBench(create_zv_resonator("44100 1024 0 voice")) {
    message(45, 3);  // 70 modes
    message(40, 1);  // stereo
    message(32, 30); // the right point elsewhere
    bench_fill_noise(in(2).data(), kBenchFrames, 7);
    for (float& x : in(2)) x *= 0.001f;
    for (int i = 0; i < kBenchFrames; ++i) in(1)[i] = in(6)[i] = 1.0f;
    in(6)[0] = 0.0f;  // an onset at the first frame
    module->process(module, kBenchFrames);
    in(6)[0] = 1.0f;
  }
  void message(int id, int value) {
    t_message m{};
    m.kind = MSG_POSITION_INT;
    m.id = id;
    m.value.i = value;
    module->set_value(module, &m);
  }
  int active() const { return zv_resonator_data(module)->active_modes; }
};

void BM_ZvResonatorSteady(benchmark::State& state) {
  Voice v;
  for (auto _ : state) {
    v.module->process(v.module, kBenchFrames);
    benchmark::DoNotOptimize(v.in(7).data());
  }
  state.counters["modes"] = v.active();
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

// A listening point always on its way: a new target whenever one is reached.
void BM_ZvResonatorGlide(benchmark::State& state) {
  Voice v;
  const t_zv_resonator* r = zv_resonator_data(v.module);
  int position = 20;
  for (auto _ : state) {
    if (r->list_l_x_ramp.remaining == 0 && !r->listening_dirty) {
      position = position == 20 ? 100 : 20;
      v.message(30, position);
    }
    v.module->process(v.module, kBenchFrames);
    benchmark::DoNotOptimize(v.in(7).data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

// An onset every 4410 frames: coefficients and a scattered excitation point.
void BM_ZvResonatorOnsetEvery100ms(benchmark::State& state) {
  Voice v;
  v.message(39, 64);  // exci_error
  long frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBenchFrames; ++i, ++frame) v.in(6)[i] = frame % 4410 < 2205 ? 1.0f : 0.0f;
    v.module->process(v.module, kBenchFrames);
    benchmark::DoNotOptimize(v.in(7).data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

void BM_PlainTwoPoleBank70(benchmark::State& state) {
  PlainTwoPoleBank bank(70);
  std::vector<float> x(kBenchFrames), y(kBenchFrames);
  bench_fill_noise(x.data(), kBenchFrames, 7);
  for (auto _ : state) {
    bank.process(x.data(), y.data(), kBenchFrames);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

BENCHMARK(BM_ZvResonatorSteady);
BENCHMARK(BM_ZvResonatorGlide);
BENCHMARK(BM_ZvResonatorOnsetEvery100ms);
BENCHMARK(BM_PlainTwoPoleBank70);

}  // namespace
