// Whole-number choices: EnumParameter (a choice from a list of item texts)
// and LinearIntParameter (an integer whose 0..127 positions spread linearly
// over its whole range).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "modular/parameters/parameter_t.h"

// The value and the position are the item index; the display text is the
// item's text. Derived classes for module-specific choices add nothing.
class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue> {
public:
  std::vector<std::string> items;

  EnumParameter() = default;

  // Appends the item texts that follow the name (ended by a null pointer),
  // then sets up the integer range 0..items - 1 with the default limited to
  // the last item. An empty list gets the single item "Default".
  void init(int id, unsigned def, const char* name, ...) __attribute__((sentinel));
  void initV(int id, unsigned def, const char* name, va_list texts);
  // Replaces the item list by a copy of the given one, then as init.
  void initItems(int id, unsigned def, const char* name, const std::vector<std::string>& newItems);

  // The item of the display value; an index past either end shows the last.
  std::string getDisplayText() const override;
  Parameter* clone() const override;
  Parameter* cloneAs(int id, const char* name) const override;

private:
  void setup(int id, unsigned def, const char* name);
};

class LinearIntParameter : public Parameter {
public:
  Parameter_T<LinearDriver, ParameterFloatValue> inner; // same id, no name
  std::string name;
  int id = 0;
  float position = 0.0f; // inner position right after the move, before the value was made whole
  int value = 0;

  LinearIntParameter() = default;

  // Stores the outer id and name, sets up the inner parameter over min..max
  // and makes the default whole.
  void init(int newId, float min, float max, float def, const char* newName, int displayKind);

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  void setPosition(int p) override;
  int getPosition() const override { return parameter_trunc_int(position); }
  void setValue(float v) override;
  float getValue() const override { return static_cast<float>(value); }
  void setPositionFloat(float p) override;
  float getPositionFloat() const override { return inner.getPositionFloat(); }
  std::string getDisplayText() const override { return inner.getDisplayText(); }
  Parameter* clone() const override;
  Parameter* cloneAs(int newId, const char* newName) const override;
  int getDisplayKind() const override { return inner.getDisplayKind(); }

private:
  // Takes the inner position, keeps the inner value made whole and writes it back.
  void settle();
};
