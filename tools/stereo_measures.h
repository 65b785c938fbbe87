// Measures of a stereo render kept as two channels, taken on either
// channel (the larger of the two), for the sweeps under tools/ and the
// tests that hold a sample of their cases.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace stereo_measures {

// The largest magnitude on either channel over frames [from, to).
inline double peak(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to) {
  double p = 0.0;
  for (const std::vector<float>* x : {&left, &right})
    for (size_t i = from; i < to && i < x->size(); ++i)
      p = std::max(p, std::fabs(static_cast<double>((*x)[i])));
  return p;
}

// The samples of both channels whose magnitude lies above `level`.
inline size_t samplesAbove(const std::vector<float>& left, const std::vector<float>& right, double level) {
  size_t count = 0;
  for (const std::vector<float>* x : {&left, &right})
    for (float v : *x)
      count += std::fabs(v) > level;
  return count;
}

// The largest second difference |x[n+1] - 2 x[n] + x[n-1]| on either
// channel over frames [from, to): the click measure's part.
inline double curvature(const std::vector<float>& left, const std::vector<float>& right, size_t from,
                        size_t to) {
  double d = 0.0;
  for (const std::vector<float>* x : {&left, &right})
    for (size_t i = std::max<size_t>(from, 1); i + 1 < to && i + 1 < x->size(); ++i)
      d = std::max(d, std::fabs(static_cast<double>((*x)[i + 1]) - 2.0 * (*x)[i] + (*x)[i - 1]));
  return d;
}

} // namespace stereo_measures
