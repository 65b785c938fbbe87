// First- and second-order filter sections whose coefficients glide (the
// SmoothedBiquad coefficient sets: b0, b1, b2, a0, a1, a2 and g, 30 steps),
// as the shelf-and-peak chains fill them (the three-band equaliser, the
// distortion's voicing and tone, the four-band equaliser's compatible
// design): first-order shelves by the bilinear transform and a peak whose
// gain is A at its centre. The owners run the sections themselves, because
// sections in series share their memories (each section's output is the
// next one's input history).
#pragma once

#include "modules/classes/smoothed_biquad.h"

// tan(pi f / rate) with f held to at most 0.45 x rate, so that no corner
// reaches half the rate at low sample rates.
double shelf_tangent(double freq, double rate);

// 2 pi f / rate with f held the same way.
double peak_angle(double freq, double rate);

// First-order targets b0, b1, a0, a1 (each glides over its ramp; none
// starts where a value is already in place) with b2 and a2 snapped to 0 at
// the set's default length. Values that are not finite change nothing.
void ramp_first_order(SmoothedBiquad& s, double b0, double b1, double a0, double a1);

// Low shelf of gain k at 0 Hz and 1 at half the rate, for t = tan(pi f / rate):
// b0 = 1 + r t, b1 = r t - 1, a0 = 1 + t / r, a1 = t / r - 1 with r = sqrt(k).
void design_low_shelf(SmoothedBiquad& s, double t, double k);

// High shelf of gain 1 at 0 Hz and k at half the rate: b0 = k + r t,
// b1 = r t - k, a0 = 1 + r t, a1 = r t - 1.
void design_high_shelf(SmoothedBiquad& s, double t, double k);

// Peak of gain A at w radians per sample and 1 far from it, with alpha =
// sin w / 2Q: b0 = 1 + A alpha, b1 = a1 = -2 cos w, b2 = 1 - A alpha,
// a0 = 1 + alpha, a2 = 1 - alpha; g glides to 1.
void design_gain_peak(SmoothedBiquad& s, double w, double q, double A);

// y = (b0 x + b1 x1 - a1 y1) / a0 with the set's present coefficients.
inline float first_order_output(const SmoothedBiquad& s, float x, float x1, float y1) {
  return (s.b0.value * x + s.b1.value * x1 - s.a1.value * y1) / s.a0.value;
}

// y = (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0.
inline float second_order_output(const SmoothedBiquad& s, float x, float x1, float x2, float y1,
                                 float y2) {
  return (s.b0.value * x + s.b1.value * x1 + s.b2.value * x2 - s.a1.value * y1 -
          s.a2.value * y2) /
         s.a0.value;
}

// One step of the ramps a first-order section uses (b0, b1, a0, a1).
inline void step_first_order(SmoothedBiquad& s) {
  s.b0.step();
  s.b1.step();
  s.a0.step();
  s.a1.step();
}
