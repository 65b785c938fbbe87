// Drivers: the curves between a controller position (0..127, a float) and a
// shape (0..1). Position 64 is the centre of the controller scale: on the
// linear, square, cube and fourth-power curves it gives exactly the curve's
// mid value, and that mid value gives exactly position 64.
//
// Everything is single precision; 1/127 enters as a multiplication by the
// float constant below, and "+ 0.4" before truncation rounds a shape back to a
// whole position (fractions in [0.5, 0.6) still round down). Nothing clamps.
#pragma once

#include <climits>
#include <cmath>

// Single-precision 1/127.
constexpr float kParameterInv127 = 0.0078740157f;

// Truncation toward zero into an int, saturating at the int limits (NaN gives
// 0), so positions and values far outside their range stay defined.
inline int parameter_trunc_int(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT_MAX;
  if (x <= -2147483648.0) return INT_MIN;
  return static_cast<int>(x);
}
inline int parameter_trunc_int(float x) { return parameter_trunc_int(static_cast<double>(x)); }

// Shared fields and accessors of the polynomial drivers.
struct ParameterDriverBase {
  float position; // 0..127
  float shape;    // 0..1

  void setRange(float, float) {}
  int getPosition() const { return parameter_trunc_int(position); }
  float getPositionFloat() const { return position; }

  // Position 64 (by its whole part) gives the curve's mid value exactly, any
  // other position the curve.
  template <typename Curve> float placePosition(float p, float mid, Curve curve) {
    position = p;
    if (std::trunc(p) == 64.0f)
      shape = mid;
    else
      shape = curve(p);
    return shape;
  }
  // A shape strictly inside (low, high), the band around the mid value, gives
  // position 64 exactly; any other the position the curve's inverse returns.
  template <typename Inverse> void placeShape(float s, float low, float high, Inverse inverse) {
    shape = s;
    if (s > low && s < high)
      position = 64.0f;
    else
      position = inverse(s);
  }
};

struct LinearDriver : ParameterDriverBase {
  float setPosition(float p) {
    position = p;
    if (p >= 63.9999f && p < 64.0001f)
      shape = 0.5f;
    else
      shape = p * kParameterInv127;
    return shape;
  }
  void setShape(float s) {
    placeShape(s, 0.49999f, 0.50001f, [](float v) { return std::trunc(v * 127.0f + 0.4f); });
  }
};

struct SquareDriver : ParameterDriverBase {
  static constexpr float k = static_cast<float>(1.0 / (127.0 * 127.0));
  float setPosition(float p) {
    return placePosition(p, 0.25f, [](float v) { return v * v * k; });
  }
  void setShape(float s) {
    placeShape(s, 0.24999f, 0.25001f, [](float v) { return std::trunc(std::sqrt(v) * 127.0f + 0.4f); });
  }
};

struct CubeDriver : ParameterDriverBase {
  static constexpr float k = static_cast<float>(1.0 / (127.0 * 127.0 * 127.0));
  float setPosition(float p) {
    return placePosition(p, 0.125f, [](float v) { return v * v * k * v; });
  }
  void setShape(float s) {
    // The cube root as a power with exponent 1/3, in double precision.
    placeShape(s, 0.12499f, 0.12501f, [](float v) {
      return static_cast<float>(std::trunc(std::pow(static_cast<double>(v), 1.0 / 3.0) * 127.0 + 0.4));
    });
  }
};

struct QuadDriver : ParameterDriverBase {
  static constexpr float k = static_cast<float>(1.0 / (127.0 * 127.0 * 127.0 * 127.0));
  float setPosition(float p) {
    return placePosition(p, 0.0625f, [](float v) { return v * v * k * v * v; });
  }
  void setShape(float s) {
    placeShape(s, 0.062499f, 0.062501f, [](float v) { return std::trunc(std::sqrt(std::sqrt(v)) * 127.0f + 0.4f); });
  }
};

// Equal position steps give equal value ratios: with ratio = max / min the
// linear value min + shape x (max - min) is min x ratio^(p/127).
struct ExponentialDriver : ParameterDriverBase {
  float ratio;     // max / min
  float log_ratio; // ln(ratio)

  void setRange(float min, float max) {
    ratio = max / min;
    log_ratio = std::log(ratio);
  }
  float setPosition(float p) {
    position = p;
    shape = (std::exp(p * log_ratio * kParameterInv127) - 1.0f) / (ratio - 1.0f);
    return shape;
  }
  void setShape(float s) {
    shape = s;
    position = std::trunc(127.0f * std::log(1.0f + s * (ratio - 1.0f)) / log_ratio + 0.4f);
  }
};

// Every driver, each as X(driver, arg): the list the explicit template
// instances are written from.
#define KVF_FOR_EACH_PARAMETER_DRIVER(X, arg) \
  X(LinearDriver, arg) X(SquareDriver, arg) X(CubeDriver, arg) X(QuadDriver, arg) X(ExponentialDriver, arg)
