// The guitar's drive, speaker, equaliser band and spring reverb per
// 1024-frame block: dist_waveshaper_with_tone
// at "Quastel Tube" / "4x Quastel" with the tone shelf in use (one of the
// multi-effect's distortions), next to the bare shaper of that cell; the
// cabinet with and without its early reflections, next to a plain loop of as
// many fixed sections; both amplifier channels next to a plain loop of
// channel 1's sections and shaper calls; eq_band's eighth-order low-pass,
// gliding and settled, next to a plain loop of four fixed-coefficient
// biquads; the three springs of guitar_spring_reverb at the top of the mix.
#include <benchmark/benchmark.h>

#include "bench/rig_bench.h"
#include <cmath>
#include <sstream>
#include <vector>

#include "modular/module.h"
#include "modular/parameter_list.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "modules/guitar/effects/guitar_amplifier.h"
#include "modules/guitar/effects/eq_band.h"
#include "modules/guitar/effects/guitar_cabinet.h"
#include "modules/guitar/effects/guitar_spring_reverb.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 1024;

void fillLoud(float* x) {
  for (int i = 0; i < FRAMES; ++i)
    x[i] = 2.0f * static_cast<float>(std::sin(0.031 * i) + 0.3 * std::sin(0.7 * i));
}

void BM_DistWaveshaperWithToneQuastel(benchmark::State& state) {
  ModuleRig rig(createModule<DistWaveshaperWithToneModule>("44100 1024 drive"));
  bench_send(rig.module, 1, 7.0f);
  bench_send(rig.module, 2, 3.0f);
  bench_send(rig.module, 100, 2.0f);
  fillLoud(rig.in(1));
  bench_run_blocks(state, rig, FRAMES);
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

// The amplifier, channel 1 (Bite on) and channel 2.
void BM_GuitarAmplifier(benchmark::State& state) {
  ModuleRig rig(createModule<GuitarAmplifierModule>("44100 1024 amp"));
  bench_send(rig.module, 1, static_cast<float>(state.range(0)));
  fillLoud(rig.in(1));
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_GuitarAmplifier)->Arg(0)->Arg(1);

// The yardstick of the amplifier: channel 1's eight sections (three of them
// second order) as fixed-coefficient loops, plus its two shaper calls.
void BM_PlainAmplifierChannel1(benchmark::State& state) {
  std::vector<float> in(FRAMES), a(FRAMES), b(FRAMES);
  fillLoud(in.data());
  Asym3Waveshaper<QuastelOversampler4x, 4> s1, s2;
  s1.lowOrder = s2.lowOrder = 7;
  s1.highOrder = s2.highOrder = 1;
  float z[8][4] = {};
  const float c[5] = {0.9f, -1.8f, 0.9f, -1.79f, 0.81f};
  auto section = [&c](float x, float* m, bool second) {
    const float y = c[0] * x + c[1] * m[0] + (second ? c[2] * m[1] - c[4] * m[3] : 0.0f) - c[3] * m[2];
    m[1] = m[0];
    m[0] = x;
    m[3] = m[2];
    m[2] = y;
    return y;
  };
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i)
      a[i] = section(section(section(section(in[i], z[0], true), z[1], false), z[2], false), z[3], true);
    s1.process(a.data(), b.data(), FRAMES);
    for (int i = 0; i < FRAMES; ++i)
      a[i] = section(b[i], z[4], false);
    s2.process(a.data(), b.data(), FRAMES);
    for (int i = 0; i < FRAMES; ++i)
      b[i] = section(section(section(b[i], z[5], false), z[6], false), z[7], false);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainAmplifierChannel1);

// The cabinet with its early reflections off (AirMix 0) and on.
void BM_GuitarCabinet(benchmark::State& state) {
  ModuleRig rig(createModule<GuitarCabinetModule>("44100 1024 cab"));
  if (state.range(0)) {
    std::istringstream air("AirMix 0.5\n}\n");
    rig.module->load(rig.module, air);
  }
  fillLoud(rig.in(1));
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_GuitarCabinet)->Arg(0)->Arg(1);

