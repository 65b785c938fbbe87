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

// Two floats in one 64-bit word (the first above), so that both are stored
// and read together by one atomic load or store.
inline uint64_t float_pair(float high, float low) {
  uint32_t a, b;
  std::memcpy(&a, &high, sizeof a);
  std::memcpy(&b, &low, sizeof b);
  return static_cast<uint64_t>(a) << 32 | b;
}
inline float float_pair_high(uint64_t pair) {
  const uint32_t a = static_cast<uint32_t>(pair >> 32);
  float f;
  std::memcpy(&f, &a, sizeof f);
  return f;
}
inline float float_pair_low(uint64_t pair) {
  const uint32_t b = static_cast<uint32_t>(pair);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
