#include "modules/instruments/guitar/guitar_state_lines.h"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

#include "modular/parameters/parameter.h"
#include "modular/state_text.h"
#include "platform/locale_numbers.h"

namespace {

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A word of at most kGuitarStateWordMax characters; false when the text has
// ended before one starts.
bool read_word(std::istream& in, std::string& word) {
  word.clear();
  state_skip_space(in);
  if (!in.good())
    return false;
  std::streambuf* buffer = in.rdbuf();
  for (int c = buffer->sgetc(); word.size() < kGuitarStateWordMax; c = buffer->sgetc()) {
    if (c == EOF) {
      in.setstate(std::ios_base::eofbit);
      break;
    }
    if (is_space(c))
      break;
    word.push_back(static_cast<char>(c));
    buffer->sbumpc();
  }
  return !word.empty();
}

}  // namespace

void guitar_state_line(std::ostream& out, const char* indent, const char* key, int field_width,
                       float value) {
  std::string line = indent != nullptr ? indent : "";
  std::string field = std::string(" ") + key;
  if (field.size() < static_cast<size_t>(field_width))
    field.append(static_cast<size_t>(field_width) - field.size(), ' ');
  line += field;
  char number[32];
  kvf_format_float(number, sizeof number, static_cast<double>(value));
  line += number;
  line += '\n';
  out << line;
}

bool guitar_state_next_pair(std::istream& in, std::string& key, std::string& value) {
  if (state_next_token(in))
    return false;
  // A "}" where a value belongs closes the block all the same (a key without
  // its value, or the rest of a cut word taken as a key): the lines after the
  // block belong to other modules.
  return read_word(in, key) && read_word(in, value) && value != "}";
}

bool guitar_state_number(const std::string& text, float* value) {
  const float number = static_cast<float>(parameter_text_number(text));
  if (!std::isfinite(number))
    return false;
  *value = number;
  return true;
}
