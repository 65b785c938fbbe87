// A brief run of a benchmark program: with KVF_BENCH_BRIEF set (and not
// "0") in the environment, as scripts/test.sh sets it, each benchmark runs
// once, its fixed counts, sizes and waits cut to the least that still runs
// all of its code. That shows the program runs; its figures then mean
// nothing. Without the variable every benchmark measures in full.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace bench_brief {

inline bool on() {
  static const bool brief = [] {
    const char* value = std::getenv("KVF_BENCH_BRIEF");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return brief;
}

// `full` in a measuring run, `least` in a brief one.
template <typename T>
T pick(T full, T least) {
  return on() ? least : full;
}

// For Apply: one iteration in a brief run (each trial run the library makes
// to choose a count repeats the benchmark's setup); otherwise as it was.
inline void once(benchmark::internal::Benchmark* b) {
  if (on()) b->Iterations(1);
}

}  // namespace bench_brief
