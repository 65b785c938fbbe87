// The reverberation types on 1024-frame blocks of noise, beside a plain loop
// that makes the same line reads and writes, the cost of one room change
// (the lines emptied and rebuilt) as an event, and the module that keeps
// the instrument's room from leaning.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/effects/balanced_side.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/spring_reverb.h"
#include "bench/module_bench.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillNoise(ModuleRig& rig, int k) {
  bench_fill_noise(rig.in(k), FRAMES, 11u + static_cast<unsigned>(k));
}

void BM_ReverberatorProcess(benchmark::State& state) {
  ModuleRig rig(create_reverberator("44100 1024 rev"));
  fillNoise(rig, 1);
  fillNoise(rig, 2);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ReverberatorProcess);

// The same while its decay glides (message 12: 100 ms), the decay moved
// every block so that a glide is always under way.
void BM_ReverberatorProcessGliding(benchmark::State& state) {
  ModuleRig rig(create_reverberator("44100 1024 rev"));
  fillNoise(rig, 1);
  fillNoise(rig, 2);
  t_message glide = test_message(MSG_POSITION_INT, 12, 100);
  rig.module->set_value(rig.module, &glide);
  int block = 0;
  for (auto _ : state) {
    t_message decay = test_message(MSG_POSITION_INT, 2, (++block & 1) ? 30.0f : 90.0f);
    rig.module->set_value(rig.module, &decay);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ReverberatorProcessGliding);

// The room of the instrument's graph: three reverberators at size factors
// 55, 64 and 74 (message 11), wet only, diffusion 60, glide 100 ms, cutoff
// 0, switched on as a send with their decay at the default Size (a T60 of
// 1.59 s), each run on the same 512-frame blocks of stereo noise. range(0)
// 1: reverberator_process (its passes over stretches); 0: the same work a
// frame at a time.
void BM_ProductRooms(benchmark::State& state) {
  constexpr int kBlock = 512;
  const float factors[3] = {55.0f, 64.0f, 74.0f};
  std::vector<std::unique_ptr<ModuleRig>> rigs;
  for (int k = 0; k < 3; ++k) {
    rigs.push_back(std::make_unique<ModuleRig>(create_reverberator("44100 512 room"),
                                               ModuleRig::all(2), ModuleRig::all(2), kBlock));
    t_module* m = rigs.back()->module;
    const float size = 0.25f + 0.013779528f * factors[k];
    const float t60 = 0.6f * std::sqrt(7.0f);
    const float decay = std::floor(127.0f * std::log(t60 / (0.4f * size * std::sqrt(size))) /
                                   std::log(4.2f / 0.4f) + 0.5f);
    const float settings[][2] = {{11, factors[k]}, {6, 127}, {7, 0}, {12, 100}, {5, 60}, {4, 0}, {7, 2},
                                 {2, decay}};
    for (const auto& s : settings) {
      t_message message = test_message(MSG_POSITION_INT, static_cast<int>(s[0]), s[1]);
      m->set_value(m, &message);
    }
    bench_fill_noise(rigs.back()->in(1), kBlock, 11u);
    bench_fill_noise(rigs.back()->in(2), kBlock, 12u);
  }
  void (*process)(t_module*, int) = state.range(0) ? reverberator_process : reverberator_process_frames;
  for (auto _ : state) {
    for (auto& rig : rigs) {
      process(rig->module, kBlock);
      benchmark::DoNotOptimize(rig->out(1));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_ProductRooms)->Arg(0)->Arg(1);

// The room's side kept from leaning (balanced_side, after the room's
// mixer) on 512-frame blocks: range(0) 0, a mix of stereo noise with an
// echo (noise of its own) beside the dry sound; 1, no echo (the mix is the
// dry sound: a look through the block and a copy); 2, every input declared
// held at 0 (nothing written).
void BM_BalancedSide(benchmark::State& state) {
  constexpr int kBlock = 512;
  ModuleRig rig(create_balanced_side("44100 512 room_side"), ModuleRig::all(4), ModuleRig::all(2), kBlock);
  for (int k = 3; k <= 4; ++k) bench_fill_noise(rig.in(k), kBlock, 10u + static_cast<unsigned>(k));
  for (int k = 1; k <= 2; ++k) {
    bench_fill_noise(rig.in(k), kBlock, 20u + static_cast<unsigned>(k));
    for (int n = 0; n < kBlock; ++n)
      rig.in(k)[n] = state.range(0) == 0 ? rig.in(k + 2)[n] + 0.3f * rig.in(k)[n] : rig.in(k + 2)[n];
  }
  if (state.range(0) == 2)
    for (int k = 1; k <= 4; ++k) {
      rig.fill(k, 0.0f, kBlock);
      module_set_output_held(rig.source, k, kBlock);
    }
  for (auto _ : state) {
    rig.run(kBlock);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BalancedSide)->Arg(0)->Arg(1)->Arg(2);

// The reverberator's memory traffic alone: per frame two input-line writes
// and four reads, and on each of four lines an allpass read, two writes and
// a delayed read, with the one-pole arithmetic.
void BM_PlainFourLineLoop(benchmark::State& state) {
  ModuleRig rig(create_reverberator("44100 1024 rev"));
  fillNoise(rig, 1);
  std::vector<float> input(65536, 0.0f);
  std::vector<std::vector<float>> lines(4, std::vector<float>(65536, 0.0f));
  const int lengths[4] = {2579, 3061, 3643, 4337};
  const int allpasses[4] = {257, 337, 631, 883};
  int write[4], ap[4], read = 0, in_write = 2 * 1867, tap1 = 2 * (1867 - 1327), tap2 = 0;
  for (int k = 0; k < 4; ++k) {
    write[k] = lengths[k];
    ap[k] = lengths[k] - allpasses[k];
  }
  float y[4] = {0, 0, 0, 0};
  for (auto _ : state) {
    const float* in = rig.in(1);
    float* out = rig.out(1);
    for (int i = 0; i < FRAMES; ++i) {
      input[in_write] = in[i];
      input[(in_write + 1) & 65535] = in[i];
      in_write = (in_write + 2) & 65535;
      const float e = input[tap1] + input[(tap1 + 1) & 65535] + input[tap2] + input[(tap2 + 1) & 65535];
      tap1 = (tap1 + 2) & 65535;
      tap2 = (tap2 + 2) & 65535;
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const float a = lines[k][ap[k]];
        const float x = -0.4f * a + y[(k + 1) & 3] + e;
        lines[k][write[k]] = x;
        lines[k][ap[k]] = a + 0.4f * x;
        write[k] = (write[k] + 1) & 65535;
        ap[k] = (ap[k] + 1) & 65535;
        y[k] = 0.3f * lines[k][read] + 0.6f * y[k];
        sum += y[k];
      }
      read = (read + 1) & 65535;
      out[i] = sum;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainFourLineLoop);

void BM_SoundboardProcess(benchmark::State& state) {
  ModuleRig rig(create_soundboard("44100 1024 sb"));
  fillNoise(rig, 1);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SoundboardProcess);

// range(0) 1: dispersion allpass on (diff_g 0.5 over 20 frames).
void BM_SpringReverbProcess(benchmark::State& state) {
  ModuleRig rig(create_spring_reverb("44100 1024 spring"));
  fillNoise(rig, 1);
  if (state.range(0) != 0) {
    t_message g = test_message(MSG_VALUE, 6, 0.5f);
    t_message d = test_message(MSG_VALUE, 7, 20.0f);
    rig.module->set_value(rig.module, &g);
    rig.module->set_value(rig.module, &d);
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SpringReverbProcess)->Arg(0)->Arg(1);

// One room change of the reverberator: five 256 KiB lines emptied and every
// length, gain and filter recomputed.
void BM_ReverberatorRoomChange(benchmark::State& state) {
  ModuleRig rig(create_reverberator("44100 1024 rev"));
  int room = 0;
  for (auto _ : state) {
    room = room == 0 ? 3 : 0;
    t_message m = test_message(MSG_POSITION_INT, 1, static_cast<float>(room));
    reinterpret_cast<t_reverberator*>(rig.module)->clear_request = 1;
    rig.module->set_value(rig.module, &m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReverberatorRoomChange);

}  // namespace
