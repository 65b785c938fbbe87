// One electric-piano voice per 1024-frame block at 44.1 kHz, holding a note
// whose pitch glides (so every 21st frame retunes the fork), beside the plain
// loop of four two-pole resonators that the voice's fork amounts to; and the
// pick-up coil in both of its models.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/module_bench.h"
#include "bench/plain_two_pole_bank.h"
#include "modular/module.h"
#include "modules/instruments/electric_piano/electric_piano.h"
#include "modules/instruments/electric_piano/pick_up.h"

namespace {

void BM_ElectricPianoGlidingNote(benchmark::State& state) {
  ModuleBench b(create_electric_piano("44100 1024 ep"));
  for (float& v : b.in(1))
    v = 1.0f;
  // A slow glide up and down an octave over 64 blocks, a new pitch every
  // frame, computed before the timing.
  std::vector<float> glide(64 * kBenchFrames);
  for (size_t i = 0; i < glide.size(); ++i)
    glide[i] = 0.5f - 0.5f * std::cos(6.2831853f * static_cast<float>(i) / static_cast<float>(glide.size()));
  size_t block = 0;
  for (auto _ : state) {
    std::copy_n(glide.data() + block * kBenchFrames, kBenchFrames, b.in(2).data());
    block = (block + 1) % 64;
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_ElectricPianoGlidingNote);

void BM_PlainFourTwoPoles(benchmark::State& state) {
  PlainTwoPoleBank bank(4);
  float in[kBenchFrames], out[kBenchFrames];
  bench_fill_noise(in, kBenchFrames, 1);
  for (auto _ : state) {
    bank.process(in, out, kBenchFrames);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_PlainFourTwoPoles);

void BM_PickUp(benchmark::State& state) {
  ModuleBench b(create_pick_up("44100 1024 0.3 1 1 1 p"));
  bench_fill_noise(b.in(1).data(), kBenchFrames, 2);
  t_message model{};
  model.kind = MSG_POSITION_INT;
  model.id = 20;
  model.value.i = static_cast<int>(state.range(0));
  b.module->set_value(b.module, &model);
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_PickUp)->Arg(0)->Arg(1);

}  // namespace

namespace {

// The same voice holding a note at a steady pitch: no retuning, only the
// per-frame work.
void BM_ElectricPianoHeldNote(benchmark::State& state) {
  ModuleBench b(create_electric_piano("44100 1024 ep"));
  for (float& v : b.in(1))
    v = 1.0f;
  for (auto _ : state) {
    b.module->process(b.module, kBenchFrames);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * kBenchFrames);
}
BENCHMARK(BM_ElectricPianoHeldNote);

}  // namespace
