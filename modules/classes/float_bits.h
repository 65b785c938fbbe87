// Floats compared by their bits: the same value to the last bit, +0 and -0
// apart, a NaN equal only to itself. For shortcuts that may skip work only
// where it would give the very same result.
#pragma once

#include <cstdint>
#include <cstring>

inline bool same_bits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}
