// Long sweeps (every sound, every key, every pair) run whole in the
// optimised build; under the sanitizers, which are several times slower and
// look for memory and undefined-behaviour faults that one case shows as
// well as a hundred, a sweep runs an evenly spread sample of its cases: the
// first, the last and every Nth between.
#pragma once

#include <cstddef>
#include <vector>

namespace kvf_test {

#if defined(KVF_SANITIZED)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// True when case `index` of `count` runs in this build: every case in the
// optimised build, one in `sanitizedEvery` of them (at least the first and
// the last) under the sanitizers.
inline bool runsInThisBuild(size_t index, size_t count, size_t sanitizedEvery = 4) {
  if (!kSanitizedBuild || sanitizedEvery <= 1) return true;
  return index == 0 || index + 1 == count || index % sanitizedEvery == 0;
}

// The cases of `all` that run in this build (see runsInThisBuild).
template <typename T>
std::vector<T> sampledForThisBuild(const std::vector<T>& all, size_t sanitizedEvery = 4) {
  std::vector<T> kept;
  for (size_t i = 0; i < all.size(); ++i)
    if (runsInThisBuild(i, all.size(), sanitizedEvery)) kept.push_back(all[i]);
  return kept;
}

}  // namespace kvf_test
