// The distortion stages of the guitar effects: a signal shaped by one of
// eight static transfer curves at a chosen oversampling, then DC-blocked at
// 20 Hz and scaled.
//   "dist_waveshaper"            input gain and offset, curve, 20 Hz
//                                high-pass, output gain; a text drawing of
//                                the chosen curve for the editor;
//   "dist_waveshaper_with_tone"  the same followed by a tone control (one of
//                                two first-order shelves) and a dry/wet mix.
// The multi-effect creates the second one for its three distortions.
#pragma once

#include <memory>

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"
#include "modules/classes/waveshapers.h"

// The curve of the shape "Nothing": the input unchanged.
class IdentityWaveshaper : public Waveshaper {
public:
  void process(const float* in, float* out, int count) override;
  void reset() override {}
};

class DistWaveshaperModule : public StandardModule {
public:
  static constexpr const char* typeId = "dist_waveshaper";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kShapes = 8;
  static constexpr int kColumns = 5;    // 1x, 4x, 4x new, 4x Quastel, drawing
  static constexpr int kDrawing = 4;
  static constexpr int kChunk = 1024;   // frames shaped at a time
  static constexpr int kScratch = 1027;
  static constexpr int kCurvePoints = 101;
  static constexpr int kCurveTextCapacity = 10000;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  // The shaper of a shape row and column.
  Waveshaper* shaper(int row, int column) const { return shapers[row][column].get(); }
  // The curve text of the present shape and bias, built into the curve
  // parameter's reserved storage.
  void buildCurveText();

  EnumParameter onOff;        // 65535 "on_off"
  EnumParameter shape;        // 1
  EnumParameter oversampling; // 2
  SmoothParameter_T<ExponentialDriver> preGain;  // 3
  SmoothParameter_T<ExponentialDriver> postGain; // 4
  Parameter_T<LinearDriver, ParameterFloatValue> bias; // 5
  StringParameter curve;      // 6, the curve text; flags 21
  SmoothedBiquad dcBlocker;   // 20 Hz first-order high-pass
  std::unique_ptr<Waveshaper> shapers[kShapes][kColumns];

protected:
  // One run of at most kChunk frames from in to out (different buffers).
  virtual void processChunk(const float* in, float* out, int frames);

private:
  void setAsym1Shape(int row, float lo, float L, float hi, float H);
  void setAsym2Shape(int row, float lo, float L, int nLo, float hi, float H, int nHi);
  void setAsym3Shape(int row, int nLo, int nHi);
};

class DistWaveshaperWithToneModule : public DistWaveshaperModule {
public:
  static constexpr const char* typeId = "dist_waveshaper_with_tone";

  void init(std::istream& line) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;

  // Designs both shelves for the present "tone"; with glide the coefficients
  // move over 30 samples, otherwise they jump and the memories clear.
  void designTone(bool glide);

  Parameter_T<ExponentialDriver, ParameterFloatValue> tone; // 100
  SmoothParameter_T<LinearDriver> mix;                      // 101
  SmoothedBiquad lowShelf;  // used while tone > 1
  SmoothedBiquad highShelf; // used while tone < 1

protected:
  void processChunk(const float* in, float* out, int frames) override;
};

// The creator the multi-effect and the extra module types use.
constexpr t_module* (*create_dist_waveshaper_with_tone)(const char*) =
    &createModule<DistWaveshaperWithToneModule>;
