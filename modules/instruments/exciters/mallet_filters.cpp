#include "modules/instruments/exciters/mallet_filters.h"

#include <cmath>

#include "modular/module_helpers.h"

// The designs run in double precision and store single-precision
// coefficients: near DC, 1 - cos w in single precision would lose most of its
// digits and shift the pulse height of soft mallets.
namespace {

constexpr double kTwoPi = 6.283185307179586;

double angle(float f, float rate) {
  double w = kTwoPi * f / rate;
  if (!(w <= kMalletMaxAngle))  // also catches NaN and infinity
    w = kMalletMaxAngle;
  return w;
}

}  // namespace

void kvf_mallet_filter_coeffs_1(float f, float rate, MalletVariant variant, float num[3],
                                float den[3]) {
  const double w = angle(f, rate);
  const double sw = std::sin(w);
  const double cw = std::cos(w);
  const double g = variant == mallet_variant_zv ? (0.0025 * rate) / (10.0 * w) : 110.25 / (10.0 * w);
  num[0] = static_cast<float>(g * (1.0 - cw) / (2.0 * (1.0 + sw)));
  num[1] = static_cast<float>(g * (1.0 - cw) / (1.0 + sw));
  num[2] = num[0];
  den[0] = 1.0f;
  den[1] = static_cast<float>(-2.0 * cw / (1.0 + sw));
  den[2] = static_cast<float>((1.0 - sw) / (1.0 + sw));
}

float kvf_mallet_cutoff(float stiffness, float octaves) {
  float fc = stiffness * fast_exp2_inline(octaves);
  if (!(fc <= 20000.0f))
    fc = 20000.0f;
  if (fc < 10.0f)
    fc = 10.0f;
  return fc;
}

void kvf_mallet_filter_coeffs_2(float f, float q, float rate, float num[3], float den[3]) {
  const double w = angle(f, rate);
  const double sw = std::sin(w);
  const double cw = std::cos(w);
  const double alpha = sw / (2.0 * q);
  num[0] = static_cast<float>((1.0 + cw) / (2.0 * (1.0 + alpha)));
  num[1] = static_cast<float>(-(1.0 + cw) / (1.0 + alpha));
  num[2] = num[0];
  den[0] = 1.0f;
  den[1] = static_cast<float>(-2.0 * cw / (1.0 + alpha));
  den[2] = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
}

float mallet_noise_mix(MalletVariant variant, float a, bool manual) {
  if (variant == mallet_variant_zv) {
    const float t = 0.5f + 0.31831014f * std::atan(a);
    return manual ? t : t * t * t;
  }
  const float t = 0.5f + 0.31831014f * std::atan(2.0f * a - 1.0f);
  const float low = manual ? 0.05f : 0.035224f;
  const float high = manual ? 0.95f : 0.999f;
  if (t < low)
    return 0.0f;
  if (t > high)
    return 1.0f;
  return t;
}
