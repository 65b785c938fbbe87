// The power gain of a second-order section at one frequency.
#pragma once

#include <complex>

// |H(w)|^2 of H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) at
// w radians per frame, from the cosine and sine of w (0 where the
// denominator vanishes).
inline double kvf_biquad_power(double b0, double b1, double b2, double a1, double a2, double cos_w,
                               double sin_w) {
  // e^-jw and e^-2jw: cos 2w = 2 cos^2 w - 1, sin 2w = 2 sin w cos w.
  const double c2 = 2 * cos_w * cos_w - 1, s2 = 2 * sin_w * cos_w;
  const double nr = b0 + b1 * cos_w + b2 * c2, ni = b1 * sin_w + b2 * s2;
  const double dr = 1 + a1 * cos_w + a2 * c2, di = a1 * sin_w + a2 * s2;
  const double d = dr * dr + di * di;
  return d > 0 ? (nr * nr + ni * ni) / d : 0.0;
}

// H(w) itself (0 where the denominator vanishes).
inline std::complex<double> kvf_biquad_response(double b0, double b1, double b2, double a1, double a2, double cos_w,
                                                double sin_w) {
  const double c2 = 2 * cos_w * cos_w - 1, s2 = 2 * sin_w * cos_w;
  const std::complex<double> n(b0 + b1 * cos_w + b2 * c2, -(b1 * sin_w + b2 * s2));
  const std::complex<double> d(1 + a1 * cos_w + a2 * c2, -(a1 * sin_w + a2 * s2));
  return std::norm(d) > 0 ? n / d : std::complex<double>();
}

// The energy of the same section's impulse response (the sum of its squares
// over every frame; 1 / 2 pi times |H|^2 over a turn), from the
// autocorrelation of the poles' part 1 / A at lags 0, 1 and 2 (0 where a
// pole lies on or outside the unit circle). (1 + a2)^2 - a1^2 is taken as
// the product of A(1) and A(-1): near DC A(1) is tiny, and the difference
// of squares would lose its digits.
inline double kvf_biquad_energy(double b0, double b1, double b2, double a1, double a2) {
  const double at_one = 1 + a1 + a2, at_minus_one = 1 - a1 + a2;
  if (!(a2 < 1 && at_one > 0 && at_minus_one > 0)) return 0.0;
  const double r0 = (1 + a2) / ((1 - a2) * at_one * at_minus_one);
  const double r1 = -a1 * r0 / (1 + a2);
  const double r2 = -a1 * r1 - a2 * r0;
  return (b0 * b0 + b1 * b1 + b2 * b2) * r0 + 2 * (b0 * b1 + b1 * b2) * r1 + 2 * b0 * b2 * r2;
}
