// "effect_eq_3": a mono three-band tone control. A first-order low shelf
// centred on 100 Hz, a peaking band at 800 Hz (Q 0.4) and a first-order high
// shelf centred on 6400 Hz, in series, each with a linear gain of 0.1 .. 10
// on an exponential law (10^(1/127) = 1.0183 at the middle position 64; 1
// lies at 63.5). The multi-effect uses it as its "3 Band Eq";
// no type repository lists it.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

class EffectEq3 : public StandardModule {
public:
  static constexpr const char* typeId = "effect_eq_3";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  // Redesigns the band of the parameter: a message glides over 30 samples,
  // registration and state text jump and clear the band's memory.
  void parameterChanged(int id, int mode) override;
  // Every ramp lands and every band's memory is cleared.
  void reset() override;
  // Every ramp lands; the bands' memories are kept.
  void snap() override;

  Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;  // id 1
  Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;  // id 2
  Parameter_T<ExponentialDriver, ParameterFloatValue> highGain; // id 3
  SmoothedBiquad bands[3]; // low shelf, peak, high shelf
};

constexpr t_module* (*create_effect_eq_3)(const char*) = &createModule<EffectEq3>;
