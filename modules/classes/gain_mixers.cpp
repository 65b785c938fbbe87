#include "modules/classes/gain_mixers.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <string>

#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/held_runs.h"

// ---------------------------------------------------------------- MixerWithGain

template <int N> void MixerWithGain<N>::init(std::istream&) {
  const int length = static_cast<int>(sampleRate / 100);
  for (int k = 0; k < N; ++k) {
    const std::string name = "Gain" + std::to_string(k + 1);
    direct_smooth_setup(gains[k], k + 1, name.c_str(), 0.0f, kDirectParameterLimit, 1.0f, length);
  }
  for (int k = 0; k < N; ++k)
    addParameter(&gains[k], 0);
}

template <int N> float MixerWithGain<N>::mix(const float* const* in, int i) const {
  float x[N];
  float g[N];
  for (int k = 0; k < N; ++k) {
    x[k] = in[k][i];
    g[k] = gains[k].smooth.value;
  }
  return gain_mix<N>(x, g);
}

template <int N> void MixerWithGain<N>::process(int frames) {
  const float* in[N];
  for (int k = 0; k < N; ++k)
    in[k] = getInput(k + 1);
  float* out = getOutput(1);
  bool resting = true;
  for (int k = 0; k < N; ++k)
    resting = resting && gains[k].smooth.value == gains[k].smooth.target;
  if (resting) {
    // Gains at rest: a run of inputs held to the bit mixes to one value.
    float values[N];
    for (int k = 0; k < N; ++k)
      values[k] = gains[k].smooth.value;
    write_held_runs(
        record, memo, in, N, values, N, out, frames, [&](int i) { return mix(in, i); },
        [&](int from, int to) {
          for (int i = from; i < to; ++i)
            out[i] = mix(in, i);
        });
    return;
  }
  memo.frames = 0;
  module_set_output_held(record, 1, 0);
  for (int i = 0; i < frames; ++i) {
    out[i] = mix(in, i);
    for (int k = 0; k < N; ++k)
      gains[k].smooth.step();
  }
}

template <int N> void MixerWithGain<N>::reset() {
  for (int k = 0; k < N; ++k)
    gains[k].smooth.snap();
}

template class MixerWithGain<3>;
template class MixerWithGain<4>;

// ----------------------------------------------------------------- ScalerModule

void ScalerModule::init(std::istream& line) {
  offset = 0.0f;
  scale = 0.0f;
  // A value that cannot be read stays 0.
  line >> offset;
  line >> scale;
}

void ScalerModule::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  // A run of the input held to the bit scales to one value.
  write_held_runs(
      record, memo, &in, 1, nullptr, 0, out, frames, [&](int i) { return (in[i] + offset) * scale; },
      [&](int from, int to) {
        for (int i = from; i < to; ++i)
          out[i] = (in[i] + offset) * scale;
      });
}

// --------------------------------------------------------------- ResMixerModule

void ResMixerModule::process(int frames) {
  const float* in1 = getInput(1);
  const float* in2 = getInput(2);
  const float* in3 = getInput(3);
  const float* in4 = getInput(4);
  const float* in5 = getInput(5);
  float* left = getOutput(1);
  float* right = getOutput(2);
  if (frames <= 0)
    return;
  ExponentGain g;
  g.set(in5[0]);
  // An exponent held through the block (a tremolo at rest, a level that
  // does not move) gives one gain: the frames are scaled in one pass.
  uint32_t first;
  std::memcpy(&first, in5, sizeof first);
  const int held = std::max(module_input_held(record, 5), 1);
  if (held >= frames || held_run_end(in5, first, held, frames) == frames) {
    const float gain = g.gain;
    for (int i = 0; i < frames; ++i) {
      left[i] = (in3[i] + in1[i]) * gain;
      right[i] = (in4[i] + in2[i]) * gain;
    }
    return;
  }
  for (int i = 0; i < frames; ++i) {
    left[i] = (in3[i] + in1[i]) * g.gain;
    right[i] = (in4[i] + in2[i]) * g.gain;
    if (i + 1 < frames)
      g.follow(in5[i + 1]);
  }
}

// ----------------------------------------------------------- Res2InputModModule

void Res2InputModModule::process(int frames) {
  const float* in = getInput(1);
  const float* modulation = getInput(2);
  float* out = getOutput(1);
  if (frames <= 0)
    return;
  ExponentGain g;
  g.set(modulation[0]);
  for (int i = 0; i < frames; ++i) {
    g.follow(modulation[i]);
    out[i] = in[i] * g.gain;
  }
}
