// The guitar's drive per 1024-frame block: dist_waveshaper_with_tone at
// "Quastel Tube" / "4x Quastel" with the tone shelf in use (one of the
// multi-effect's distortions), next to the bare shaper of that cell.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "modular/module.h"
#include "modular/parameter_list.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 1024;

void fillLoud(float* x) {
  for (int i = 0; i < FRAMES; ++i)
    x[i] = 2.0f * static_cast<float>(std::sin(0.031 * i) + 0.3 * std::sin(0.7 * i));
}

void set(t_module* m, int id, float value) {
  t_message msg{};
  msg.kind = MSG_VALUE;
  msg.id = id;
  msg.value.f = value;
  m->set_value(m, &msg);
}

void BM_DistWaveshaperWithToneQuastel(benchmark::State& state) {
  ModuleRig rig(createModule<DistWaveshaperWithToneModule>("44100 1024 drive"));
  set(rig.module, 1, 7.0f);
  set(rig.module, 2, 3.0f);
  set(rig.module, 100, 2.0f);
  fillLoud(rig.in(1));
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_DistWaveshaperWithToneQuastel);

// The shaper alone: what the module adds is the gain, the high-pass, the
// shelf and the glides.
void BM_Asym3QuastelShaperAlone(benchmark::State& state) {
  std::vector<float> in(FRAMES), out(FRAMES);
  fillLoud(in.data());
  Asym3Waveshaper<QuastelOversampler4x, 4> s;
  s.lowOrder = 7;
  s.highOrder = 1;
  for (auto _ : state) {
    s.process(in.data(), out.data(), FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_Asym3QuastelShaperAlone);

} // namespace
