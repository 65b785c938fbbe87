// Small services shared by the code of many module types.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Trace hooks: they do nothing and do not format their arguments, so tracing
// can be switched on in one place.
void module_trace(const char* file, int line, const char* format, ...);
void module_trace0(const char* file, int line, const char* format, ...);

// Array of count zeroed 32-bit words; null (after a report) when memory runs out.
void* module_calloc_words(int count);

// 2^x from a short polynomial: exact at integer x, relative error below 0.08 %.
float fast_exp2(float x);

// The same, in line, for per-sample code that must not pay for a call.
inline float fast_exp2_inline(float x) {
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

// The same polynomial in double precision, for the oscillators whose pitch
// laws are computed wider than the float they store: y splits into a whole n
// and a fraction 0 <= f < 1, and (1 + l + l^2 (0.5 + 0.200064 l)) 2^n with
// l = f ln 2. Exponents beyond +-2000 give 0 or infinity; NaN stays NaN.
inline double fast_exp2_double(double y) {
  if (std::isnan(y))
    return y;
  if (y > 2000.0)
    y = 2000.0;
  else if (y < -2000.0)
    y = -2000.0;
  double n = 0.0;
  double f = std::modf(y, &n);
  if (f < 0.0) {
    f += 1.0;
    n -= 1.0;
  }
  const double l = f * 0.6931471805599453;
  return std::ldexp(1.0 + l + l * l * (0.5 + 0.200064 * l), static_cast<int>(n));
}

// Element lookup of the waveguide network builders: the first junction of the
// network's node table (in table order, up to its node count) whose name is
// set and equals name exactly; null when none. Works on any network record
// with the fields `nodes` (the junction table) and `node_count`, whose
// junctions carry a `name` text.
template <class Network>
auto module_lookup_entry(const char* name, Network* network) -> decltype(network->nodes) {
  if (!name || !network || !network->nodes)
    return nullptr;
  for (int i = 0; i < network->node_count; ++i) {
    auto* node = &network->nodes[i];
    if (node->name && std::strcmp(node->name, name) == 0)
      return node;
  }
  return nullptr;
}

// The musical time at one instant.
struct TempoInfo {
  bool running = false;  // host transport playing
  float tempo = 120.0f;  // beats per minute
  double position = 0.0; // beats (quarter notes)

  // Beat position after that many samples.
  float samplesToBeats(int samples, float sample_rate) const;
  // Length of that many beats in seconds.
  float beatsToSeconds(float beats) const;
};

// Four-character chunk identifier of a RIFF-like file (standard MIDI files).
struct ChunkId {
  char id[4];
  bool equals(const ChunkId& other) const;
};
