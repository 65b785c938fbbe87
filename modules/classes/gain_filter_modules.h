// Small mono class-based modules on the smoothed biquad: a gliding gain, a
// band-pass of a low-pass and a high-pass with a crossfaded switch, a steep
// low-cut and a slow level follower. Their creation lines hold only the
// sample rate, the block size and the instance name.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/type_repository.h"
#include "modular/parameters/standalone_parameters.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

// "wendry_gain": out = in x "gain" (-15 dB .. +15 dB), every change gliding
// over 10 ms.
class WendryGain : public StandardModule {
public:
  static constexpr const char* typeId = "wendry_gain";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

  SmoothParameter_T<ExponentialDriver> gain; // id 1
};

// "wendry_stereo_crossfade": the width of a stereo pair. Each output is g x
// its own input + (1 - g) x the other, g = (crossfade + 1) / 2: at 0 both
// carry the mono mix, at 1 the pair passes. Changes glide over 10 ms.
class WendryStereoCrossfade : public StandardModule {
public:
  static constexpr const char* typeId = "wendry_stereo_crossfade";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;

  SmoothParameter_T<LinearDriver> crossfade; // id 1
};

// "wendry_filter": a second-order low-pass at mid_freq x 2^(bandwidth/2)
// then a second-order high-pass at mid_freq / 2^(bandwidth/2) (both held
// within 50..18000 Hz, Q 0.707). Switching on_off by a message crossfades
// dry and filtered signal over 10 ms; from a state text it switches at once.
class WendryFilter : public StandardModule {
public:
  static constexpr const char* typeId = "wendry_filter";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;       // 65535
  Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq; // 1, Hz
  Parameter_T<LinearDriver, ParameterFloatValue> bandwidth;    // 2, octaves
  SmoothedBiquad& lowPass() { return chain[0]; }
  SmoothedBiquad& highPass() { return chain[1]; }

  SmoothedBiquad chain[2]; // the low-pass, then the high-pass
  t_linear_ramp wet; // share of filtered signal, 0..1
  bool on = true;
  bool fading = false;
};

// "pellow2_low_cut": four identical second-order high-pass sections (Q 0.82)
// at "low_cut" Hz. A message glides the corner over 30 samples; creation and
// state texts set it at once.
class Pellow2LowCut : public StandardModule {
public:
  static constexpr const char* typeId = "pellow2_low_cut";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kSections = 4;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  DirectParameter lowCut; // id 1, Hz
  SmoothedBiquad sections[kSections];
};

// "pellow_slow_rms": a rectifying one-pole follower with its corner at
// 0.05 Hz (a time constant of about 3.2 s) that keeps the highest level it
// reached until reset. No outputs: its level is read from the object.
class PellowSlowRms : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_slow_rms";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  float maximum = 0.0f;
  float coefficient = 0.0f;
  float coefficientMinusOne = 0.0f;
  float level = 0.0f;
};

// The creators the extra module type table names.
constexpr t_module_creator create_wendry_filter = &createModule<WendryFilter>;
