/*
 * Supplies trace functions that do nothing, zeroed arrays of 4-byte words, tempo conversions and a
 * four-part id comparison.
 */
#include "modular/module_helpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modular/module_report.h"

void module_trace(const char*, int, const char*, ...) {}

void module_trace0(const char*, int, const char*, ...) {}

void* module_calloc_words(int count) {
  if (count < 0) {
    module_report("can't allocate %d words\n", count);
    return nullptr;
  }
  // At least one word, so that an empty array is still a valid pointer.
  void* words = std::calloc(count > 0 ? static_cast<size_t>(count) : 1, 4);
  if (!words)
    module_report("can't allocate %d words\n", count);
  return words;
}

float fast_exp2(float x) { return fast_exp2_inline(x); }

// At tempo 120 and 48000 samples a second a beat is 24000 samples, so 12000 samples give position
// + 0.5.
float TempoInfo::samplesToBeats(int samples, float sample_rate) const {
  return static_cast<float>(static_cast<float>(samples) / (sample_rate / tempo * 60.0f) + position);
}

// A plain length, without position: 2 beats at tempo 120 last 1 second.
float TempoInfo::beatsToSeconds(float beats) const { return beats / tempo * 60.0f; }

bool ChunkId::equals(const ChunkId& other) const {
  return id[0] == other.id[0] && id[1] == other.id[1] && id[2] == other.id[2] &&
         id[3] == other.id[3];
}
