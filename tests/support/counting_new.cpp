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
// When set, the calling thread's allocations count only while it answers true.
thread_local bool (*t_countWhile)() = nullptr;
inline bool counting() { return t_counting && (!t_countWhile || t_countWhile()); }
std::atomic<bool> g_watch{false};
std::atomic<std::size_t> g_largest{0};

void* allocate(std::size_t n) noexcept {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (counting()) {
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

// malloc, calloc and realloc of the program (glibc lets a program replace
// them; its own functions stay reachable under their __libc_ names, and its
// free takes what they return). The sanitizers' runtimes replace them
// themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVF_COUNTS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KVF_COUNTS_MALLOC 0
#endif
#endif
#ifndef KVF_COUNTS_MALLOC
#define KVF_COUNTS_MALLOC 1
#endif

namespace {
thread_local long t_mallocs = 0;
thread_local long t_mallocBytes = 0;
} // namespace

#if KVF_COUNTS_MALLOC
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t n);

namespace {
inline void countMalloc(std::size_t n) {
  if (counting()) {
    ++t_mallocs;
    t_mallocBytes += static_cast<long>(n);
  }
}
} // namespace

void* malloc(std::size_t n) {
  countMalloc(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t size) {
  countMalloc(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t n) {
  countMalloc(n);
  return __libc_realloc(p, n);
}
}
#endif

namespace test_alloc {
void count_this_thread(bool on) {
  if (on) {
    t_allocations = 0;
    t_bytes = 0;
    t_mallocs = 0;
    t_mallocBytes = 0;
  }
  t_counting = on;
}
void count_only_while(bool (*condition)()) { t_countWhile = condition; }
bool counts_malloc() { return KVF_COUNTS_MALLOC != 0; }
long this_thread_malloc_calls() { return t_mallocs; }
long this_thread_malloc_bytes() { return t_mallocBytes; }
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
