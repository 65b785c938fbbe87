// "multi_effect": a stereo effect slot offering 25 ready-made effects
// (choruses, flangers, a vibrato, three delays, a phaser, wahs, a notch,
// distortions, tremolos, a three-band equaliser and three reverbs) behind an
// on/off switch, an effect choice, a tempo-sync division and three bipolar
// knobs.
//
// MultiEffectModuleBase is the module a graph holds: a SynthWrapperModule in
// its own-ports mode (inputs 1, 2 and outputs 1, 2). It owns a
// MultiEffectImp, a private SimpleSynth built once at creation in which every
// effect exists as ordinary module records with their own presets, all fed
// from one audio input and one clock and all ending in one 25-input selector.
// Per block only the chosen effect's modules run.
//
// The knobs do not address one fixed parameter: per effect the chain knows
// which three parameters of that effect's module they move and around which
// preset position each knob is centred (-1 gives position 0, 0 the preset's
// position, +1 position 127). The module publishes the names of the three
// parameters for the current effect as text parameters 6 to 8.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modular/simple_synth.h"
#include "modules/classes/class_module_adapter.h"
#include "plugin/synth_wrapper_modules.h"

// One effect of the list: the position of "Effect" picks the entry, the
// entry's kind picks the effect in the chain.
struct t_multi_effect_entry {
  int kind;
  const char* name;
};

enum { MULTI_EFFECT_COUNT = 25 };

// The preset block (module state text) an effect starts from; null for
// kind 18, which keeps its defaults, and outside 0..24.
const char* multi_effect_preset(int kind);
// The clock's preset block.
const char* multi_effect_preset_clock();

// The chain's messages: each goes to the record's set-value callback, then
// to its first voice copy, if any. Nothing for a null record.
// {kind 2, id, value}.
void multi_effect_set_control(t_module* record, int id, float value);
// The knob position around a base: lifted (knob + 1) at most 1 gives
// lifted x base, above 1 base + (127 - base)(lifted - 1); nothing when id <= 0.
void multi_effect_set_mapped(t_module* record, int id, float lifted, float base);
// The record's answer for id as a float (kind 1 or 2), else 0.
float multi_effect_get_value(t_module* record, int id);

class MultiEffectImp : public SimpleSynth {
public:
  // Delay memory by rate: line lengths in samples.
  static int delayLineLength(int sampleRate);

  MultiEffectImp();
  ~MultiEffectImp() override;

  // SimpleSynth::release, then the delay buffers.
  void release() override;
  // Runs only the input, the clock, the chosen effect (both voices), the
  // two selector voices and the output; true.
  bool skipBlock(int frames) override;
  // Builds the whole chain, loads the presets and reads the knob bases.
  // False (the chain is then useless) when a buffer or module cannot be made.
  bool buildContent() override;

  void setParam1(int kind, float lifted);
  void setParam2(int kind, float lifted);
  void setParam3(int kind, float lifted);
  // The tempo-sync division of an effect that has one.
  void sendControl(int kind, float syncPosition);
  // Resets the effect's module and its first voice copy.
  void touchEffect(int kind);

  // Fields, in order.
  t_module* effectModule[MULTI_EFFECT_COUNT]; // the first voice of two-voice effects
  int param1Id[MULTI_EFFECT_COUNT];
  int param2Id[MULTI_EFFECT_COUNT];
  int param3Id[MULTI_EFFECT_COUNT];
  int syncId[MULTI_EFFECT_COUNT]; // 0: no tempo-sync parameter
  float param1Base[MULTI_EFFECT_COUNT];
  float param2Base[MULTI_EFFECT_COUNT];
  float param3Base[MULTI_EFFECT_COUNT];
  t_module* audioIn;
  t_module* clock;
  t_module* effectVoices[MULTI_EFFECT_COUNT][2]; // [1] is null for one-voice effects
  t_module* selector[2];
  t_module* audioOut;
  float* delayBufferA; // shared by the three delays
  float* delayBufferB;
  int delayLength;     // samples in each buffer

private:
  // The module and one voice copy named name_1, enslaved to it.
  t_module* addTwoVoices(t_module** voices, const char* name, t_module_creator creator,
                         const char* args);
  static void run(t_module* m, int frames) {
    if (m && m->process)
      m->process(m, frames);
  }
};

class MultiEffectModuleBase : public SynthWrapperModule {
public:
  static constexpr const char* typeId = "multi_effect";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;

  MultiEffectModuleBase();

  // Builds the chain, then registers the nine parameters (which selects
  // "Chorus (Mono)" with its knobs and labels). On failure the chain stays
  // null and the creator gives no module.
  void init(std::istream& line) override;
  void release() override;
  // "OnOff" on: the chain; off: inputs straight to the outputs.
  void process(int frames) override;
  // The inner synth's reset, then every effect's.
  void reset() override;
  void applyParameter(int id, Parameter* parameter, bool immediate) override;
  virtual void getEffectList(const t_multi_effect_entry** table, int* count);
  // Labels of the current effect's knobs ("param 1" .. "param 3").
  virtual void updateParameterNames();

  // The kind of the effect list's entry at the "Effect" position.
  int currentKind() const;

  // Fields, in order.
  EnumParameter onOff;                                  // 65535
  EnumParameter effect;                                 // 1
  EnumParameter sync;                                   // 2
  Parameter_T<LinearDriver, ParameterFloatValue> param1; // 3, -1 .. 1
  Parameter_T<LinearDriver, ParameterFloatValue> param2; // 4
  Parameter_T<LinearDriver, ParameterFloatValue> param3; // 5
  StringParameter label1;                               // 6
  StringParameter label2;                               // 7
  StringParameter label3;                               // 8
  const t_multi_effect_entry* effectList;
  int effectCount;
  MultiEffectImp* chain;
};

// The creator of "multi_effect": null for a missing, zero or negative rate
// and when the chain cannot be built.
t_module* create_multi_effect(const char* line);
