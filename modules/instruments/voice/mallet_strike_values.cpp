#include "modules/instruments/voice/mallet_strike_values.h"

#include <string>

#include "modular/module_ports.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/float_bits.h"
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

namespace {

// Outputs 1 and 2 (the velocity curve and the velocity below full) from the
// velocity and the curve's gains.
void touch_values(float velocity, const float* curveGains, float* curve, float* below) {
  const float u = (velocity + kTouchOffset) * kTouchScale;
  const float soft = u * ((u + -2.0f) * -1.0f) + kDenormalGuard;
  const float square = u * u + kDenormalGuard;
  const float terms[4] = {1.0f, soft, u, square};
  *curve = gain_mix<4>(terms, curveGains);
  *below = (velocity + -1.0f) * 1.0f;
}

// The hardness (output 3) and how far it lies past the mallet's top, from
// the velocity below full, the pitch, the hardness's chance and the
// hardness's and the room's gains (ids 5..9, contiguous).
void hardness_values(float below, float pitch, float chance, const float* g, float* hardness, float* past) {
  const float terms[3] = {below, pitch, chance};
  *hardness = gain_mix<3>(terms, g);
  const float room[2] = {(*hardness + 0.0f) * -1.0f, 1.0f};
  const float left = gain_mix<2>(room, g + kStrikeRoom - kStrikeHardness);
  *past = (0.0f > left ? left : left * 0.0f) + kDenormalGuard;
}

float strength_value(float below, float pitch, float chance, float past, const float* strengthGains) {
  const float terms[4] = {below, pitch, chance, past};
  return gain_mix<4>(terms, strengthGains);
}

// A sum of zeros is +0, as a mixer's with a free input is.
float noise_key_value(float key, float past, const float* noiseKeyGains) {
  const float terms[2] = {key, past};
  return gain_mix<2>(terms, noiseKeyGains) + 0.0f;
}

}  // namespace

void mallet_strike_values(const float* x, const float* g, float* v) {
  touch_values(x[0], g + kStrikeCurve - 1, &v[0], &v[1]);
  float past;
  hardness_values(v[1], x[2], x[4], g + kStrikeHardness - 1, &v[2], &past);
  v[3] = strength_value(v[1], x[2], x[3], past, g + kStrikeStrength - 1);
  v[4] = noise_key_value(x[1], past, g + kStrikeNoiseKey - 1);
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
  float g[kStrikeGainCount];
  bool resting = true;
  for (int k = 0; k < kStrikeGainCount; ++k) {
    g[k] = gains[k].smooth.value;
    resting = resting && gains[k].smooth.value == gains[k].smooth.target;
  }
  // (Held inputs and outputs have their blocks.)
  if (resting && held_runs_kept(record, wholeMemo, numInputs, g, kStrikeGainCount, frames))
    return;
  const float* in[numInputs];
  float* out[numOutputs];
  for (int k = 0; k < numInputs; ++k)
    if ((in[k] = getInput(k + 1)) == nullptr)
      return;
  for (int k = 0; k < numOutputs; ++k)
    if ((out[k] = getOutput(k + 1)) == nullptr)
      return;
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
    // Three groups of outputs, each from the inputs it reads, so that an
    // input that moves (the key under a bend) moves only what reads it.
    // The curve and the velocity below full, from the velocity:
    const int touchIn[1] = {1};
    const int touchOut[2] = {1, 2};
    const float* touchInputs[1] = {in[0]};
    float* touchOutputs[2] = {out[0], out[1]};
    auto touch = [&](int i, float* v) { touch_values(in[0][i], g + kStrikeCurve - 1, &v[0], &v[1]); };
    write_held_runs_of(
        record, touchMemo, touchInputs, 1, g + kStrikeCurve - 1, 4, touchOutputs, frames, touch,
        held_runs_frame_by_frame<2>(touch, touchOutputs), touchIn, touchOut);
    // The hardness and the strength, from the velocity, the pitch and the
    // chances (gains 5..13, contiguous):
    const int exponentIn[4] = {1, 3, 4, 5};
    const int exponentOut[2] = {3, 4};
    const float* exponentInputs[4] = {in[0], in[2], in[3], in[4]};
    float* exponentOutputs[2] = {out[2], out[3]};
    auto exponents = [&](int i, float* v) {
      const float below = (in[0][i] + -1.0f) * 1.0f;
      float past;
      hardness_values(below, in[2][i], in[4][i], g + kStrikeHardness - 1, &v[0], &past);
      v[1] = strength_value(below, in[2][i], in[3][i], past, g + kStrikeStrength - 1);
    };
    write_held_runs_of(
        record, exponentMemo, exponentInputs, 4, g + kStrikeHardness - 1, kStrikeNoiseKey - kStrikeHardness,
        exponentOutputs, frames, exponents, held_runs_frame_by_frame<2>(exponents, exponentOutputs), exponentIn,
        exponentOut);
    // The noise key, from the key and what the hardness leaves past the
    // top (the velocity, the pitch and the hardness's chance), which frame
    // by frame is taken again only where those move:
    const int keyIn[4] = {1, 2, 3, 5};
    const int keyOut[1] = {5};
    const float* keyInputs[4] = {in[0], in[1], in[2], in[4]};
    float* keyOutputs[1] = {out[4]};
    float keyGains[7];
    for (int k = 0; k < 5; ++k)
      keyGains[k] = g[kStrikeHardness - 1 + k];
    keyGains[5] = g[kStrikeNoiseKey - 1];
    keyGains[6] = g[kStrikeNoiseKey];
    auto pastAt = [&](int i) {
      float hardness, past;
      hardness_values((in[0][i] + -1.0f) * 1.0f, in[2][i], in[4][i], g + kStrikeHardness - 1, &hardness, &past);
      return past;
    };
    write_held_runs_of(
        record, keyMemo, keyInputs, 4, keyGains, 7, keyOutputs, frames,
        [&](int i, float* v) { v[0] = noise_key_value(in[1][i], pastAt(i), g + kStrikeNoiseKey - 1); },
        [&](int from, int to) {
          float past = pastAt(from);
          for (int i = from; i < to; ++i) {
            if (i > from && !(same_bits(in[0][i], in[0][i - 1]) && same_bits(in[2][i], in[2][i - 1]) &&
                              same_bits(in[4][i], in[4][i - 1])))
              past = pastAt(i);
            out[4][i] = noise_key_value(in[1][i], past, g + kStrikeNoiseKey - 1);
          }
        },
        keyIn, keyOut);
    bool heldAll = true;
    for (int k = 1; k <= numInputs; ++k)
      heldAll = heldAll && module_input_held(record, k) >= frames;
    for (int k = 1; k <= numOutputs; ++k)
      heldAll = heldAll && module_output_held(record, k) >= frames;
    if (heldAll)
      held_runs_remember(record, wholeMemo, numInputs, g, kStrikeGainCount, frames);
    else
      wholeMemo.frames = 0;
    return;
  }
  // A gain that glides: frame by frame, the gains stepped after each.
  wholeMemo.frames = 0;
  touchMemo.frames = 0;
  exponentMemo.frames = 0;
  keyMemo.frames = 0;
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
