// Parameter classes without a driver curve: direct values (plain and
// smoothed), texts, arrays filled by their owning model, a wrapper that turns
// the controller scale upside down, a constant-power mix with two smoothed
// gains and the bipolar amount of a modulation matrix.
//
// The owning module sets the public fields of DirectParameter,
// DirectSmoothParameter and ArrayParameter directly when it builds them.
#pragma once

#include <string>
#include <vector>

#include "modular/parameters/parameter.h"
#include "modular/parameters/parameter_drivers.h"

// The fields and slots both direct parameters share: id, range, name and
// the change flag; positions, values and plain positions all go to
// Derived::set (limited to min..max there).
template <class Derived>
class DirectParameterFields : public Parameter {
public:
  int id = 0;
  float min = 0.0f;
  float max = 0.0f;
  std::string name;
  bool changed = false;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setPosition(int p) override { self().set(static_cast<float>(p)); }
  void setValue(float v) override { self().set(v); }
  void setPositionFloat(float p) override { self().set(p); }

private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// A float whose position is its value, limited to min..max.
class DirectParameter : public DirectParameterFields<DirectParameter> {
public:
  float value = 0.0f;

  int getPosition() const override { return parameter_trunc_int(value); }
  float getValue() const override { return value; }
  float getPositionFloat() const override { return value; }
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;

private:
  friend class DirectParameterFields<DirectParameter>;
  void set(float x);
};

// A DirectParameter whose changes ramp; the owner advances `smooth`.
class DirectSmoothParameter : public DirectParameterFields<DirectSmoothParameter> {
public:
  t_smooth_var smooth{}; // steps (the ramp length) is set by the owner

  int getPosition() const override { return parameter_trunc_int(smooth.value); }
  float getValue() const override { return smooth.value; }
  float getPositionFloat() const override { return smooth.value; }
  std::string getValueText() const override { return parameter_number_text(smooth.target); }
  void setValueText(const std::string& text) override;
  float getDisplayValue() const override { return smooth.target; }
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;
  int isSmooth() const override { return 1; }
  t_smooth_var* getSmoothVar(int) override { return &smooth; }

private:
  friend class DirectParameterFields<DirectSmoothParameter>;
  void set(float x);
};

// A parameter that carries no number: its id and name; positions and values
// read 0 and take nothing.
class NumberlessParameter : public Parameter {
public:
  int id = 0;
  std::string name;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setPosition(int) override {}
  int getPosition() const override { return 0; }
  void setValue(float) override {}
  float getValue() const override { return 0.0f; }
  void setPositionFloat(float) override {}
  float getPositionFloat() const override { return 0.0f; }
};

// A text of any bytes, saved as hexadecimal (two upper-case digits a byte).
class StringParameter : public NumberlessParameter {
public:
  std::string text;

  // Reserves room for `capacity` bytes; a null text or name is empty.
  void init(int newId, int capacity, const char* newText, const char* newName);

  std::string getValueText() const override;
  // Decodes pairs of hexadecimal digits; anything else counts as 0 and a
  // trailing odd character is ignored.
  void setValueText(const std::string& hex) override;
  std::string getDisplayText() const override { return text; }
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;
  bool isString() const override { return true; }
  std::string* getString() override { return &text; }
  void setString(const std::string& s) override { text = s; }
  void setStringC(const char* s) override { text = s ? s : ""; }
  // Exactly `length` bytes from data.
  virtual void setStringN(const char* data, int length);
};

// A named, numbered array that its owning model fills and reads itself;
// through the interface it carries nothing.
template <class T>
class ArrayParameter : public NumberlessParameter {
public:
  void* context = nullptr; // set by the owning model, never read here
  std::vector<T> items;

  ArrayParameter() = default;

  std::string getValueText() const override { return std::string(); }
  void setValueText(const std::string&) override {}
  std::string getDisplayText() const override { return std::string(); }
  Parameter* clone() const override { return copy(); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    ArrayParameter* p = copy();
    p->name = newName ? newName : "";
    p->id = newId;
    return p;
  }

private:
  ArrayParameter* copy() const {
    ArrayParameter* p = new ArrayParameter();
    p->context = context;
    p->id = id;
    p->name = name;
    p->items.reserve(items.size());
    p->items.assign(items.begin(), items.end());
    return p;
  }
};

extern template class ArrayParameter<float>;
extern template class ArrayParameter<int>;

// Presents another parameter with its controller scale upside down: position
// p is the inner position 127 - p. Value and texts are the inner ones.
class OctalInverterParameter : public Parameter {
public:
  Parameter* inner;
  // True when the wrapper stands for the inner parameter in its owner's list
  // or holds a private copy; tells the owner whether the inner parameter goes
  // with the wrapper.
  bool ownsInner;

