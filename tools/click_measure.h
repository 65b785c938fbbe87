// The click measure of a change under a sounding note: the largest second
// difference |x[n+1] - 2 x[n] + x[n-1]| centred on the `window` frames
// from the change on (n = at - 1 .. at + window - 2) against the note's
// own, the same centred on the `window` frames before (n = at - window - 1 ..
// at - 2), in dB. A step, a kink or a burst of high frequencies raises it;
// a level that turns smoothly barely moves it. A stereo signal measures on
// the channel where it is larger: a click heard on one side is a click.
// Second differences below kFloor (-140 dBFS, under the step of a 24-bit
// output) count as kFloor: a note that has died away and the arithmetic's
// residue after it measure 0 dB, not the ratio of two inaudible numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kvf_click {

constexpr double kFloor = 1e-7;

// The largest |x[n+1] - 2 x[n] + x[n-1]| for n in [from, to), within x.
inline double largestCurvature(const std::vector<float>& x, size_t from, size_t to) {
  double largest = 0.0;
  for (size_t n = std::max<size_t>(from, 1); n < to && n + 1 < x.size(); ++n)
    largest = std::max(largest, std::fabs(static_cast<double>(x[n + 1]) - 2.0 * x[n] + x[n - 1]));
  return largest;
}

// The measure on one channel (dB); a change before `window` + 1 frames
// measures against nothing and reads +infinity.
inline double clickDb(const std::vector<float>& x, size_t at, size_t window) {
  if (at < window + 1) return HUGE_VAL;
  const double own = largestCurvature(x, at - window - 1, at - 1);
  const double after = largestCurvature(x, at - 1, at + window - 1);
  return 20.0 * std::log10(std::max(after, kFloor) / std::max(own, kFloor));
}

// The larger of the two channels' measures.
inline double clickDb(const std::vector<float>& left, const std::vector<float>& right, size_t at,
                      size_t window) {
  return std::max(clickDb(left, at, window), clickDb(right, at, window));
}

}  // namespace kvf_click
