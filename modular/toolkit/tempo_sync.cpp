#include "modular/toolkit/tempo_sync.h"

#include <cmath>

namespace {

// Every entry the float nearest its fraction (a quotient of two exact floats
// is rounded once, to nearest).
constexpr float kDivisions[kSyncDivisionCount] = {
    4.0f,                                  // no sync
    96.0f,  64.0f,  128.0f / 3.0f,         // 16 whole notes: dotted, straight, triplet
    48.0f,  32.0f,  64.0f / 3.0f,          // 8
    24.0f,  16.0f,  32.0f / 3.0f,          // 4
    12.0f,  8.0f,   16.0f / 3.0f,          // 2
    6.0f,   4.0f,   8.0f / 3.0f,           // whole note
    3.0f,   2.0f,   4.0f / 3.0f,           // half
    1.5f,   1.0f,   2.0f / 3.0f,           // quarter
    0.75f,  0.5f,   1.0f / 6.0f,           // eighth ("1/8t" holds 1/6)
};

constexpr float kBeats[kSyncBeatCount] = {
    0x1.555554p-4f, 0.125f, 0.1875f,       // thirty-second: triplet (just below 1/12), straight, dotted
    0x1.555554p-3f, 0.25f,  0.375f,        // sixteenth (triplet just below 1/6)
    1.0f / 3.0f,    0.5f,   0.75f,         // eighth
    2.0f / 3.0f,    1.0f,   1.5f,          // quarter
    4.0f / 3.0f,    2.0f,   3.0f,          // half
    8.0f / 3.0f,    4.0f,   6.0f,          // whole
    16.0f / 3.0f,   8.0f,   12.0f,         // 2 whole notes
    32.0f / 3.0f,   16.0f,  24.0f,         // 4 whole notes
};

// The float nearest 24/127 and the float nearest 1/24.
constexpr float kPositionToIndex = 0.18897638f;
constexpr float kOneTwentyFourth = 0.041666668f;

}  // namespace

const float* get_sync_division_table() { return kDivisions; }

float sync_division_count() { return static_cast<float>(kSyncDivisionCount); }

const float* get_sync_beat_table() { return kBeats; }

int sync_division_index(float x) {
  const float product = x * kPositionToIndex;
  // Compared before truncating: NaN and values beyond the int range must
  // not reach the conversion.
  if (!(product >= 1.0f))
    return 0;
  if (product >= static_cast<float>(kSyncBeatCount - 1))
    return kSyncBeatCount - 1;
  return static_cast<int>(product);
}

double sync_division_to_controller(int i) {
  return (static_cast<double>(i) * 127.0 + 63.5) * static_cast<double>(kOneTwentyFourth);
}

int sync_division_nearest(float x) {
  int best = 0;
  float best_distance = std::fabs(x - kBeats[0]);
  for (int i = 1; i < kSyncBeatCount; ++i) {
    const float distance = std::fabs(x - kBeats[i]);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}
