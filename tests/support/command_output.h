// Runs a shell command, or a Python 3 program under KVF_PYTHON (Debian's
// python3 with numpy, scipy and mido: the tests' independent oracle), and
// answers what it writes to standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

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

// The text in single quotes: one word of a shell command, whatever spaces
// it holds (it holds no single quote).
inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Writes `bytes` to a new temporary file and answers its path; empty when
// the file cannot be written. The caller unlinks it.
inline std::string temporary_file(const std::string& bytes) {
  char path[] = "/tmp/kvf_test_file_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  if (!written) {
    unlink(path);
    return {};
  }
  return path;
}

#ifdef KVF_PYTHON
// Writes `program` to a temporary file and runs it with KVF_PYTHON followed
// by `arguments`; ran is false when the file cannot be written.
inline CommandResult run_python(const std::string& program, const std::string& arguments = "") {
  const std::string path = temporary_file(program);
  if (path.empty()) return {};
  CommandResult r = run_command(std::string(KVF_PYTHON) + " " + path + (arguments.empty() ? "" : " " + arguments));
  unlink(path.c_str());
  return r;
}

// Runs `program` with the path of a temporary file that holds `data` (the
// samples or numbers it is to read); ran is false when the file cannot be
// written.
inline CommandResult run_python_on_data(const std::string& program, const std::string& data) {
  const std::string path = temporary_file(data);
  if (path.empty()) return {};
  CommandResult r = run_python(program, path);
  unlink(path.c_str());
  return r;
}
#endif

// The numbers of each line of `text`, blank-separated, one row per line.
inline std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<double> row;
    double v = 0.0;
    while (in >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

} // namespace kvf_test
