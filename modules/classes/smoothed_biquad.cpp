/*
 * Designs second- and first-order filter sections and hands the coefficients to ramps, so that a
 * change of setting glides instead of jumping. The frequency setters turn Hz into radians per
 * sample with sampleRate, so prepare() has to run before them. Lowpass, bandpass and highpass
 * designs meet in designSecondOrder(), and the second-order designs all end in setTargets(), which
 * accepts or refuses a set as a whole. An accepted design with immediate set finishes through
 * jump(), which also clears the section's memories.
 */
#include "modules/classes/smoothed_biquad.h"

#include <cmath>

#include "modular/module_helpers.h"

namespace {

enum Shape { LOWPASS, BANDPASS, HIGHPASS };

const float TWO_PI = 6.2831855f;
// The limits scale with the sample rate: at 44100 Hz, 0.9 pi is a corner of 19845 Hz and 0.0006 pi
// one of about 13.2 Hz.
const float W_MAX = 2.8274333f;       // 0.9 pi
const float W_MIN = 0.0018849557f;    // 0.0006 pi
const float Q_MAX = 100.0f;

// sin at 0.9 pi and the design terms made of cos and sin there, in single precision.
const float SIN_WMAX = 0.30901703f;
// cos(0.9 pi) is -0.9510565, so 1 - cos is 1.9510565 and 1 + cos is 0.0489435. If W_MAX changes,
// all of these constants have to be worked out again.
const float ONE_MINUS_COS_WMAX = 1.9510565f;
const float HALF_ONE_MINUS_COS_WMAX = 0.97552824f;
const float HALF_ONE_PLUS_COS_WMAX = 0.024471760f;
const float MINUS_ONE_PLUS_COS_WMAX = -0.048943520f;
const float MINUS_TWO_COS_WMAX = 1.9021130f;
const float HALF_SIN_WMAX = 0.15450852f;

bool finite6(float c0, float c1, float c2, float c3, float c4, float c5) {
  return std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2) && std::isfinite(c3) &&
         std::isfinite(c4) && std::isfinite(c5);
}

} // namespace

// Puts the section in its starting state. The b coefficients and the memories are 0, so it has
// nothing to put out before a first design arrives.
void SmoothedBiquad::prepare(float rate, int rampLength, int defaultRampLength) {
  BiquadRamp* ramps[7] = {&b0, &b1, &b2, &a0, &a1, &a2, &gain};
  for (BiquadRamp* r : ramps) {
    r->value = r->target = 0.0f;
    r->increment = 0.0f;
    r->remaining = 0;
    r->length = rampLength;
  }
  // The filter equation divides by a0, so it must not start at 0 like the others.
  a0.value = a0.target = 0.1f;
  gain.value = gain.target = 1.0f;
  defaultLength = defaultRampLength;
  sampleRate = rate;
  x1 = x2 = y1 = y2 = 0.0f;
}

// Clearing the memories drops the filter's ringing tail. Use settle() to end the glides while the
// signal carries on.
void SmoothedBiquad::jump() {
  settle();
  x1 = x2 = y1 = y2 = 0.0f;
}

void SmoothedBiquad::settle() {
  b0.jump();
  b1.jump();
  b2.jump();
  a0.jump();
  a1.jump();
  a2.jump();
  gain.jump();
}

// Sets the six designed targets (then the gain target 1 when asked). A design
// that cannot run, with coefficients that are not finite or an a0 that is not
// positive (the equation would divide by zero or blow up), leaves the section
// as it was and answers false.
bool SmoothedBiquad::setTargets(float nb0, float nb1, float nb2, float na0, float na1, float na2,
                                bool withGain) {
  // The whole set is tested before the first ramp is touched, so old and new coefficients never
  // mix. Writing the test as !(na0 > 0) makes a NaN fail it too.
  if (!(na0 > 0.0f) || !finite6(nb0, nb1, nb2, na0, na1, na2)) {
    return false;
  }
  b0.set(nb0);
  b1.set(nb1);
  b2.set(nb2);
  a0.set(na0);
  a1.set(na1);
  a2.set(na2);
  if (withGain) {
    gain.set(1.0f);
  }
  return true;
}

