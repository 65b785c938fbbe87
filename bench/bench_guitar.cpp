// The guitar's body and pickup over 1024-frame blocks at 44.1 kHz: both
// soundboards (the kt1 edition with its third-order plate losses and mixing
// matrix) beside a plain loop of the same four delay lines, third-order
// sections and three biquads, so that the module's overhead shows; and the
// pickup with both humbucking pickups. The string: a ringing block, and a
// block with a type-3 plectrum contact (Newton steps per sample), beside a
// plain waveguide loop of two polarisations with a one-pole loss each. The
// electric string likewise, ringing and during a type-3 contact.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/module_bench.h"
#include "modular/module.h"
#include "modular/module_tree.h"
#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_pickup.h"
#include "modules/instruments/guitar/guitar_soundboard.h"
#include "modules/instruments/guitar/guitar_string.h"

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

// A string held at a fret, palm up: input 1, 2 and 5 set; a pluck to start.
struct StringBench : ModuleBench {
  explicit StringBench(int type, t_module* string = create_guitar_string("44100 1024 0 string"))
      : ModuleBench(string) {
    t_message m{};
    m.kind = MSG_VALUE;
    m.id = 39;  // plectrum type
    m.value.f = static_cast<float>(type);
    module->set_value(module, &m);
    for (int i = 0; i < FRAMES; ++i) {
      in(1)[static_cast<size_t>(i)] = 1.0f;
      in(2)[static_cast<size_t>(i)] = 1.0f;
      in(5)[static_cast<size_t>(i)] = 5.0f / 12.0f;
      in(7)[static_cast<size_t>(i)] = 0.8f;
    }
  }
};

void BM_GuitarStringRinging(benchmark::State& state) {
  StringBench b(1);
  std::fill(b.in(3).begin(), b.in(3).end(), 1.0f);
  b.module->process(b.module, FRAMES);
  std::fill(b.in(3).begin(), b.in(3).end(), 0.0f);
  for (int i = 0; i < 20; ++i)
    b.module->process(b.module, FRAMES);
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GuitarStringRinging);

// Every block plucks anew with plectrum type 3 (the right hand rises at the
// first frame and falls at the last): the contact starts 5 ms in and runs
// its Newton iteration until the plectrum passes the string.
void BM_GuitarStringType3Contact(benchmark::State& state) {
  StringBench b(3);
  std::fill(b.in(3).begin(), b.in(3).end(), 1.0f);
  b.in(3)[FRAMES - 1] = 0.0f;
  t_guitar_string* g = guitar_string_record(b.module);
  b.module->process(b.module, FRAMES);
  long contact = 0;
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    contact += g->state.plectrum_idle == 0;
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.counters["still_in_contact"] = static_cast<double>(contact) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_GuitarStringType3Contact);

// The electric string: ringing, and plucked anew every block with type 3
// (Newton steps while the plectrum presses the string).
void BM_ElectricGuitarStringRinging(benchmark::State& state) {
  StringBench b(1, create_electric_guitar_string("44100 1024 0 string"));
  std::fill(b.in(3).begin(), b.in(3).end(), 1.0f);
  b.module->process(b.module, FRAMES);
  std::fill(b.in(3).begin(), b.in(3).end(), 0.0f);
  for (int i = 0; i < 20; ++i)
    b.module->process(b.module, FRAMES);
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ElectricGuitarStringRinging);

void BM_ElectricGuitarStringType3Contact(benchmark::State& state) {
  StringBench b(3, create_electric_guitar_string("44100 1024 0 string"));
  std::fill(b.in(3).begin(), b.in(3).end(), 1.0f);
  b.in(3)[FRAMES - 1] = 0.0f;
  t_electric_guitar_string* g = electric_guitar_string_record(b.module);
  b.module->process(b.module, FRAMES);
  long pressing = 0;
  for (auto _ : state) {
    b.module->process(b.module, FRAMES);
    pressing += g->state.compression > 0.0f && g->state.compression < g->state.protrusion;
    benchmark::DoNotOptimize(b.buffers.back().data());
  }
  state.counters["pressing_at_block_end"] = static_cast<double>(pressing) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_ElectricGuitarStringType3Contact);

// The bare waveguide: two polarisations, each an outgoing and a returning
// ring of 2048 samples, inverted at the bridge through a one-pole loss and
// at the far end.
void BM_PlainDelayLineLoop(benchmark::State& state) {
  static float lines[4][2048];
  for (auto& line : lines)
    for (int i = 0; i < 2048; ++i)
      line[i] = 0.001f * static_cast<float>((i * 37) % 101 - 50);
  const int length = 84;
  float loss_state[2] = {};
  const float b0 = 0.2f, a1 = -0.799f;
  int write = 0;
  std::vector<float> out(FRAMES);
  for (auto _ : state) {
    for (int n = 0; n < FRAMES; ++n) {
      write = (write + 1) & 2047;
      float y = 0.0f;
      for (int k = 0; k < 2; ++k) {
        float* r = lines[2 * k];
        float* l = lines[2 * k + 1];
        const float x = l[write];
        loss_state[k] = b0 * x - a1 * loss_state[k];
        r[write] = -loss_state[k];
        l[(write + length) & 2047] = -r[(write - length) & 2047];
        y += x;
      }
      out[n] = 0.2f * y;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainDelayLineLoop);

}  // namespace
