#include "tests/support/held_clock.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_held{false};
std::atomic<std::time_t> g_second{0};

// KVF_TEST_CLOCK_OFFSET, read once (0 when unset or not a whole number).
std::time_t offset() {
  static const std::time_t seconds = [] {
    const char* text = std::getenv("KVF_TEST_CLOCK_OFFSET");
    if (!text || !*text) return std::time_t{0};
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    return *end == '\0' ? static_cast<std::time_t>(value) : std::time_t{0};
  }();
  return seconds;
}

}  // namespace

// Interposes the C library's time(): the program's definition comes first in
// the symbol lookup of every library, the engine's included, once exported.
extern "C" std::time_t time(std::time_t* out) {
  const std::time_t now = kvf_test::clockNow();
  if (out) *out = now;
  return now;
}

namespace kvf_test {

std::time_t clockNow() {
  if (g_held.load(std::memory_order_acquire)) return g_second.load(std::memory_order_relaxed);
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec;
}

HeldClock::HeldClock(std::time_t second, ClockShift shift)
    : wasHeld_(g_held.load(std::memory_order_acquire)), previous_(g_second.load(std::memory_order_relaxed)) {
  g_second.store(shift == ClockShift::kExactly ? second : second + offset(), std::memory_order_relaxed);
  g_held.store(true, std::memory_order_release);
}

HeldClock::~HeldClock() {
  g_second.store(previous_, std::memory_order_relaxed);
  g_held.store(wasHeld_, std::memory_order_release);
}

void holdClockFromTheStart() {
  g_second.store(kFirstSecond + offset(), std::memory_order_relaxed);
  g_held.store(true, std::memory_order_release);
}

}  // namespace kvf_test
