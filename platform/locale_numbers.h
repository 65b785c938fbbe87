// Reading and writing numbers for creation lines, state texts and other texts
// the engine stores, independent of the process locale: the decimal point is
// always '.', and no digit grouping is ever written or accepted.
#pragma once

#include <locale.h>

#include <cstddef>
#include <ios>
#include <string>

// Writes value as printf "%.<precision>g" does in the "C" locale (precision 0
// counts as 1; a negative precision means 6). Answers the number of characters
// written without the terminating NUL, or -1 (and an empty text when size > 0)
// when the buffer is too small.
int kvf_format_float(char* buffer, std::size_t size, double value, int precision = 6);
// The same as a string.
std::string kvf_float_to_string(double value, int precision = 6);

// Reads a decimal number ("1.5", "-2e-3", "inf", "nan") after optional blanks
// and an optional sign. Answers true and stores the value (and, when end is
// given, the position after the number); answers false, leaving *value as it
// was, when no number starts there or it is out of range.
bool kvf_parse_double(const char* text, double* value, const char** end = nullptr);
bool kvf_parse_float(const char* text, float* value, const char** end = nullptr);

// Makes a stream read and write numbers in the "C" locale's form.
void kvf_imbue_classic(std::ios_base& stream);

// The "C" locale for the calling thread alone, from construction to
// destruction; then the thread's own locale is back (the process's, unless
// the thread had one of its own). The C library's number formatting and
// reading (printf's %f and %g, strtod, std::to_string, std::stod) and with
// them the script engine's tostring, tonumber, string.format and `..` use
// '.' meanwhile, and string comparison, character classes and dates are the
// same in every process. The process's locale belongs to the host and is
// never changed: the plug-in sets this around every call that can run a
// script, and its own threads hold one for their whole run. Guards nest. A
// guard swaps a thread-local pointer and allocates nothing, so the audio
// thread may make one. C++ streams follow the C++ global locale instead,
// which this leaves alone: a stream that writes a number for a file or a
// script still takes kvf_imbue_classic.
class KvfCLocaleGuard {
 public:
  KvfCLocaleGuard();
  ~KvfCLocaleGuard();
  KvfCLocaleGuard(const KvfCLocaleGuard&) = delete;
  KvfCLocaleGuard& operator=(const KvfCLocaleGuard&) = delete;

 private:
  locale_t previous_;  // null when nothing was swapped
};
