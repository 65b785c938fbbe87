// The power gain of a second-order section at one frequency.
#pragma once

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
