// The engine interface through which the plug-in shell drives an engine, and
// VozOzevaInterface, the engine whose synth graph a Lua script builds.
//
// VozOzevaInterface takes no locks: process runs on the audio thread, and its
// callers make sure that initialize, reset, shutdown and the state-changing
// control codes never overlap it.
#pragma once

#include <map>
#include <string>

#include "modular/module.h"
#include "modular/sync_input_port.h"
#include "platform/random15.h"

class MidiEventList;
class BufferedGuiQueueWriter;
class KvfSimpleSynthQueue;
class CTypeRepository;
class VozOzeva;
struct t_midi_context;
struct lua_State;

// The engine interface: a virtual destructor and eleven operations, each with
// a harmless default. Parameter and output indices count from 0.
class KvfDSPInterface {
public:
  virtual ~KvfDSPInterface() {}
  virtual int initialize(float sampleRate);
  virtual void shutdown();
  virtual int getParameterCount();
  virtual int getExportedParameterCount();
  virtual float getParameter(int index);
  virtual void setParameter(int index, float value);
  virtual int getOutputValueCount();
  virtual float getOutputValue(int index);
  virtual void reset(float sampleRate);
  // events: the block's MIDI; midiOut: room for MIDI the engine emits (not
  // written by the engines here); inputs may be null. The default clears
  // output channels 0 and 1 and answers 0.
  virtual int process(MidiEventList* events, MidiEventList* midiOut, float** inputs,
                      float** outputs, int frames, int inputCount, int outputCount,
                      DSPTransport* transport);
  // Answers 0 for a code the engine does not know.
  virtual int control(int code, void* data, int* size);

  // Conveniences of the DSP controller.
  int init(float sampleRate) { return initialize(sampleRate); }
  void release() { shutdown(); }
};

// A sub-synth engine type (control code 1000).
typedef KvfDSPInterface* (*DSPInterfaceFactory)(const char* argument, lua_State* L,
                                                CTypeRepository* repository);
typedef void (*DSPInterfaceFree)(KvfDSPInterface* engine);

struct DSPInterfaceTypeInfo {
  const char* name;
  DSPInterfaceFactory factory;
  DSPInterfaceFree free;
};

// The record that a sub-synth module receives with control kind 17, from
// which it makes and owns its engine.
struct SubSynthCreationInfo {
  const char* typeName;
  DSPInterfaceFactory factory;
  DSPInterfaceFree free; // may be null
  const char* argument;  // the script text
  lua_State* luaState;
  CTypeRepository* repository;
};

// Control code 6: a parameter of a module, by name.
struct ParameterNameQuery {
  int slot;
  const char* name;
};

// A kind of the parameter message that DSP_SET_PARAMETER takes beside the
// module messages' kinds: a plain value (value.f) that the parameter takes
// at once, without the glide it would make to it (values a voice reads once
// per note, which must hold for the very next note).
enum { MSG_VALUE_AT_ONCE = 8 };

// Control codes of VozOzevaInterface.
enum {
  DSP_LOAD_STATE = 0,
  DSP_SAVE_STATE = 1,
  DSP_SET_PARAMETER = 2,
  DSP_GET_PARAMETER = 3,
  DSP_SOFT_RESET = 4,
  DSP_FIND_MODULE = 5,
  DSP_FIND_PARAMETER = 6,
  DSP_GUI_OUTPUT = 9,
  DSP_REGISTER_LUA = 10,
  // The next share of a soft reset spread over calls (Synth::resetPart):
  // *size 1 while shares are left, 0 after the last; the engine must not
  // process until then (DSP_SOFT_RESET does what is left at once).
  DSP_SOFT_RESET_PART = 12,
  DSP_REGISTER_SUB_SYNTH = 1000,
  DSP_BIND_GRAPH_SCRIPT = 1001,
  DSP_MODULE_MESSAGE = 1002,
  // The wrapper's own (OldSchoolSynthWrapper): a program's plan (ProgramPlan)
  // applied by the converter's bindings; 0, and the size 1, when applied.
  DSP_APPLY_PROGRAM_PLAN = 1003
};

class VozOzevaInterface : public KvfDSPInterface {
public:
  // Without a repository, makes and owns one and registers the catalogue's
  // module types into it, then the extra module types.
  explicit VozOzevaInterface(CTypeRepository* repository);
  // Does not shut the engine down: the owner calls shutdown first.
  ~VozOzevaInterface() override;
  VozOzevaInterface(const VozOzevaInterface&) = delete;
  VozOzevaInterface& operator=(const VozOzevaInterface&) = delete;

  // Builds the graph at the rate; a rate the engine does not run at
  // (engine_accepts_sample_rate) builds it at the rate of the graph it
  // replaces, or at 44100 Hz.
  int initialize(float sampleRate) override;
  void shutdown() override;
  int getParameterCount() override { return 0; }
  float getParameter(int) override { return 0.0f; }
  void setParameter(int, float) override {}
  // Rebuilds the graph, keeping its state, when the rate's whole hertz
  // differ from the graph's, then resets it; a refused rate only resets.
  void reset(float sampleRate) override;
  int process(MidiEventList* events, MidiEventList* midiOut, float** inputs, float** outputs,
              int frames, int inputCount, int outputCount, DSPTransport* transport) override;
  int control(int code, void* data, int* size) override;

  // Fields, in order.
  VozOzeva* synth;
  BufferedGuiQueueWriter* guiQueueWriter;
  KvfSimpleSynthQueue* synthQueue;
  t_midi_context* midiContext;
  KvfSyncInputPort* syncPort;
  lua_State* luaState;
  CTypeRepository* repository;
  bool ownsRepository;
  std::map<std::string, DSPInterfaceFactory> subSynthFactories;
  std::map<std::string, DSPInterfaceFree> subSynthFreeFunctions;
  // The engine's chance: every draw of its graph comes from here, on
  // whichever thread the engine is made, loaded or played. Each operation
  // above draws from it, and so does a graph script called within one (an
  // owner that calls the graph library from scripts of its own opens a
  // KvfRandScope of it around those calls: a script's error jumps over the
  // C++ frames between, so the scope belongs outside the protected call).
  // The graph's making seeds it from the clock, so two engines differ, and
  // a new rate, which makes the graph again, seeds it again.
  KvfRandSource random;

private:
  int loadState(const char* text);
  int saveState(char* buffer, int* size);
  int setParameterMessage(t_message* message);
  int getParameterMessage(t_message* message);
  int findModule(const char* name);
  int findParameter(const ParameterNameQuery* query);
  int registerLua(lua_State* L);
  int bindGraphScript(lua_State* L);
  int moduleMessage(const char* bytes, const int* size);

  // The transport that the sync port follows when process is given none.
  DSPTransport idleTransport;
};
