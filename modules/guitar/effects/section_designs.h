// The filter section designs the guitar's amplifier and equalisers share:
// single precision, unnormalised (the section divides by a0). Every design
// that takes a frequency holds w = 2 pi f / rate at or below 0.9 pi, so that
// a peak or a shelf stays stable at any creation rate; at the usual rates the
// limit is never reached.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modules/classes/smoothed_biquad.h"

namespace guitar_design {

constexpr float kTwoPi = 6.2831855f;
constexpr float kMaxW = 2.8274333f; // 0.9 pi

// w = 2 pi f / rate, at most 0.9 pi.
inline float heldW(float freq, float rate) {
  const float w = kTwoPi * freq / rate;
  return w <= kMaxW ? w : kMaxW;
}

// Cookbook peak with alpha = k sin w and A = sqrt(10^(dB/20)).
void peak(SmoothedBiquad& s, float freq, float k, float dB, bool immediate);
// The same with A and 1/A given.
void peakA(SmoothedBiquad& s, float freq, float k, float a, float inverseA, bool immediate);
// First-order low shelf: gain G at 0 Hz, 1 at half the rate.
void lowShelf(SmoothedBiquad& s, float freq, float gain, bool immediate);
// First-order high shelf: gain 1 at 0 Hz, G at half the rate.
void highShelf(SmoothedBiquad& s, float freq, float gain, bool immediate);
// Sets a first-order section's targets (b2 = a2 = 0 at once); immediate
// takes them at once and clears the memory.
void firstOrder(SmoothedBiquad& s, float b0, float b1, float a0, float a1, bool immediate);

// Second-order cookbook shelves at w radians per sample with A = sqrt(G) and
// the term 2 sqrt(A) alpha given as `slope` (each voicing writes it with its
// own constant). The gain ramp is left alone.
void lowShelf2(SmoothedBiquad& s, float w, float A, float slope, bool immediate);
void highShelf2(SmoothedBiquad& s, float w, float A, float slope, bool immediate);

// A float parameter's value held in min..max, written back to the parameter:
// a stored state or a message may hand it any number. Not a number gives min.
template <class P> float keepInRange(P& p, float min, float max) {
  const float v = p.value();
  if (v > max)
    p.setValue(max);
  else if (!(v >= min))
    p.setValue(min);
  return p.value();
}

// A whole-decibel parameter held within min..max the same way.
int keepInRange(LinearIntParameter& p, int min, int max);

// An item index held in 0..count - 1.
template <class P> int itemIndex(const P& p, int count) {
  const int i = parameter_trunc_int(p.value());
  return i < 0 ? 0 : (i >= count ? count - 1 : i);
}

// The same, written back to the parameter when it was outside.
template <class P> int keepItem(P& p, int count) {
  const int i = itemIndex(p, count);
  if (!(p.value() == static_cast<float>(i)))
    p.setValue(static_cast<float>(i));
  return i;
}

// N second-order sections in series over a block: sample by sample with
// their ramps while any of them glides, then with the settled coefficients
// and memories in registers. in and out may be one buffer.
template <int N> void runChain(SmoothedBiquad* s, const float* in, float* out, int frames) {
  int gliding = 0;
  for (int k = 0; k < N; ++k)
    gliding = gliding > s[k].stepsToRest() ? gliding : s[k].stepsToRest();
  if (gliding > frames)
    gliding = frames;
  for (int i = 0; i < gliding; ++i) {
    float x = in[i];
    for (int k = 0; k < N; ++k)
      x = s[k].filter(x);
    out[i] = x;
  }
  if (frames > gliding)
    SmoothedBiquad::filterChainAtRest<N>(s, in + gliding, out + gliding, frames - gliding);
  for (int k = 0; k < N; ++k)
    s[k].keepFinite();
}

// The input copied to the output (a module switched off).
void passThrough(const float* in, float* out, int frames);

// The start of an effect's block: true when the block is to be filtered;
// false when there is nothing to do (no frames or a buffer missing) and when
// the on_off item is off, the input then passed to the output.
template <class P> bool filtersBlock(const P& onOff, const float* in, float* out, int frames) {
  if (frames <= 0 || !in || !out)
    return false;
  if (itemIndex(onOff, 2) == 0) {
    passThrough(in, out, frames);
    return false;
  }
  return true;
}

} // namespace guitar_design
