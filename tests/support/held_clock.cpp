#include "tests/support/held_clock.h"

#include <atomic>

namespace {

std::atomic<bool> g_held{false};
std::atomic<std::time_t> g_second{0};

}  // namespace

// Interposes the C library's time(): the program's definition comes first in
// the symbol lookup of every library, the engine's included, once exported.
extern "C" std::time_t time(std::time_t* out) {
  std::time_t now;
  if (g_held.load(std::memory_order_acquire))
    now = g_second.load(std::memory_order_relaxed);
  else {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    now = t.tv_sec;
  }
  if (out) *out = now;
  return now;
}

namespace kvf_test {

HeldClock::HeldClock(std::time_t second) {
  g_second.store(second, std::memory_order_relaxed);
  g_held.store(true, std::memory_order_release);
}

HeldClock::~HeldClock() { g_held.store(false, std::memory_order_release); }

}  // namespace kvf_test
