// What a plug-in library writes to the debugger output while a capture
// lives. A library the test loads with dlopen carries its own copy of the
// debugger output, with its symbols local, so the test cannot install a sink
// there: on Linux that copy writes to stderr, and the capture points file
// descriptor 2 at an anonymous temporary file while it lives.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kvf_test {

class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    if (!file_) return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (saved_ >= 0) dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (file_) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written to stderr since the capture began.
  std::string text() const {
    std::string out;
    if (!file_ || saved_ < 0) return out;
    std::fflush(stderr);
    char buffer[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fileno(file_), buffer, sizeof buffer, at)) > 0) {
      out.append(buffer, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace kvf_test
