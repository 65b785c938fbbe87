// Pitch period of a rendered signal from its autocorrelation.
#pragma once

#include <vector>

namespace modal_test {

// Sum of x[i] x[i + lag] for i from `from` while i + lag is inside x.
inline double autocorrelation(const std::vector<float>& x, int from, int lag) {
  double s = 0;
  for (size_t i = from; i + lag < x.size(); ++i) s += static_cast<double>(x[i]) * x[i + lag];
  return s;
}

// Lag in [lo, hi] of the largest (sign 1) or most negative (sign -1)
// autocorrelation, refined by a parabola through it and its neighbours.
inline double autocorrelation_peak(const std::vector<float>& x, int from, int lo, int hi,
                                   double sign) {
  int best = lo;
  double best_value = sign * autocorrelation(x, from, lo);
  for (int l = lo + 1; l <= hi; ++l) {
    const double v = sign * autocorrelation(x, from, l);
    if (v > best_value) {
      best = l;
      best_value = v;
    }
  }
  const double a = autocorrelation(x, from, best - 1), b = autocorrelation(x, from, best),
               d = autocorrelation(x, from, best + 1);
  return best + 0.5 * (a - d) / (a - 2 * b + d);
}

}  // namespace modal_test
