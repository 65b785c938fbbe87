// Two small equalisers of the guitar:
//   "magic_eq"   one knob in whole decibels drives a low shelf at 125 Hz
//                and a high shelf at 3200 Hz (first or second order): a
//                boost raises both ends of the spectrum, a cut lowers only
//                the lows. Changes are collected between blocks and the
//                shelves redesigned once, at the start of the next block;
//   "pellow_eq"  a low cut, a low shelf at 500 Hz, a mid band of adjustable
//                frequency and a high shelf at 3000 Hz in series; each
//                parameter redesigns only its own section, at once.
// Both glide over 30 samples on a parameter message and jump, clearing the
// memory of what they redesign, on a value set from text.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

class MagicEq : public StandardModule {
public:
  static constexpr const char* typeId = "magic_eq";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  EnumParameter onOff;       // 65535 "on_off"
  LinearIntParameter dbGain; // 1 "dbgain", -12..12 dB
  EnumParameter order;       // 2 "order": "ordre 1", "ordre 2"
  // In signal order: the high shelf (3200 Hz, gain max(G, 1)), then the low
  // shelf (125 Hz, gain G).
  enum { HIGH, LOW };
  SmoothedBiquad shelf[2];
  bool redesignPending = false;
  bool redesignAtOnce = false;

private:
  void redesign();
};

class PellowEq : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_eq";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;        // 65535 "on_off"
  Parameter_T<ExponentialDriver, ParameterFloatValue> lowCut;   // 1, Hz
  Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;  // 2, a factor
  Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;  // 3
  Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;  // 4, Hz
  Parameter_T<ExponentialDriver, ParameterFloatValue> highGain; // 5
  // In signal order.
  SmoothedBiquad section[4]; // low cut, low shelf, mid, high shelf
};

// The creator of the extra module type "pellow_eq".
t_module* create_pellow_eq(const char* line);
