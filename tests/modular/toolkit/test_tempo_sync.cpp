// The tempo-sync tables against exact fractions rounded by numpy, and the
// position <-> index functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/toolkit/tempo_sync.h"
#include "tests/support/command_output.h"

namespace {

// Copies the float's representation; a cast would convert the number instead. 4.0f gives
// 0x40800000 here, not 4.
uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The bit patterns Python gives for both tables: numpy.float32 of each exact
// fraction, and for beat entries 0 and 3 the float one below it.
std::vector<uint32_t> oracle_bits() {
  // Prints the 25 division entries first, then the 24 beat entries, an order the test's offset
  // relies on. Each candidate float is compared with the fraction exactly, since going through a
  // double can round to the wrong neighbour.
  const char* program = R"(
from fractions import Fraction as F
import numpy as np
division = [F(4), F(96), F(64), F(128, 3), F(48), F(32), F(64, 3), F(24), F(16), F(32, 3),
            F(12), F(8), F(16, 3), F(6), F(4), F(8, 3), F(3), F(2), F(4, 3), F(3, 2), F(1),
            F(2, 3), F(3, 4), F(1, 2), F(1, 6)]
beat = []
for base in [F(1, 8), F(1, 4), F(1, 2), F(1), F(2), F(4), F(8), F(16)]:
    beat += [base * F(2, 3), base, base * F(3, 2)]
def f32(q):
    # The float32 nearest the exact fraction (no double rounding on the way).
    guess = np.float32(float(q))
    near = [np.nextafter(guess, np.float32(-1e9)), guess, np.nextafter(guess, np.float32(1e9))]
    return min(near, key=lambda f: abs(F(float(f)) - q))
out = [f32(q) for q in division]
b = [f32(q) for q in beat]
for i in (0, 3):
    b[i] = np.nextafter(b[i], np.float32(0))
out += b
print(" ".join(str(int(x.view(np.uint32))) for x in out))
)";
  std::vector<uint32_t> values;
  const kvf_test::CommandResult r = kvf_test::run_python(program);
  std::istringstream in(r.out);
  uint64_t v;
  // Stops at the first word that is not a number, so a failed run yields a short or empty vector,
  // which the caller must check for before indexing.
  while (in >> v)
    values.push_back(static_cast<uint32_t>(v));
  return values;
}

TEST(TempoSyncTables, EveryEntryIsTheFloatOfItsFraction) {
  const std::vector<uint32_t> expected = oracle_bits();
  // An assertion that ends the test, because the loops below index expected without checking
  // bounds.
  ASSERT_EQ(expected.size(), 49u) << "python3 with numpy is needed";
  const float* division = get_sync_division_table();
  const float* beat = get_sync_beat_table();
  for (int i = 0; i < kSyncDivisionCount; ++i)
    EXPECT_EQ(bits(division[i]), expected[static_cast<size_t>(i)]) << "division " << i;
  for (int i = 0; i < kSyncBeatCount; ++i)
    EXPECT_EQ(bits(beat[i]), expected[static_cast<size_t>(25 + i)]) << "beat " << i;
  // The values other modules rely on by name.
  EXPECT_EQ(division[0], 4.0f);
  // The value 4 occurs twice, so a division's value alone does not identify its index.
  EXPECT_EQ(division[0], division[14]);
  EXPECT_EQ(division[24], 0.16666667f);
  EXPECT_EQ(beat[0], 0.0833333284f);
  // The same fraction, 1/6, as division[24], but one float lower: the two tables must not share
  // this constant.
  EXPECT_EQ(beat[3], 0.166666657f);
  EXPECT_EQ(static_cast<int>(sync_division_count()), 25);
}

TEST(TempoSyncTables, PositionToIndex) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int index;
  } cases[] = {{127.0f, 23}, {126.99f, 23}, {0.0f, 0},   {-1.0f, 0},  {5.29f, 0},
               {5.30f, 1},   {64.0f, 12},   {nan, 0},    {inf, 23},   {-inf, 0},
               {1e30f, 23},  {-1e30f, 0},   {3e9f, 23},  {-3e9f, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(sync_division_index(c.x), c.index) << c.x;
}

TEST(TempoSyncTables, ControllerPositionsRoundTrip) {
  // The position is the middle of the index's band: 0.5 x 127 / 24 = 2.6458, and 23.5 x 127 / 24 =
  // 124.354.
  EXPECT_EQ(static_cast<float>(sync_division_to_controller(0)), 2.6458335f);
  EXPECT_EQ(static_cast<float>(sync_division_to_controller(23)), 124.35417f);
  for (int i = 0; i < kSyncBeatCount; ++i)
    EXPECT_EQ(sync_division_index(static_cast<float>(sync_division_to_controller(i))), i) << i;
}

TEST(TempoSyncTables, NearestEntry) {
  const float* beat = get_sync_beat_table();
  for (int i = 0; i < kSyncBeatCount; ++i)
    EXPECT_EQ(sync_division_nearest(beat[i]), i) << i;
  const struct {
    float x;
    int index;
  } cases[] = {{0.17f, 3}, {100.0f, 23}, {0.0f, 0}, {-5.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               // Halfway between 16 (22) and 24 (23): the tie keeps the lower index.
               {20.0f, 22}};
  for (const auto& c : cases)
    EXPECT_EQ(sync_division_nearest(c.x), c.index) << c.x;
}

}  // namespace
