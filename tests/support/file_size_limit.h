// The process's file size limit held low for the life of the object, so that
// a write past it fails (EFBIG) as a write to a full disk does (ENOSPC),
// without a full disk; the signal the limit raises is ignored meanwhile.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace kvf_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ok_ = getrlimit(RLIMIT_FSIZE, &before_) == 0;
    signal_ = signal(SIGXFSZ, SIG_IGN);
    rlimit low = before_;
    low.rlim_cur = bytes;
    ok_ = ok_ && setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before_);
    signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Whether the limit is in place.
  bool held() const { return ok_; }

 private:
  rlimit before_{};
  void (*signal_)(int) = nullptr;
  bool ok_ = false;
};

}  // namespace kvf_test
