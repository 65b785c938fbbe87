// The C library's clock, as the engine reads it to seed its noise
// (std::time), held at one second by a test: two instances of the engine
// library made while it is held draw the same noise, so their renders can be
// compared with tight tolerances. The program defines time() itself and
// exports it (tests/e2e links with --export-dynamic-symbol=time), so the
// dlopen'ed engine library's calls reach it too; while nothing is held it
// answers the real clock.
#pragma once

#include <ctime>

namespace kvf_test {

// Holds the clock at `second` for the life of the object.
class HeldClock {
 public:
  explicit HeldClock(std::time_t second);
  ~HeldClock();
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;
};

}  // namespace kvf_test
