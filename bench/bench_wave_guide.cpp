// Cost of the waveguide models per 1024-frame block: the flute (twelve
// three-port tone-hole junctions per sample), the organ and tube4, each with
// a held note or a noise input. Beside each, a plain loop over index-ring
// delay lines of the same total length doing the same junction
// multiply-adds, so what the linked cells and per-element calls cost shows.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/tube.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int kBlock = 1024;

// A delay line as an index ring: write at w, read `delay` samples behind.
struct Ring {
  std::vector<float> cells;
  int w = 0, delay;
  explicit Ring(int cells_count) : cells(static_cast<size_t>(cells_count), 0.0f), delay(cells_count / 2 - 1) {}
  float read() const {
    int r = w - delay;
    if (r < 0) r += static_cast<int>(cells.size());
    return cells[static_cast<size_t>(r)];
  }
  void write(float v) { cells[static_cast<size_t>(w)] = v; }
  void advance() {
    if (++w == static_cast<int>(cells.size())) w = 0;
  }
};

// Two rings per section, one each way, sized like the module's lines.
struct Section {
  Ring right, left;
  explicit Section(int count) : right(count / 2), left(count - count / 2) {}
};

void held_note(benchmark::State& state, t_module* (*create)(const char*)) {
  ModuleRig rig(create("44100 1024 bench"));
  for (int b = 0; b < 20; ++b) {  // past the attack and the fingering ramp
    rig.fill(1, 1.0f);
    rig.fill(2, 1.0f);
    rig.fill(3, 0.0f);
    rig.run(kBlock);
  }
  for (auto _ : state) {
    rig.run(kBlock);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Flute(benchmark::State& state) { held_note(state, create_flute_resonator); }
void BM_Organ(benchmark::State& state) { held_note(state, create_organ); }

// The flute's bore and holes as index rings: per sample, twelve junctions of
// four multiply-adds and four writes, the holes' far ends and the bore's end.
void BM_PlainFluteLoop(benchmark::State& state) {
  t_module* flute = create_flute_resonator("44100 1024 sizes");
  const t_wg_network* n = flute_common_of(flute)->network;
  std::vector<Section> bore, open, closed;
  for (int i = 0; i < n->cylinder_count; ++i) {
    const t_wg_cylinder& c = n->cylinders[i];
    if (c.line) {
      bore.emplace_back(c.line->count);
    } else {
      open.emplace_back(c.open_line->count);
      closed.emplace_back(c.closed_line->count);
    }
  }
  Ring jet(flute_common_of(flute)->jet_line_length);
  module_free_tree(flute);
  const float wl = 0.4f, wr = 0.4f, wo = 0.6f, wc = 0.6f, a = -0.3f, b = -0.4f;
  float prev_in = 0.0f, prev_out = 0.0f;
  std::vector<float> out(kBlock);
  float x = 0.1f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      const float mouth = bore[0].left.read() * 0.98f + x;
      bore[0].right.write(mouth);
      jet.write(mouth * 0.5f);
      x = -0.5f * jet.read();
      for (size_t j = 0; j + 1 < bore.size(); ++j) {
        const float l = bore[j].right.read(), r = bore[j + 1].left.read();
        const float o = open[j].left.read(), s = closed[j].left.read();
        const float p = wl * l + wr * r + wo * o + wc * s;
        bore[j].left.write(p - l);
        bore[j + 1].right.write(p - r);
        open[j].right.write(p - o);
        closed[j].right.write(p - s);
        const float u = open[j].right.read();
        const float y = (prev_in + u) * a - prev_out * b;
        open[j].left.write(y);
        closed[j].left.write(0.99f * closed[j].right.read());
      }
      const float end = bore.back().right.read();
      const float y = (end + prev_in) * a - prev_out * b;
      prev_in = end;
      prev_out = y;
      bore.back().left.write(y);
      out[static_cast<size_t>(i)] = mouth;
      jet.advance();
      for (Section& s : bore) s.right.advance(), s.left.advance();
      for (Section& s : open) s.right.advance(), s.left.advance();
      for (Section& s : closed) s.right.advance(), s.left.advance();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Tube4(benchmark::State& state) {
  ModuleRig rig(create_tube4("44100 1024 0.01 0.5 0.02 0.7 0.015 0.3 0.01 1.1 1 bench"));
  t_message decay{};
  decay.kind = MSG_POSITION_INT;
  decay.id = 1;
  decay.value.i = 120;
  rig.module->set_value(rig.module, &decay);
  unsigned seed = 1;
  for (int i = 0; i < kBlock; ++i) {
    seed = seed * 1664525u + 1013904223u;
    rig.in(1)[i] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
  }
  for (auto _ : state) {
    rig.run(kBlock);
    benchmark::DoNotOptimize(rig.out(1));
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

// tube4's four sections as index rings with its three two-port junctions.
void BM_PlainTube4Loop(benchmark::State& state) {
  t_module* tube4 = create_tube4("44100 1024 0.01 0.5 0.02 0.7 0.015 0.3 0.01 1.1 1 sizes");
  std::vector<Section> tubes;
  for (int i = 0; i < 4; ++i) tubes.emplace_back(wg_network_of(tube4)->cylinders[i].line->count);
  module_free_tree(tube4);
  const float k[3] = {-0.6f, 0.28f, 0.38f}, d = 0.99f, a = -0.3f, b = -0.4f;
  float prev_in = 0.0f, prev_out = 0.0f;
  std::vector<float> in(kBlock, 0.1f), out(kBlock);
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      tubes[0].right.write(in[static_cast<size_t>(i)] - d * tubes[0].left.read());
      for (int j = 0; j < 3; ++j) {
        const float l = tubes[j].right.read(), r = d * tubes[j + 1].left.read();
        const float m = (l - r) * k[j];
        tubes[j].left.write(r + m);
        tubes[j + 1].right.write(l + m);
      }
      const float end = tubes[3].right.read();
      const float y = (end + prev_in) * a - prev_out * b;
      prev_in = end;
      prev_out = y;
      tubes[3].left.write(y);
      out[static_cast<size_t>(i)] = 3.0f * y;
      for (Section& s : tubes) s.right.advance(), s.left.advance();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}

}  // namespace

BENCHMARK(BM_Flute);
BENCHMARK(BM_PlainFluteLoop);
BENCHMARK(BM_Organ);
BENCHMARK(BM_Tube4);
BENCHMARK(BM_PlainTube4Loop);
