/*
 * Designs a second-order band from shape, gain, frequency and Q, then reduces it to the normalised
 * weights that process() runs on. All arithmetic stays in double until set() has checked the
 * result and narrows it to float. The states w1 and w2 are left alone, so a band can be redesigned
 * while it runs.
 */
#include "modules/classes/cookbook_biquad.h"

#include <cmath>

CookbookCoefficients cookbook_coefficients(int shape, double gainDb, double freq, double q,
                                           double rate) {
  // Shapes outside 1 to 5 leave here, so the switch's default can only be the high shelf.
  if (shape < kCookbookLowShelf || shape > kCookbookHighShelf)
    return {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  const double highest = 0.45 * rate;
  if (freq > highest)
    freq = highest;
  // A is the square root of the linear gain: 20 dB gives 3.162, and the peak's centre gain is A *
  // A = 10.
  const double A = std::pow(10.0, gainDb / 40.0);
  const double w0 = static_cast<double>(6.2831855f) * freq / rate;
  const double cs = std::cos(w0), sn = std::sin(w0);
  const double alpha = sn / (2.0 * q);
  const double k = 2.0 * std::sqrt(A) * alpha; // the shelves' slope term
  switch (shape) {
  case kCookbookLowShelf:
    return {A * ((A + 1) - (A - 1) * cs + k), 2 * A * ((A - 1) - (A + 1) * cs),
            A * ((A + 1) - (A - 1) * cs - k), (A + 1) + (A - 1) * cs + k,
            -2 * ((A - 1) + (A + 1) * cs),     (A + 1) + (A - 1) * cs - k};
  case kCookbookHighPass:
    return {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
  case kCookbookPeak:
    return {1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A};
  case kCookbookLowPass:
    return {(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha};
  default: // high shelf
    return {A * ((A + 1) + (A - 1) * cs + k), -2 * A * ((A - 1) + (A + 1) * cs),
            A * ((A + 1) + (A - 1) * cs - k), (A + 1) - (A - 1) * cs + k,
            2 * ((A - 1) - (A + 1) * cs),      (A + 1) - (A - 1) * cs - k};
  }
}

void NormalisedBiquad::setFlat() {
  b0 = 1.0f;
  d1 = d2 = a1 = a2 = 0.0f;
}

void NormalisedBiquad::set(const CookbookCoefficients& c) {
  const double nb0 = c.b0 / c.a0, nb1 = c.b1 / c.a0, nb2 = c.b2 / c.a0;
  const double na1 = c.a1 / c.a0, na2 = c.a2 / c.a0;
  // Equal numerator and denominator, as in a peak at 0 dB, give nb0 = 1 and both weights 0.
  const double nd1 = nb1 - nb0 * na1, nd2 = nb2 - nb0 * na2;
  // An nb1 or nb2 that is not finite shows up in nd1 or nd2.
  if (!std::isfinite(nb0) || !std::isfinite(na1) || !std::isfinite(na2) || !std::isfinite(nd1) ||
      !std::isfinite(nd2)) {
    setFlat();
    return;
  }
  b0 = static_cast<float>(nb0);
  a1 = static_cast<float>(na1);
  a2 = static_cast<float>(na2);
  d1 = static_cast<float>(nd1);
  d2 = static_cast<float>(nd2);
}
