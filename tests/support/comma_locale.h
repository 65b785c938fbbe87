// A comma-decimal process locale for tests that show texts are written and
// read the same whatever the locale.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

#if defined(KVF_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

namespace kvf_test {

// glibc keeps the path of a locale loaded through LOCPATH for the rest of the
// process without a pointer the leak checker can see.
inline bool set_c_locale(const char* name) {
#if defined(KVF_SANITIZED)
  __lsan_disable();
#endif
  bool ok = std::setlocale(LC_ALL, name) != nullptr;
#if defined(KVF_SANITIZED)
  __lsan_enable();
#endif
  return ok;
}

// Switches the C locale to a comma-decimal one: an installed one when there is
// one, else one compiled into a temporary folder with localedef. Answers the
// locale name, or "" when none can be had.
class CommaCLocale {
 public:
  CommaCLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
      if (set_c_locale(name)) {
        name_ = name;
        return;
      }
    }
    char pattern[] = "/tmp/kvf_locale_XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    std::string command = "localedef -i de_DE -f UTF-8 '" + folder_ +
                          "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ + "/de_DE.UTF-8"))
      return;
    setenv("LOCPATH", folder_.c_str(), 1);
    if (set_c_locale("de_DE.UTF-8")) name_ = "de_DE.UTF-8";
  }
  ~CommaCLocale() {
    set_c_locale("C");
    if (!folder_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string folder_;
};


// A numpunct with a decimal comma, as a user locale might have.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// The C++ locale of that name (for std::locale::global).
inline std::locale named_locale(const std::string& name) {
#if defined(KVF_SANITIZED)
  __lsan_disable();
#endif
  std::locale locale(name.c_str());
#if defined(KVF_SANITIZED)
  __lsan_enable();
#endif
  return locale;
}

} // namespace kvf_test
