// Independent evaluation for the parameter tests: runs a program with
// Debian's python3 (numpy as np, float32 arithmetic in the written order) and
// hands back its output, one vector of blank-separated words per line.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/command_output.h"

namespace oracle {

// Prelude of every program: f32 bits helpers.
inline const char* prelude() {
  return "import numpy as np, math, sys\n"
         "f = np.float32\n"
         "def bits(x):\n"
         "    return int(np.array([x], dtype=np.float32).view(np.uint32)[0])\n";
}

inline std::vector<std::vector<std::string>> run(const std::string& program) {
  std::vector<std::vector<std::string>> lines;
  const kvf_test::CommandResult r = kvf_test::run_python(std::string(prelude()) + program);
  if (!r.ran) {
    ADD_FAILURE() << "cannot run the python oracle";
    return lines;
  }
  const std::string& output = r.out;
  EXPECT_EQ(r.status, 0) << "python oracle failed:\n" << program;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    std::string w;
    while (words >> w) row.push_back(w);
    lines.push_back(row);
  }
  return lines;
}

// The driver curves: shape_of(driver, min, max, position) and
// position_of(driver, min, max, shape), driver one of lin sq cube quad exp.
inline const char* const kDriverFunctions = R"(
c = f(0.0078740157)
k2 = f(1.0 / 127**2); k3 = f(1.0 / 127**3); k4 = f(1.0 / 127**4)
def T(x): return math.trunc(float(x))
def shape_of(d, mn, mx, p):
    if d == 'lin': return f(0.5) if (p >= f(63.9999) and p < f(64.0001)) else p * c
    if d == 'sq': return f(0.25) if T(p) == 64 else p * p * k2
    if d == 'cube': return f(0.125) if T(p) == 64 else p * p * k3 * p
    if d == 'quad': return f(0.0625) if T(p) == 64 else p * p * k4 * p * p
    r = mx / mn; lr = f(math.log(r))
    return (f(math.exp(p * lr * c)) - f(1)) / (r - f(1))
def position_of(d, mn, mx, s):
    if d == 'lin': return 64 if (s > f(0.49999) and s < f(0.50001)) else T(s * f(127) + f(0.4))
    if d == 'sq': return 64 if (s > f(0.24999) and s < f(0.25001)) else T(np.sqrt(s) * f(127) + f(0.4))
    if d == 'cube': return 64 if (s > f(0.12499) and s < f(0.12501)) else T(float(s) ** (1.0 / 3.0) * 127.0 + 0.4)
    if d == 'quad': return 64 if (s > f(0.062499) and s < f(0.062501)) else T(np.sqrt(np.sqrt(s)) * f(127) + f(0.4))
    r = mx / mn; lr = f(math.log(r))
    return T(f(127) * f(math.log(f(1) + s * (r - f(1)))) / lr + f(0.4))
)";

// A float from the integer bit pattern printed by bits().
inline float from_bits(const std::string& word) {
  uint32_t u = static_cast<uint32_t>(std::stoul(word));
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// Distance in units of the last place between two finite floats.
inline int64_t ulps(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  int64_t la = ia < 0 ? INT32_MIN - static_cast<int64_t>(ia) : ia;
  int64_t lb = ib < 0 ? INT32_MIN - static_cast<int64_t>(ib) : ib;
  return la > lb ? la - lb : lb - la;
}

// A float written so that Python reads back the same float32.
inline std::string lit(float x) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(9);
  if (x == 0.0f && std::signbit(x))
    out << "f(-0.0)";
  else
    out << "f(" << static_cast<double>(x) << ")";
  return out.str();
}

} // namespace oracle
