// Small services shared by the code of many module types.
#pragma once

#include <cstdint>

// Trace hooks: they do nothing and do not format their arguments, so tracing
// can be switched on in one place.
void module_trace(const char* file, int line, const char* format, ...);
void module_trace0(const char* file, int line, const char* format, ...);

// Array of count zeroed 32-bit words; null (after a report) when memory runs out.
void* module_calloc_words(int count);

// 2^x from a short polynomial: exact at integer x, relative error below 0.08 %.
float fast_exp2(float x);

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
