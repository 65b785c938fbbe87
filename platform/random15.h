// The engine's 15-bit pseudo-random source: the classic linear congruential
// generator of C libraries (state = state * 214013 + 2531011, result = bits
// 16..30 of the state). Each thread has its own state (default seed 1), so the
// source takes no lock; seed it for repeatable sequences.
#pragma once

#include <cstdint>

constexpr int KVF_RAND_MAX = 32767;

// The calling thread's generator state (use kvf_rand / kvf_srand).
inline thread_local uint32_t kvf_rand_state = 1;

// Next value, 0..KVF_RAND_MAX.
inline int kvf_rand() {
  kvf_rand_state = kvf_rand_state * 214013u + 2531011u;
  return static_cast<int>((kvf_rand_state >> 16) & 0x7fffu);
}

// Restarts the calling thread's sequence from that seed.
inline void kvf_srand(unsigned seed) { kvf_rand_state = seed; }
