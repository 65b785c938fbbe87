// The C library's clock, as the engine reads it to seed its chance (each
// instance's generator) and its noise (std::time), held at one second by a
// test: two instances of the engine made while it is held at one second
// draw the same, so their renders can be compared with tight tolerances,
// and an instance made at another second is another random state. The
// program defines time() itself and exports it (tests/e2e links with
// --export-dynamic-symbol=time), so the dlopen'ed engine library's calls
// reach it too.
//
// Every test program holds the clock from its start at kFirstSecond
// (tests/support/held_from_start/held_from_start.cpp), so each test case is
// one known random state, whatever second it runs in; a HeldClock holds it
// at another second for its life and then gives back the hold before it.
// With KVF_TEST_CLOCK_OFFSET=N in the environment every hold is N seconds
// later: scripts/repeat_tests.sh runs the tests so in other random states.
#pragma once

#include <ctime>

namespace kvf_test {

// The second every test starts at.
constexpr std::time_t kFirstSecond = 1700000000;

// Whether a hold moves with KVF_TEST_CLOCK_OFFSET: a test that compares
// a render with a recording made in one random state holds that state
// exactly.
enum class ClockShift { kWithOffset, kExactly };

// Holds the clock at `second` (plus the offset, unless kExactly) for the
// life of the object; one thread's holds nest.
class HeldClock {
 public:
  explicit HeldClock(std::time_t second, ClockShift shift = ClockShift::kWithOffset);
  ~HeldClock();
  HeldClock(const HeldClock&) = delete;
  HeldClock& operator=(const HeldClock&) = delete;

 private:
  bool wasHeld_;
  std::time_t previous_;
};

// Holds the clock at kFirstSecond (plus the offset) from here on; called
// once as the program starts.
void holdClockFromTheStart();

// The second the clock answers now.
std::time_t clockNow();

}  // namespace kvf_test
