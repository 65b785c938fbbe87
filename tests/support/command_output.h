// Runs a shell command, or a Python 3 program under KVF_PYTHON (Debian's
// python3 with numpy, scipy and mido: the tests' independent oracle), and
// answers what it writes to standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvf_test {

struct CommandResult {
  bool ran = false;  // the command could be started
  int status = -1;   // what pclose answered
  std::string out;   // everything written to standard output
};

inline CommandResult run_command(const std::string& command) {
  CommandResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  r.ran = true;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  r.status = pclose(pipe);
  return r;
}

inline std::string command_output(const std::string& command) { return run_command(command).out; }

#ifdef KVF_PYTHON
// Writes `program` to a temporary file and runs it with KVF_PYTHON followed
// by `arguments`; ran is false when the file cannot be written.
inline CommandResult run_python(const std::string& program, const std::string& arguments = "") {
  char path[] = "/tmp/kvf_python_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
  close(fd);
  CommandResult r;
  if (written) r = run_command(std::string(KVF_PYTHON) + " " + path + (arguments.empty() ? "" : " " + arguments));
  unlink(path);
  return r;
}
#endif

} // namespace kvf_test
