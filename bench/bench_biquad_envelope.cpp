// One filter section and one envelope over 1024-frame blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "modules/classes/multi_segment_envelope.h"
#include "modules/classes/smoothed_biquad.h"

namespace {

const int FRAMES = 1024;

std::vector<float> noiseBlock() {
  std::vector<float> in(FRAMES);
  unsigned s = 1;
  for (float& x : in) {
    s = s * 214013u + 2531011u;
    x = static_cast<float>((s >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  }
  return in;
}

// A low-pass re-tuned at every block, so its ramps glide at the start of each.
void BM_SmoothedBiquadBlock(benchmark::State& state) {
  const std::vector<float> in = noiseBlock();
  std::vector<float> out(FRAMES);
  SmoothedBiquad f;
  f.prepare(44100);
  float cutoff = 500;
  for (auto _ : state) {
    cutoff = cutoff > 8000 ? 500 : cutoff * 1.01f;
    f.setLowpass(cutoff, 2, false);
    for (int i = 0; i < FRAMES; ++i) {
      out[i] = f.filter(in[i]);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_SmoothedBiquadBlock);

MultiSegmentEnvelope makeEnvelope() {
  MultiSegmentEnvelope env;
  env.sampleRate = env.shortRate = 44100;
  env.addSegment(1, 0.005f, 0, false);
  env.addSegment(0.3f, 0.01f, 1, false);
  env.addSegment(0.6f, 0.01f, 1, false);
  env.addSegment(0, 0.2f, 1, false);
  env.setLoop(1, 3); // keeps running while the gate is on
  return env;
}

// The envelope run for a whole block by one call.
void BM_MultiSegmentEnvelopeBlock(benchmark::State& state) {
  MultiSegmentEnvelope env = makeEnvelope();
  for (auto _ : state) {
    benchmark::DoNotOptimize(env.gate(true, 0.2f, 0.1f, FRAMES));
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_MultiSegmentEnvelopeBlock);

// The same, one call per frame, as the envelope modules drive it.
void BM_MultiSegmentEnvelopePerFrame(benchmark::State& state) {
  MultiSegmentEnvelope env = makeEnvelope();
  std::vector<float> out(FRAMES);
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      out[i] = env.gate(true, 0.2f, 0.1f, 1);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_MultiSegmentEnvelopePerFrame);

} // namespace
