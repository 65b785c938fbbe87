/*
 * Sets up and moves two whole-number parameters. An item list has to be filled before setup, which
 * takes the integer range from the item count. The linear integer instead moves an inner float
 * parameter first, then settles: it records the position, cuts the value to a whole number and
 * writes that back.
 */
#include "modular/parameters/enum_parameter.h"

void EnumParameter::init(int id, unsigned def, const char* name, ...) {
  va_list texts;
  va_start(texts, name);
  initV(id, def, name, texts);
  va_end(texts);
}

void EnumParameter::initV(int id, unsigned def, const char* name, va_list texts) {
  // Appends to items already present, whereas initItems replaces them.
  for (const char* text = va_arg(texts, const char*); text; text = va_arg(texts, const char*))
    items.emplace_back(text);
  setup(id, def, name);
}

void EnumParameter::initItems(int id, unsigned def, const char* name,
                              const std::vector<std::string>& newItems) {
  items = newItems;
  setup(id, def, name);
}

void EnumParameter::setup(int newId, unsigned def, const char* newName) {
  // At least one item must exist, or count - 1 would wrap around. With three items a default of 7
  // becomes 2.
  if (items.empty()) items.emplace_back("Default");
  unsigned count = static_cast<unsigned>(items.size());
  if (def >= count) def = count - 1;
  Parameter_T::init(newId, 0.0f, static_cast<float>(count - 1), static_cast<float>(def), newName, 0);
}

std::string EnumParameter::getDisplayText() const {
  if (items.empty()) return std::string();
  int index = parameter_trunc_int(getDisplayValue());
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return items.back();
  return items[static_cast<size_t>(index)];
}

Parameter* EnumParameter::clone() const { return new EnumParameter(*this); }

Parameter* EnumParameter::cloneAs(int newId, const char* newName) const {
  return parameter_copy_as(*this, newId, newName);
}

void LinearIntParameter::init(int newId, float min, float max, float def, const char* newName,
                              int displayKind) {
  id = newId;
  name = newName ? newName : "";
  inner.init(newId, min, max, def, nullptr, displayKind);
  settle();
}

void LinearIntParameter::settle() {
  // Must be read before the write-back, which moves the inner position. Over 0..10, position 100
  // gives about 7.87, kept as 7; writing 7 back puts the inner position at 89, while getPosition
  // still answers 100.
  position = inner.getPositionFloat();
  value = parameter_trunc_int(inner.getValue());
  inner.setValue(static_cast<float>(value));
}

void LinearIntParameter::setPosition(int p) {
  inner.setPosition(p);
  settle();
}

void LinearIntParameter::setPositionFloat(float p) {
  inner.setPositionFloat(p);
  settle();
}

void LinearIntParameter::setValue(float v) {
  // Cuts toward zero: 2.9 becomes 2 and -2.7 becomes -2.
  inner.setValue(std::trunc(v));
  settle();
}

Parameter* LinearIntParameter::clone() const { return new LinearIntParameter(*this); }

Parameter* LinearIntParameter::cloneAs(int newId, const char* newName) const {
  return parameter_copy_as(*this, newId, newName);
}
