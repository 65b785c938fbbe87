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

float fast_exp2(float x) {
  // Integral part n and fraction as modf gives them; a negative fraction is
  // moved into [0, 1) by borrowing one from the integral part.
  int n;
  float fraction;
  if (std::fabs(x) < 8388608.0f) {
    n = static_cast<int>(x);
    fraction = x - static_cast<float>(n);
    if (fraction < 0.0f) {
      fraction += 1.0f;
      n -= 1;
    }
  } else {
    // Whole numbers only; beyond these exponents the result is 0 or infinity.
    if (std::isnan(x))
      return x;
    n = x < 0.0f ? -400 : 400;
    fraction = 0.0f;
  }
  const float t = static_cast<float>(static_cast<double>(fraction) * 0.6931471805599453);
  const float p = 1.0f + t + t * t * (0.5f + 0.200064f * t);
  if (n >= -126 && n <= 127) {
    const uint32_t bits = static_cast<uint32_t>(n + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
  }
  return std::ldexp(p, n);
}

float TempoInfo::samplesToBeats(int samples, float sample_rate) const {
  return static_cast<float>(static_cast<float>(samples) / (sample_rate / tempo * 60.0f) + position);
}

float TempoInfo::beatsToSeconds(float beats) const { return beats / tempo * 60.0f; }

bool ChunkId::equals(const ChunkId& other) const {
  return id[0] == other.id[0] && id[1] == other.id[1] && id[2] == other.id[2] &&
         id[3] == other.id[3];
}
