// Cost of the modal resonators per 1024-frame block with 50 modes: the
// struck multi_mode at a steady pitch and under continuous pitch modulation
// (every mode's coefficients, a tan each, recomputed every 22 frames), and
// bowed_multi_mode, beside a plain loop over 50 two-pole resonators.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/module_bench.h"
#include "bench/plain_two_pole_bank.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/multi_mode.h"

namespace {

constexpr int kModes = 50;

void send(t_module* m, int id, float position) {
  t_message msg{};
  msg.kind = MSG_POSITION_FLOAT;
  msg.id = id;
  msg.value.f = position;
  m->set_value(m, &msg);
}

// A string of 50 modes from 55 Hz (all below 0.9 pi), struck at a point
// where every mode is heard; damper held.
t_module* fifty_mode_string(bool bowed) {
  const char* line = "44100 1024 1 55 10 0 50 0.01 0.01 s";
  t_module* m = bowed ? create_bowed_string(line) : create_string(line);
  send(m, 3, 40);  // a first coefficient update
  return m;
}

void BM_MultiModeSteady(benchmark::State& state) {
  ModuleBench b(fifty_mode_string(false));
  for (float& d : b.in(1)) d = 1.0f;
  bench_fill_noise(b.in(2).data(), kBenchFrames, 1);
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.counters["modes"] = multi_mode_data(b.module)->active_modes;
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

void BM_MultiModePitchModulated(benchmark::State& state) {
  ModuleBench b(fifty_mode_string(false));
  for (float& d : b.in(1)) d = 1.0f;
  bench_fill_noise(b.in(2).data(), kBenchFrames, 1);
  for (int i = 0; i < kBenchFrames; ++i)  // a slow vibrato: always past the tolerance
    b.in(3)[i] = 0.05f * std::sin(0.003f * i);
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.counters["modes"] = multi_mode_data(b.module)->active_modes;
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

void BM_BowedMultiMode(benchmark::State& state) {
  ModuleBench b(fifty_mode_string(true));
  send(b.module, 7, 10);
  send(b.module, 8, 18);
  send(b.module, 9, 5);
  for (float& v : b.in(1)) v = 1.0f;
  for (float& f : b.in(2)) f = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.counters["modes"] = bowed_multi_mode_data(b.module)->active_modes;
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

// Reference: 50 plain two-pole resonators (in double) summed into one output.
void BM_PlainTwoPoleResonators50(benchmark::State& state) {
  PlainTwoPoleBank bank(kModes);
  std::vector<float> in(kBenchFrames), out(kBenchFrames);
  bench_fill_noise(in.data(), kBenchFrames, 1);
  for (auto _ : state) {
    bank.process(in.data(), out.data(), kBenchFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}

}  // namespace

BENCHMARK(BM_MultiModeSteady);
BENCHMARK(BM_MultiModePitchModulated);
BENCHMARK(BM_BowedMultiMode);
BENCHMARK(BM_PlainTwoPoleResonators50);
