// The LFOs on 1024-frame blocks, with every port joined to a net of its own
// as in a running graph, beside a plain phase-accumulator loop of the same
// cubic sine.
#include <benchmark/benchmark.h>

#include <vector>

#include "modular/toolkit/record_dsp.h"
#include "modules/generators/lfo.h"
#include "modules/generators/qd_sync_lfo.h"
#include "modules/generators/sync_lfo.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void send(t_module* m, int id, float value, int kind = MSG_POSITION_INT) {
  t_message msg = test_message(kind, id, value);
  m->set_value(m, &msg);
}

// A square clock toggling every `half` samples into input i.
void fillClock(ModuleRig& rig, int i, int half) {
  for (int n = 0; n < FRAMES; ++n)
    rig.in(i)[n] = (n / half) % 2 ? 1.0f : 0.0f;
}

// The reference: phase accumulator and the cubic, nothing else.
void BM_PlainCubicSineLoop(benchmark::State& state) {
  std::vector<float> out(FRAMES);
  float phase = 0.0f;
  const float increment = 1.0f / 44100.0f;
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      phase += increment;
      if (phase > 1.0f)
        phase -= 1.0f;
      out[static_cast<size_t>(i)] = sine_cubic(phase);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainCubicSineLoop);

// lfo, wave type range(0), lamps and all.
void BM_LfoProcess(benchmark::State& state) {
  ModuleRig rig(create_lfo("44100 1024 lfo"));
  send(rig.module, LFO_WAVE_TYPE, static_cast<float>(state.range(0)));
  send(rig.module, LFO_FREQUENCY, 90);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_LfoProcess)->DenseRange(0, 3);

// sync_lfo on an external clock (an edge every 20 samples), wave range(0).
void BM_SyncLfoProcess(benchmark::State& state) {
  ModuleRig rig(create_sync_lfo("44100 1024 lfo"));
  send(rig.module, 1, 1);
  send(rig.module, 4, 20);
  send(rig.module, 5, static_cast<float>(state.range(0)));
  fillClock(rig, 1, 10);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(3));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SyncLfoProcess)->DenseRange(0, 3);

// qd_sync_lfo, wave range(0): synced on a clock input with range(1) 0, or
// free running with rate and amplitude modulation moving every block with
// range(1) 1.
void BM_QdSyncLfoProcess(benchmark::State& state) {
  ModuleRig rig(create_qd_sync_lfo("44100 1024 lfo"));
  send(rig.module, QD_LFO_WAVE_TYPE, static_cast<float>(state.range(0)));
  const bool modulated = state.range(1) != 0;
  if (modulated) {
    send(rig.module, QD_LFO_STEPS, 0);
    send(rig.module, QD_LFO_RATE_MOD, 64);
    send(rig.module, QD_LFO_AMP_MOD, 40);
  }
  fillClock(rig, 1, 10);
  float level = 0.0f;
  for (auto _ : state) {
    if (modulated) {
      level = level > 0.9f ? 0.0f : level + 0.01f;
      for (int n = 0; n < FRAMES; ++n)
        rig.in(3)[n] = rig.in(4)[n] = level + 0.0001f * static_cast<float>(n);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_QdSyncLfoProcess)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

}  // namespace
