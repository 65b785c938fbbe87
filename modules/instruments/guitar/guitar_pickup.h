// guitar_pickup: the magnetic pickup of a guitar on the two travelling waves
// of a string model. Each pickup is a comb (one wave now plus the other
// delayed by the pickup's fraction of the string period; a humbucker adds a
// second coil 0.016 periods further on) through a resonant low-pass; a switch
// picks the neck pickup, the bridge pickup or both. Parameter changes are
// smoothed on a control grid of ten frames.
#pragma once

#include <cmath>
#include <cstdint>

#include "modular/module.h"
#include "modular/parameters/enum_parameter.h"
#include "modules/instruments/guitar/guitar_parameters.h"

constexpr int kPickupLine = 4096;
constexpr int kPickupLineMask = kPickupLine - 1;

// A float parameter that keeps its value when asked to take one that is not
// a finite number (a damaged state text, a plain-value message): such a
// value would reach the ramps, the filters and the read positions.
template <class Driver>
class PickupParameter : public Parameter_T<Driver, ParameterFloatValue> {
public:
  void setValue(float v) override {
    if (std::isfinite(v))
      Parameter_T<Driver, ParameterFloatValue>::setValue(v);
  }
  Parameter* clone() const override { return new PickupParameter(*this); }
  Parameter* cloneAs(int id, const char* name) const override { return parameter_copy_as(*this, id, name); }
};

// How a ramped parameter reaches the coefficients.
struct PickupRamp {
  float current;
  float target;
  float increment;  // per control step
  int steps_left;
  int length;       // control steps, 400
  float applied;    // the value last applied to the coefficients
};

struct PickupPosition {
  float current;
  float applied;
};

struct PickupChoice {
  int applied;
  int last;  // last applied to the read positions
};

struct t_guitar_pickup {
  t_module module;
  float sample_rate;
  float reference_frequency;  // 261.625 x 2^(semitone offset / 12)
  EnumParameter on_off;       // 65535
  EnumParameter type;         // 1: single coil, humbucker
  EnumParameter pickup_switch;  // 40: neck, both, bridge
  PickupParameter<ExponentialDriver> frequency1;  // 17
  PickupRamp frequency1_ramp;
  PickupParameter<SquareDriver> Q1;               // 18
  PickupRamp Q1_ramp;
  PickupParameter<LinearDriver> position1;        // 16
  PickupPosition position1_state;
  PickupParameter<SquareDriver> volume1;          // 19
  PickupRamp volume1_ramp;
  PickupParameter<ExponentialDriver> frequency2;  // 33
  PickupRamp frequency2_ramp;
  PickupParameter<SquareDriver> Q2;               // 34
  PickupRamp Q2_ramp;
  PickupParameter<LinearDriver> position2;        // 32
  PickupPosition position2_state;
  PickupParameter<SquareDriver> volume2;          // 35
  PickupRamp volume2_ramp;
  PickupParameter<LinearDriver> trim2;            // 36, dB
  PickupRamp trim2_ramp;
  PickupChoice type_state;
  PickupChoice switch_state;
  uint8_t changed;  // parameters were set since the last block
  uint8_t snap;     // the next application takes the new values at once
  int countdown;    // frames until the next control update
  float line1[kPickupLine];
  float line2[kPickupLine];
  int write_index;
  int read_index[8];  // R1..R4 of pickup 1, then of pickup 2
  float lowpass1[9];  // {b0, b1, b2, a0, a1, a2, w0, w1, w2}
  float lowpass2[9];
  float trim_gain;
  DirectParameter semitone_offset;  // 50
};

// Creator: "%f %d %f %63s" (sample rate, block size, semitone offset,
// instance name); a line without the offset takes 0. Null when the rate is
// not positive, the name is missing or memory runs out.
t_module* create_guitar_pickup(const char* line);

void guitar_pickup_process(t_module* module, int frames);
void guitar_pickup_reset(t_module* module);
void guitar_pickup_changed(t_module* module, int id, int mode);
