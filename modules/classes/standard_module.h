// Base classes of the module types written as classes.
//
// A class-based module lives inside its module record (t_module), behind the
// record's fixed fields; the graph reaches it only through the record's
// callback slots, which the class-module adapter (modules/classes/class_module_adapter.h)
// forwards to the virtual operations below. StandardModule gives every derived
// class its ports (advanced to the run being processed), parameter
// registration with smoothing, GUI notices, event ports, versions and the
// gate-splitting block driver.
#pragma once

#include <cstdarg>
#include <iosfwd>
#include <vector>

#include "modular/module.h"
#include "modular/module_ports.h"

struct t_smooth_var;
class OctalInverterParameter;

// The operations a class-based module offers to its record callbacks. No
// virtual destructor: an object is always destroyed by its own class's free
// callback.
class ModuleInterface {
public:
  // Reads the class's own words of the creation line (the stream stands after
  // the sample rate and the block size), builds and registers parameters.
  virtual void init(std::istream& line);
  // Hook before destruction; touches only the object's own members.
  virtual void release();
  // The work for a block, or for one run of a block split at gate changes.
  virtual void process(int frames) = 0;
  // A registered parameter changed: mode 0 registration, 1 state text or
  // settings, 2 a parameter message.
  virtual void parameterChanged(int id, int mode);
  // After a state block has been applied.
  virtual void stateLoaded();
  // Soft reset of the graph.
  virtual void reset();
  // The smoothed values at their targets, nothing else touched (the record's
  // snap callback: a voice woken after its values changed while it slept).
  virtual void snap();
  // Non-zero for the framework services (control kinds) the class takes.
  virtual int query(int kind);
  // A framework service: kind and the argument list of the variadic control
  // call (read it with va_arg(*args, ...)). True when the kind was taken.
  virtual bool control(int kind, va_list* args);
  virtual void deferredCall(int a, int b, int c);

protected:
  ModuleInterface() = default;
  ~ModuleInterface() = default;
};

class StandardModule : public ModuleInterface {
public:
  StandardModule();
  // Frees the smoothed-value list (the records belong to their parameters)
  // and the inverting wrappers made by addInvertedParameter.
  ~StandardModule();
  StandardModule(const StandardModule&) = delete;
  StandardModule& operator=(const StandardModule&) = delete;

  // Snaps every registered smoothed value to its target.
  void reset() override;
  // The same, and no more, in derived classes whose reset does more (clears
  // envelopes or memories): a class with smoothed values of its own besides
  // the registered ones snaps those too.
  void snap() override;
  // The cheaper entry used while the graph runs the module in its reduced
  // mode; only called after enableProcess2(true).
  virtual void process2(int frames);

  // Ports, numbered from 1. The float buffers are advanced to the run being
  // processed; null without a record or buffer.
  float* getInput(int i) const {
    float* data = record ? module_input_buffer(record, i) : nullptr;
    return data ? data + subBlockOffset : nullptr;
  }
  float* getOutput(int i) const {
    float* data = record ? module_output_buffer(record, i) : nullptr;
    return data ? data + subBlockOffset : nullptr;
  }
  MidiEventList* getInputSignal(int i) const;
  MidiEventList* getOutputSignal(int i) const;
  bool isInputConnected(int i) const;
  bool isOutputConnected(int i) const;
  // Declare event ports (before the graph binds buffers, i.e. in init).
  void markInput(int i);
  void markOutput(int i);
  void markAllPorts();

  // Registers p in the record's parameter list (parameterChanged(id, 0) runs
  // before this returns) and collects its smoothed values.
  void addParameter(Parameter* p, int flags);
  // Registers p with its controller scale turned upside down; the wrapper
  // replaces p in the list when p is registered already. The module owns the
  // wrapper.
  OctalInverterParameter* addInvertedParameter(Parameter* p);
  // Posts p's value to the GUI (kind 2) unless p is a text parameter or the
  // record has no GUI writer.
  void notifyParameter(Parameter* p);
  // Writes {kind 2, id, slot, value} to the record's GUI writer, if any.
  void sendFloatToGui(int id, float value);
  // Installs (on) or empties (off) the record's second-process slot.
  void enableProcess2(bool on);
  // The record's version words (modular/module_ports.h); 0 without a record.
  void setVersion(int v);
  int getVersion() const;
  int getStateVersion() const;

  // The block driver: runs process (primary, or process2 not enabled) or
  // process2 for the block, split into runs of constant gate state when a
  // gate input is chosen.
  void processBlock(int frames, bool primary);

  t_module* record;                          // the record the object lives in
  int deferredArg1;                          // arguments of deferred calls
  int deferredArg2;
  unsigned int sampleRate;                   // Hz; from the creation line
  std::vector<t_smooth_var*> smoothedValues; // registration order, not owned
  int smoothedCount;                         // = smoothedValues.size()
  t_module_load_fn savedLoad;                // set and used by the adapter
  bool process2Enabled;
  int gateInput;      // 1-based input that splits blocks; 0 none
  int subBlockOffset; // start of the run being processed; 0 outside processBlock

private:
  void runPart(int frames, bool second);

  std::vector<OctalInverterParameter*> invertedParameters_; // owned
};

// The head of every class-based module's heap block: the record's fixed
// fields, then the address of the object's StandardModule part. The object
// itself follows at an offset aligned for its class (class_module_adapter.h).
struct t_class_module {
  t_module module;
  StandardModule* object;
};

// The StandardModule part of a class-based module's object.
inline StandardModule* standard_module_of(t_module* record) {
  return reinterpret_cast<t_class_module*>(record)->object;
}

// The shared second-process callback: processBlock(frames, false) on the
// record's object.
void standard_module_process2(t_module* record, int frames);
