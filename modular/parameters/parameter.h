// The parameter interface: every value a module exposes for control (a gain,
// a time, a switch, a list choice, a text) is reached through it.
//
// A parameter has a controller position (a float on the 0..127 controller
// scale) and a value in its own unit; drivers map position to a 0..1 shape and
// value policies map the shape to the value (parameter_t.h).
#pragma once

#include <string>

// The smoothing record of smoothed values: the value moves to its target in
// `steps` equal increments, one per call of step().
struct t_smooth_var {
  float value;     // current value, read by process code
  float target;    // value being moved to
  float increment; // amount added per step
  int remaining;   // steps still to go; 0 when at rest
  int steps;       // ramp length in steps, set by the owner

  // Starts a ramp of `steps` steps from the current value to t. A target equal
  // to the current value ends any ramp at once; a ramp length below 1 jumps to
  // the target at once.
  void setTarget(float t) {
    if (value == t) {
      target = t;
      remaining = 0;
    } else if (steps < 1) {
      value = t;
      target = t;
      remaining = 0;
    } else {
      target = t;
      increment = (t - value) / static_cast<float>(steps);
      remaining = steps;
    }
  }
  // Advances one step; false when the record was at rest. The last step lands
  // exactly on the target.
  bool step() {
    if (remaining == 0) return false;
    if (remaining == 1) {
      value = target;
      remaining = 0;
    } else {
      value = value + increment;
      --remaining;
    }
    return true;
  }
  // Ends any ramp at the target.
  void snap() {
    value = target;
    remaining = 0;
  }
  // Sets value and target at once, with no ramp.
  void jump(float v) {
    value = v;
    target = v;
    remaining = 0;
  }
  bool isRamping() const { return value != target; }
};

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
