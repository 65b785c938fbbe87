// "guitar_amplifier": a two-channel amplifier for a mono guitar signal. Each
// channel is a fixed chain of filter sections, gain stages and 4x-oversampled
// waveshaper stages; a two-band equaliser, a final waveshaper stage and a
// 20 Hz high-pass are common to both. Only the selected channel runs.
//   Channel 1: optional "Bite" pre-filter (cut below 125 Hz, +3 dB highs), a
//              700 Hz peak ("Channel1Punch"), drive into the first stage,
//              level into the final stage, then the equaliser.
//   Channel 2: fixed 500 Hz high-pass into its first stage, 20..80 dB of
//              drive into a symmetric clipper, level, the "Channel2Growl"
//              shelves, a fixed 125 Hz bass peak and the equaliser before the
//              final stage.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"
#include "modules/classes/waveshapers.h"
#include "modules/guitar/effects/section_designs.h"


class GuitarAmplifierModule : public StandardModule {
public:
  static constexpr const char* typeId = "guitar_amplifier";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kWork = 1024;   // frames run at a time
  static constexpr float kBias = 0.017f; // offset before the shaper stages

  GuitarAmplifierModule();

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  EnumParameter onOff;        // 65535 "OnOff"
  EnumParameter channel;      // 1 "Channel"
  EnumParameter bite;         // 2 "Channel1Bite"
  LinearIntParameter drive1;  // 3 "Channel1Drive", dB
  LinearIntParameter punch;   // 4 "Channel1Punch"
  LinearIntParameter level1;  // 5 "Channel1Level"
  LinearIntParameter drive2;  // 6 "Channel2Drive"
  LinearIntParameter growl;   // 7 "Channel2Growl"
  LinearIntParameter level2;  // 8 "Channel2Level"
  LinearIntParameter eqLow;   // 9 "EqLow"
  LinearIntParameter eqHigh;  // 10 "EqHigh"

  SmoothedBiquad biteHighpass;
  SmoothedBiquad biteOnePole;
  SmoothedBiquad biteShelf;
  SmoothedBiquad punchPeak;
  t_smooth_var drive1Gain{};
  Asym3Waveshaper<QuastelOversampler4x, 4> stage1Shaper;
  SmoothedBiquad stage1DcBlock;
  t_smooth_var level1Gain{};
  SmoothedBiquad ch2InputHighpass;
  t_smooth_var drive2Gain{};
  Asym3Waveshaper<QuastelOversampler4x, 4> ch2PreShaper;
  SmoothedBiquad ch2DcBlock;
  SmoothedBiquad growlLowShelf;
  SmoothedBiquad growlHighShelf;
  Asym1Waveshaper<QuastelOversampler4x, 4> ch2Clipper;
  t_smooth_var level2Gain{};
  SmoothedBiquad ch2BassPeak;
  Asym3Waveshaper<QuastelOversampler4x, 4> powerShaper;
  SmoothedBiquad powerDcBlock;
  SmoothedBiquad eqLowShelf;
  SmoothedBiquad eqHighShelf;

private:
  void runChannel1(const float* in, float* out, int frames);
  void runChannel2(const float* in, float* out, int frames);

  float w1_[kWork];
  float w2_[kWork];
};
