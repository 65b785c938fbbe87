// "eq_band": one band of an equaliser. Six responses (low shelf, peak, high
// shelf, low-pass, band-pass, high-pass); the low-pass, band-pass and
// high-pass reach orders up to eight as a cascade of up to four sections.
// Moved by a parameter message the coefficients glide over fs/40 samples
// (25 ms); set from text, or on a change of type or order, they jump and the
// memories clear. Parameter 7 holds the band frequency as text for the panel.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

class EqBand : public StandardModule {
public:
  static constexpr const char* typeId = "eq_band";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  enum Type { LOW_SHELF, PEAK, HIGH_SHELF, LOWPASS, BANDPASS, HIGHPASS, TYPE_COUNT };
  enum Order { ORDER_1, ORDER_2, ORDER_3, ORDER_4, ORDER_6, ORDER_8, ORDER_COUNT };
  static constexpr int kTextCapacity = 256;
  static constexpr int kGainRampLength = 30;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  // The section Q of the low-pass, band-pass and high-pass types for q at an
  // order; the shelves and the peak use q itself.
  static float sectionQ(float q, int type, int order);

  EnumParameter onOff;                                       // 65535 "on_off"
  LinearIntParameter dbGain;                                 // 1 "dbgain", whole dB
  Parameter_T<ExponentialDriver, ParameterFloatValue> freqCoarse; // 2, Hz
  Parameter_T<LinearDriver, ParameterFloatValue> freqFine;   // 3, a factor
  Parameter_T<ExponentialDriver, ParameterFloatValue> q;     // 4
  EnumParameter type;                                        // 5
  EnumParameter order;                                       // 6
  StringParameter frequencyText;                             // 7, "<f> Hz"; flags 85
  SmoothedBiquad section[4];

private:
  void design(int t, int o, float f, float gain, float qSection, bool immediate);
};
