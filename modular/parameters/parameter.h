// The parameter interface: every value a module exposes for control (a gain,
// a time, a switch, a list choice, a text) is reached through it.
//
// A parameter has a controller position (a float on the 0..127 controller
// scale) and a value in its own unit; drivers map position to a 0..1 shape and
// value policies map the shape to the value (parameter_t.h).
#pragma once

#include <string>

#include "modular/toolkit/linear_ramp.h"

class Parameter {
public:
  virtual int getId() const = 0;
  virtual const char* getName() const = 0;
  virtual void setPosition(int position) = 0;
  virtual int getPosition() const = 0;
  virtual void setValue(float value) = 0;
  virtual float getValue() const = 0;
  virtual void setPositionFloat(float position) = 0;
  virtual float getPositionFloat() const = 0;
  // Persistence pair: the value in the default number format / read back.
  virtual std::string getValueText() const;
  virtual void setValueText(const std::string& text);
  // Human-readable text with unit, and the value reported outside the module.
  virtual std::string getDisplayText() const;
  virtual float getDisplayValue() const;
  virtual Parameter* clone() const = 0;
  virtual Parameter* cloneAs(int id, const char* name) const = 0;
  // Number of smoothed values the parameter owns, and the record of each.
  virtual int isSmooth() const;
  virtual t_smooth_var* getSmoothVar(int index);
  // Text parameters.
  virtual bool isString() const;
  virtual std::string* getString();
  virtual void setString(const std::string& text);
  virtual void setStringC(const char* text);
  virtual int getDisplayKind() const;
  // Clones are deleted through this interface.
  virtual ~Parameter() = default;

protected:
  Parameter() = default;
  Parameter(const Parameter&) = default;
  Parameter& operator=(const Parameter&) = default;
};

// A heap copy of a parameter class under a new name (null: empty) and id;
// for the classes that keep their identity in public `name` and `id` fields.
template <class T>
T* parameter_copy_as(const T& source, int id, const char* name) {
  T* copy = new T(source);
  copy->name = name ? name : "";
  copy->id = id;
  return copy;
}

// A number in the default stream format (general notation, 6 significant
// digits), independent of the process locale.
std::string parameter_number_text(float value);
// The leading number of a text as atof reads it (0 when there is none),
// independent of the process locale.
double parameter_text_number(const std::string& text);
