// The length of a run of gate samples on one side of a threshold, four
// samples at a time where the processor has vectors (every x86-64 does).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// How many of x[0..n) in a row, from the first, are on the given side:
// above the threshold (x >= threshold with `inclusive`, else x > threshold)
// when `above`, not above it otherwise. A sample that is not a number is
// never above.
inline int gate_run(const float* x, int n, float threshold, bool inclusive, bool above) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 t = _mm_set1_ps(threshold);
  const int all = above ? 0xF : 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    const int side = _mm_movemask_ps(inclusive ? _mm_cmpge_ps(v, t) : _mm_cmpgt_ps(v, t));
    if (side != all)
      break;
  }
#endif
  for (; i < n; ++i)
    if ((inclusive ? x[i] >= threshold : x[i] > threshold) != above)
      break;
  return i;
}
