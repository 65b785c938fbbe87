// The asymmetric waveshapers over 1024-frame blocks of a loud signal (every
// curve branch taken), next to a plain loop that does the same filter work
// (a 7-tap interpolator per phase, a 27- or 28-tap decimator) on a
// double-length ring with no curve and no shifting: the difference is the
// cost of the curves and of shifting the histories in place.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "modules/classes/waveshapers.h"

namespace {

const int FRAMES = 1024;

std::vector<float> loudBlock() {
  std::vector<float> in(FRAMES);
  for (int i = 0; i < FRAMES; ++i)
    in[i] = 3.0f * static_cast<float>(std::sin(0.031 * i) + 0.3 * std::sin(0.7 * i));
  return in;
}

template <class S> void setCurve(S& s, Asym1Curve*) {
  s.lowKnee = -0.4f;
  s.highKnee = 0.6f;
  s.lowLimit = -1.0f;
  s.highLimit = 1.2f;
}
template <class S> void setCurve(S& s, Asym2Curve*) {
  s.lowKnee = -0.4f;
  s.highKnee = 0.6f;
  s.lowLimit = -1.0f;
  s.highLimit = 1.2f;
  s.lowOrder = 2;
  s.highOrder = 4;
}
template <class S> void setCurve(S& s, Asym3Curve*) {
  s.lowOrder = 2;
  s.highOrder = 3;
}

template <class Shaper, class Curve> void BM_Waveshaper(benchmark::State& state) {
  const std::vector<float> in = loudBlock();
  std::vector<float> out(FRAMES);
  Shaper s;
  setCurve(s, static_cast<Curve*>(nullptr));
  for (auto _ : state) {
    s.process(in.data(), out.data(), FRAMES);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK_TEMPLATE(BM_Waveshaper, Asym1Waveshaper<Oversampler1x, 1>, Asym1Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym1Waveshaper<Oversampler4x, 4>, Asym1Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym1Waveshaper<BetterOversampler4x, 4>, Asym1Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym1Waveshaper<QuastelOversampler4x, 4>, Asym1Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym2Waveshaper<Oversampler4x, 4>, Asym2Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym2Waveshaper<BetterOversampler4x, 4>, Asym2Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym2Waveshaper<QuastelOversampler4x, 4>, Asym2Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym3Waveshaper<Oversampler4x, 4>, Asym3Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym3Waveshaper<BetterOversampler4x, 4>, Asym3Curve);
BENCHMARK_TEMPLATE(BM_Waveshaper, Asym3Waveshaper<QuastelOversampler4x, 4>, Asym3Curve);

// The yardstick: the same multiply-adds per input sample over rings kept
// twice as long (each value stored twice), so no history is ever moved.
template <int Taps> void BM_PlainPolyphaseFir(benchmark::State& state) {
  const std::vector<float> in = loudBlock();
  std::vector<float> out(FRAMES);
  float phase[4][7], decimation[Taps];
  for (int p = 0; p < 4; ++p)
    for (int k = 0; k < 7; ++k)
      phase[p][k] = 0.1f * static_cast<float>(k + p + 1);
  for (int j = 0; j < Taps; ++j)
    decimation[j] = 0.01f * static_cast<float>(j + 1);
  float x[14] = {}, y[2 * Taps] = {};
  int xi = 0, yi = 0;
  for (auto _ : state) {
    for (int i = 0; i < FRAMES; ++i) {
      xi = xi == 0 ? 6 : xi - 1;
      x[xi] = x[xi + 7] = in[i];
      for (int p = 0; p < 4; ++p) {
        float u = 0.0f;
        for (int k = 0; k < 7; ++k)
          u += phase[p][k] * x[xi + k];
        yi = yi == 0 ? Taps - 1 : yi - 1;
        y[yi] = y[yi + Taps] = u;
      }
      float acc = 0.0f;
      for (int j = 0; j < Taps; ++j)
        acc += decimation[j] * y[yi + j];
      out[i] = acc;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK_TEMPLATE(BM_PlainPolyphaseFir, 27);
BENCHMARK_TEMPLATE(BM_PlainPolyphaseFir, 28);

} // namespace
