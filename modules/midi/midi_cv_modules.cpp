#include "modules/midi/midi_cv_modules.h"

#include <string>
#include <vector>

#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/time_saver.h"

namespace {

// Read when an event input is not bound; made at load, never on the audio
// thread.
const MidiEventList kNoEvents(0);

// Event input 1, or an empty list while the port is not bound.
const MidiEventList& inputOrEmpty(const StandardModule& m) {
  const MidiEventList* in = m.getInputSignal(1);
  return in ? *in : kNoEvents;
}

} // namespace

// ---------------------------------------------- DirectMidiToCvBasicModule

void DirectMidiToCvBasicModule::init(std::istream&) {
  enableProcess2(true);
  engine.init(sampleRate);
  for (int i = 0; i < MidiToCvEngine::PARAMETER_COUNT; ++i)
    addParameter(engine.parameter(i), 0);
  markInput(1);
}

void DirectMidiToCvBasicModule::parameterChanged(int id, int mode) {
  engine.parameterChanged(id, mode);
}

void DirectMidiToCvBasicModule::reset() {
  StandardModule::reset();
  engine.reset();
}

void DirectMidiToCvBasicModule::process(int frames) {
  // Outputs that no one reads (the free outputs' scratch, which takes no
  // declaration) are not written.
  float* outs[5];
  for (int k = 0; k < 5; ++k) {
    const t_signal_buffer* block = record ? module_output_block(record, k + 1) : nullptr;
    outs[k] = block && block->held < 0 ? nullptr : getOutput(k + 1);
  }
  // The gate, the velocity and (without a bend's glide or a vibrato) the
  // pitch change at a note-on or note-off only: their blocks say how far
  // they hold, and whether they hold what they held.
  const int gateBefore = module_output_held(record, 1);
  const float gate = gateBefore > 0 && outs[0] ? outs[0][0] : 0.0f;
  const int velocityBefore = module_output_held(record, 3);
  const float velocity = velocityBefore > 0 && outs[2] ? outs[2][0] : 0.0f;
  const int pitchBefore = module_output_held(record, 2);
  const float pitch = pitchBefore > 0 && outs[1] ? outs[1][0] : 0.0f;
  // What they hold is not written again.
  engine.kept[0] = {gate, gateBefore};
  engine.kept[1] = {pitch, pitchBefore};
  engine.kept[2] = {velocity, velocityBefore};
  engine.process(inputOrEmpty(*this), outs, frames);
  if (record) {
    module_set_output_held(record, 2, engine.pitchRun.frames,
                           engine.pitchRun.unchanged(frames, pitch, pitchBefore));
    module_set_output_held(record, 1, engine.gateRun.frames,
                           engine.gateRun.unchanged(frames, gate, gateBefore));
    module_set_output_held(record, 3, engine.velocityRun.frames,
                           engine.velocityRun.unchanged(frames, velocity, velocityBefore));
  }
}

void DirectMidiToCvBasicModule::process2(int frames) {
  engine.processSilent(inputOrEmpty(*this), frames);
  // The engine has taken the block's events; with none it would only mark
  // the reset it has already marked.
  if (record)
    record->wake_reset |= MODULE_SECOND_IDLE;
}

// ---------------------------------------------------- MidiToCvBasicModule

