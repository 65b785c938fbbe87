/*
 * Gives class-based modules their default behaviour and drives them block by block. Most methods
 * go through the record pointer, which starts out null, and do nothing or answer null, false or 0
 * while it is unset. Parameters registered here add their smoothed values to one list, which
 * snap() later walks. processBlock() picks process() or process2() and, when a gate input is
 * chosen, calls it once per run of constant gate state, moving subBlockOffset so that getInput()
 * and getOutput() point at the current run.
 */
#include "modules/classes/standard_module.h"

#include <istream>

#include "modular/module_ports.h"
#include "modular/module_queues.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/gate_run.h"

void ModuleInterface::init(std::istream&) {}
void ModuleInterface::release() {}
void ModuleInterface::parameterChanged(int, int) {}
void ModuleInterface::stateLoaded() {}
void ModuleInterface::reset() {}
void ModuleInterface::snap() {}
int ModuleInterface::query(int) { return 0; }
bool ModuleInterface::control(int, va_list*) { return false; }
void ModuleInterface::deferredCall(int, int, int) {}

StandardModule::StandardModule()
    : record(nullptr), deferredArg1(0), deferredArg2(0), sampleRate(44100), smoothedCount(0),
      savedLoad(nullptr), process2Enabled(false), gateInput(0), subBlockOffset(0) {}

StandardModule::~StandardModule() {
  for (OctalInverterParameter* wrapper : invertedParameters_)
    delete wrapper;
}

// The qualified call bypasses virtual dispatch, so a derived snap() does not run from here.
void StandardModule::reset() { StandardModule::snap(); }

void StandardModule::snap() {
  for (t_smooth_var* v : smoothedValues)
    v->snap();
}

void StandardModule::process2(int) {}

MidiEventList* StandardModule::getInputSignal(int i) const {
  return record ? module_input_events(record, i) : nullptr;
}

MidiEventList* StandardModule::getOutputSignal(int i) const {
  return record ? module_output_events(record, i) : nullptr;
}

bool StandardModule::isInputConnected(int i) const {
  return record && module_input_is_connected(record, i);
}

bool StandardModule::isOutputConnected(int i) const {
  return record && module_output_connected(record, i);
}

void StandardModule::markInput(int i) {
  if (record)
    module_mark_input(record, i);
}

void StandardModule::markOutput(int i) {
  if (record)
    module_mark_output(record, i);
}

void StandardModule::markAllPorts() {
  if (!record)
    return;
  for (int i = 1; i <= record->n_inputs; ++i)
    module_mark_input(record, i);
  for (int i = 1; i <= record->n_outputs; ++i)
    module_mark_output(record, i);
}

void StandardModule::addParameter(Parameter* p, int flags) {
  if (!record)
    return;
  module_register_parameter(record, p, flags);
  if (!p)
    return;
  // The count is asked again before every step.
  for (int i = 0; i < p->isSmooth(); ++i) {
    // isSmooth() serves as a count here, and a null entry within it is skipped.
    t_smooth_var* v = p->getSmoothVar(i);
    if (v) {
      smoothedValues.push_back(v);
      smoothedCount = static_cast<int>(smoothedValues.size());
    }
  }
}

OctalInverterParameter* StandardModule::addInvertedParameter(Parameter* p) {
  if (!record || !p)
    return nullptr;
  bool listed = false;
  if (record->parameters) {
    for (t_parameter_node* node = record->parameters->first; node; node = node->next) {
      if (node->parameter == p) {
        listed = true;
        break;
      }
    }
  }
  // The wrapper is told whether p already stood in the list, so the search has to come before any
  // node is changed.
  OctalInverterParameter* wrapper = new OctalInverterParameter(p, listed);
  invertedParameters_.push_back(wrapper);
  // Unlike the search above, this walk has no break, so every node holding p is switched over.
  if (listed) {
    // The wrapper takes the parameter's place in its node.
    for (t_parameter_node* node = record->parameters->first; node; node = node->next)
      if (node->parameter == p)
        node->parameter = wrapper;
  }
  addParameter(wrapper, 0);
  return wrapper;
}

void StandardModule::notifyParameter(Parameter* p) {
  if (!p || p->isString() || !record || !record->gui_writer)
    return;
  record->gui_writer->postFloat(record, p->getId(), p->getValue());
}

void StandardModule::sendFloatToGui(int id, float value) {
  if (!record || !record->gui_writer)
    return;
  t_message message{};
  message.kind = MSG_POSITION_FLOAT;
  message.id = id;
  message.slot = record->slot_number;
  message.value.f = value;
  record->gui_writer->write(&message);
}

void StandardModule::enableProcess2(bool on) {
  if (!record)
    return;
  record->process2 = on ? standard_module_process2 : nullptr;
  process2Enabled = on;
}

void StandardModule::setVersion(int v) {
  if (record)
    module_set_version(record, v);
}

int StandardModule::getVersion() const { return record ? module_get_version(record) : 0; }

int StandardModule::getStateVersion() const {
  return record ? module_get_state_version(record) : 0;
}

void StandardModule::runPart(int frames, bool second) {
  if (second)
    process2(frames);
  else
    process(frames);
}

void StandardModule::processBlock(int frames, bool primary) {
  // Must be cleared before getInput() below, which adds it to the buffer address; the gate scan
  // needs the block's first sample.
  subBlockOffset = 0;
  const bool second = !primary && process2Enabled;
  const float* gate = gateInput != 0 ? getInput(gateInput) : nullptr;
  // A non-null gate implies a non-null record, so the held query is reached only with a record.
  if (!gate || frames <= 0 || module_input_held(record, gateInput) >= frames) {
    // Without a gate, with nothing to scan, or with a gate its writer
    // declares held throughout the block: one call (0 frames for an empty
    // block with a gate input).
    runPart(gate && frames < 0 ? 0 : frames, second);
    subBlockOffset = 0;
    return;
  }
  // Runs of constant gate state (high from 0.5 on). Each run is handed on as
  // soon as its end is found, so any number of gate changes fits; the first
  // sample never starts a run of its own.
  bool high = gate[0] >= 0.5f;
  int start = 0;
  int n = 1;
  // With 8 frames, 3 low then 5 high: n starts at 1, gate_run gives 2, so n = 3 and a run of 3 is
  // handed on. Then start = 3, n = 4, gate_run gives 4, n reaches 8 and the loop ends, leaving 5
  // frames for the call after it.
  while (n < frames) {
    // The samples on the current side, four at a time.
    n += gate_run(gate + n, frames - n, 0.5f, true, high);
    if (n >= frames)
      break;
    runPart(n - start, second);
    // Moves on only after the run is done, so a port pointer fetched during one run is out of date
    // in the next.
    subBlockOffset += n - start;
    start = n;
    high = !high;
    // Sample n is already known to be on the new side, so the scan resumes after it and each run
    // has at least one frame.
    ++n;
  }
  // The last run has no gate change to end it; with a constant gate, start is still 0 and this is
  // the whole block.
  runPart(frames - start, second);
  subBlockOffset = 0;
}

void standard_module_process2(t_module* record, int frames) {
  if (record)
    standard_module_of(record)->processBlock(frames, false);
}
