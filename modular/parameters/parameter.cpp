#include "modular/parameters/parameter.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <locale.h>
#include <sstream>

namespace {

// The "C" numeric locale, made once; strtod_l with it reads '.' decimals
// whatever the process locale is.
locale_t c_numeric_locale() {
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

} // namespace

std::string parameter_number_text(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

double parameter_text_number(const std::string& text) {
  locale_t loc = c_numeric_locale();
  if (loc == static_cast<locale_t>(0)) return std::atof(text.c_str());
  return strtod_l(text.c_str(), nullptr, loc);
}

std::string Parameter::getValueText() const { return parameter_number_text(getValue()); }

void Parameter::setValueText(const std::string& text) {
  // A stored "nan" or "inf" would reach process code and every later save;
  // such a line keeps the value the parameter has.
  const float v = static_cast<float>(parameter_text_number(text));
  if (std::isfinite(v))
    setValue(v);
}

std::string Parameter::getDisplayText() const { return parameter_number_text(getDisplayValue()); }

float Parameter::getDisplayValue() const { return getValue(); }

int Parameter::isSmooth() const { return 0; }

t_smooth_var* Parameter::getSmoothVar(int) { return nullptr; }

bool Parameter::isString() const { return false; }

std::string* Parameter::getString() { return nullptr; }

void Parameter::setString(const std::string&) {}

void Parameter::setStringC(const char*) {}

int Parameter::getDisplayKind() const { return 1; }
