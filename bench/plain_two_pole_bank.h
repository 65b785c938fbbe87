// A plain bank of two-pole resonators (fundamentals spread over the band,
// radius 0.9999) summed into one output: the yardstick of the modal
// resonator benchmarks.
#pragma once

#include <cmath>
#include <vector>

struct PlainTwoPoleBank {
  std::vector<double> a1, a2, y1, y2;

  explicit PlainTwoPoleBank(int modes) : a1(modes), a2(modes), y1(modes, 0.0), y2(modes, 0.0) {
    for (int k = 0; k < modes; ++k) {
      const double w = 0.0373 * (k % 71 + 1), r = 0.9999;
      a1[k] = -2 * r * std::cos(w);
      a2[k] = r * r;
    }
  }

  void process(const float* in, float* out, int frames) {
    const int modes = static_cast<int>(a1.size());
    for (int i = 0; i < frames; ++i) {
      const double x = in[i];
      double sum = 0;
      for (int k = 0; k < modes; ++k) {
        const double y = x - a1[k] * y1[k] - a2[k] * y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        sum += y;
      }
      out[i] = static_cast<float>(sum);
    }
  }
};