void MidiToCvBasicModule::init(std::istream& line) {
  userParametersReady_ = false;
  DirectMidiToCvBasicModule::init(line);

  std::vector<std::string> semitones;
  semitones.push_back("0");
  semitones.push_back("1 semitone");
  for (int k = 2; k <= 24; ++k)
    semitones.push_back(std::to_string(k) + " semitones");
  pitchBendRange.initItems(1, 5, "pitch_bend_range", semitones);
  vibratoOn.init(2, 0, "vibrato_on", "Off", "On", static_cast<const char*>(nullptr));
  vibratoError.init(3, 0.0f, 0.2f, 0.0f, "vibrato_error", 0);
  vibratoDelay.init(4, 0.05f, 5.0f, 0.05f, "vibrato_delay", 15);
  vibratoFade.init(5, 0.05f, 5.0f, 0.05f, "vibrato_fade", 15);
  vibratoRate.init(6, 0.25f, 10.0f, 0.25f, "vibrato_rate", 3);
  modwheelDepth.init(7, 0.0002f, 1.0f / 6.0f, 0.0002f, "vibrato_modwheel_depth", 0);
  vibratoAmount.init(8, 0.0002f, 1.0f / 6.0f, 0.0002f, "vibrato_amount", 0);
  vibratoMidiCtrl.init(9, 0.0f, 127.0f, 1.0f, "vibrato_midi_ctrl", 0);
  detune.init(10, -2.0f, 2.0f, 0.0f, "detune", 0);
  finetune.init(11, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "finetune", 0);

  // From here on a change of a user parameter reaches the plain one.
  userParametersReady_ = true;
  for (int id = 1; id <= MidiToCvEngine::PARAMETER_COUNT; ++id)
    addParameter(userParameter(id), id == MidiToCvEngine::ID_VIBRATO_CTRL ? PARAM_NO_LOAD : 0);
  // Registered over the plain parameter of the same id, whose entry keeps its
  // own flags: the controller number is never loaded from state text.
  if (t_parameter_node* node = module_find_parameter_node(record, MidiToCvEngine::ID_VIBRATO_CTRL))
    node->flags |= PARAM_NO_LOAD;

  // The plain parameters stay out of state texts and loads.
  for (int i = 0; i < MidiToCvEngine::PARAMETER_COUNT; ++i) {
    t_parameter_node* node =
        module_find_parameter_node_by_name(record, engine.parameter(i)->getName());
    if (node)
      node->flags |= PARAM_NO_LOAD | PARAM_NO_SAVE;
  }
}

Parameter* MidiToCvBasicModule::userParameter(int id) {
  switch (id) {
  case 1: return &pitchBendRange;
  case 2: return &vibratoOn;
  case 3: return &vibratoError;
  case 4: return &vibratoDelay;
  case 5: return &vibratoFade;
  case 6: return &vibratoRate;
  case 7: return &modwheelDepth;
  case 8: return &vibratoAmount;
  case 9: return &vibratoMidiCtrl;
  case 10: return &detune;
  case 11: return &finetune;
  default: return nullptr;
  }
}

void MidiToCvBasicModule::parameterChanged(int id, int mode) {
  if (userParametersReady_) {
    Parameter* user = userParameter(id);
    Parameter* plain = user ? engine.parameter(id - 1) : nullptr;
    // The plain parameter limits the value to its range; "VibratoAmount"
    // takes it through its smoother.
    if (plain)
      plain->setValue(user->getValue());
  }
  DirectMidiToCvBasicModule::parameterChanged(id, mode);
}

// ---------------------------------------------- OneSamplePitchWheelSource

void OneSamplePitchWheelSource::init(std::istream&) {
  pitchBendRange.id = 1;
  pitchBendRange.name = "PitchBendRange";
  pitchBendRange.min = -1.7e38f;
  pitchBendRange.max = 1.7e38f;
  pitchBendRange.value = 1.0f;
  addParameter(&pitchBendRange, 0);
  logic = OneSampleBend();
  enableProcess2(true);
  markInput(1);
}

void OneSamplePitchWheelSource::process(int frames) {
  logic.process(inputOrEmpty(*this), getOutput(1), frames, pitchBendRange.value);
}

void OneSamplePitchWheelSource::reset() {
  StandardModule::reset();
  logic.bend = 0.0f;
}

// ---------------------------------------------------- RepeatingGateSignal

void RepeatingGateSignal::init(std::istream&) {
  logic = RepeatingGate();
  enableProcess2(true);
}

void RepeatingGateSignal::process(int frames) { logic.process(getOutput(1), frames); }

// ---------------------------------------------- CordwellPitchWheelHandler

void CordwellPitchWheelHandler::init(std::istream&) { logic.init(sampleRate); }

void CordwellPitchWheelHandler::process(int frames) {
  float* outs[4] = {getOutput(1), getOutput(2), getOutput(3), getOutput(4)};
  logic.process(getInput(1), getInput(2), outs, frames);
}

void CordwellPitchWheelHandler::reset() {
  StandardModule::reset();
  logic.reset();
}
