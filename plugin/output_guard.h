// The last step of every block the host receives: a sample that is not a
// finite number (NaN or an infinity, whatever a module made of a bad value)
// is written as 0. The loop has no branch per sample, so that the compiler
// runs it on vectors; it allocates, locks and writes nothing else.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Writes 0 over each non-finite sample of samples[0, count); answers how
// many there were.
inline uint32_t zero_non_finite_samples(float* samples, int32_t count) {
  uint32_t bad = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float x = samples[i];
    // False for NaN as well as for both infinities.
    const bool finite = std::fabs(x) <= std::numeric_limits<float>::max();
    samples[i] = finite ? x : 0.0f;
    bad += finite ? 0u : 1u;
  }
  return bad;
}
