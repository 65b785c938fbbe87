// The yardstick of the filter benchmarks: biquads with fixed coefficients,
// direct form I.
#pragma once

// One section; with Divide, one division by a0 per sample as the ramped
// sections do, without it normalised as the two-poles are.
template <bool Divide>
struct PlainSection {
  float b0, b1, b2, a0, a1, a2;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float run(float x) {
    const float sum = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    const float y = Divide ? sum / a0 : sum;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

