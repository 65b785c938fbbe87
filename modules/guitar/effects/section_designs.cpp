/*
 * Computes numerator and denominator coefficients for peaks and shelves and hands them to a
 * section, which glides to them or takes them at once. The first-order shelves go through
 * firstOrder and the peaks through peakA, while the second-order shelves expect the caller to have
 * worked out w, A and the slope term. Gains are plain factors above zero, except in peak, which
 * takes decibels.
 */
#include "modules/guitar/effects/section_designs.h"

#include <cmath>
#include <cstring>

namespace guitar_design {

void firstOrder(SmoothedBiquad& s, float b0, float b1, float a0, float a1, bool immediate) {
  s.setFirstOrder(b0, b1, a0, a1, immediate);
}

void peakA(SmoothedBiquad& s, float freq, float k, float a, float inverseA, bool immediate) {
  const float w = heldW(freq, s.sampleRate);
  const float c = std::cos(w);
  const float alpha = k * std::sin(w);
  // The gain at the centre frequency is a / inverseA, so the two must be reciprocal for it to be a
  // squared.
  s.setCoefficients(1.0f + alpha * a, -2.0f * c, 1.0f - alpha * a, 1.0f + alpha * inverseA,
                    -2.0f * c, 1.0f - alpha * inverseA, immediate);
}

void peak(SmoothedBiquad& s, float freq, float k, float dB, bool immediate) {
  // 12 dB is a factor of 3.98, so a is 1.995; numerator and denominator each carry half of the
  // decibels.
  const float a = std::sqrt(std::pow(10.0f, 0.05f * dB));
  peakA(s, freq, k, a, 1.0f / a, immediate);
}

void lowShelf(SmoothedBiquad& s, float freq, float gain, bool immediate) {
  // The limit on w keeps the tangent finite and positive. At freq itself the gain is r: a shelf of
  // gain 4 passes 2 there.
  const float k = std::tan(heldW(freq, s.sampleRate) / 2.0f);
  const float r = std::sqrt(gain);
  firstOrder(s, 1.0f + r * k, r * k - 1.0f, 1.0f + k / r, k / r - 1.0f, immediate);
}

void highShelf(SmoothedBiquad& s, float freq, float gain, bool immediate) {
  const float k = std::sqrt(gain) * std::tan(heldW(freq, s.sampleRate) / 2.0f);
  firstOrder(s, k + gain, k - gain, 1.0f + k, k - 1.0f, immediate);
}

int keepInRange(LinearIntParameter& p, int min, int max) {
  // The last test catches a stored float that is not a number even when the whole value looks in
  // range; writing the value back replaces it.
  if (p.value < min || p.value > max || !(p.inner.value() == p.inner.value()))
    p.setValue(static_cast<float>(p.value < min ? min : (p.value > max ? max : p.value)));
  return p.value;
}

void lowShelf2(SmoothedBiquad& s, float w, float A, float slope, bool immediate) {
  const float c = std::cos(w);
  s.setCoefficients(A * ((A + 1.0f) - (A - 1.0f) * c + slope),
                    2.0f * A * ((A - 1.0f) - (A + 1.0f) * c),
                    A * ((A + 1.0f) - (A - 1.0f) * c - slope),
                    (A + 1.0f) + (A - 1.0f) * c + slope, -2.0f * ((A - 1.0f) + (A + 1.0f) * c),
                    (A + 1.0f) + (A - 1.0f) * c - slope, immediate);
}

void highShelf2(SmoothedBiquad& s, float w, float A, float slope, bool immediate) {
  const float c = std::cos(w);
  s.setCoefficients(A * ((A + 1.0f) + (A - 1.0f) * c + slope),
                    -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c),
                    A * ((A + 1.0f) + (A - 1.0f) * c - slope),
                    (A + 1.0f) - (A - 1.0f) * c + slope, 2.0f * ((A - 1.0f) - (A + 1.0f) * c),
                    (A + 1.0f) - (A - 1.0f) * c - slope, immediate);
}

void passThrough(const float* in, float* out, int frames) {
  // memcpy must not be given overlapping buffers, so in and out are either the same buffer or
  // fully apart; a negative count would turn into a huge size.
  if (in != out && frames > 0)
    std::memcpy(out, in, static_cast<size_t>(frames) * sizeof(float));
}

} // namespace guitar_design
