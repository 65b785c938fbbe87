// "direct_sync_lfo": an LFO with six wave shapes (sine, variable-slope
// triangle, square, stepped random, smooth random, a skewed triangle), a free
// rate in cycles per minute or a rate measured from a clock pulse train on
// input 1 and a tempo-sync division, a restart at a rising gate on input 3
// with a start phase, and an output level made of two smoothed factors ("On"
// and "Gain"). Its parameters are direct values in their own units.
#pragma once

#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "modules/classes/tempo_clock.h"

class DirectSyncLFO : public StandardModule {
public:
  static constexpr const char* typeId = "direct_sync_lfo";
  static constexpr int numInputs = 3;  // clock pulses, (unused), gate
  static constexpr int numOutputs = 1;

  // Wave codes.
  enum Code { kSquare = 0, kTriangle = 1, kSine = 2, kSteppedRandom = 7, kSmoothRandom = 8,
              kSkewedTriangle = 9, kSquareInverted = 10 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // Restarts at the start phase with the next sample and snaps both level
  // factors to their targets.
  virtual void snapRamps();

  // A level in [-1, 1) from the 15-bit generator.
  static float drawRandom();
  // The wave at phase p (0..1); the random codes draw a new level when p
  // lies below the previous phase.
  float wave(float p);

  TempoClock clock{};
  int shape = kSine;
  float pulseWidth = 0.5f;
  float clampedWidth = 0.5f; // pulseWidth within 0.0025 .. 0.9975
  float fallWidth = 0.5f;    // 1 - pulseWidth
  float randomNow = 0.0f;
  float randomBefore = 0.0f;
  float slopeDown = -4.0f, offsetDown = 1.0f, slopeUp = 4.0f, offsetUp = -3.0f;
  float lastPhase = 0.0f;
  float runGate = 0.0f; // gate state (0 or 1) at the start of the previous run

  DirectSmoothParameter on;       // 1 "On"
  DirectSmoothParameter gain;     // 2 "Gain"
  DirectParameter waveshape;      // 3 "Waveshape"
  DirectParameter pulseWidthParameter; // 4 "PulseWidth"
  DirectParameter lfoSync;        // 5 "LfoSync", tempo-sync division index
  DirectParameter lfoRate;        // 6 "LfoRate", cycles per minute
  DirectParameter resetOnGate;    // 7 "ResetOnGate"
  DirectParameter dephase;        // 8 "Dephase"
  DirectParameter qr1Compatibility; // 9 "QR1Compatibility"

private:
  // One frame of the clock: pulse measurement, phase step and restart.
  void advance(const float* clockIn, const float* secondIn, int i);
  template <class Level> void run(int frames, const Level& level);
};
