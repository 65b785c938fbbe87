// A linear ramp and its moving average (t_ramp_average), summed the long
// way: the ramp moves from a to b in `length` equal steps, its value before
// step i being a + (b - a) i / length (a before it starts, b once done), and
// sample i of the average is the mean of the ramp's values i - frames + 1
// .. i.
#pragma once

namespace kvf_test {

inline double ramp_value(double a, double b, int length, int i) {
  if (i <= 0) return a;
  if (i >= length) return b;
  return a + (b - a) * i / length;
}

inline double averaged_ramp(double a, double b, int length, int frames, int i) {
  double sum = 0;
  for (int k = i - frames + 1; k <= i; ++k) sum += ramp_value(a, b, length, k);
  return sum / frames;
}

}  // namespace kvf_test
