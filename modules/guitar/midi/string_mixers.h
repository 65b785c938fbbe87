// The small modules at the end of the guitar graph: the string mixers (with
// sleeping strings), the stereo side-chain mixer, the palm-mute tone
// modulation amount and the string mapper.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/smooth_parameter.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

struct t_time_saver;
struct t_time_saver_group;

// Sums the string signals with a smoothed gain each and a smoothed output
// volume in decibels. Handed the per-string activity list (control kind 6,
// the states the MIDI-to-CV module wakes), it mixes only the active strings
// and puts a string to sleep once its signal has stayed quiet for the hold
// time, so silent strings cost nothing.
class PellowStringMixerBase : public StandardModule {
public:
  enum { ID_OUTPUT_VOLUME = 7 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void reset() override;
  bool control(int kind, va_list* args) override;

  SmoothParameter_T<SquareDriver> stringVolume[6];
  SmoothParameter_T<LinearDriver> outputVolume;
  float outputGain = 1.0f; // 10^(0.05 x current output volume)
  t_time_saver_group* activity = nullptr;

protected:
  // 6: six strings; 7: a seventh signal shares the sixth string's gain.
  explicit PellowStringMixerBase(int signals) : signals_(signals) {}

private:
  void updateGain();
  void mixAll(float* out, int frames);
  void mixActive(float* out, int frames);
  // Adds in x the string's volume (advancing per frame) into out.
  void addString(float* out, const float* a, const float* b, int s, int frames);
  static void quietTest(t_time_saver* state, t_time_saver_group* awake, const float* x, int frames);

  int signals_;
};

// "pellow_string_mixer": six strings.
class PellowStringMixer : public PellowStringMixerBase {
public:
  static constexpr const char* typeId = "pellow_string_mixer";
  static constexpr int numInputs = 6;
  static constexpr int numOutputs = 1;
  PellowStringMixer() : PellowStringMixerBase(6) {}
};

// Six strings and a seventh signal on the sixth string's gain. Registered
// under the same id as PellowStringMixer, which keeps the id: no type id
// builds it.
class Pellow2StringMixer : public PellowStringMixerBase {
public:
  static constexpr const char* typeId = "pellow_string_mixer";
  static constexpr int numInputs = 7;
  static constexpr int numOutputs = 1;
  Pellow2StringMixer() : PellowStringMixerBase(7) {}
};

// "pellow_side_chain_mixer": out1 = in1 + g x in3, out2 = in2 + g x in4, with
// g the smoothed "SideChainGain" from 0 to M (a number on the creation line,
// 1 without one).
class PellowStereoSideChainMixer : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_side_chain_mixer";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 2;
  enum { ID_SIDE_CHAIN_GAIN = 1 };

  void init(std::istream& line) override;
  void process(int frames) override;

  float maximum = 1.0f;
  SmoothParameter_T<SquareDriver> sideChainGain;
};

// "pellow_tone_modulation_amount": outputs 1..6 = A x (input 2..7 - 0.5),
// with A twice "modulation_amount", or 0.6 while keyswitch 3 is down.
class PellowPMToneModulationAmount : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_tone_modulation_amount";
  static constexpr int numInputs = 7;
  static constexpr int numOutputs = 6;
  enum { ID_MODULATION_AMOUNT = 1 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  Parameter_T<LinearDriver, ParameterFloatValue> modulationAmount;
  float amount = 0.0f;
  uint8_t keyswitches[KEYSWITCH_COUNT] = {};

private:
  void updateAmount();
};

// "pellow_string_mapper": a MIDI pass-point that sends nothing on.
class PellowStringMapperModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_string_mapper";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
};
