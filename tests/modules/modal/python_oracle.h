// Runs a short script under Debian's python3 (numpy, scipy) and reads the
// numbers it prints: the independent reference of the modal tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace modal_test {

// Numbers printed by `script` (blank-separated), or an empty vector when the
// interpreter cannot be run.
inline std::vector<double> python_numbers(const std::string& script) {
  char path[] = "/tmp/kvf_modal_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  FILE* f = fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  const std::string cmd = std::string(KVF_PYTHON) + " " + path;
  std::vector<double> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v;
    while (in >> v) out.push_back(v);
  }
  std::remove(path);
  return out;
}

// A number as Python source text, round-tripping exactly.
inline std::string py(double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(17);
  s << v;
  return s.str();
}

}  // namespace modal_test
