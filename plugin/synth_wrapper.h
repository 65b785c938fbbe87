// OldSchoolSynthWrapper: the engine the plug-in holds. It forwards to the
// inner engine and adds the flat set of exported parameters and the state
// floats that the product's converter script (the global
// multiParameterConverter of the engine Lua state) defines.
//
// When the converter takes values in batches (setOldSchoolParametersForObject
// with a list of index and value pairs and their count), the values set wait
// in the wrapper until the engine is next used (a block, a reset, a state, a
// control call, a value read back) and reach the converter then, in one
// call, in the order they were first set (a value set again replaces the
// waiting one): a program's row or the values a host moved before a block
// reach the engine together, so that the converter applies the targets
// several of them decide once. Without it each value reaches the converter
// as it is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/random15.h"
#include "plugin/engine_interface.h"

struct lua_State;

// A program's sound worked out ahead by the converter script's planRow:
// every parameter's value as the converter keeps it, then the value of
// every target in the order the converter's targetSignature names them;
// `signature` the hash (program_plan_signature) of that text.
struct ProgramPlan {
  uint64_t signature;
  const double* values;
  int count;
};

// The hash of a targetSignature text that a plan and the bindings that
// apply it compare.
uint64_t program_plan_signature(const char* text, size_t length);

// Who owns the engine at a given moment. The DSP controller implements it
// over its engine state word; script operations that reach the engine from
// the controller's state (internal presets, soft reset) run only while the
// calling thread owns it.
class KvfEngineOwnership {
public:
  virtual ~KvfEngineOwnership() {}
  // True when the calling thread owns the engine already: a safe section or
  // request runs on it, or the plug-in is suspended with the engine taken.
  virtual bool callerOwnsEngine() = 0;
  // Takes the engine for one short operation (the audio thread outputs
  // silence meanwhile), waiting a bounded time; false when it could not.
  virtual bool takeEngine() = 0;
  // Gives back an engine taken by takeEngine.
  virtual void releaseEngine() = 0;
};

// The engine for the length of one operation: held when the caller owns it
// already or it could be taken; given back at the end when it was taken.
// Without an ownership object the caller is trusted to own the engine.
class KvfEngineUse {
public:
  explicit KvfEngineUse(KvfEngineOwnership* ownership);
  ~KvfEngineUse();
  KvfEngineUse(const KvfEngineUse&) = delete;
  KvfEngineUse& operator=(const KvfEngineUse&) = delete;

  bool held() const { return held_; }

private:
  KvfEngineOwnership* ownership_;
  bool held_;
  bool taken_;
};

class OldSchoolSynthWrapper : public KvfDSPInterface {
public:
  enum : uint32_t { PRESET_BUFFER_SIZE = 4194304 };

  // Initialises the inner engine at 44100 Hz, binds the parameter object and
  // reads the state-float list.
  OldSchoolSynthWrapper(KvfDSPInterface* inner, lua_State* luaState);
  ~OldSchoolSynthWrapper() override;
  OldSchoolSynthWrapper(const OldSchoolSynthWrapper&) = delete;
  OldSchoolSynthWrapper& operator=(const OldSchoolSynthWrapper&) = delete;

  // A rate the engine does not run at (engine_accepts_sample_rate) leaves a
  // running engine at its rate and brings a shut-down one back at 44100 Hz;
  // reset takes it as the current rate (a soft reset). So sampleRate is 0
  // only after shutdown.
  int initialize(float sampleRate) override;
  void shutdown() override;
  int getParameterCount() override;
  int getExportedParameterCount() override;
  float getParameter(int index) override;
  void setParameter(int index, float value) override;
  int getOutputValueCount() override { return static_cast<int>(stateFloatCount); }
  float getOutputValue(int index) override;
  void reset(float sampleRate) override;
  int process(MidiEventList* events, MidiEventList* midiOut, float** inputs, float** outputs,
              int frames, int inputCount, int outputCount, DSPTransport* transport) override;
  int control(int code, void* data, int* size) override;

  // The operations of the controller state's dspController library.
  const char* type() const { return "OldSchoolSynth"; }
  void loadInternalPreset(const char* text);
  // The root's state text; false when the save fails, the text does not fit
  // the 4 MiB buffer, or the engine could not be had.
  bool saveInternalPreset(std::string* text);
  void softReset();

  // Set by the DSP controller; null means the callers own the engine.
  void setEngineOwnership(KvfEngineOwnership* ownership) { engineOwnership = ownership; }

  // Fields, in order.
  KvfDSPInterface* inner;
  lua_State* luaState;
  float sampleRate;
  float* stateFloatValues;
  uint32_t stateFloatCount;
  int32_t* stateFloatModuleIds;
  int32_t* stateFloatParameterIds;

private:
  // Pushes multiParameterConverter[name] and the inner engine as the first
  // argument; false (stack unchanged) when it is not a function.
  bool pushConverterCall(const char* name);
  // Calls a converter function with the inner engine and the given numbers;
  // its one result as a number, or the fallback.
  double callConverterNumber(const char* name, int argCount, const double* args, double fallback);
  void bindParameterObject();
  void readStateFloats();
  void refreshStateFloats();
  // Hands the waiting values to the converter (nothing when none wait).
  void flushParameters();
  // The module values were set by other means than the converter (a state
  // text): it sends every value again when it is next given.
  void forgetSentValues();
  // Reads the converter's plan layout (after each binding): the bindings a
  // plan's targets reach, and room for the plan it is handed later.
  void readPlanLayout();
  // A plan's values for the targets, each sent unless the module parameter
  // holds it; the converter hears of the plan at its next use. Audio
  // thread: no call into the script. False (nothing sent) when the plan
  // does not fit the bindings.
  bool applyProgramPlan(const ProgramPlan& plan);
  // The values last sent to each plan target, read from the converter's
  // bindings (no script runs).
  void readSentValues();
  // Hands the converter the plan applied last, before anything else of it
  // runs.
  void adoptPlan();

  KvfEngineOwnership* engineOwnership;
  // The inner engine's chance (null when it keeps none): every operation
  // here draws from it, the converter's calls into the graph among them.
  KvfRandSource* chance = nullptr;
  // The values waiting for flushParameters: each index's value, whether it
  // waits, and the indices in the order they were first set (count of them
  // in pendingCount). Sized when the parameter object is bound; empty when
  // the converter takes no batches.
  std::vector<double> pendingValues;
  std::vector<unsigned char> pendingSet;
  std::vector<int> pendingOrder;
  int pendingCount;
  // A registry reference to the table the pairs are written into (room for
  // every parameter, made when binding: writing it allocates nothing), or
  // LUA_NOREF.
  int batchTable;
  // The plan layout (targets in the plan's order): each target's slot (-1:
  // the graph has none), parameter id and message kind; the value last sent
  // to it and whether one was; the signature's hash; whether plans apply
  // (a layout was read, and no two targets share a module parameter).
  struct PlanTarget {
    int slot;
    int id;
    int kind;
  };
  std::vector<PlanTarget> planTargets;
  std::vector<double> planSent;
  std::vector<unsigned char> planSentKnown;
  uint64_t planSignature = 0;
  bool plansApply = false;
  // planSent holds what the converter's bindings hold (false after any
  // call into the converter, which may send).
  bool planSentValid = false;
  // The plan applied last, waiting for adoptPlan, and the registry
  // references of the converter's plan bindings and of the table the plan
  // is handed over in (room for every value, made when binding).
  std::vector<double> planAdopt;
  bool planAdoptPending = false;
  int planBindingsRef;
  int planTableRef;
};
