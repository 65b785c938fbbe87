// "level_rms": a signal meter without audio output. It measures the RMS level
// of its input over an adjustable integration time, a held and slowly
// falling peak and a held clip indication, and publishes the three readings
// twenty times a second as positions of enumerated parameters whose items
// are decibel labels, posting each change to the GUI.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/standard_module.h"

class LevelModule : public StandardModule {
public:
  static constexpr const char* typeId = "level_rms";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;
  // Flags of the readings: not saved, not loaded, not reached by messages.
  static constexpr int kReadingFlags = 21;
  static constexpr float kPeakFall = 0.9050378f; // -0.4333 dB per update

  // Reads the display offset in dB (an integer before the instance name; 0
  // when the line has none), then builds and registers the parameters.
  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  // The 128 labels: "-inf dB", then i - 127 - offset followed by " dB".
  static std::vector<std::string> labels(long long offset);

  Parameter_T<LinearDriver, ParameterFloatValue> integrationTime; // 1, seconds
  EnumParameter clip; // 2 "Good" / "Clipped"
  EnumParameter rms;  // 3
  EnumParameter peak; // 4
  float coefficient = 0.0f;
  float coefficientMinusOne = 0.0f;
  float meanSquare = 0.0f;
  float peakHold = 0.0f;
  bool clipped = false;
  int clipHold = 0;
  int peakHoldCount = 0;
  int updateCount = 0;
  float peakFall = kPeakFall;

private:
  void update();
  // Sets p to item i and posts it, when it is not there already.
  void show(EnumParameter& p, int i);
};