  OctalInverterParameter(Parameter* wrapped, bool owns) : inner(wrapped), ownsInner(owns) {}
  OctalInverterParameter(const OctalInverterParameter&) = delete;
  OctalInverterParameter& operator=(const OctalInverterParameter&) = delete;
  // Deletes the inner parameter when it is a copy made by clone or cloneAs.
  ~OctalInverterParameter() override;

  int getId() const override { return inner->getId(); }
  const char* getName() const override { return inner->getName(); }
  void setPosition(int p) override { inner->setPosition(127 - p); }
  int getPosition() const override { return 127 - inner->getPosition(); }
  void setValue(float v) override { inner->setValue(v); }
  float getValue() const override { return inner->getValue(); }
  void setPositionFloat(float p) override { inner->setPositionFloat(127.0f - p); }
  float getPositionFloat() const override { return 127.0f - inner->getPositionFloat(); }
  std::string getValueText() const override { return inner->getValueText(); }
  void setValueText(const std::string& t) override { inner->setValueText(t); }
  std::string getDisplayText() const override { return inner->getDisplayText(); }
  float getDisplayValue() const override { return inner->getDisplayValue(); }
  Parameter* clone() const override;
  Parameter* cloneAs(int id, const char* name) const override;

private:
  bool deleteInner_ = false; // the inner parameter is a heap copy of our own
};

// A mix amount 0..1 with two smoothed gains on a fixed cubic law: gainA falls
// and gainB rises as the mix rises, at constant power.
class ConstantPowerMixParameter : public Parameter {
public:
  int id = 0;
  std::string name;
  float mix = 0.0f;
  t_smooth_var gainA{}; // smoothed value 0
  t_smooth_var gainB{}; // smoothed value 1
  float position = 0.0f;
  float maximum = 0.0f; // the mix at position 127

  // The gain law g(d), d in 0..0.25: g(0) = 0, g(0.25) = 0.9743092.
  static float gain(float d) {
    float d2 = d * d;
    return d * (20.785267f * d2 + 10.392633f) + (-31.177902f) * d2;
  }

  // Both gains are set at once, without a ramp; steps is the ramp length of
  // every later change.
  void init(int newId, float newMix, float newMaximum, int steps, const char* newName);

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setPosition(int p) override { setPositionFloat(static_cast<float>(p)); }
  int getPosition() const override;
  void setValue(float v) override;
  float getValue() const override { return mix; }
  void setPositionFloat(float p) override;
  float getPositionFloat() const override { return position; }
  void setValueText(const std::string& text) override;
  std::string getDisplayText() const override;
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;
  int isSmooth() const override { return 2; }
  t_smooth_var* getSmoothVar(int index) override { return index == 0 ? &gainA : &gainB; }
};

// A bipolar amount -Range..+Range spread linearly over positions 0..127.
template <int Range>
class ModulationMatrixParameter : public Parameter {
public:
  static constexpr float kPositionToValue = static_cast<float>(2.0 * Range / 127.0);
  static constexpr float kValueToPosition = static_cast<float>(127.0 / (2.0 * Range));

  int id = 0;
  std::string name;
  float value = 0.0f;
  float position = 0.0f;

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setPosition(int p) override { setPositionFloat(static_cast<float>(p)); }
  int getPosition() const override { return parameter_trunc_int(position); }
  void setValue(float v) override {
    if (v != v) return;
    value = v < -static_cast<float>(Range) ? -static_cast<float>(Range)
                                           : (v > static_cast<float>(Range) ? static_cast<float>(Range) : v);
    position = value * kValueToPosition + 63.5f;
  }
  float getValue() const override { return value; }
  void setPositionFloat(float p) override {
    if (p != p) return;
    position = p < 0.0f ? 0.0f : (p > 127.0f ? 127.0f : p);
    value = (position - 63.5f) * kPositionToValue;
  }
  float getPositionFloat() const override { return position; }
  Parameter* clone() const override { return new ModulationMatrixParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return parameter_copy_as(*this, newId, newName);
  }
  int getDisplayKind() const override { return 22; }
};

extern template class ModulationMatrixParameter<10>;
