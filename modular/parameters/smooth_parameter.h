// SmoothParameter_T: a parameter whose value does not jump to a new setting
// but moves to it in `steps` equal steps, one per call of step() (normally
// once per sample in the owner's process loop).
#pragma once

#include <cmath>

#include "modular/parameters/parameter_t.h"

template <class Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue> {
  using Base = Parameter_T<Driver, ParameterSmoothValue>;

public:
  SmoothParameter_T() = default;

  // Value and target start at the default, at rest; `steps` is the ramp
  // length of every later change.
  void init(int newId, float min, float max, float def, int steps, const char* newName,
            int newDisplayKind) {
    this->initFields(newId, min, max, newName, newDisplayKind);
    t_smooth_var& s = this->policy.smooth;
    s.value = def;
    s.target = def;
    s.remaining = 0;
    s.steps = steps;
    this->driver.setShape((def - min) / this->policy.range);
  }
  // Smoothed parameters are set up only with a ramp length: the plain form
  // does nothing.
  void init(int, float, float, float, const char*, int) {}

  float currentValue() const { return this->policy.smooth.value; }
  bool step() { return this->policy.smooth.step(); }
  void snap() { this->policy.smooth.snap(); }
  bool isRamping() const { return this->policy.smooth.isRamping(); }

  // State text holds the target, and loading it jumps without a ramp.
  std::string getValueText() const override { return parameter_number_text(this->policy.smooth.target); }
  void setValueText(const std::string& text) override {
    float v = static_cast<float>(parameter_text_number(text));
    if (!std::isfinite(v))
      return; // keep the value rather than store one no ramp can leave
    this->policy.smooth.jump(v);
    this->driver.setShape((v - this->policy.min) / this->policy.range);
  }
  float getDisplayValue() const override { return this->policy.smooth.target; }

  Parameter* clone() const override { return new SmoothParameter_T(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return parameter_copy_as(*this, newId, newName);
  }

  int isSmooth() const override { return 1; }
  t_smooth_var* getSmoothVar(int) override { return &this->policy.smooth; }
};

extern template class SmoothParameter_T<LinearDriver>;
extern template class SmoothParameter_T<SquareDriver>;
extern template class SmoothParameter_T<CubeDriver>;
extern template class SmoothParameter_T<QuadDriver>;
extern template class SmoothParameter_T<ExponentialDriver>;
