// Output meters and the soft clipper of the DSP controller.
//
// After the engine has written a chunk, the controller measures the stereo
// output for the scripts (smoothed mean squares and peaks, published in its
// atomic DSP slots) and then bends every sample smoothly towards +-1, or
// hard-limits it just inside +-1 when soft clipping is off.
//
// Everything here runs on the audio thread: no allocation, no locks.
#pragma once

#include <atomic>

// What one meter reports for a run of samples.
struct OutputLevelReading {
  float meanSquare; // the smoothed mean square after the last sample
  float peak;       // the largest absolute sample of the run (0 for none)
};

// One-pole smoother of x^2 with a time constant in seconds.
class OutputLevelMeter {
public:
  // Stores rate and time constant, derives k, clears the state.
  void init(float rate, float seconds);
  // Runs the smoother over n samples. n <= 0 reports the unchanged state and
  // a peak of 0.
  OutputLevelReading process(const float* samples, int n);

  // One step of the smoother for a squared sample x2.
  float step(float s, float x2) const { return s * (1.0f - k) + x2 * k + 1e-23f; }
  // Stores a state reached by stepping; a NaN or infinite state (from a broken
  // sample) would freeze the meter for good, so it starts over from silence.
  void settle(float s);

  float sampleRate = 44100.0f;
  float timeConstant = 0.01f;
  float k = 0.0f;       // 2 pi / (timeConstant * sampleRate)
  float kMinus1 = 0.0f; // k - 1
  float state = 0.0f;   // the smoothed mean square
};

// The soft clipper's curve: straight up to +-0.7, then 1 - 0.3 / d^3 with
// d = (x - 0.7) * 10/9 + 1 (mirrored below -0.7), meeting the straight part
// with slope 1 and approaching +-1.
inline float output_soft_clip(float x) {
  if (static_cast<double>(x) > 0.7) {
    const float d = (x - 0.7f) * 1.1111112f + 1.0f;
    return 1.0f - 0.3f / (d * d * d);
  }
  if (static_cast<double>(x) < -0.7) {
    const float d = (x + 0.7f) * 1.1111112f - 1.0f;
    return -1.0f - 0.3f / (d * d * d);
  }
  return x;
}

// The hard limit used with soft clipping off.
inline float output_hard_clip(float x) {
  if (x > 0.99999f) {
    return 0.99999f;
  }
  if (x < -0.99999f) {
    return -0.99999f;
  }
  return x;
}

void output_soft_clip_block(float* samples, int n);
void output_hard_clip_block(float* samples, int n);

// Slots of the controller's DSP slot table that the stage writes.
enum {
  OUTPUT_SLOT_LEFT_FAST = 129,  // left mean square, fast meter
  OUTPUT_SLOT_RIGHT_FAST = 130, // right mean square, fast meter
  OUTPUT_SLOT_LEFT_PEAK = 131,  // left peak hold (only grows; scripts clear it)
  OUTPUT_SLOT_RIGHT_PEAK = 132, // right peak hold
  OUTPUT_SLOT_LEFT_SLOW = 142,  // left mean square, slow meter
  OUTPUT_SLOT_RIGHT_SLOW = 143  // right mean square, slow meter
};

// The controller's four meters and its metering and clipping stage.
class OutputMeterStage {
public:
  static constexpr float FAST_SECONDS = 0.01f;
  static constexpr float SLOW_SECONDS = 4.0f;

  // All four meters at the host's rate.
  void init(float rate);

  // Meters channels 0 and 1 of `outputs` over n frames into `slots` (the
  // controller's table, indexed by the OUTPUT_SLOT_ numbers), then soft-clips
  // or hard-limits both channels in place. Does nothing with fewer than two
  // channels, a missing channel or no slot table.
  void process(float* const* outputs, int n, int channels, std::atomic<float>* slots,
               bool softClip);

  OutputLevelMeter leftFast, rightFast, leftSlow, rightSlow;
};
