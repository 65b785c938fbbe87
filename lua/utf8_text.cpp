#include "lua/utf8_text.h"

#include <cwctype>

uint32_t utf8_decode(const char* text, size_t length, size_t* position) {
  size_t i = *position;
  unsigned char c = static_cast<unsigned char>(text[i]);
  uint32_t code;
  size_t extra;
  if (c < 0x80) {
    *position = i + 1;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    code = c & 0x1F;
    extra = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    code = c & 0x0F;
    extra = 2;
  } else if (c >= 0xF0 && c <= 0xF4) {
    code = c & 0x07;
    extra = 3;
  } else {
    *position = i + 1;
    return UTF8_INVALID_BASE + c;
  }
  if (extra > length - i - 1) { // the sequence is cut off
    *position = i + 1;
    return UTF8_INVALID_BASE + c;
  }
  for (size_t k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) {
      *position = i + 1;
      return UTF8_INVALID_BASE + c;
    }
    code = (code << 6) | (d & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static const uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    *position = i + 1;
    return UTF8_INVALID_BASE + c;
  }
  *position = i + 1 + extra;
  return code;
}

namespace {

void utf8_append(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

template <typename Map>
std::string map_case(const char* text, size_t length, Map map) {
  std::string out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    size_t start = i;
    uint32_t code = utf8_decode(text, length, &i);
    if (code >= UTF8_INVALID_BASE) {
      out.append(text + start, i - start);
      continue;
    }
    uint32_t mapped = static_cast<uint32_t>(map(static_cast<wint_t>(code)));
    bool valid = mapped <= 0x10FFFF && !(mapped >= 0xD800 && mapped <= 0xDFFF);
    utf8_append(out, valid ? mapped : code);
  }
  return out;
}

} // namespace

std::string utf8_upper(const char* text, size_t length) {
  return map_case(text, length, [](wint_t c) { return std::towupper(c); });
}

std::string utf8_lower(const char* text, size_t length) {
  return map_case(text, length, [](wint_t c) { return std::towlower(c); });
}
