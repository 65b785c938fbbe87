// The classic and the qd voice on 1024-frame blocks: the band-limited vco
// (block pulse and sawtooth at a low and a high pitch) and qd_vco (sawtooth
// and pulse, free and synced, at period 4 and at middle C) beside the plain
// loop of a naive oscillator, the table sine vcs, the adsr and qd_amp.
#include <benchmark/benchmark.h>

#include "modules/analog/envelope_modules.h"
#include "modules/analog/qd_amp.h"
#include "modules/generators/qd_vco.h"
#include "modules/generators/vco.h"
#include "modules/generators/vcs.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void send(t_module* m, int id, float position) {
  t_message msg = test_message(MSG_POSITION_INT, id, position);
  m->set_value(m, &msg);
}

// range(0): the wave (1 pulse, 2 sawtooth); range(1): the coarse position
// (20: about 15 Hz, a period of 2900 frames; 120: about 6.5 kHz, 7 frames).
void BM_VcoProcess(benchmark::State& state) {
  ModuleRig rig(create_vco("44100 1024 osc"));
  send(rig.module, 1, static_cast<float>(state.range(1)));
  send(rig.module, 4, static_cast<float>(state.range(0)));
  for (int block = 0; block < 8; ++block) // past the glide to the pitch
    rig.run(FRAMES);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_VcoProcess)->Args({1, 20})->Args({1, 120})->Args({2, 20})->Args({2, 120});

// What a naive sawtooth costs: a phase ramp, with aliasing and nothing else.
void BM_PlainNaiveSawLoop(benchmark::State& state) {
  ModuleRig rig(create_vco("44100 1024 osc"));
  const float increment = 261.62f / 44100.0f;
  float phase = 0.0f;
  for (auto _ : state) {
    float* out = rig.out(1);
    for (int i = 0; i < FRAMES; ++i) {
      phase += increment;
      if (phase >= 1.0f)
        phase -= 1.0f;
      out[i] = 1.0f - phase;
    }
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainNaiveSawLoop);

void BM_VcsProcess(benchmark::State& state) {
  ModuleRig rig(create_vcs("44100 1024 sine"));
  send(rig.module, 1, 64.0f);
  send(rig.module, 6, 64.0f); // linear FM read every frame
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_VcsProcess);

// range(0) 1: the gate rises and falls within each block (attack, decay,
// release segments); 0: held, in sustain.
void BM_AdsrProcess(benchmark::State& state) {
  ModuleRig rig(create_adsr("44100 1024 0.002 0.005 0.5 0.004 env"));
  float* gate = rig.in(1);
  const bool moving = state.range(0) != 0;
  for (int i = 0; i < FRAMES; ++i)
    gate[i] = moving ? (i < FRAMES / 2 ? 1.0f : 0.0f) : 1.0f;
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_AdsrProcess)->Arg(0)->Arg(1);

// range(0): the wave (1 sawtooth, 2 pulse); range(1): synced; range(2): 1
// for period 4 (the most impulses at once, about seven), 0 for middle C.
void BM_QdVcoProcess(benchmark::State& state) {
  ModuleRig rig(create_qd_vco("44100 1024 osc"));
  if (state.range(2) != 0)
    send(rig.module, 2, 127.0f); // +115 semitones: held at period 4
  send(rig.module, 13, static_cast<float>(state.range(1)));
  send(rig.module, 4, static_cast<float>(state.range(0)));
  for (int block = 0; block < 6; ++block) // past the glide to the pitch
    rig.run(FRAMES);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_QdVcoProcess)
    ->Args({1, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 1, 1})
    ->Args({1, 1, 0})
    ->Args({2, 0, 1})
    ->Args({2, 0, 0})
    ->Args({2, 1, 1})
    ->Args({2, 1, 0});

void BM_QdAmpProcess(benchmark::State& state) {
  ModuleRig rig(create_qd_amp("44100 1024 amp"));
  send(rig.module, 1, 100.0f);
  for (int i = 0; i < FRAMES; ++i) {
    rig.in(1)[i] = (i % 100) / 50.0f - 1.0f;
    rig.in(3)[i] = 1.0f;
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_QdAmpProcess);

}  // namespace
