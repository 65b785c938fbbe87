// The global operator new and delete of every test program go through one
// hook (counting_new.cpp of the test support library), so that a test can
// show that audio-thread work allocates nothing, or how large the largest
// allocation of some work was; malloc, calloc and realloc are counted apart.
#pragma once

#include <atomic>
#include <cstddef>

// Allocations of every thread since the program started: read it before and
// after the work.
extern std::atomic<long> g_news;

namespace test_alloc {
// Counting of the calling thread's allocations only.
void count_this_thread(bool on);
long this_thread_count();
// While set (null: always), the calling thread's counting counts only the
// allocations made while `condition` answers true.
void count_only_while(bool (*condition)());
// The bytes those allocations asked for.
long this_thread_bytes();
// The largest single allocation while watching (any thread).
void watch_largest(bool on);
std::size_t largest();
// The calling thread's calls of malloc, calloc and realloc (operator new's
// among them) while count_this_thread is on, and their bytes: the test
// programs replace those functions too, except in the sanitizer builds,
// whose runtime owns them (counts_malloc() is false there and the counts
// stay 0).
bool counts_malloc();
long this_thread_malloc_calls();
long this_thread_malloc_bytes();
} // namespace test_alloc
