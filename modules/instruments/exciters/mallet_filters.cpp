#include "modules/instruments/exciters/mallet_filters.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 6.2831853f;

float angle(float f, float rate) {
  float w = kTwoPi * f / rate;
  if (!(w <= kMalletMaxAngle))  // also catches NaN and infinity
    w = kMalletMaxAngle;
  return w;
}

}  // namespace

void kvf_mallet_filter_coeffs_1(float f, float rate, MalletVariant variant, float num[3],
                                float den[3]) {
  const float w = angle(f, rate);
  const float sw = std::sin(w);
  const float cw = std::cos(w);
  const float g = variant == mallet_variant_zv ? (0.0025f * rate) / (10.0f * w) : 110.25f / (10.0f * w);
  num[0] = g * (1.0f - cw) / (2.0f * (1.0f + sw));
  num[1] = g * (1.0f - cw) / (1.0f + sw);
  num[2] = num[0];
  den[0] = 1.0f;
  den[1] = -2.0f * cw / (1.0f + sw);
  den[2] = (1.0f - sw) / (1.0f + sw);
}

void kvf_mallet_filter_coeffs_2(float f, float q, float rate, float num[3], float den[3]) {
  const float w = angle(f, rate);
  const float sw = std::sin(w);
  const float cw = std::cos(w);
  const float alpha = sw / (2.0f * q);
  num[0] = (1.0f + cw) / (2.0f * (1.0f + alpha));
  num[1] = -(1.0f + cw) / (1.0f + alpha);
  num[2] = num[0];
  den[0] = 1.0f;
  den[1] = -2.0f * cw / (1.0f + alpha);
  den[2] = (1.0f - alpha) / (1.0f + alpha);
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
