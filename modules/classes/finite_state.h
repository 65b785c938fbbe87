// Keeping a signal path's memory finite. A NaN or an infinity that reaches a
// filter's history or a delay line stays there: every later output is made
// from it, so the module would never sound again. Modules drop such a
// history at the end of a block (it costs one test per block), and delay
// lines refuse such a sample where it is written (a line is too long to
// test per block).
#pragma once

#include <cmath>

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