void SmoothedBiquad::setSecondOrder(int shape, float w, float q, bool immediate) {
  // A Q not above 0 (or not a number) would make alpha infinite or the
  // section unstable; a w that is not a number gives no design.
  if (!(q > 0.0f) || w != w) {
    return;
  }
  // The k of 0 tells designSecondOrder to take the bandwidth from Q.
  designSecondOrder(shape, w, q > Q_MAX ? Q_MAX : q, 0.0f, immediate);
}

// Exactly one of Q and k is meant to count: a k above 0 wins and Q is then unused. Only w is
// limited here; callers check Q, k and a NaN w beforehand.
void SmoothedBiquad::designSecondOrder(int shape, float w, float Q, float k, bool immediate) {
  float nb0, nb1, nb2, na1, sinw;
  // Above the limit the stored terms replace cos and sin, and an infinite w lands here too.
  if (w > W_MAX) {
    sinw = SIN_WMAX;
    na1 = MINUS_TWO_COS_WMAX;
    if (shape == LOWPASS) {
      nb0 = HALF_ONE_MINUS_COS_WMAX;
      nb1 = ONE_MINUS_COS_WMAX;
      nb2 = HALF_ONE_MINUS_COS_WMAX;
    } else if (shape == BANDPASS) {
      nb0 = HALF_SIN_WMAX;
      nb1 = 0.0f;
      nb2 = -HALF_SIN_WMAX;
    } else {
      nb0 = HALF_ONE_PLUS_COS_WMAX;
      nb1 = MINUS_ONE_PLUS_COS_WMAX;
      nb2 = HALF_ONE_PLUS_COS_WMAX;
    }
  } else {
    if (w < W_MIN) {
      w = W_MIN;
    }
    const float cosw = std::cos(w);
    sinw = std::sin(w);
    na1 = -2.0f * cosw;
    if (shape == LOWPASS) {
      nb0 = (1.0f - cosw) / 2.0f;
      nb1 = 1.0f - cosw;
      nb2 = (1.0f - cosw) / 2.0f;
    } else if (shape == BANDPASS) {
      nb0 = sinw / 2.0f;
      nb1 = 0.0f;
      nb2 = -sinw / 2.0f;
    } else {
      nb0 = (1.0f + cosw) / 2.0f;
      nb1 = -(1.0f + cosw);
      nb2 = (1.0f + cosw) / 2.0f;
    }
  }
  // k stands for 1 / (2Q), so k = 0.5 gives the same alpha as Q = 1. The limits on w keep sin w
  // above 0, which makes alpha positive and a0 greater than 1.
  const float alpha = k > 0.0f ? k * sinw : sinw / (2.0f * Q);
  if (setTargets(nb0, nb1, nb2, 1.0f + alpha, na1, 1.0f - alpha, true) && immediate) {
    jump();
  }
}

void SmoothedBiquad::setCoefficients(float nb0, float nb1, float nb2, float na0, float na1,
                                     float na2, bool immediate) {
  // The gain keeps its present target, and a refused set leaves the memories alone even when
  // immediate is asked for.
  if (setTargets(nb0, nb1, nb2, na0, na1, na2, false) && immediate)
    jump();
}

void SmoothedBiquad::setLowpassK(float freq, float k, bool immediate) {
  const float w = TWO_PI * freq / sampleRate;
  // Goes straight to designSecondOrder because the Q of 0 passed here would be turned away by
  // setSecondOrder. The checks on k and w are therefore made here.
  if (k > 0.0f && w == w)
    designSecondOrder(LOWPASS, w, 0.0f, k, immediate);
}

void SmoothedBiquad::setHighpassK(float freq, float k, bool immediate) {
  const float w = TWO_PI * freq / sampleRate;
  if (k > 0.0f && w == w)
    designSecondOrder(HIGHPASS, w, 0.0f, k, immediate);
}

void SmoothedBiquad::setLowpass(float freq, float q, bool immediate) {
  setSecondOrder(LOWPASS, TWO_PI * freq / sampleRate, q, immediate);
}

void SmoothedBiquad::setBandpass(float freq, float q, bool immediate) {
  setSecondOrder(BANDPASS, TWO_PI * freq / sampleRate, q, immediate);
}

void SmoothedBiquad::setHighpass(float freq, float q, bool immediate) {
  setSecondOrder(HIGHPASS, TWO_PI * freq / sampleRate, q, immediate);
}

// Here w is already in radians per sample, so sampleRate plays no part. The exponents scale w and
// q before the usual limits apply, and the change always glides.
void SmoothedBiquad::setLowpassExp(float w, float wExp, float q, float qExp) {
  setSecondOrder(LOWPASS, w * fast_exp2_inline(wExp), q * fast_exp2_inline(qExp), false);
}

