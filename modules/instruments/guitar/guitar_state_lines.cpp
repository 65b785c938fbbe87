/*
 * Pads and writes one state-text line, and forwards the reading of pairs and numbers to the shared
 * state-key helpers.
 */
#include "modules/instruments/guitar/guitar_state_lines.h"

#include <cstdio>
#include <ostream>

#include "modular/toolkit/state_keys.h"
#include "platform/locale_numbers.h"

void guitar_state_line(std::ostream& out, const char* indent, const char* key, int field_width,
                       float value) {
  std::string line = indent != nullptr ? indent : "";
  std::string field = std::string(" ") + key;
  // The width counts the leading blank: "size" at width 28 is 5 characters, so 23 blanks follow.
  if (field.size() < static_cast<size_t>(field_width))
    field.append(static_cast<size_t>(field_width) - field.size(), ' ');
  line += field;
  char number[32];
  kvf_format_float(number, sizeof number, static_cast<double>(value));
  line += number;
  line += '\n';
  // The finished line goes out in a single insertion.
  out << line;
}

bool guitar_state_next_pair(std::istream& in, std::string& key, std::string& value) {
  return state_next_cut_pair(in, key, value, kGuitarStateWordMax);
}

bool guitar_state_number(const std::string& text, float* value) { return state_value_float(text, value); }
