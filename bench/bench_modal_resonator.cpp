// Cost of the two-resonator body per 1024-frame block in its richest
// setting (A driving B, 71 + 71 modes under pitch modulation), beside a
// plain loop over the same number of two-pole resonators.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/plain_two_pole_bank.h"
#include "modules/modal/kvf_resonator_dsp.h"

namespace {

constexpr float rate = 44100.0f;
constexpr int block = 1024;
const double ones[4] = {1, 1, 1, 1};

struct Inputs {
  std::vector<float> force, pm, out;
  Inputs() : force(block), pm(block), out(block) {
    unsigned s = 1;
    for (int i = 0; i < block; ++i) {
      s = s * 1664525u + 1013904223u;
      force[i] = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
      pm[i] = 0.02f * std::sin(0.01f * i);
    }
  }
};

KvfResonatorControls controls(double frequency) {
  KvfResonatorControls c;
  c.frequency = frequency;
  c.tone = -1;
  c.decay_time = 2;
  return c;
}

KvfResonatorCore* richest(int topology) {
  KvfResonatorCore* core = kvf_resonator_core_create(rate);
  core->topology = topology;
  kvf_resonator_select(core->a, 50, 3, ones);
  kvf_resonator_select(core->b, 250, 3, ones);
  kvf_resonator_interpolate_shape_a(core->a, 0.29, 0, 0);
  kvf_resonator_interpolate_shape_b(core->b, 0.31, 0, 0, topology);
  kvf_resonator_update_a(core->a, controls(0), 0, rate, true);
  kvf_resonator_update_b(core->b, controls(0), 0, rate, true,
                         kvf_resonator_coupling(topology, 0, 0, 0, 0, 0));
  return core;
}

void run_topology(benchmark::State& state, int topology) {
  KvfResonatorCore* core = richest(topology);
  Inputs in;
  for (auto _ : state) {
    core->process(in.force.data(), in.pm.data(), in.out.data(), block);
    benchmark::DoNotOptimize(in.out.data());
  }
  state.counters["active"] = core->a.active + core->b.active;
  state.SetItemsProcessed(state.iterations() * block);
  kvf_resonator_core_free(core);
}

void BM_KvfResonatorADrivesB(benchmark::State& state) { run_topology(state, kvf_topology_a_drives_b); }
void BM_KvfResonatorParallel(benchmark::State& state) { run_topology(state, kvf_topology_parallel); }
void BM_KvfResonatorAAlone(benchmark::State& state) { run_topology(state, kvf_topology_a); }

// A driving B while a parameter glides: both coefficient sets are rebuilt at
// every control tick (10 frames).
void BM_KvfResonatorADrivesBGliding(benchmark::State& state) {
  KvfResonatorCore* core = richest(kvf_topology_a_drives_b);
  Inputs in;
  double frequency = 0;
  for (auto _ : state) {
    for (int i = 0; i < block; i += 10) {
      const int n = block - i < 10 ? block - i : 10;
      frequency = frequency > 0.5 ? 0 : frequency + 0.0002;
      kvf_resonator_update_a(core->a, controls(frequency), 0, rate, false);
      kvf_resonator_update_b(core->b, controls(frequency), 0, rate, false, 1.0);
      core->process(in.force.data() + i, in.pm.data() + i, in.out.data() + i, n);
    }
    benchmark::DoNotOptimize(in.out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
  kvf_resonator_core_free(core);
}

// Resonator A alone with the instrument's 17 harmonic modes under pitch
// modulation, run in 10-frame stretches as between control ticks, with
// before each stretch: 0 nothing, 1 a rebuild for a new decay time, 2 a
// rebuild for a new tone (the instrument's Decay and Tone ramps); 3, for
// reference, the same frames run whole (nothing moving, no ticks).
void BM_KvfResonatorATicks(benchmark::State& state) {
  KvfResonatorCore* core = kvf_resonator_core_create(rate);
  kvf_resonator_select(core->a, 50, 1, ones);
  kvf_resonator_interpolate_shape_a(core->a, 0.29, 0, 0);
  KvfResonatorControls c = controls(0);
  kvf_resonator_update_a(core->a, c, 0.3, rate, true);
  const int moving = static_cast<int>(state.range(0));
  Inputs in;
  int tick = 0;
  for (auto _ : state) {
    if (moving == 3) core->process(in.force.data(), in.pm.data(), in.out.data(), block);
    for (int i = 0; i < block && moving != 3; i += 10) {
      const int n = block - i < 10 ? block - i : 10;
      const double phase = static_cast<double>(++tick % 400) / 400;
      if (moving == 1) c.decay_time = 0.5 + phase;
      if (moving == 2) c.tone = -2 + 2 * phase;
      if (moving != 0) kvf_resonator_update_a(core->a, c, 0.3, rate, false);
      core->process(in.force.data() + i, in.pm.data() + i, in.out.data() + i, n);
    }
    benchmark::DoNotOptimize(in.out.data());
  }
  state.counters["per_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * ((block + 9) / 10),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  kvf_resonator_core_free(core);
}

// Reference: 142 plain two-pole resonators summed into one output.
void BM_PlainTwoPoleResonators(benchmark::State& state) {
  PlainTwoPoleBank bank(142);
  Inputs in;
  for (auto _ : state) {
    bank.process(in.force.data(), in.out.data(), block);
    benchmark::DoNotOptimize(in.out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

}  // namespace

BENCHMARK(BM_KvfResonatorADrivesB);
BENCHMARK(BM_KvfResonatorADrivesBGliding);
BENCHMARK(BM_KvfResonatorParallel);
BENCHMARK(BM_KvfResonatorAAlone);
BENCHMARK(BM_KvfResonatorATicks)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_PlainTwoPoleResonators);
