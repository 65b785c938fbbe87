// The filters on 1024-frame blocks, with every port joined to a net of its
// own as in a running graph, beside a plain biquad loop over the same block
// (the least a second-order section costs).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/plain_biquad.h"
#include "modular/copies_process.h"
#include "modular/module_tree.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/tone_shaping.h"
#include "modules/analog/vc_filters.h"
#include "modules/classes/gain_filter_modules.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 1024;

void fillNoise(float* block) {
  unsigned seed = 1;
  for (int i = 0; i < FRAMES; ++i) {
    seed = seed * 214013u + 2531011u;
    block[i] = static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
}

void send(t_module* m, int id, int position) {
  t_message message = test_message(MSG_POSITION_INT, id, static_cast<float>(position));
  m->set_value(m, &message);
}

// range(0) 1 keeps a cutoff glide running (a new target every block), 0
// leaves the filter at rest.
void runFilter(benchmark::State& state, t_module* m, int sections) {
  ModuleRig rig(m);
  fillNoise(rig.in(1));
  for (int k = 2; k <= m->n_inputs; ++k)
    rig.fill(k, 0.3f);
  const bool gliding = state.range(0) != 0;
  int position = 70;
  for (auto _ : state) {
    if (gliding) {
      position = position == 70 ? 80 : 70;
      send(m, 1, position);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * sections);
}

void BM_Lowpass2(benchmark::State& state) {
  runFilter(state, create_lowpass2("44100 1024 1000 20 f"), 1);
}
BENCHMARK(BM_Lowpass2)->Arg(0)->Arg(1);

void BM_Bandpass2(benchmark::State& state) {
  runFilter(state, create_bandpass2("44100 1024 1000 20 f"), 2);
}
BENCHMARK(BM_Bandpass2)->Arg(0)->Arg(1);

// Modulation on input 2 at 1 octave per unit: a design every 12th sample.
void BM_Vlowpass4Modulated(benchmark::State& state) {
  t_module* m = create_vlowpass4("44100 1024 1000 20 f");
  send(m, 3, 64);
  runFilter(state, m, 2);
}
BENCHMARK(BM_Vlowpass4Modulated)->Arg(0)->Arg(1);

// A voice's band-pass on its pitch: input 2 held (the design kept) or range(0)
// 1 a cutoff glide (a design every 12th sample).
void BM_Vbandpass2Pitch(benchmark::State& state) {
  t_module* m = create_vbandpass2("44100 1024 261.6256 25 f");
  send(m, 3, 64);
  runFilter(state, m, 1);
}
BENCHMARK(BM_Vbandpass2Pitch)->Arg(0)->Arg(1);

// The voices' band-passes on their pitches as a poly module runs them: 16
// copies together (their lanes), a voice's pitch input held through each
// block (range(0) 0: the designs kept, the inputs looked through; 2: the
// same, their writers declaring them held, as a voice's pitch module does
// between notes) or gliding (1: a pitch envelope falling through every
// block, a design every 12th sample).
void BM_Vbandpass2Copies(benchmark::State& state) {
  const int copies = 16;
  std::vector<std::unique_ptr<ModuleRig>> rigs;
  std::vector<t_module*> modules;
  for (int c = 0; c < copies; ++c) {
    t_module* m = create_vbandpass2("44100 1024 261.6256 25 f");
    send(m, 3, 64);
    rigs.push_back(std::make_unique<ModuleRig>(m));
    modules.push_back(m);
    fillNoise(rigs.back()->in(1));
    rigs.back()->fill(2, (c - 8) / 6.0f);
    rigs.back()->fill(3, 0.0f);
  }
  const t_copies_process_fn together = copies_process_of(modules[0]);
  if (!together) {
    state.SkipWithError("the band-pass's copies do not run together");
    return;
  }
  const bool gliding = state.range(0) == 1;
  const bool declared = state.range(0) == 2;
  const int frames = 512;
  float fall = 0.0f;
  for (auto _ : state) {
    if (declared)
      for (const auto& rig : rigs)
        for (int port : {2, 3})
          module_set_output_held(rig->source, port, frames, true);
    if (gliding) {
      for (int c = 0; c < copies; ++c)
        for (int i = 0; i < frames; ++i)
          rigs[c]->in(2)[i] = (c - 8) / 6.0f + 0.5f * (1.0f - fall - i / 65536.0f);
      fall = fall > 0.9f ? 0.0f : fall + 1.0f / 128.0f;
    }
    together(modules.data(), copies, frames);
    benchmark::DoNotOptimize(rigs[0]->out(1));
  }
  state.SetItemsProcessed(state.iterations() * frames * copies);
}
BENCHMARK(BM_Vbandpass2Copies)->Arg(0)->Arg(1)->Arg(2);

// range(0) 1 moves the peak gain every block, so the 30-sample coefficient
// glides run at the start of each block.
void BM_Eq3Band(benchmark::State& state) {
  ModuleRig rig(create_eq_3band("44100 1024 eq"));
  fillNoise(rig.in(1));
  const bool gliding = state.range(0) != 0;
  int position = 70;
  for (auto _ : state) {
    if (gliding) {
      position = position == 70 ? 80 : 70;
      send(rig.module, 5, position);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 3);
}
BENCHMARK(BM_Eq3Band)->Arg(0)->Arg(1);

// Four sections with 28 coefficient ramps stepped per sample; range(0) 1
// moves the corner every block, so the 30-sample glides run at its start.
void BM_Pellow2LowCut(benchmark::State& state) {
  ModuleRig rig(createModule<Pellow2LowCut>("44100 1024 l"));
  fillNoise(rig.in(1));
  const bool gliding = state.range(0) != 0;
  float corner = 16.0f;
  for (auto _ : state) {
    if (gliding) {
      corner = corner == 16.0f ? 20.0f : 16.0f;
      t_message m = test_message(MSG_POSITION_FLOAT, 1, corner);
      rig.module->set_value(rig.module, &m);
    }
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * 4);
}
BENCHMARK(BM_Pellow2LowCut)->Arg(0)->Arg(1);

template <int S, bool Divide>
void BM_PlainBiquad(benchmark::State& state) {
  ModuleRig rig(create_lowpass2("44100 1024 1000 20 f"));
  fillNoise(rig.in(1));
  PlainSection<Divide> design{0.0046f, 0.0092f, 0.0046f, 1.0f, -1.8f, 0.82f};
  // Coefficients the compiler cannot fold (a division by a known 1 would
  // vanish).
  benchmark::DoNotOptimize(design);
  PlainSection<Divide> sections[S];
  for (PlainSection<Divide>& section : sections)
    section = design;
  for (auto _ : state) {
    run_plain_sections(sections, rig.in(1), rig.out(1), FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES * S);
}
BENCHMARK_TEMPLATE(BM_PlainBiquad, 1, false); // beside lowpass2
BENCHMARK_TEMPLATE(BM_PlainBiquad, 2, false); // beside bandpass2 and vlowpass4
BENCHMARK_TEMPLATE(BM_PlainBiquad, 3, true);  // beside eq_3band
BENCHMARK_TEMPLATE(BM_PlainBiquad, 4, true);  // beside pellow2_low_cut

}  // namespace
