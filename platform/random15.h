// The engine's 15-bit pseudo-random source: the classic linear congruential
// generator of C libraries (state = state * 214013 + 2531011, result = bits
// 16..30 of the state). Draws come from the calling thread's slot (default
// seed 1), so the source takes no lock; seed it for repeatable sequences.
//
// An owner that may run on any thread (an engine instance: made on one,
// loaded on another, played on a host's audio thread or a pool of them)
// keeps a generator of its own, a KvfRandSource, and opens a KvfRandScope
// around each use: the scope puts the owner's state in the thread's slot
// and saves it back at its end, so every draw of the owner continues its
// own sequence whichever thread makes it, and owners sharing a thread never
// draw from each other's.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread_slot.h"

constexpr int KVF_RAND_MAX = 32767;

// The calling thread's generator state (use kvf_rand / kvf_srand), in the
// thread's slot.
inline uint32_t& kvf_rand_state() { return kvf_thread_slot.randState; }

// One step of the generator on a state; the next value, 0..KVF_RAND_MAX.
inline int kvf_rand_step(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7fffu);
}

// Next value, 0..KVF_RAND_MAX.
inline int kvf_rand() { return kvf_rand_step(kvf_thread_slot.randState); }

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

// Restarts the calling thread's sequence from that seed (inside a
// KvfRandScope, the owner's).
inline void kvf_srand(unsigned seed) { kvf_thread_slot.randState = seed; }

// An owner's generator between its uses.
class KvfRandSource {
 public:
  explicit KvfRandSource(uint32_t seed = 1) : state_(seed), number_(next_number()) {}
  KvfRandSource(const KvfRandSource&) = delete;
  KvfRandSource& operator=(const KvfRandSource&) = delete;
  // The state before the owner's next draw; a new sequence from `seed`.
  // (Not while a scope of the owner is open on another thread.)
  uint32_t state() const { return state_.load(std::memory_order_relaxed); }
  void seed(uint32_t seed) { state_.store(seed, std::memory_order_relaxed); }

 private:
  friend class KvfRandScope;
  // 1 to 2^31 - 1, then 1 again: the thread's slot names its source by
  // number (a pointer would not fit it).
  static uint32_t next_number() {
    static std::atomic<uint32_t> made{0};
    return made.fetch_add(1, std::memory_order_relaxed) % 0x7fffffffu + 1;
  }
  // Atomic so that a scope that only reads (a parameter read from a GUI
  // thread while the audio thread plays) never races with the owner's
  // user; the owner's draws themselves are ordered by whatever gives one
  // thread at a time the owner's work.
  std::atomic<uint32_t> state_;
  const uint32_t number_;
};

// For its lifetime, the calling thread draws from `source` (null: nothing
// changes). Scopes nest: one of the source already in use does nothing, and
// one of another source (a graph inside a graph) gives the outer its state
// back at its end. A scope that drew nothing writes nothing back, so one
// opened by a thread that does not own the source's work at the moment
// cannot undo the draws of the one that does.
class KvfRandScope {
 public:
  explicit KvfRandScope(KvfRandSource* source) {
    KvfThreadSlot& slot = kvf_thread_slot;
    if (!source || source->number_ == slot.randSource) return;
    source_ = source;
    outer_ = slot.randSource;
    outerState_ = slot.randState;
    taken_ = source->state_.load(std::memory_order_relaxed);
    slot.randState = taken_;
    slot.randSource = source->number_;
  }
  ~KvfRandScope() {
    if (!source_) return;
    KvfThreadSlot& slot = kvf_thread_slot;
    const uint32_t state = slot.randState;
    if (state != taken_) source_->state_.store(state, std::memory_order_relaxed);
    slot.randState = outerState_;
    slot.randSource = outer_;
  }
  KvfRandScope(const KvfRandScope&) = delete;
  KvfRandScope& operator=(const KvfRandScope&) = delete;

 private:
  KvfRandSource* source_ = nullptr;
  uint32_t outer_ = 0;
  uint32_t outerState_ = 0;
  uint32_t taken_ = 0;
};

// The calling thread's generator held in a local for a loop that draws once
// a frame: the same sequence as kvf_rand, without reaching the thread's
// storage at each draw (in a shared library every such access is a call).
// The state goes back when the draws are done; nothing else may draw from
// the thread's generator meanwhile.
class KvfRandDraws {
 public:
  KvfRandDraws() : state_(kvf_thread_slot.randState) {}
  ~KvfRandDraws() { kvf_thread_slot.randState = state_; }
  KvfRandDraws(const KvfRandDraws&) = delete;
  KvfRandDraws& operator=(const KvfRandDraws&) = delete;
  int next() { return kvf_rand_step(state_); }
  // The state before the next draw, and a jump over that many draws.
  uint32_t state() const { return state_; }
  void skip(uint32_t draws) { state_ = kvf_rand_skip(state_, draws); }

 private:
  uint32_t state_;
};
