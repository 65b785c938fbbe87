// Linked into every test program (not into the support library, whose
// members only link when named): the clock is held from the program's start
// (tests/support/held_clock.h), before any test makes an instance.
#include "tests/support/held_clock.h"

namespace {

const bool kClockHeldFromStart = (kvf_test::holdClockFromTheStart(), true);

}  // namespace
