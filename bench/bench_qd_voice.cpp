// The qd voice filter and envelope on 1024-frame blocks, every port joined
// to a net of its own as in a running graph. The filter runs each response
// with its LFO and envelope inputs moving (a design every 31st frame, its
// coefficients gliding in between), beside plain loops of as many fixed
// biquads with a division by a0.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/plain_biquad.h"
#include "modules/analog/qd_multimode_filter.h"
#include "modules/analog/qd_vadsr.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 1024;

// Responses: 0 one section, 1 the cascade, 4 vowel, 5 bright vowel. The
// LFO (inputs 3 and 6) and envelope (input 4) inputs move slowly enough
// never to declick; items are filter sections run.
void BM_QdMultimodeFilter(benchmark::State& state) {
  ModuleRig rig(create_qd_multimode_filter("44100 1024 f"));
  t_qd_multimode_filter* r = reinterpret_cast<t_qd_multimode_filter*>(rig.module);
  const int type = static_cast<int>(state.range(0));
  r->type.setValue(type == 1 ? 0.0f : static_cast<float>(type));
  r->resp.setValue(type == 0 ? 0.0f : 1.0f);
  r->lfo_cutoff.setValue(0.5f);
  r->env_cutoff.setValue(2.0f);
  r->lfo_q.setValue(0.5f);
  r->drive.setValue(2.0f);
  rig.fillNoise(1);
  // One cycle per block, so that the block boundary joins smoothly.
  for (int i = 0; i < FRAMES; ++i) {
    const float phase = 6.2831855f * static_cast<float>(i) / FRAMES;
    rig.in(3)[i] = rig.in(6)[i] = 0.3f * std::sin(phase);
    rig.in(4)[i] = 0.5f + 0.4f * std::cos(phase);
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * (type == 0 ? 1 : type == 1 ? 2 : 3));
}
BENCHMARK(BM_QdMultimodeFilter)->Arg(0)->Arg(1)->Arg(4)->Arg(5);

template <int S>
void BM_PlainDividingBiquads(benchmark::State& state) {
  ModuleRig rig(create_qd_multimode_filter("44100 1024 f"));
  rig.fillNoise(1);
  PlainSection<true> design{0.0046f, 0.0092f, 0.0046f, 1.0f, -1.8f, 0.82f};
  benchmark::DoNotOptimize(design);
  PlainSection<true> sections[S];
  for (PlainSection<true>& section : sections)
    section = design;
  for (auto _ : state) {
    run_plain_sections(sections, rig.in(1), rig.out(1), FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * S);
}
BENCHMARK_TEMPLATE(BM_PlainDividingBiquads, 1); // beside the one section
BENCHMARK_TEMPLATE(BM_PlainDividingBiquads, 2); // beside the cascade
BENCHMARK_TEMPLATE(BM_PlainDividingBiquads, 3); // beside the vowels

// A note of 512 frames in every block, with velocity: attack, decay and
// release segments start and run in each. range(0): lin_exp.
void BM_QdVadsr(benchmark::State& state) {
  ModuleRig rig(create_qd_vadsr("44100 1024 0.002 0.003 0.4 0.004 0 e"));
  t_qd_vadsr* r = reinterpret_cast<t_qd_vadsr*>(rig.module);
  r->lin_exp.setValue(static_cast<float>(state.range(0)));
  r->amp_mod.setValue(1.0f);
  float* gate = rig.in(1);
  for (int i = 0; i < FRAMES; ++i)
    gate[i] = i < 512 ? 1.0f : 0.0f;
  rig.fill(2, 0.8f);
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_QdVadsr)->Arg(0)->Arg(1);

}  // namespace