void SmoothedBiquad::setBandpassExp(float w, float wExp, float q, float qExp) {
  setSecondOrder(BANDPASS, w * fast_exp2_inline(wExp), q * fast_exp2_inline(qExp), false);
}

void SmoothedBiquad::setHighpassExp(float w, float wExp, float q, float qExp) {
  setSecondOrder(HIGHPASS, w * fast_exp2_inline(wExp), q * fast_exp2_inline(qExp), false);
}

// Returns false and changes nothing when the design is refused. The gain is left to the caller.
bool SmoothedBiquad::setFirstOrder(float nb0, float nb1, float na0, float na1, bool immediate) {
  if (!(na0 > 0.0f) || !finite6(nb0, nb1, 0.0f, na0, na1, 0.0f)) {
    return false;
  }
  b0.set(nb0);
  b1.set(nb1);
  a0.set(na0);
  a1.set(na1);
  // A b2 or a2 left over from a second-order design would keep the x2 and y2 terms in the output,
  // so both go to 0 at once instead of gliding.
  BiquadRamp* retired[2] = {&b2, &a2};
  for (BiquadRamp* r : retired) {
    r->value = 0.0f;
    r->target = 0.0f;
    r->remaining = 0;
    r->length = defaultLength;
  }
  if (immediate) {
    jump();
  }
  return true;
}

void SmoothedBiquad::setOnePoleHighpass(float freq, bool immediate) {
  const float w = TWO_PI * freq / sampleRate;
  // w / 2 takes the place of the bilinear transform's tan(w / 2), which is close for low corners.
  // For w = 0.1, a0 is 1.05 and a1 is -0.95, giving gain 0 at 0 Hz and 2 / 2 = 1 at half the rate.
  const float na0 = 1.0f + w / 2.0f;
  const float na1 = w / 2.0f - 1.0f;
  // Repeats the test of setFirstOrder because the gain is set before that call; otherwise a
  // refused design would still alter the gain.
  if (!(na0 > 0.0f) || !std::isfinite(na0) || !std::isfinite(na1)) {
    return;
  }
  gain.set(1.0f);
  setFirstOrder(1.0f, -1.0f, na0, na1, immediate);
}

void SmoothedBiquad::setPeak(float w, float gainRatio, float q) {
  if (!(q > 0.0f) || !(gainRatio > 0.0f)) {
    return;
  }
  // The root is taken because A multiplies alpha above and divides it below, so the gain at w is A
  // squared. A ratio of 4 gives A = 2 and a centre gain of 4; a ratio of 1 makes both halves equal
  // and passes the signal unchanged.
  const float A = std::sqrt(gainRatio);
  const float cosw = std::cos(w);
  const float alpha = std::sin(w) / (2.0f * q);
  const float nb0 = 1.0f + alpha * A;
  const float nb1 = -2.0f * cosw;
  const float nb2 = 1.0f - alpha * A;
  const float na0 = 1.0f + alpha / A;
  const float na1 = -2.0f * cosw;
  const float na2 = 1.0f - alpha / A;
  setTargets(nb0, nb1, nb2, na0, na1, na2, true);
}

// A high shelf: the gain is 1 at 0 Hz and A squared, which is gainRatio, at half the rate. As in
// setPeak, w is in radians per sample and is used without limits.
void SmoothedBiquad::setShelf(float w, float gainRatio, float q) {
  if (!(q > 0.0f) || !(gainRatio > 0.0f)) {
    return;
  }
  const float A = std::sqrt(gainRatio);
  const float cosw = std::cos(w);
  const float alpha = std::sin(w) / (2.0f * q);
  const float s = 2.0f * std::sqrt(A) * alpha;
  const float nb0 = A * ((A + 1.0f) + (A - 1.0f) * cosw + s);
  const float nb1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cosw);
  const float nb2 = A * ((A + 1.0f) + (A - 1.0f) * cosw - s);
  const float na0 = (A + 1.0f) - (A - 1.0f) * cosw + s;
  const float na1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cosw);
  const float na2 = (A + 1.0f) - (A - 1.0f) * cosw - s;
  // Unlike setPeak, this leaves the gain target as it was.
  setTargets(nb0, nb1, nb2, na0, na1, na2, false);
}

