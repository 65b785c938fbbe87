#include "platform/random15.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {
// The generator written out independently: 32-bit state, multiplier 214013,
// increment 2531011, bits 16..30 returned.
std::vector<int> reference_sequence(uint64_t seed, int n) {
  std::vector<int> out;
  uint64_t state = seed & 0xFFFFFFFFull;
  for (int i = 0; i < n; ++i) {
    state = (state * 214013ull + 2531011ull) % 4294967296ull;
    out.push_back(static_cast<int>(state / 65536ull % 32768ull));
  }
  return out;
}

std::vector<int> draw(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(kvf_rand());
  return out;
}
} // namespace

TEST(Random15, SequencesMatchTheFormula) {
  EXPECT_EQ(KVF_RAND_MAX, 32767);
  for (uint64_t seed : {1ull, 0ull, 12345ull, 0xFFFFFFFFull}) {
    kvf_srand(static_cast<unsigned>(seed));
    EXPECT_EQ(draw(10000), reference_sequence(seed, 10000)) << "seed " << seed;
  }
  // Seed 1 starts with the classic values.
  kvf_srand(1);
  EXPECT_EQ(draw(3), (std::vector<int>{41, 18467, 6334}));
}

TEST(Random15, RangeCovered) {
  kvf_srand(7);
  int lo = KVF_RAND_MAX, hi = 0;
  for (int i = 0; i < 200000; ++i) {
    int v = kvf_rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, KVF_RAND_MAX);
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, KVF_RAND_MAX);
}

TEST(Random15, EachThreadHasItsOwnStateStartingAtSeedOne) {
  kvf_srand(999);
  kvf_rand();
  std::vector<int> other;
  std::thread t([&] { other = draw(5); });
  t.join();
  EXPECT_EQ(other, reference_sequence(1, 5));
  kvf_srand(999);
  EXPECT_EQ(draw(5), reference_sequence(999, 5));
}

// An owner's generator (KvfRandSource) goes with the owner, not the thread:
// its draws continue one sequence whichever thread makes them, owners
// sharing a thread never draw from each other's, scopes nest, and a thread
// that opens a scope of the source while another owns its work (and draws
// nothing) leaves the other's draws in place.
TEST(Random15, ASourceKeepsItsOwnSequenceOnEveryThread) {
  KvfRandSource a(5), b(9);
  const std::vector<int> wantA = reference_sequence(5, 8), wantB = reference_sequence(9, 3);
  std::vector<int> gotA, gotB;
  kvf_srand(77);
  {
    KvfRandScope scope(&a);
    gotA.push_back(kvf_rand());
    {
      KvfRandScope inner(&b);  // another owner inside: its own sequence
      gotB.push_back(kvf_rand());
    }
    {
      KvfRandScope again(&a);  // the same owner again: nothing changes
      gotA.push_back(kvf_rand());
    }
    KvfRandDraws draws;  // a loop's local copy goes back to the owner
    gotA.push_back(draws.next());
  }
  EXPECT_EQ(kvf_rand(), reference_sequence(77, 1)[0]) << "the thread's own sequence is left as it was";
  std::thread([&] {
    KvfRandScope scope(&a);
    gotA.push_back(kvf_rand());
    gotA.push_back(kvf_rand());
  }).join();
  std::thread([&] {
    {
      KvfRandScope scope(&b);
      gotB.push_back(kvf_rand());
    }
    KvfRandScope scope(&a);
    gotA.push_back(kvf_rand());
  }).join();
  EXPECT_EQ(gotA, std::vector<int>(wantA.begin(), wantA.begin() + 6));
  EXPECT_EQ(gotB, std::vector<int>(wantB.begin(), wantB.begin() + 2));
  EXPECT_EQ(a.state(), kvf_rand_skip(5, 6));

  // A reader's scope, open across another thread's draws, writes nothing back.
  std::atomic<int> step{0};
  std::thread reader([&] {
    KvfRandScope scope(&a);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  {
    KvfRandScope scope(&a);
    gotA.push_back(kvf_rand());
    gotA.push_back(kvf_rand());
  }
  step = 2;
  reader.join();
  EXPECT_EQ(gotA, wantA);
  EXPECT_EQ(a.state(), kvf_rand_skip(5, 8));
}
