// 2^x as the engine's short polynomial: 2^floor(x) (1 + t + t^2 (0.5 +
// 0.200064 t)), t = frac(x) ln 2.
#pragma once

#include <cmath>

namespace kvf_test {

inline float poly_exp2(float x) {
  const float n = std::floor(x);
  const float t = (x - n) * 0.693147182f;
  return std::ldexp(1.0f + t + t * t * (0.5f + 0.200064f * t), static_cast<int>(n));
}

}  // namespace kvf_test
