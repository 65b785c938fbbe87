// Flushes denormal numbers to zero (FTZ) and reads denormal inputs as zero
// (DAZ) for the lifetime of a guard, then restores the caller's mode. A
// decaying resonator or filter tail otherwise slides into the denormal
// range, where each operation can cost a hundred times more.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define KVF_HAVE_MXCSR 1
#endif

class KvfDenormalGuard {
 public:
  explicit KvfDenormalGuard(bool on = true) {
#ifdef KVF_HAVE_MXCSR
    saved_ = _mm_getcsr();
    if (on) _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
#else
    (void)on;
#endif
  }
  ~KvfDenormalGuard() {
#ifdef KVF_HAVE_MXCSR
    _mm_setcsr(saved_);
#endif
  }
  KvfDenormalGuard(const KvfDenormalGuard&) = delete;
  KvfDenormalGuard& operator=(const KvfDenormalGuard&) = delete;

 private:
#ifdef KVF_HAVE_MXCSR
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  unsigned saved_ = 0;
#endif
};
