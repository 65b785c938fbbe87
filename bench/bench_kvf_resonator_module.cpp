// One voice of kvf_resonator at its richest setting (A driving B, 71 + 71
// modes) per 1024-frame block through the module's process callback, beside
// a plain loop over as many two-pole resonators.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "bench/plain_two_pole_bank.h"
#include "modular/module_tree.h"
#include "modules/modal/kvf_resonator_module.h"

namespace {

constexpr int block = 1024;

struct Voice {
  t_module* m;
  std::vector<float> in[10], out[2];

  Voice() {
    m = create_kvf_resonator("44100 1024 voice");
    KvfResonatorModule* r = kvf_resonator_data(m);
    KvfResonatorParameters& p = r->params;
    p.topology.setValue(313);
    for (KvfResonatorSideParameters& s : p.side) s.quality.setValue(3);
    m->changed(m, 300, 1);
    for (auto& s : in) s.assign(block, 0.0f);
    for (auto& s : out) s.assign(block, 0.0f);
    unsigned seed = 1;
    for (int i = 0; i < block; ++i) {
      seed = seed * 1664525u + 1013904223u;
      in[0][i] = 1.0f;                                                     // key held
      in[1][i] = 0.01f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);  // force
      in[3][i] = 0.02f * std::sin(0.01f * i);                              // pitch modulation A
    }
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(14, sizeof(t_buffer_entry)));
    for (int i = 0; i < 10; ++i) m->buffers[i].data = in[i].data();
    for (int i = 0; i < 2; ++i) m->buffers[12 + i].data = out[i].data();
    // A first block with a strike at its second frame.
    in[0][0] = 0.0f;
    m->process(m, block);
    in[0][0] = 1.0f;
  }
  ~Voice() { module_free_tree(m); }
  int active() const {
    const KvfResonatorModule* r = kvf_resonator_data(m);
    return r->core.a.active + r->core.b.active;
  }
};

void BM_KvfResonatorModuleRichest(benchmark::State& state) {
  Voice v;
  for (auto _ : state) {
    v.m->process(v.m, block);
    benchmark::DoNotOptimize(v.out[0].data());
  }
  state.counters["modes"] = v.active();
  state.SetItemsProcessed(state.iterations() * block);
}

// The same voice struck every 100 ms while its frequency glides, so that
// coefficients are rebuilt at every control tick.
void BM_KvfResonatorModuleStrikesAndGlides(benchmark::State& state) {
  Voice v;
  KvfResonatorModule* r = kvf_resonator_data(v.m);
  int frame = 0;
  float frequency = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < block; ++i, ++frame) v.in[0][i] = frame % 4410 < 2205 ? 1.0f : 0.0f;
    if (frame % (4 * block) == 0) {
      frequency = frequency == 0.0f ? 0.5f : 0.0f;
      r->params.side[0].frequency.setValue(frequency);
      v.m->changed(v.m, 1, 2);
    }
    v.m->process(v.m, block);
    benchmark::DoNotOptimize(v.out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// The same voice with A's type changed under the ringing note at the start
// of every block (plate and rectangular membrane by turns, 71 modes each):
// the old sound's copy is taken and fades out over 441 frames beside the
// new set, which starts from rest and is driven on by the force.
void BM_KvfResonatorModuleTypeChangeEveryBlock(benchmark::State& state) {
  Voice v;
  KvfResonatorModule* r = kvf_resonator_data(v.m);
  int type = 55;
  for (auto _ : state) {
    type = type == 55 ? 54 : 55;
    r->params.side[0].type.setValue(static_cast<float>(type));
    v.m->changed(v.m, 60, 2);
    v.m->process(v.m, block);
    benchmark::DoNotOptimize(v.out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// Reference: 142 plain two-pole resonators summed into one output.
void BM_PlainTwoPoleResonators142(benchmark::State& state) {
  PlainTwoPoleBank bank(142);
  Voice v;
  std::vector<float> out(block);
  for (auto _ : state) {
    bank.process(v.in[1].data(), out.data(), block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

}  // namespace

BENCHMARK(BM_KvfResonatorModuleRichest);
BENCHMARK(BM_KvfResonatorModuleStrikesAndGlides);
BENCHMARK(BM_KvfResonatorModuleTypeChangeEveryBlock);
BENCHMARK(BM_PlainTwoPoleResonators142);
