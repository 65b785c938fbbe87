// Gate-driven envelopes on the multi-segment envelope.
//
// "vlo2_filter_env": a per-voice decay envelope for a filter. At each note
// start output 1 jumps to an amplitude of 2^(amp_mod x (input 2 - 0.5)) and
// decays exponentially to 0 over "decay" seconds, holding 0 while the note
// lasts; at the note's end it falls linearly to 0 over "release". Output 2
// is the gate (1 while the note is on). With "legato" above 0 the gate level
// is smoothed so that gaps shorter than 44 frames neither end nor restart a
// note. Query kind 12 answers 1 once the envelope is idle and a whole block
// of output 1 was zero: the voice may stop. Creation line "rate block name".
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modular/type_repository.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/multi_segment_envelope.h"
#include "modules/classes/standard_module.h"

class VoltaraOstrel2FilterEnv : public StandardModule {
public:
  static constexpr const char* typeId = "vlo2_filter_env";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  int query(int kind) override;

  MultiSegmentEnvelope envelope; // v, from 0 to 1
  DirectParameter decayTime;         // 1, seconds of the exponential decay
  DirectParameter releaseTime;       // 2, seconds of the linear release
  DirectParameter ampMod;        // 3, octaves of amplitude per unit of input 2
  DirectParameter legato;        // 4, above 0: the gate level is smoothed
  bool silent = false;           // every output-1 sample of the last block was 0
  float amplitude = 1.0f;        // output-1 level at the note start
  float previousLevel = 0.0f;    // gate level of the previous frame
};

constexpr t_module_creator create_vlo2_filter_env = &createModule<VoltaraOstrel2FilterEnv>;

// "direct_delay_fade_envelope": at each rising edge of input 1 (on above
// 0.5) output 1 starts from 0, holds 0 for "Delay" seconds and rises
// linearly to 1 over "Fade"; outputs 2..11 are inputs 2..11 times it (an
// output whose input or output is not connected is not written). With a fade
// of at least one sample the envelope runs on to 1 whatever the gate does;
// with a shorter fade it jumps to 1 after the delay, and a gate that falls
// during the delay leaves it at 0. The module's reset leaves the envelope as
// it is.
class DirectDelayFadeEnvelope : public StandardModule {
public:
  static constexpr const char* typeId = "direct_delay_fade_envelope";
  static constexpr int numInputs = 11;
  static constexpr int numOutputs = 11;

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // The envelope back to idle at 0.
  virtual void resetEnvelope();

  DirectParameter delay; // 1, seconds
  DirectParameter fade;  // 2, seconds
  MultiSegmentEnvelope envelope;
};

constexpr t_module_creator create_direct_delay_fade_envelope =
    &createModule<DirectDelayFadeEnvelope>;

// "qd_vadsr2": a gated envelope of five segments (attack, decay, a timed
// sustain gliding to 0, release, and a second release for the "Once" loop)
// with per-stage linear or exponential curves, level and attack-time
// modulation by input 2 (0.5 neutral), legato, free run and the loops
// "Off", "AD", "ADR" and "Once". Outputs 1 to 3 carry the envelope; with
// on_off "Off" output 1 is 0, output 2 the gate and output 3 is 1. Query
// kind 12 answers 1 once the envelope is idle and a whole block was silent.
// Module version 2: a state of version 1 or below makes "lin_exp" switch
// every curve at once.
class QdVadsr2Module : public StandardModule {
public:
  static constexpr const char* typeId = "qd_vadsr2";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;

  // A curve switch: "Lin" (linear) or "Exp" (exponential).
  class EnvelopeCurveParameter : public EnumParameter {};

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  void reset() override;
  int query(int kind) override;

  MultiSegmentEnvelope envelope;
  Parameter_T<ExponentialDriver, ParameterFloatValue> attack;      // 1, s
  Parameter_T<ExponentialDriver, ParameterFloatValue> decay;       // 2, s
  Parameter_T<LinearDriver, ParameterFloatValue> sustain;          // 3
  Parameter_T<ExponentialDriver, ParameterFloatValue> sustainTime; // 4, s
  Parameter_T<ExponentialDriver, ParameterFloatValue> releaseTime; // 5, s
  Parameter_T<LinearDriver, ParameterFloatValue> ampMod;           // 6
  Parameter_T<LinearDriver, ParameterFloatValue> attackMod;        // 7
  EnvelopeCurveParameter linExp;          // 8
  EnvelopeCurveParameter linExpD;         // 9
  EnvelopeCurveParameter linExpS;         // 10
  EnvelopeCurveParameter linExpR;         // 11
  EnvelopeCurveParameter linExpNotSaved;  // 12, neither saved nor loaded
  EnumParameter legato;                   // 13
  EnumParameter freeRun;                  // 14
  EnumParameter loop;                     // 15: "Off", "AD", "ADR", "Once"
  EnumParameter onOff;                    // 65535
  bool silent = false;    // the last block's output was all zero
  int zeroFrames = 0;     // leading frames of output 1 known to be zero
  float legatoHold = 0.0f; // the decaying gate hold of legato mode

private:
  void applyLoop();
  void setAllCurves(int position);
};

constexpr t_module_creator create_qd_vadsr2 = &createModule<QdVadsr2Module>;
