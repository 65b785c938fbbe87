// Two mono delays on fixed circular buffers inside the module object (nothing
// is allocated while running):
//   "micro_delay"   a plain delay of up to 5 ms on a 4096-sample buffer;
//   "impulse_delay" the input plus up to three equally spaced delayed copies
//                   (echoes at d, 2d and 3d) on a ring of 65535 samples.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"

class MicroDelay : public StandardModule {
public:
  static constexpr const char* typeId = "micro_delay";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kSize = 4096; // a power of two: indexes wrap by masking

  void init(std::istream& line) override;
  void process(int frames) override;

  Parameter_T<LinearDriver, ParameterFloatValue> delay; // 1 "delay", seconds
  float buffer[kSize] = {};
  int readIndex = 0;
  int writeIndex = 0;
};

class ImpulseDelay : public StandardModule {
public:
  static constexpr const char* typeId = "impulse_delay";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kRing = 65535; // used entries; the buffer has one more

  void init(std::istream& line) override;
  void process(int frames) override;
  // Clears the buffer; the write index stays where it is.
  void reset() override;

  // The ring index d samples behind index `from` (any d, in samples): d is
  // reduced modulo the ring in double precision, so a huge, negative or
  // not-a-number delay still names an entry of the ring (NaN counts as 0).
  static int tapIndex(int from, double d);

  DirectParameter count; // 1 "Count", 0 .. 3 echoes
  DirectParameter delay; // 2 "Delay", seconds between echoes
  float buffer[kRing + 1] = {};
  int writeIndex = 0;
};
