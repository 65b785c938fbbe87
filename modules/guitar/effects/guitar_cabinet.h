// Speaker cabinets for the guitar: the input plus an inverted, low-passed
// reflection delayed by a few milliseconds, shaped by fixed high-pass and
// low-pass sections.
//   "guitar_cabinet"    one speaker: a 2 ms reflection, high-pass at 151 Hz,
//                       eighth-order low-pass at 4300 Hz, and four early
//                       reflections ("AirMix") that make its two outputs
//                       differ;
//   "guitar_cabinet_2"  a mono voicing: a 1.06 ms reflection switched by
//                       "OpenClosed", high-pass at 96 Hz, a high shelf at
//                       6401 Hz and a third-order low-pass at 3500 Hz.
// The ring holds the negated input; every position advances by one per
// sample, so the distances set at creation never change.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/classes/standard_module.h"

// The ring both cabinets share: 4096 samples, positions wrapped by a mask.
struct CabinetRing {
  static constexpr int kSize = 4096;
  static constexpr int kMask = kSize - 1;
  float samples[kSize] = {};

  void clear();
  // The sample at `read` (the negated input D samples ago); stores -x at
  // `write`, then both positions move on by one.
  float exchange(float x, int& read, int& write) {
    const float reflected = samples[read];
    samples[write] = -x;
    read = (read + 1) & kMask;
    write = (write + 1) & kMask;
    return reflected;
  }
};

class GuitarCabinetModule : public StandardModule {
public:
  static constexpr const char* typeId = "guitar_cabinet";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2; // the catalogue names only the first
  static constexpr int kTaps = 4;
  static const float kTapDelays[kTaps];   // seconds
  static const float kLeftWeights[kTaps];
  static const float kRightWeights[kTaps];

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  EnumParameter onOff;               // 65535 "OnOff"
  ConstantPowerMixParameter airMix;  // 1 "AirMix": dry gainA, wet gainB
  SmoothedBiquad reflectionLowpass;  // first order, 600 Hz
  CabinetRing ring;
  float rate = 44100.0f;
  int readPosition = 0;
  int writePosition = 0;
  SmoothedBiquad resonantHighpass;   // 151 Hz
  SmoothedBiquad firstOrderHighpass; // 151 Hz
  SmoothedBiquad lowpass[4];         // 4300 Hz each
  int tapPosition[kTaps] = {};
  int reflectionDelay = 0;           // D, samples
  int tapDelay[kTaps] = {};          // n_k, samples
};

class GuitarCabinet2Module : public StandardModule {
public:
  static constexpr const char* typeId = "guitar_cabinet_2";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;

  EnumParameter onOff;      // 65535 "OnOff"
  EnumParameter openClosed; // 1 "OpenClosed": "Closed", "Open"
  CabinetRing ring;
  float rate = 44100.0f;
  int readPosition = 0;
  int writePosition = 0;
  SmoothedBiquad reflectionLowpass;  // first order, 887 Hz
  SmoothedBiquad resonantHighpass;   // 96 Hz
  SmoothedBiquad highShelf;          // 6401 Hz, +12 dB
  SmoothedBiquad lowpass;            // 3500 Hz
  SmoothedBiquad firstOrderLowpass;  // 3500 Hz
  int reflectionDelay = 0;
};

// The cabinets' first-order low-pass: b0 = w, a0 = 1, a1 = w - 1 at w = 2 pi
// f / rate, taken at once. w is held below 2 (the pole at 1 - w stays inside
// the unit circle) for rates too low for the frequency.
void cabinet_first_order_lowpass(SmoothedBiquad& s, float freq, float rate);
