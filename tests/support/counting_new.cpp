// Replaces the global operator new and delete of the test programs so that
// tests can count allocations. The replacements pair new with free on
// purpose: plain malloc underneath keeps the sanitizer build checking every
// access, and the compiler cannot see through the pairing once inlined.
#include "tests/support/counting_new.h"

#include <cstdlib>
#include <new>

std::atomic<long> g_news{0};

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_bytes = 0;
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};

void* allocate(std::size_t n) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) {
    ++t_allocations;
    t_bytes += static_cast<long>(n);
  }
  if (g_watch.load(std::memory_order_relaxed) && n > g_largest.load(std::memory_order_relaxed))
    g_largest.store(n, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}

void* allocate_or_throw(std::size_t n) {
  if (void* p = allocate(n))
    return p;
  throw std::bad_alloc();
}
} // namespace

namespace test_alloc {
void count_this_thread(bool on) {
  if (on) {
    t_allocations = 0;
    t_bytes = 0;
  }
  t_counting = on;
}
long this_thread_count() { return t_allocations; }
long this_thread_bytes() { return t_bytes; }
void watch_largest(bool on) {
  if (on)
    g_largest = 0;
  g_watch = on;
}
std::size_t largest() { return g_largest; }
} // namespace test_alloc

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return allocate_or_throw(n); }
void* operator new[](std::size_t n) { return allocate_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
