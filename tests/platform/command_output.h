// Runs a shell command and answers what it writes to standard output (the
// tests' way to ask python3 as an oracle).
#pragma once

#include <cstdio>
#include <string>

namespace kvf_test {

inline std::string command_output(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

} // namespace kvf_test
