#include "modules/instruments/voice/mallet_strike_values.h"

#include <string>

#include "modular/module_ports.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/gain_mixers.h"

namespace {

// u = velocity / 127 from (velocity - 64) / 63.
const float kTouchOffset = 64.0f / 63.0f;
const float kTouchScale = 63.0f / 127.0f;

struct GainBlock {
  const char* name;
  int first;
  int count;
};
const GainBlock kGainBlocks[] = {
    {"Curve", kStrikeCurve, 4},         {"Hardness", kStrikeHardness, 3}, {"Room", kStrikeRoom, 2},
    {"Strength", kStrikeStrength, 4},   {"NoiseKey", kStrikeNoiseKey, 2},
};

}  // namespace

void mallet_strike_values(const float* x, const float* g, float* v) {
  const float velocity = x[0];
  const float u = (velocity + kTouchOffset) * kTouchScale;
  const float soft = u * ((u + -2.0f) * -1.0f) + kDenormalGuard;
  const float square = u * u + kDenormalGuard;
  const float curve[4] = {1.0f, soft, u, square};
  v[0] = gain_mix<4>(curve, g + kStrikeCurve - 1);
  const float below = (velocity + -1.0f) * 1.0f;
  v[1] = below;
  const float hardness[3] = {below, x[2], x[4]};
  v[2] = gain_mix<3>(hardness, g + kStrikeHardness - 1);
  const float room[2] = {(v[2] + 0.0f) * -1.0f, 1.0f};
  const float left = gain_mix<2>(room, g + kStrikeRoom - 1);
  const float past = (0.0f > left ? left : left * 0.0f) + kDenormalGuard;
  const float strength[4] = {below, x[2], x[3], past};
  v[3] = gain_mix<4>(strength, g + kStrikeStrength - 1);
  // A sum of zeros is +0, as a mixer's with a free input is.
  const float key[2] = {x[1], past};
  v[4] = gain_mix<2>(key, g + kStrikeNoiseKey - 1) + 0.0f;
}

void MalletStrikeValues::init(std::istream&) {
  const int length = static_cast<int>(sampleRate / 100);
  for (const GainBlock& block : kGainBlocks) {
    for (int k = 0; k < block.count; ++k) {
      const std::string name = block.name + std::to_string(k + 1);
      direct_smooth_setup(gains[block.first - 1 + k], block.first + k, name.c_str(), 0.0f, kDirectParameterLimit,
                          1.0f, length);
    }
  }
  for (DirectSmoothParameter& gain : gains)
    addParameter(&gain, 0);
}

void MalletStrikeValues::process(int frames) {
  const float* in[numInputs];
  float* out[numOutputs];
  for (int k = 0; k < numInputs; ++k)
    if ((in[k] = getInput(k + 1)) == nullptr)
      return;
  for (int k = 0; k < numOutputs; ++k)
    if ((out[k] = getOutput(k + 1)) == nullptr)
      return;
  float g[kStrikeGainCount];
  bool resting = true;
  for (int k = 0; k < kStrikeGainCount; ++k) {
    g[k] = gains[k].smooth.value;
    resting = resting && gains[k].smooth.value == gains[k].smooth.target;
  }
  auto frame = [&](int i) {
    float x[numInputs];
    float v[numOutputs];
    for (int k = 0; k < numInputs; ++k)
      x[k] = in[k][i];
    mallet_strike_values(x, g, v);
    for (int k = 0; k < numOutputs; ++k)
      out[k][i] = v[k];
  };
  if (resting) {
    write_held_runs_of(
        record, memo, in, numInputs, g, kStrikeGainCount, out, frames,
        [&](int i, float* v) {
          float x[numInputs];
          for (int k = 0; k < numInputs; ++k)
            x[k] = in[k][i];
          mallet_strike_values(x, g, v);
        },
        [&](int from, int to) {
          for (int i = from; i < to; ++i)
            frame(i);
        });
    return;
  }
  // A gain that glides: frame by frame, the gains stepped after each.
  memo.frames = 0;
  for (int k = 0; k < numOutputs; ++k)
    module_set_output_held(record, k + 1, 0);
  for (int i = 0; i < frames; ++i) {
    frame(i);
    for (int k = 0; k < kStrikeGainCount; ++k) {
      gains[k].smooth.step();
      g[k] = gains[k].smooth.value;
    }
  }
}
