// Keeping a signal path's memory finite. A NaN or an infinity that reaches a
// filter's history or a delay line stays there: every later output is made
// from it, so the module would never sound again. Modules drop such a
// history at the end of a block (it costs one test per block), and delay
// lines refuse such a sample where it is written (a line is too long to
// test per block).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// x when it is finite, else 0.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }
inline double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

// Sets every one of the values to 0 unless all of them are finite; true
// when it did.
template <class... T> inline bool clear_unless_finite(T&... values) {
  if ((std::isfinite(values) && ...))
    return false;
  ((values = 0), ...);
  return true;
}

// Sets every one of the values to 0 unless all of them lie within +-bound
// (a NaN lies nowhere); true when it did. For a history that a value beyond
// all measure drives so far that the steps after it overflow, although it is
// still finite: it would take that history thousands of blocks to decay.
template <class B, class... T> inline bool clear_unless_within(B bound, T&... values) {
  if (((std::fabs(values) <= bound) && ...))
    return false;
  ((values = 0), ...);
  return true;
}

// The same for an array of n values.
template <class T> inline bool clear_unless_finite_array(T* values, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) {
      for (int k = 0; k < n; ++k)
        values[k] = 0;
      return true;
    }
  return false;
}

// Writes 0 over each non-finite sample of samples[0, count); answers how
// many there were. The loop has no branch per sample, so that the compiler
// runs it on vectors: cheap enough for every block of a module's output
// and of the host's.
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
