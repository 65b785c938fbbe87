// The sample rates the engine runs at: 8 kHz to 384 kHz, both ends included.
// Every way a rate comes in (the host's effSetSampleRate, resume, the engine
// chain's initialise and reset, the host's time information, the loaders)
// asks engine_accepts_sample_rate; a rate it refuses (0, negative, not a
// number, infinite, below or above the range) changes nothing, and the engine
// keeps the rate it runs at.
#pragma once

constexpr double kEngineLowestSampleRate = 8000.0;
constexpr double kEngineHighestSampleRate = 384000.0;
// The rate an engine starts at before a host gives one.
constexpr float kEngineDefaultSampleRate = 44100.0f;

// False for every rate outside the range, NaN included.
inline bool engine_accepts_sample_rate(double rate) {
  return rate >= kEngineLowestSampleRate && rate <= kEngineHighestSampleRate;
}

// One line through the debugger output: "<who>: the sample rate <refused> Hz
// is refused (the engine runs at 8000 to 384000 Hz); it keeps <kept> Hz".
// Not for the audio thread.
void report_refused_sample_rate(const char* who, double refused, double kept);
