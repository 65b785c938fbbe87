// The guitar's body and pickup over 1024-frame blocks at 44.1 kHz: both
// soundboards (the kt1 edition with its third-order plate losses and mixing
// matrix) beside a plain loop of the same four delay lines, third-order
// sections and three biquads, so that the module's overhead shows; and the
// pickup with both humbucking pickups.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/module_bench.h"
#include "modular/module.h"
#include "modular/module_tree.h"
#include "modules/instruments/guitar/guitar_pickup.h"
#include "modules/instruments/guitar/guitar_soundboard.h"

namespace {

const int FRAMES = 1024;

// A record on its own buffers with noise on input 1.
struct Bench : ModuleBench {
  explicit Bench(t_module* m) : ModuleBench(m) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (float& v : in(1))
      v = u(random);
  }
};

void BM_GuitarSoundboardKt1Block(benchmark::State& state) {
  Bench b(create_guitar_soundboard_kt1("44100 1024 board"));
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GuitarSoundboardKt1Block);

void BM_GuitarSoundboardBlock(benchmark::State& state) {
  Bench b(create_guitar_soundboard("44100 1024 board"));
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GuitarSoundboardBlock);

// The same arithmetic with nothing around it: four masked delay lines with a
// third-order section each, a 4 x 4 mix, three biquads.
void BM_PlainSoundboardLoop(benchmark::State& state) {
  static float lines[4][1024];
  std::memset(lines, 0, sizeof lines);
  float loss[4][8], w[4][4] = {}, mix[16], biquads[3][9] = {};
  const int lengths[4] = {89, 97, 113, 127};
  for (int k = 0; k < 4; ++k) {
    const float l[8] = {0.5f, 0.2f, 0.05f, 0.01f, 1.0f, -0.5f, 0.1f, -0.01f};
    std::memcpy(loss[k], l, sizeof l);
  }
  for (int k = 0; k < 16; ++k)
    mix[k] = k % 5 == 0 ? 0.5f : 0.1f;
  for (auto& q : biquads) {
    q[1] = -1.9f;
    q[2] = 0.95f;
    q[3] = 0.01f;
    q[5] = -0.01f;
  }
  std::vector<float> in(FRAMES), out(FRAMES);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (float& v : in)
    v = u(random);
  int read = 0, write[4] = {lengths[0], lengths[1], lengths[2], lengths[3]};
  for (auto _ : state) {
    for (int n = 0; n < FRAMES; ++n) {
      const float x = in[n];
      read = (read + 1) & 1023;
      float y[4];
      for (int k = 0; k < 4; ++k) {
        float* s = w[k];
        const float* c = loss[k];
        s[3] = s[2];
        s[2] = s[1];
        s[1] = s[0];
        s[0] = lines[k][read] - c[5] * s[1] - c[6] * s[2] - c[7] * s[3] + 1e-22f;
        y[k] = c[0] * s[0] + c[1] * s[1] + c[2] * s[2] + c[3] * s[3];
      }
      float u_sum = 0.0f;
      for (int k = 0; k < 4; ++k) {
        const float v = 0.7f * x + mix[4 * k] * y[0] + mix[4 * k + 1] * y[1] + mix[4 * k + 2] * y[2] +
                        mix[4 * k + 3] * y[3];
        write[k] = (write[k] + 1) & 1023;
        lines[k][write[k]] = v;
        u_sum += 0.2f * v;
      }
      float r[3];
      const float inputs[3] = {u_sum, x, x};
      for (int j = 0; j < 3; ++j) {
        float* f = biquads[j];
        f[8] = f[7];
        f[7] = f[6];
        f[6] = inputs[j] - f[1] * f[7] - f[2] * f[8] + 1e-22f;
        r[j] = f[3] * f[6] + f[4] * f[7] + f[5] * f[8];
      }
      out[n] = 0.125f * (r[0] + 4.0f * (r[1] + r[2]));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainSoundboardLoop);

void BM_GuitarPickupBothHumbuckers(benchmark::State& state) {
  Bench b(create_guitar_pickup("44100 1024 0 pickup"));
  t_guitar_pickup* p = reinterpret_cast<t_guitar_pickup*>(b.module);
  p->type.setValue(1.0f);
  p->pickup_switch.setValue(1.0f);
  std::memcpy(b.buffers[1].data(), b.buffers[0].data(), sizeof(float) * FRAMES);
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GuitarPickupBothHumbuckers);

}  // namespace
