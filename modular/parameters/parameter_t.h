// Parameter_T: the ordinary module parameter, a driver (position <-> shape)
// combined with a value policy (shape <-> value).
//
// Module code declares parameters as members, calls init once, registers them
// with its module and reads the value through value() (or policy.getValue())
// in its process code.
#pragma once

#include <string>
#include <type_traits>

#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_display.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/parameters/parameter_values.h"

template <class Driver, class Value>
class Parameter_T : public Parameter {
public:
  static constexpr bool kInteger = std::is_same<Value, ParameterIntValue>::value;

  int id = 0;
  std::string name;
  int displayKind = 0;
  bool changed = false; // set by every position change; never cleared here
  Driver driver{};
  Value policy{};
  float lower = 0.0f; // the smaller of the init bounds
  float upper = 0.0f; // the larger

  Parameter_T() = default;

  // A null name gives an empty name. The changed flag is left as it is.
  void init(int newId, float min, float max, float def, const char* newName, int newDisplayKind) {
    initFields(newId, min, max, newName, newDisplayKind);
    driver.setShape(policy.initDefault(def));
  }

  // The current value, for module process code.
  float value() const { return policy.getValue(); }

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }

  void setPosition(int p) override {
    if (p == driver.getPosition()) return;
    if constexpr (kInteger) {
      int64_t limit = static_cast<int64_t>(parameter_trunc_int(upper)) - parameter_trunc_int(lower);
      int64_t q = p > limit ? limit : p;
      applyPosition(static_cast<float>(q));
    } else {
      applyPosition(static_cast<float>(p));
    }
  }
  int getPosition() const override { return driver.getPosition(); }

  void setValue(float v) override {
    if constexpr (kInteger) {
      if (v != v) return;
      float r = v >= 0.0f ? std::trunc(v + 0.499f) : std::trunc(v - 0.499f);
      if (r < lower) r = lower;
      if (r > upper) r = upper;
      driver.setShape(policy.setValue(r));
    } else {
      driver.setShape(policy.setValue(v));
    }
  }
  float getValue() const override { return policy.getValue(); }

  void setPositionFloat(float p) override {
    if constexpr (kInteger) {
      if (p != p) return;
      float r = std::trunc(p + 0.499f);
      if (r == driver.getPositionFloat()) return;
      float limit = upper - lower;
      applyPosition(r > limit ? limit : r);
    } else {
      if (p == driver.getPositionFloat()) return;
      applyPosition(p);
    }
  }
  float getPositionFloat() const override { return driver.getPositionFloat(); }

  std::string getDisplayText() const override { return parameter_display_text(*this, displayKind); }

  Parameter* clone() const override { return new Parameter_T(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return parameter_copy_as(*this, newId, newName);
  }

  int getDisplayKind() const override { return displayKind; }

protected:
  // Everything init sets except the default: id, name (null: empty), the
  // ranges of policy and driver, display kind, lower and upper.
  void initFields(int newId, float min, float max, const char* newName, int newDisplayKind) {
    id = newId;
    name = newName ? newName : "";
    policy.setRange(min, max);
    driver.setRange(min, max);
    displayKind = newDisplayKind;
    lower = min < max ? min : max;
    upper = min < max ? max : min;
  }

  // Moves the position and derives shape and value; marks the change.
  void applyPosition(float p) {
    policy.setShape(driver.setPosition(p));
    changed = true;
  }
};

// The instances built once, in parameter_t.cpp: each as X(driver, value).
#define KVF_PARAMETER_T_INSTANCES(X)                                    \
  KVF_FOR_EACH_PARAMETER_DRIVER(X, ParameterFloatValue)                 \
  KVF_FOR_EACH_PARAMETER_DRIVER(X, ParameterSmoothValue)                \
  X(ExponentialDriver, ParameterFloatZeroValue) X(LinearDriver, ParameterIntValue)

#define KVF_EXTERN_PARAMETER_T(driver, value) extern template class Parameter_T<driver, value>;
KVF_PARAMETER_T_INSTANCES(KVF_EXTERN_PARAMETER_T)
#undef KVF_EXTERN_PARAMETER_T
