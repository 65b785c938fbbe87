// The engine's 15-bit pseudo-random source: the classic linear congruential
// generator of C libraries (state = state * 214013 + 2531011, result = bits
// 16..30 of the state). Each thread has its own state (default seed 1), so the
// source takes no lock; seed it for repeatable sequences.
#pragma once

#include <cstdint>

constexpr int KVF_RAND_MAX = 32767;

// The calling thread's generator state (use kvf_rand / kvf_srand).
inline thread_local uint32_t kvf_rand_state = 1;

// One step of the generator on a state; the next value, 0..KVF_RAND_MAX.
inline int kvf_rand_step(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fffu);
}

// Next value, 0..KVF_RAND_MAX.
inline int kvf_rand() { return kvf_rand_step(kvf_rand_state); }

// The state `steps` steps of the generator later, in one pass over the bits
// of `steps` (the steps compose as maps x -> a x + c modulo 2^32).
inline uint32_t kvf_rand_skip(uint32_t state, uint32_t steps) {
  uint32_t a = 214013u, c = 2531011u;  // one step
  uint32_t ta = 1u, tc = 0u;           // the steps taken so far
  for (; steps != 0; steps >>= 1) {
    if (steps & 1u) {
      ta = a * ta;
      tc = a * tc + c;
    }
    c = a * c + c;
    a = a * a;
  }
  return ta * state + tc;
}

// Restarts the calling thread's sequence from that seed.
inline void kvf_srand(unsigned seed) { kvf_rand_state = seed; }

// The calling thread's generator held in a local for a loop that draws once
// a frame: the same sequence as kvf_rand, without reaching the thread's
// storage at each draw (in a shared library every such access is a call).
// The state goes back when the draws are done; nothing else may draw from
// the thread's generator meanwhile.
class KvfRandDraws {
 public:
  KvfRandDraws() : state_(kvf_rand_state) {}
  ~KvfRandDraws() { kvf_rand_state = state_; }
  KvfRandDraws(const KvfRandDraws&) = delete;
  KvfRandDraws& operator=(const KvfRandDraws&) = delete;
  int next() { return kvf_rand_step(state_); }
  // The state before the next draw, and a jump over that many draws.
  uint32_t state() const { return state_; }
  void skip(uint32_t draws) { state_ = kvf_rand_skip(state_, draws); }

 private:
  uint32_t state_;
};