// The yardstick: as many fixed-coefficient sections as the cabinet runs (two
// first-order, five second-order) in a plain loop.
void BM_PlainCabinetSections(benchmark::State& state) {
  std::vector<float> in(FRAMES), out(FRAMES);
  fillLoud(in.data());
  float s1[2][2] = {}, s2[5][4] = {};
  const float f1[2][3] = {{0.085f, 0.0f, -0.915f}, {1.0f, -1.0f, -0.978f}};
  const float f2[5][5] = {{0.98f, -1.96f, 0.98f, -1.95f, 0.96f}, {0.08f, 0.16f, 0.08f, -1.2f, 0.5f},
                          {0.08f, 0.16f, 0.08f, -1.2f, 0.5f},    {0.08f, 0.16f, 0.08f, -1.2f, 0.5f},
                          {0.08f, 0.16f, 0.08f, -1.2f, 0.5f}};
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      float x = in[i];
      for (int k = 0; k < 2; ++k) {
        const float y = f1[k][0] * x + f1[k][1] * s1[k][0] - f1[k][2] * s1[k][1];
        s1[k][0] = x;
        s1[k][1] = y;
        x = y;
      }
      for (int k = 0; k < 5; ++k) {
        const float y = f2[k][0] * x + f2[k][1] * s2[k][0] + f2[k][2] * s2[k][1] -
                        f2[k][3] * s2[k][2] - f2[k][4] * s2[k][3];
        s2[k][1] = s2[k][0];
        s2[k][0] = x;
        s2[k][3] = s2[k][2];
        s2[k][2] = y;
        x = y;
      }
      out[i] = x;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainCabinetSections);

// eq_band as a low-pass "ordre 8" (four second-order sections). Arg 1: a
// frequency message before every block keeps all coefficients gliding (a
// glide lasts 1102 samples); arg 0: settled.
void BM_EqBandLowpassOrder8(benchmark::State& state) {
  ModuleRig rig(createModule<EqBand>("44100 1024 band"));
  std::istringstream design("type 3\norder 5\nfreq_coarse 2000\n}\n");
  rig.module->load(rig.module, design);
  fillLoud(rig.in(1));
  const bool glide = state.range(0) != 0;
  float f = 2000.0f;
  for (auto _ : state) {
    if (glide) {
      f = f == 2000.0f ? 2100.0f : 2000.0f;
      bench_send(rig.module, 2, f);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_EqBandLowpassOrder8)->Arg(1)->Arg(0);

// The yardstick: four normalised fixed-coefficient biquads in a plain loop.
void BM_PlainFourBiquads(benchmark::State& state) {
  std::vector<float> in(FRAMES), out(FRAMES);
  fillLoud(in.data());
  float m[4][4] = {};
  const float c[5] = {0.0175f, 0.035f, 0.0175f, -1.6f, 0.67f};
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      float x = in[i];
      for (int k = 0; k < 4; ++k) {
        const float y = c[0] * x + c[1] * m[k][0] + c[2] * m[k][1] - c[3] * m[k][2] - c[4] * m[k][3];
        m[k][1] = m[k][0];
        m[k][0] = x;
        m[k][3] = m[k][2];
        m[k][2] = y;
        x = y;
      }
      out[i] = x;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PlainFourBiquads);

// The spring reverb at mix 0.5: three springs over 768 KiB of rings.
void BM_GuitarSpringReverb(benchmark::State& state) {
  ModuleRig rig(createModule<GuitarSpringReverbModule>("44100 1024 spring"));
  std::istringstream mix("mix 0.5\n}\n");
  rig.module->load(rig.module, mix);
  fillLoud(rig.in(1));
  bench_run_blocks(state, rig, FRAMES);
}
BENCHMARK(BM_GuitarSpringReverb);

} // namespace
