// The delays on 1024-frame blocks with every port joined to a net of its own:
// the feedback echo beside the plain masked-line loop it amounts to, the
// modulated comb, flanger and four-voice chorus beside a plain loop of as
// many three-point reads, the
// ping-pong settled and while its length glides (three-point reads), and one
// clear of the ping-pong's lines, the spike a length change after audio costs
// on the audio thread (two lines of 2 Mi frames at 44.1 kHz, 8 Mi above
// 96 kHz).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "modules/effects/comb.h"
#include "modules/effects/delays.h"
#include "modules/effects/kvf_chorus.h"
#include "modules/effects/ping_pong_delay.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillInput(ModuleRig& rig, int k) {
  unsigned seed = 7;
  for (int i = 0; i < FRAMES; ++i) {
    seed = seed * 214013u + 2531011u;
    rig.in(k)[i] = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
}

void set(t_module* m, int id, int position) {
  t_message message = test_message(MSG_POSITION_INT, id, static_cast<float>(position));
  m->set_value(m, &message);
}

void BM_DelayProcess(benchmark::State& state) {
  ModuleRig rig(create_delay("44100 1024 0.5 0.6 d"));
  fillInput(rig, 1);
  set(rig.module, 3, 1);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_DelayProcess);

// The same echo without the module around it.
void BM_PlainFeedbackLoop(benchmark::State& state) {
  ModuleRig rig(create_delay("44100 1024 0.5 0.6 d"));
  fillInput(rig, 1);
  std::vector<float> line(131072, 0.0f);
  int write = 22051, read = 0;
  const float feedback = 0.6f;
  for (auto _ : state) {
    const float* in = rig.in(1);
    float* out = rig.out(1);
    for (int i = 0; i < FRAMES; ++i) {
      write = (write + 1) & 131071;
      read = (read + 1) & 131071;
      const float y = in[i] + line[static_cast<size_t>(read)];
      line[static_cast<size_t>(write)] = y * feedback;
      out[i] = y;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainFeedbackLoop);

void BM_StaticDelayGliding(benchmark::State& state) {
  ModuleRig rig(create_static_delay("44100 1024 s"));
  fillInput(rig, 1);
  int position = 60;
  for (auto _ : state) {
    position = position == 60 ? 70 : 60; // a new glide every block
    set(rig.module, 1, position);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_StaticDelayGliding);

// range(0): 0 settled, 1 gliding all the time.
void BM_PingPongProcess(benchmark::State& state) {
  ModuleRig rig(create_sync_ping_pong_delay("44100 1024 pp"));
  fillInput(rig, 2);
  fillInput(rig, 3);
  auto* d = reinterpret_cast<t_ping_pong_delay*>(rig.module);
  set(rig.module, 1, 0); // free running
  rig.run(FRAMES);
  const bool gliding = state.range(0) != 0;
  float target = 20000.0f;
  for (auto _ : state) {
    if (gliding) {
      target = target == 20000.0f ? 30000.0f : 20000.0f;
      d->glide.counter = 44100;
      delay_glide_start(&d->glide, 44100.0f, target);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 2);
}
BENCHMARK(BM_PingPongProcess)->Arg(0)->Arg(1);

// One clear after audio ran: range(0) is the sample rate.
void BM_PingPongClear(benchmark::State& state) {
  char line[64];
  std::snprintf(line, sizeof line, "%d 1024 pp", static_cast<int>(state.range(0)));
  ModuleRig rig(create_sync_ping_pong_delay(line));
  auto* d = reinterpret_cast<t_ping_pong_delay*>(rig.module);
  for (auto _ : state) {
    d->clear_request = 1;
    sync_ping_pong_delay_clear(d);
    benchmark::DoNotOptimize(d->left_line);
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(d->size) *
                          static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_PingPongClear)->Arg(44100)->Arg(192000)->Unit(benchmark::kMillisecond);

// A slow sine on input k, as an LFO would give.
void fillModulation(ModuleRig& rig, int k, int block) {
  for (int i = 0; i < FRAMES; ++i)
    rig.in(k)[i] = std::sin(0.0003f * static_cast<float>(block * FRAMES + i));
}

// Blocks of a module whose modulation input mod follows a slow sine.
void runModulated(benchmark::State& state, ModuleRig& rig, int mod, int reads) {
  int block = 0;
  for (auto _ : state) {
    fillModulation(rig, mod, block++);
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * reads);
}

// Four voices over both lines, depth and mix up.
void BM_StStChorus(benchmark::State& state) {
  ModuleRig rig(create_kvf_stst_chorus("44100 1024 c"));
  fillInput(rig, 1);
  fillInput(rig, 2);
  set(rig.module, 2, 1);
  set(rig.module, 3, 100);
  set(rig.module, 5, 64);
  runModulated(state, rig, 3, 4);
}
BENCHMARK(BM_StStChorus);

void BM_KvfFlanger(benchmark::State& state) {
  ModuleRig rig(create_kvf_flanger("44100 1024 f"));
  fillInput(rig, 1);
  set(rig.module, 2, 90);
  set(rig.module, 3, 100);
  set(rig.module, 4, 64);
  runModulated(state, rig, 2, 1);
}
BENCHMARK(BM_KvfFlanger);

// The comb with its delay swept by input 2: a fast power of two and a read a
// sample.
void BM_ModulatedComb(benchmark::State& state) {
  ModuleRig rig(create_comb("44100 1024 c"));
  fillInput(rig, 1);
  set(rig.module, 5, 64);
  set(rig.module, 7, 100);
  runModulated(state, rig, 2, 1);
}
BENCHMARK(BM_ModulatedComb);

// range(0) three-point reads a sample at moving fractional delays, with no
// module around them: the floor under the chorus (4), flanger and comb (1).
void BM_PlainThreePointReads(benchmark::State& state) {
  const int reads = static_cast<int>(state.range(0));
  std::vector<float> line(8192, 0.0f);
  std::vector<float> in(FRAMES), out(FRAMES);
  for (int i = 0; i < FRAMES; ++i) in[static_cast<size_t>(i)] = std::sin(0.1f * static_cast<float>(i));
  int write = 0, block = 0;
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      line[static_cast<size_t>(write)] = in[static_cast<size_t>(i)];
      const float m = std::sin(0.0003f * static_cast<float>(block * FRAMES + i));
      float sum = 0.0f;
      for (int k = 0; k < reads; ++k) {
        const float d = 400.0f * static_cast<float>(k + 1) + 100.0f * m;
        const int whole = static_cast<int>(d);
        const int f = static_cast<int>((d - static_cast<float>(whole)) * 64.0f);
        sum += kQuadWeights.w0[f] * line[static_cast<size_t>((write - whole) & 8191)] +
               kQuadWeights.w1[f] * line[static_cast<size_t>((write - whole - 1) & 8191)] +
               kQuadWeights.w2[f] * line[static_cast<size_t>((write - whole - 2) & 8191)];
      }
      out[static_cast<size_t>(i)] = sum;
      write = (write + 1) & 8191;
    }
    ++block;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * reads);
}
BENCHMARK(BM_PlainThreePointReads)->Arg(1)->Arg(4);

}  // namespace
