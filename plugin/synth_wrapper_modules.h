// Modules that put a whole engine inside one module of a graph.
//
// SynthWrapperModule hosts a Synth: it feeds the inner synth from its own
// audio ports or from the outer synth's audio buses, passes MIDI and the
// transport on, is the inner synth's GUI queue writer, and can tie parameters
// of its own to parameters of inner modules (both ways or one way). A derived
// class makes, initialises and deletes the inner synth (the multi-effect is
// one).
//
// KvfDSPInterfaceModule ("kvf_dsp_interface_module") hosts an engine
// interface made by a sub-synth factory (synthGraph.addSubSynth): it runs the
// engine per block, exposes the engine's parameters as "Param1".."ParamN",
// posts the engine's output values to the editor as ids 10000 + n, and fades
// the engine in and out with its "Volume" parameter. With the volume resting
// at 0 or below (or without an engine) it is bypassed: silent, or passing its
// audio inputs through.
#pragma once

#include <cstdarg>
#include <map>
#include <string>
#include <vector>

#include "modular/module_queues.h"
#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "plugin/engine_interface.h"

class AudioInSource;
class CSyncInputPort;
class Synth;
struct t_midi_context;

// A tie between a parameter of the wrapper and a parameter of an inner module.
struct ParameterLink {
  int outerId;
  Parameter* outer;
  int innerSlot;
  int innerId;
  t_module* innerModule;
  bool linked;
  bool oneWay; // reports of the inner module are not mirrored back
  int tag;     // spare, set through setLinkTag
};

class SynthWrapperModule : public StandardModule, public KvfGuiQueueWriter {
public:
  // The inner synth's message queue: nothing ever arrives, pushes are dropped.
  class NoOpSynthQueue : public KvfSynthQueue {
  public:
    bool pop(t_message*) override { return false; }
    void push(t_message*) override {}
  };

  // Curves of addCurveParameter.
  enum { CURVE_LINEAR = 0, CURVE_EXPONENTIAL = 1, CURVE_SQUARE = 2, CURVE_CUBE = 3, CURVE_QUAD = 4 };
  // List flags of exported copies (and the flags setParameterFlags toggles).
  enum { EXPORT_FLAGS = 0x15 };

  SynthWrapperModule();

  // Kinds 0 and 8; kinds 2 and 3 only without portMode.
  int query(int kind) override;
  // Kind 0 keeps the MIDI context (true); kinds 2 and 3 keep the outer audio
  // source and the output pair without portMode (false); kind 8 hands the
  // transport to the inner synth (false).
  bool control(int kind, va_list* args) override;
  void process(int frames) override;
  // A linked id goes to its inner parameter; any other parameter of the
  // record to applyParameter (immediate unless a message changed it).
  void parameterChanged(int id, int mode) override;
  void reset() override;
  // Deletes the parameters made for links.
  void release() override;

  // The hook of derived classes for their unlinked parameters.
  virtual void applyParameter(int id, Parameter* parameter, bool immediate);
  // A value report of the inner synth: mirrored into the linked own
  // parameter (both-way links only), then dropped.
  virtual void mirrorInnerReport(t_message* message);
  virtual ~SynthWrapperModule();
  void write(t_message* message) override { mirrorInnerReport(message); }

  // Link construction (while the graph is built). Every parameter made here
  // belongs to the wrapper. Null when the inner parameter does not exist.
  void linkParameter(Parameter* outer, t_module* innerModule, int innerId, bool oneWay);
  Parameter* exportParameter(int outerId, t_module* innerModule, int innerId);
  Parameter* exportParameterAs(int outerId, const char* name, t_module* innerModule, int innerId,
                               bool oneWay);
  Parameter* copyParameter(int outerId, const char* name, t_module* innerModule, int innerId);
  EnumParameter* addEnumParameter(int outerId, const char* name, t_module* innerModule, int innerId,
                                  const std::vector<std::string>& labels);
  Parameter* addCurveParameter(int outerId, const char* name, t_module* innerModule, int innerId,
                               int curve, float minimum, float maximum, int displayKind, int flags,
                               bool oneWay);
  void sendPositionToInner(float position, t_module* innerModule, int innerId);
  void setParameterFlags(int id, bool on);
  void setLinkTag(int outerId, int value);
  void forwardLinkToInner(Parameter* outer, t_module* innerModule, int innerId);

  // slot x 65536 + the low 16 bits of the id.
  static unsigned innerKey(int slot, int innerId);

  // Fields, in order.
  Synth* innerSynth;
  bool portMode;
  int leftInputPort;
  int rightInputPort;
  int leftOutputPort;
  int rightOutputPort;
  t_midi_context* midiContext;
  AudioInSource* audioInSource;
  float* outputLeft;
  float* outputRight;
  NoOpSynthQueue noOpQueue;
  std::map<int, ParameterLink> linksByOuterId;
  std::map<unsigned, ParameterLink> linksByInnerKey;
  std::vector<Parameter*> ownedParameters;

private:
  Parameter* addCopy(int outerId, const char* name, t_module* innerModule, int innerId,
                     bool keepInnerFlags, int flags);
  float* ownPort(int port, bool output) const;
};

class KvfDSPInterfaceModule : public StandardModule {
public:
  static constexpr const char* typeId = "kvf_dsp_interface_module";
  static constexpr int numInputs = 16;
  static constexpr int numOutputs = 3;
  // Samples of the module's whole port buffers.
  static constexpr int kWholeBuffer = 1024;
  // GUI id of the engine's output value 0.
  static constexpr int kOutputValueIdBase = 10000;

  void init(std::istream& line) override;
  void release() override;
  void process(int frames) override;
  // Engine parameter id (1..N) to the engine's setParameter (id - 1).
  void parameterChanged(int id, int mode) override;
  // The engine's reset at the module's rate; the volume rests at its target.
  void reset() override;
  // Kinds 8, 17 and 18.
  int query(int kind) override;
  // Kind 8: the sync input port (true). Kind 17: a SubSynthCreationInfo from
  // which the engine is made once (true). Kind 18: "silent_bypass" or
  // "passthrough_bypass" (true), any other text false.
  bool control(int kind, va_list* args) override;

  // Fields, in order.
  int spare;
  DSPInterfaceFactory factory;
  DSPInterfaceFree freeFunction;
  KvfDSPInterface* engine;
  CSyncInputPort* syncPort;
  bool outputsCleared;
  bool engineSilenced;
  bool silentBypass;
  DirectSmoothParameter volume;
  std::vector<DirectParameter> parameters;

private:
  void createEngine(const SubSynthCreationInfo* info);
  void bypass(int frames, float* inL, float* inR, float* outL, float* outR);
};
