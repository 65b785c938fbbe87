#include "modules/instruments/creation_line.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/locale_numbers.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* skip_space(const char* p) {
  while (is_space(*p))
    ++p;
  return p;
}

}  // namespace

bool read_rate_block_name(const char* line, float* rate, int* block, char* name) {
  if (line == nullptr)
    return false;
  const char* p = line;
  float r = 0.0f;
  if (!kvf_parse_float(p, &r, &p) || !(r > 0.0f) || !std::isfinite(r))
    return false;
  p = skip_space(p);
  if (*p == '+')
    ++p;
  int b = 0;
  const char* end = p + std::strlen(p);
  const std::from_chars_result parsed = std::from_chars(p, end, b);
  if (parsed.ec != std::errc())
    return false;
  p = skip_space(parsed.ptr);
  int n = 0;
  while (p[n] != '\0' && !is_space(p[n]) && n < kInstanceNameMax)
    ++n;
  if (n == 0)
    return false;
  std::memcpy(name, p, static_cast<size_t>(n));
  name[n] = '\0';
  *rate = r;
  *block = b;
  return true;
}
