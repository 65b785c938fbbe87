// Value policies: the mapping between a shape (0..1) and a parameter's value.
// Module process code reads the value through getValue (or currentValue of
// the smoothed policy) on every block or sample.
#pragma once

#include <cstdint>

#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_drivers.h"

// value = shape x range + min.
struct ParameterFloatValue {
  float value;
  float min;
  float max;
  float range; // max - min

  void setRange(float mn, float mx) {
    min = mn;
    max = mx;
    range = mx - mn;
  }
  void setShape(float s) { value = s * range + min; }
  // Stores v and answers its shape.
  float setValue(float v) {
    value = v;
    return (v - min) / range;
  }
  float initDefault(float v) { return setValue(v); }
  float getValue() const { return value; }
};

// As ParameterFloatValue, but a shape of exactly 0 is the value exactly 0 and
// back: the bottom position of a time or frequency means "off".
struct ParameterFloatZeroValue : ParameterFloatValue {
  void setShape(float s) { value = s == 0.0f ? 0.0f : s * range + min; }
  float setValue(float v) {
    value = v;
    return v == 0.0f ? 0.0f : (v - min) / range;
  }
  float initDefault(float v) { return setValue(v); }
};

// A whole number; each controller position steps the value by one.
struct ParameterIntValue {
  int32_t value;
  int32_t min;
  int32_t max;

  void setRange(float mn, float mx) {
    min = parameter_trunc_int(mn);
    max = parameter_trunc_int(mx);
  }
  void setShape(float s) {
    value = saturate(static_cast<int64_t>(min) + parameter_trunc_int(127.0f * s + 0.4f));
  }
  // Stores v truncated toward zero and answers the shape of the stored value.
  float setValue(float v) {
    value = parameter_trunc_int(v);
    return static_cast<float>(static_cast<int64_t>(value) - min) * kParameterInv127;
  }
  float initDefault(float v) { return setValue(v); }
  float getValue() const { return static_cast<float>(value); }

  static int32_t saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
  }
};

// A smoothed float: a change sets the target of the smoothing record and the
// owner moves the value to it step by step.
struct ParameterSmoothValue {
  t_smooth_var smooth;
  float min;
  float max;
  float range;

  void setRange(float mn, float mx) {
    min = mn;
    max = mx;
    range = mx - mn;
  }
  // A target set again as it is leaves a running glide alone.
  void setShape(float s) {
    const float v = s * range + min;
    if (v != smooth.target)
      smooth.setTarget(v);
  }
  float setValue(float v) {
    if (v != smooth.target)
      smooth.setTarget(v);
    return (v - min) / range;
  }
  // The plain six-argument setup starts from 0 with a ramp of 1000 steps and
  // ramps to the default.
  float initDefault(float v) {
    smooth.value = 0.0f;
    smooth.target = 0.0f;
    smooth.remaining = 0;
    smooth.steps = 1000;
    return setValue(v);
  }
  float getValue() const { return smooth.value; }
  float currentValue() const { return smooth.value; }
};
