// "zv_stereo_lfo": a two-channel LFO. The same waveform leaves on a left and
// a right output, either with a fixed phase offset between the channels or
// with the right channel running at a multiple of the left channel's rate (a
// spinning stereo image); free-running at a rate in Hz or locked to the host
// tempo through the sync input port (control kind 8).
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modules/classes/host_synced_module.h"

// The parameters every LFO of this kind has: the on/off switch and the
// waveform, rate, sync, sync rate and amount (ids 65535, 1 to 5).
class WaveLfoModule : public HostSyncedModule {
public:
  EnumParameter onOff;                                       // 65535 "on_off"
  EnumParameter waveform;                                    // 1
  Parameter_T<ExponentialDriver, ParameterFloatValue> rate;  // 2, Hz
  EnumParameter sync;                                        // 3
  EnumParameter syncRate;                                    // 4
  SmoothParameter_T<LinearDriver> amount;                    // 5

protected:
  // All but the amount, whose smoothing differs by type.
  void initWaveParameters();
  // Registers the six in id order.
  void addWaveParameters();
};

class ZvStereoLfoModule : public WaveLfoModule {
public:
  static constexpr const char* typeId = "zv_stereo_lfo";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 2;

  // Wave kinds of the generator; the "waveform" items map onto them.
  enum Kind { kSquare = 0, kTriangle = 1, kSine = 2, kRampUp = 3, kRampDown = 4, kSampleHold = 5,
              kRandomRamp = 6 };
  static constexpr int kSyncRates = 22;
  // The "sync_rate" items as note lengths in whole notes.
  static const float kSyncRateValues[kSyncRates];

  // The waveform generator of one channel.
  struct Shape {
    int kind;
    float width;
    float nextRandom;
    float previousRandom;
    float lastPhase;
    float value(float phase) const;
  };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  // Its reset only lands ramps: a snap is the same.
  void snap() override { reset(); }

  // A value in [-1, 1) from the 15-bit generator.
  static float drawRandom();
  // The wave kind of a "waveform" item (clamped to the items).
  static int waveformKind(float item);
  // The note length in whole notes of a "sync_rate" item (clamped to the items).
  static float syncRateLength(float item);
  // Cycles per frame of one cycle per that note length at a tempo in BPM.
  static float syncedIncrement(double tempo, unsigned sampleRate, float syncRateItem);
  EnumParameter stereoMode;                                  // 6, "Spin" 0, "Phase" 1
  Parameter_T<LinearDriver, ParameterFloatValue> relativeSpin;  // 7
  Parameter_T<LinearDriver, ParameterFloatValue> relativePhase; // 8
  Parameter_T<LinearDriver, ParameterFloatValue> phaseParameter; // 9 "phase"

  float phase[2] = {};
  float increment[2] = {};
  float rateFactor = 1.0f;
  Shape shape[2] = {};
  float lastPhaseParameter = 0.0f;
  // Frames left of the 20 ms fade-out after a switch-off by message;
  // whether the last block ran the generator.
  int fadeOut = 0;
  float fadeLevel = 0.0f; // the amount when it was switched off
  bool running = false;
  bool randomDrawn = false; // the shapes' first random levels

private:
  int fadeLength() const;
  bool syncOn() const;
  bool phaseMode() const;
  // The synced increment: one cycle per note length at the port's tempo.
  float syncedIncrement() const;
  // Sets the right channel from the left one after a change.
  void stereoOffset();
};
