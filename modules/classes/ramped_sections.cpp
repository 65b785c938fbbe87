/*
 * Turns shelf and peak settings into coefficient targets for a SmoothedBiquad's ramps. A caller
 * first converts its frequency with shelf_tangent or peak_angle, then passes the result to the
 * matching design function. The sums run in double and are narrowed to float once they have passed
 * the finite check.
 */
#include "modules/classes/ramped_sections.h"

#include <cmath>

namespace {

double held(double freq, double rate) {
  // At a rate of 10000, a corner of 8000 becomes 4500. NaN passes through and is dropped by the
  // finite checks of the design functions.
  const double highest = 0.45 * rate;
  return freq > highest ? highest : freq;
}

bool finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

void snap_zero(BiquadRamp& r, int length) {
  r.value = r.target = 0.0f;
  r.remaining = 0;
  r.length = length;
}

}  // namespace

double shelf_tangent(double freq, double rate) { return std::tan(M_PI * held(freq, rate) / rate); }

double peak_angle(double freq, double rate) { return 2.0 * M_PI * held(freq, rate) / rate; }

void ramp_first_order(SmoothedBiquad& s, double b0, double b1, double a0, double a1) {
  if (!finite(b0, b1, a0, a1) || a0 == 0.0)
    return;
  s.b0.set(static_cast<float>(b0));
  s.b1.set(static_cast<float>(b1));
  s.a0.set(static_cast<float>(a0));
  s.a1.set(static_cast<float>(a1));
  // step_first_order leaves b2 and a2 alone, so a glide still under way in them would never
  // finish.
  snap_zero(s.b2, s.defaultLength);
  snap_zero(s.a2, s.defaultLength);
}

void design_low_shelf(SmoothedBiquad& s, double t, double k) {
  // With k = 4 and t = 1, r is 2 and the targets are 3, 1, 1.5 and -0.5: gain 4 / 1 = 4 at 0 Hz
  // and 2 / 2 = 1 at half the rate.
  const double r = std::sqrt(k);
  ramp_first_order(s, 1.0 + r * t, r * t - 1.0, 1.0 + t / r, t / r - 1.0);
}

void design_high_shelf(SmoothedBiquad& s, double t, double k) {
  const double r = std::sqrt(k);
  ramp_first_order(s, k + r * t, r * t - k, 1.0 + r * t, r * t - 1.0);
}

void design_gain_peak(SmoothedBiquad& s, double w, double q, double A) {
  const double alpha = std::sin(w) / (2.0 * q), c = -2.0 * std::cos(w);
  const double b0 = 1.0 + A * alpha, b2 = 1.0 - A * alpha, a0 = 1.0 + alpha, a2 = 1.0 - alpha;
  if (!finite(b0, b2, a0, a2) || !std::isfinite(c) || a0 == 0.0)
    return;
  s.b0.set(static_cast<float>(b0));
  s.b1.set(static_cast<float>(c));
  s.b2.set(static_cast<float>(b2));
  s.a0.set(static_cast<float>(a0));
  s.a1.set(static_cast<float>(c));
  s.a2.set(static_cast<float>(a2));
  s.gain.set(1.0f);
}
