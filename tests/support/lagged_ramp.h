// The closed form of a linear ramp seen through a one-pole lag
// (t_ramp_lag): the ramp moves from a to b in `length` equal steps, its
// value before step i being a + (b - a) i / length, and the lag, at rest on
// a, moves (1 - p) of the way towards that value at each sample, p the
// pole. Sample i of the lag's output:
//   y[i] = a + s i - s p / (1 - p) (1 - p^i)           for i <= length,
//   y[i] = b - (b - y[length]) p^(i - length)           after,
// with s = (b - a) / length.
#pragma once

#include <cmath>

namespace kvf_test {

inline double lagged_ramp(double a, double b, int length, double p, int i) {
  const double s = (b - a) / length;
  auto during = [&](int k) { return a + s * k - s * p / (1 - p) * (1 - std::pow(p, k)); };
  if (i <= length) return during(i);
  return b - (b - during(length)) * std::pow(p, i - length);
}

// The pole of a lag of `seconds` at `rate`.
inline double lag_pole(double seconds, double rate) { return std::exp(-1.0 / (seconds * rate)); }

}  // namespace kvf_test
