// The equalisers' second-order band: cookbook designs (shelves, peak, low-
// and high-pass, all with Q setting the bandwidth) normalised by a0 and run
// in direct form II with the output taken from the input and the old states,
//   out = b0 u + d1 w1 + d2 w2,   w = u - a1 w1 - a2 w2,
// with d1 = b1 - b0 a1 and d2 = b2 - b0 a2, which is exactly
// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Bands are redesigned
// from smoothed parameters every few samples (DesignSmoother) rather than
// with ramped coefficients.
#pragma once

#include "modular/toolkit/linear_ramp.h"

// Band shapes, numbered as the equalisers' band types are; any other number
// designs the flat band.
enum CookbookShape {
  kCookbookFlat = 0,
  kCookbookLowShelf = 1,
  kCookbookHighPass = 2,
  kCookbookPeak = 3,
  kCookbookLowPass = 4,
  kCookbookHighShelf = 5
};

// Coefficients of a design before normalisation.
struct CookbookCoefficients {
  double b0, b1, b2, a0, a1, a2;
};

// The cookbook design of shape at gainDb (shelves and peak; A = 10^(gain/40)),
// freq Hz, quality q and rate Hz: w0 = 2 pi f / rate with 2 pi as the float
// 6.2831855, alpha = sin w0 / 2q; shelves use 2 sqrt(A) alpha. A frequency
// above 0.45 x rate is held there, so that no band reaches or passes half
// the rate (nothing changes at 44.1 kHz and above). The flat band is 1/1.
CookbookCoefficients cookbook_coefficients(int shape, double gainDb, double freq, double q,
                                           double rate);

struct NormalisedBiquad {
  float d1 = 0.0f, d2 = 0.0f; // weights of the states in the output
  float a1 = 0.0f, a2 = 0.0f; // feedback coefficients over a0
  float b0 = 1.0f;            // direct gain over a0
  float w1 = 0.0f, w2 = 0.0f; // states

  // One sample through the band.
  float process(float u) {
    const float out = b0 * u + d1 * w1 + d2 * w2;
    const float w = u - a1 * w1 - a2 * w2;
    w2 = w1;
    w1 = w;
    return out;
  }

  void clear() { w1 = w2 = 0.0f; }

  // b0 = 1, the rest 0: the band passes its input (the states are kept).
  void setFlat();

  // Stores c / a0 in the band's form (computed in double, stored as floats).
  // Coefficients that are not finite, or an a0 of 0, leave the band flat.
  void set(const CookbookCoefficients& c);

  // set(cookbook_coefficients(...)).
  void design(int shape, double gainDb, double freq, double q, double rate) {
    set(cookbook_coefficients(shape, gainDb, freq, q, rate));
  }
};

// A parameter followed smoothly by a band design: the ramp toward the
// parameter's value, one step per design tick, and the value the band was
// last designed from.
struct DesignSmoother {
  t_linear_ramp ramp{0.0f, 0.0f, 0.0f, 0, 400};
  float last = 0.0f;

  // Toward value: at once (current and target, no steps left, ramp length
  // `length`) when jump, else a glide over the ramp length (none when value
  // is where the ramp stands).
  void retarget(float value, bool jump, int length = 400) {
    if (jump) {
      ramp.jump(value);
      ramp.steps = length;
    } else {
      linear_ramp_to(&ramp, value);
    }
  }

  // One step of the ramp; the current value.
  float step() {
    ramp.step();
    return ramp.value;
  }
  float value() const { return ramp.value; }

  // True when the current value differs from the one last designed from.
  bool moved() const { return ramp.value != last; }

  // The current value becomes the one designed from.
  void used() { last = ramp.value; }
};
