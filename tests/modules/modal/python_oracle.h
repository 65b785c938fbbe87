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

#include "tests/support/command_output.h"

namespace modal_test {

// Numbers printed by `script` (blank-separated), or an empty vector when the
// interpreter cannot be run.
inline std::vector<double> python_numbers(const std::string& script) {
  std::vector<double> out;
  const kvf_test::CommandResult r = kvf_test::run_python(script);
  if (r.ran) {
    std::istringstream in(r.out);
    in.imbue(std::locale::classic());
    double v;
    while (in >> v) out.push_back(v);
  }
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
