#include "modules/classes/short_delays.h"

#include <cmath>
#include <cstring>

#include "modules/classes/direct_parameter_setup.h"

// ------------------------------------------------------------------ MicroDelay

void MicroDelay::init(std::istream&) {
  readIndex = writeIndex = 0;
  std::memset(buffer, 0, sizeof buffer);
  delay.init(1, 0.0f, 0.005f, 0.002f, "delay", 16);
  addParameter(&delay, 0);
}

void MicroDelay::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  // The range keeps d within the buffer up to 800 kHz; the mask keeps any
  // stored value inside it.
  const int d = parameter_trunc_int(delay.value() * static_cast<float>(sampleRate));
  // Masked before the difference: a plain delay may truncate to INT_MIN,
  // whose negation overflows; the masked index is the same.
  readIndex = (writeIndex - (d & (kSize - 1))) & (kSize - 1);
  for (int i = 0; i < frames; ++i) {
    // Written before it is read: a delay below one sample passes the input.
    buffer[writeIndex] = in[i];
    out[i] = buffer[readIndex];
    writeIndex = (writeIndex + 1) & (kSize - 1);
    readIndex = (readIndex + 1) & (kSize - 1);
  }
}

// ---------------------------------------------------------------- ImpulseDelay

void ImpulseDelay::init(std::istream&) {
  direct_parameter_setup(count, 1, "Count", 0.0f, 3.0f, 0.0f);
  direct_parameter_setup(delay, 2, "Delay", 0.0f, kDirectParameterLimit, 0.01f);
  addParameter(&count, 0);
  addParameter(&delay, 0);
  std::memset(buffer, 0, sizeof buffer);
  writeIndex = 0;
}

void ImpulseDelay::reset() { std::memset(buffer, 0, sizeof buffer); }

int ImpulseDelay::tapIndex(int from, double d) {
  double back = std::fmod(d, static_cast<double>(kRing));
  if (!(back == back))
    back = 0.0;
  // trunc toward zero as the whole delay would be, then into 0 .. kRing - 1.
  const int k = static_cast<int>(back);
  int index = (from - k) % kRing;
  if (index < 0)
    index += kRing;
  return index;
}

void ImpulseDelay::process(int frames) {
  const float* in = getInput(1);
  float* out = getOutput(1);
  int taps = parameter_trunc_int(count.value);
  taps = taps < 0 ? 0 : (taps > 3 ? 3 : taps);
  const float e = delay.value * static_cast<float>(sampleRate);
  int tap[3];
  for (int k = 0; k < taps; ++k)
    tap[k] = tapIndex(writeIndex, static_cast<double>(k + 1) * static_cast<double>(e));
  int w = writeIndex;
  for (int i = 0; i < frames; ++i) {
    const float x = in[i];
    buffer[w] = x;
    float y = x;
    if (taps >= 1)
      y = buffer[tap[0]] + x;
    if (taps >= 2)
      y = y + buffer[tap[1]];
    if (taps >= 3)
      y = y + buffer[tap[2]];
    out[i] = y;
    w = w + 1 == kRing ? 0 : w + 1;
    for (int k = 0; k < taps; ++k)
      tap[k] = tap[k] + 1 == kRing ? 0 : tap[k] + 1;
  }
  writeIndex = w;
}
