#include "platform/locale_numbers.h"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <locale>
#include <system_error>

int kvf_format_float(char* buffer, std::size_t size, double value, int precision) {
  if (precision < 0) precision = 6;
  // Large enough for any %g form of a double at any precision the caller can
  // sensibly ask for (17 significant digits suffice for a round trip).
  char scratch[512];
  if (precision > 400) precision = 400;
  std::to_chars_result r =
      std::to_chars(scratch, scratch + sizeof scratch, value, std::chars_format::general, precision);
  if (r.ec != std::errc()) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  std::size_t length = static_cast<std::size_t>(r.ptr - scratch);
  if (length + 1 > size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  std::memcpy(buffer, scratch, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::string kvf_float_to_string(double value, int precision) {
  char buffer[512];
  int length = kvf_format_float(buffer, sizeof buffer, value, precision);
  return length < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

namespace {

template <typename T>
bool parse_number(const char* text, T* value, const char** end) {
  if (!text || !value) return false;
  const char* p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // from_chars takes no sign of its own here: the sign was consumed above so
  // that "+1" reads like it does with a stream.
  if (*p == '+' || *p == '-') return false;
  const char* last = p + std::strlen(p);
  T result{};
  std::from_chars_result r = std::from_chars(p, last, result, std::chars_format::general);
  if (r.ec != std::errc()) return false;
  *value = negative ? -result : result;
  if (end) *end = r.ptr;
  return true;
}

} // namespace

bool kvf_parse_double(const char* text, double* value, const char** end) {
  return parse_number(text, value, end);
}

bool kvf_parse_float(const char* text, float* value, const char** end) {
  return parse_number(text, value, end);
}

void kvf_imbue_classic(std::ios_base& stream) { stream.imbue(std::locale::classic()); }

namespace {

// Made once for the process. glibc hands out its built-in "C" object for
// this request without allocating.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

KvfCLocaleGuard::KvfCLocaleGuard() : previous_(nullptr) {
  const locale_t c = c_locale();
  if (c) previous_ = uselocale(c);
}

KvfCLocaleGuard::~KvfCLocaleGuard() {
  if (previous_) uselocale(previous_);
}
