// Where the instrument spends its time, side by side in one program:
// - the mode bank alone (142 modes per 1024-frame block, as two banks of 71
//   run apart or meeting at a junction) beside a plain scalar loop over as
//   many two-pole resonators;
// - kvf_resonator at its richest setting (A driving B, 71 + 71 modes) with
//   strikes and glides, through the module's process callback;
// - a long decaying tail, with and without denormals flushed;
// - the whole instrument, 16 voices re-struck (see plugin_render_passage.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/plain_two_pole_bank.h"
#include "bench/plugin_render_passage.h"
#include "modular/module_tree.h"
#include "modules/modal/kvf_resonator_dsp.h"
#include "modules/modal/kvf_resonator_module.h"
#include "modules/modal/mode_bank.h"
#include "platform/denormals.h"

namespace {

constexpr int block = 1024;

std::vector<double> noise(int frames, double level) {
  std::vector<double> x(static_cast<size_t>(frames));
  unsigned s = 1;
  for (double& v : x) {
    s = s * 1664525u + 1013904223u;
    v = level * (static_cast<double>(s >> 8) / 16777216.0 - 0.5);
  }
  return x;
}

// 71 modes spread over the band at radius 0.9999, as the plain loop has them.
void fill(KvfModeBank& b, bool gains) {
  kvf_mode_bank_set_active(b, 71);
  b.input_gains = b.direct_output = gains;
  b.scale = static_cast<double>(0.999999f);
  for (int k = 0; k < 71; ++k) {
    const double w = 0.0373 * (k + 1), r = 0.9999;
    b.gain[k] = 0.5;
    b.a1[k] = -2 * r * std::cos(w);
    b.a1s[k] = 1e-3;
    b.a1max[k] = 1.999998 * r;
    b.a2[k] = r * r;
    b.c[k] = std::cos(w) * 1e-4;
    b.cmax[k] = 1e-4;
    b.e[k] = -1e-4;
    b.h[k] = 0.5e-4;
  }
  kvf_mode_bank_settle(b);
}

// Two independent banks of 71 modes on one input.
void BM_ModeBank142(benchmark::State& state) {
  std::unique_ptr<KvfModeBank> a(new KvfModeBank()), b(new KvfModeBank());
  fill(*a, true);
  fill(*b, false);
  const std::vector<double> x = noise(block, 1.0);
  std::vector<double> oa(block), ob(block);
  for (auto _ : state) {
    kvf_mode_bank_run(*a, x.data(), nullptr, oa.data(), block);
    kvf_mode_bank_run(*b, x.data(), nullptr, ob.data(), block);
    benchmark::DoNotOptimize(oa.data());
    benchmark::DoNotOptimize(ob.data());
  }
  state.SetLabel(kvf_mode_bank_target_name());
  state.SetItemsProcessed(state.iterations() * block);
}

// 71 modes driving 71 through a junction, under pitch modulation.
void BM_ModeBankJunction142(benchmark::State& state) {
  std::unique_ptr<KvfModeBank> a(new KvfModeBank()), b(new KvfModeBank());
  fill(*a, true);
  fill(*b, false);
  a->direct_output = false;
  const std::vector<double> x = noise(block, 1.0);
  std::vector<double> pm(block), out(block);
  for (int i = 0; i < block; ++i) pm[static_cast<size_t>(i)] = 0.02 * std::sin(0.01 * i);
  KvfModeJunction j;
  j.Y = 0.02;
  j.Yg = 0.01;
  j.S = 0.5;
  for (auto _ : state) {
    kvf_mode_bank_run_junction(*a, *b, j, x.data(), pm.data(), out.data(), block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(kvf_mode_bank_target_name());
  state.SetItemsProcessed(state.iterations() * block);
}

// What a body change pays per ringing voice of 71 modes for its fade: the
// modes within 80 dB of the loudest taken into the fading ring. Sixteen
// voices' banks, as a chord has them, each ringing at levels from 0 down to
// -140 dB (2 dB a mode).
void BM_ModeBankTakeAudible(benchmark::State& state) {
  constexpr int voices = 16;
  std::vector<std::unique_ptr<KvfModeBank>> from, to;
  for (int v = 0; v < voices; ++v) {
    from.emplace_back(new KvfModeBank());
    to.emplace_back(new KvfModeBank());
    fill(*from.back(), true);
    for (int k = 0; k < 71; ++k) {
      const double w = 0.0373 * (k + 1), level = std::pow(10.0, -0.1 * ((k + 3 * v) % 71));
      from.back()->y1[k] = level * std::cos(0.7 * k);
      from.back()->y2[k] = level * std::cos(0.7 * k - w);
    }
  }
  int kept = 0;
  for (auto _ : state) {
    for (int v = 0; v < voices; ++v) {
      kvf_mode_bank_take_audible(*to[static_cast<size_t>(v)], *from[static_cast<size_t>(v)], kvf_resonator_fade_floor);
      kept = to[static_cast<size_t>(v)]->active;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = kept;
  state.SetLabel(kvf_mode_bank_target_name());
  state.SetItemsProcessed(state.iterations() * voices);
}

// Reference: 142 plain two-pole resonators summed into one output.
void BM_PlainTwoPoleResonators142(benchmark::State& state) {
  PlainTwoPoleBank bank(142);
  const std::vector<double> x = noise(block, 1.0);
  std::vector<float> in(x.begin(), x.end()), out(block);
  for (auto _ : state) {
    bank.process(in.data(), out.data(), block);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// One kvf_resonator voice at its richest setting with its ten inputs bound.
struct ResonatorVoice {
  t_module* m;
  std::vector<float> in[10], out[2];

  explicit ResonatorVoice(bool modulated) {
    m = create_kvf_resonator("44100 1024 voice");
    KvfResonatorParameters& p = kvf_resonator_data(m)->params;
    p.topology.setValue(313);
    for (KvfResonatorSideParameters& s : p.side) s.quality.setValue(3);
    m->changed(m, 300, 1);
    for (auto& s : in) s.assign(block, 0.0f);
    for (auto& s : out) s.assign(block, 0.0f);
    const std::vector<double> force = noise(block, 0.01);
    for (int i = 0; i < block; ++i) {
      in[1][static_cast<size_t>(i)] = static_cast<float>(force[static_cast<size_t>(i)]);
      if (modulated) in[3][static_cast<size_t>(i)] = 0.02f * std::sin(0.01f * i);
    }
    m->buffers = static_cast<t_buffer_entry*>(std::calloc(14, sizeof(t_buffer_entry)));
    for (int i = 0; i < 10; ++i) m->buffers[i].data = in[i].data();
    for (int i = 0; i < 2; ++i) m->buffers[12 + i].data = out[i].data();
  }
  ~ResonatorVoice() { module_free_tree(m); }
};

// Struck every 100 ms and released 50 ms later (the damping glide), and
// every 0.5 s its frequency glides to a new value over the 400-tick ramp.
void BM_KvfResonatorStrikesAndGlides(benchmark::State& state) {
  ResonatorVoice v(state.range(0) != 0);
  KvfResonatorModule* r = kvf_resonator_data(v.m);
  r->params.side[0].decay0_damped.setValue(0.2f);
  long frame = 0;
  float frequency = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < block; ++i)
      v.in[0][static_cast<size_t>(i)] = (frame + i) % 4410 < 2205 ? 1.0f : 0.0f;
    if (frame % 22050 < block) {
      frequency = frequency == 0.0f ? 0.5f : 0.0f;
      r->params.side[0].frequency.setValue(frequency);
      v.m->changed(v.m, 1, 2);
    }
    v.m->process(v.m, block);
    frame += block;
    benchmark::DoNotOptimize(v.out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// The bank alone on kvf_resonator's own modes: the junction of its A and B
// banks at the richest setting (as BM_KvfResonatorStrikesAndGlides/1 builds
// them), driven by the same force and pitch modulation, without the
// module's control path. Real slopes under modulation take the limits on
// some frames, as they do in the module.
void BM_ModeBankJunctionOfResonator(benchmark::State& state) {
  ResonatorVoice v(true);
  v.m->process(v.m, block);  // parameters read, coefficients built
  KvfResonatorCore& core = kvf_resonator_data(v.m)->core;
  KvfModeJunction j;
  j.Yg = core.a.Yg;
  j.Y = core.a.Y;
  j.S = core.b.S;
  std::vector<double> force(block), pm(block), out(block);
  for (int i = 0; i < block; ++i) {
    force[static_cast<size_t>(i)] = v.in[1][static_cast<size_t>(i)];
    pm[static_cast<size_t>(i)] = v.in[3][static_cast<size_t>(i)];
  }
  for (auto _ : state) {
    kvf_mode_bank_run_junction(core.a, core.b, j, force.data(), pm.data(), out.data(), block);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["active"] = core.a.active + core.b.active;
  state.SetLabel(kvf_mode_bank_target_name());
  state.SetItemsProcessed(state.iterations() * block);
}

// The two above interleaved block by block, each timed on its own, so that
// the machine's changing speed weighs on both alike: "ratio" is the
// module's time over its banks' time. The argument's bit 0 strikes and
// releases as above, bit 1 glides the frequency (0: neither, the module's
// cost at rest; 3: both, as BM_KvfResonatorStrikesAndGlides/1).
void BM_KvfResonatorOverItsBanks(benchmark::State& state) {
  ResonatorVoice v(true);
  KvfResonatorModule* r = kvf_resonator_data(v.m);
  r->params.side[0].decay0_damped.setValue(0.2f);
  // The bank runs on the module's own banks (their coefficients of the
  // moment), with the module's force and pitch modulation.
  KvfResonatorCore& core = r->core;
  std::vector<double> force(block), pm(block), out(block);
  for (int i = 0; i < block; ++i) {
    force[static_cast<size_t>(i)] = v.in[1][static_cast<size_t>(i)];
    pm[static_cast<size_t>(i)] = v.in[3][static_cast<size_t>(i)];
  }
  using clock = std::chrono::steady_clock;
  clock::duration module_time{}, bank_time{};
  long frame = 0;
  float frequency = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < block; ++i)
      v.in[0][static_cast<size_t>(i)] = (state.range(0) & 1) && (frame + i) % 4410 < 2205 ? 1.0f : 0.0f;
    if ((state.range(0) & 2) && frame % 22050 < block) {
      frequency = frequency == 0.0f ? 0.5f : 0.0f;
      r->params.side[0].frequency.setValue(frequency);
      v.m->changed(v.m, 1, 2);
    }
    const clock::time_point t0 = clock::now();
    v.m->process(v.m, block);
    const clock::time_point t1 = clock::now();
    KvfModeJunction j;
    j.Yg = core.a.Yg;
    j.Y = core.a.Y;
    j.S = core.b.S;
    kvf_mode_bank_run_junction(core.a, core.b, j, force.data(), pm.data(), out.data(), block);
    const clock::time_point t2 = clock::now();
    module_time += t1 - t0;
    bank_time += t2 - t1;
    frame += block;
    benchmark::DoNotOptimize(v.out[0].data());
    benchmark::DoNotOptimize(out.data());
  }
  const double module_ns = std::chrono::duration<double, std::nano>(module_time).count();
  const double bank_ns = std::chrono::duration<double, std::nano>(bank_time).count();
  const double blocks = static_cast<double>(state.iterations());
  state.counters["module_ns"] = module_ns / blocks;
  state.counters["banks_ns"] = bank_ns / blocks;
  state.counters["ratio"] = module_ns / bank_ns;
}

// A struck voice left to ring out for a minute: its tail decays into the
// denormal range, where flushing to zero decides the cost.
void BM_KvfResonatorDecayingTail(benchmark::State& state) {
  const bool flush = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    ResonatorVoice v(false);
    kvf_resonator_data(v.m)->params.side[0].decay.setValue(0.05f);
    kvf_resonator_data(v.m)->params.side[1].decay.setValue(0.05f);
    v.m->changed(v.m, 20, 1);
    v.in[0].assign(block, 1.0f);  // held: no damping
    std::vector<float> silence(block, 0.0f);
    v.m->process(v.m, block);  // struck
    v.m->buffers[1].data = silence.data();
    state.ResumeTiming();
    KvfDenormalGuard guard(flush);
    for (int b = 0; b < 60 * 44100 / block; ++b) v.m->process(v.m, block);
    benchmark::DoNotOptimize(v.out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * (60 * 44100 / block) * block);
}

}  // namespace

BENCHMARK(BM_ModeBank142);
BENCHMARK(BM_ModeBankJunction142);
BENCHMARK(BM_ModeBankTakeAudible);
BENCHMARK(BM_PlainTwoPoleResonators142);
BENCHMARK(BM_KvfResonatorStrikesAndGlides)->Arg(0)->Arg(1);
BENCHMARK(BM_ModeBankJunctionOfResonator);
BENCHMARK(BM_KvfResonatorOverItsBanks)->Arg(0)->Arg(1)->Arg(2)->Arg(3);
BENCHMARK(BM_KvfResonatorDecayingTail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginRender16Voices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
