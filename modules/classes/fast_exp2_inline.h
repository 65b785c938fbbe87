// The fast 2^x polynomial written in line, for per-sample and per-segment
// code that must not pay for a call. Same expression as fast_exp2:
// with n = floor(x) and t = ln 2 * (x - n), (1 + t + t^2 (0.5 + 0.200064 t)) * 2^n;
// exactly 1 at x = 0 and exact at whole x, relative error below 0.08 %.
#pragma once

#include <cmath>

inline float fast_exp2_inline(float x) {
  if (!(x == x)) {
    return x; // NaN stays NaN
  }
  // Beyond these bounds the result is 0 or infinity anyway; the bounds keep
  // the exponent inside int.
  if (x < -200.0f) {
    x = -200.0f;
  } else if (x > 200.0f) {
    x = 200.0f;
  }
  const float n = std::floor(x);
  const float t = 0.6931472f * (x - n);
  const float p = 1.0f + t + t * t * (0.5f + 0.200064f * t);
  return std::ldexp(p, static_cast<int>(n));
}
