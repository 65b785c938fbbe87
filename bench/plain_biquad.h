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


// The sections in series over a block, one sample at a time through all.
template <bool Divide, int S>
void run_plain_sections(PlainSection<Divide> (&sections)[S], const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    float x = in[i];
    for (PlainSection<Divide>& section : sections)
      x = section.run(x);
    out[i] = x;
  }
}
