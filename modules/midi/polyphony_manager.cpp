/*
 * Connects the module layer to PolyphonyLogic. init points the logic's wake callback at
 * activateVoice, process hands it the input events and the 128 output lists, and each voice it
 * reports has its time-saver node re-armed. The time-saver block arrives through control; before
 * that activateVoice returns at its first test, so the notes are still split into voices but no
 * node is woken. A polyphony change only sets a flag, which the logic acts on in its next process
 * call.
 */
#include "modules/midi/polyphony_manager.h"

#include "modular/time_saver.h"

void activation_chain_wake(t_time_saver* node) {
  if (!node)
    return;
  node->active = true;
  // The rest of the walk is the time saver's own wake rule from the group up.
  time_saver_wake(node->group);
}

void PolyphonicVoiceActivator::activateVoice(int voice) {
  t_time_saver_group* block = timeSaverBlock;
  if (!block || !block->states || voice < 0 || voice >= block->size)
    return;
  t_time_saver* node = &block->states[voice];
  node->countdown = node->hold;
  if (!node->active)
    activation_chain_wake(node);
}

void MidiPolyphonyManagerModule::init(std::istream&) {
  logic.clear();
  logic.wake = [](void* self, int voice) {
    static_cast<MidiPolyphonyManagerModule*>(self)->activateVoice(voice);
  };
  logic.wakeContext = this;
  markAllPorts();
  voiceAllocationType.init(ID_VOICE_ALLOCATION_TYPE, 1, "voice_allocation_type", "Round Robin",
                           "Smart", "Glitch Avoider", static_cast<const char*>(nullptr));
  polyphony.init(ID_POLYPHONY, 1.0f, 128.0f, 8.0f, "polyphony", 22);
  addParameter(&voiceAllocationType, 0);
  addParameter(&polyphony, 0);
  // Registration reported a change of "polyphony"; nothing sounds yet.
  logic.resetPending = false;
}

void MidiPolyphonyManagerModule::parameterChanged(int id, int) {
  if (id == ID_POLYPHONY)
    logic.polyphonyChanged();
}

int MidiPolyphonyManagerModule::query(int kind) {
  return kind == CTRL_POLY_CPU_TIME_SAVER ? 1 : 0;
}

bool MidiPolyphonyManagerModule::control(int kind, va_list* args) {
  if (kind != CTRL_POLY_CPU_TIME_SAVER)
    return false;
  timeSaverBlock = va_arg(*args, t_time_saver_group*);
  return true;
}

void MidiPolyphonyManagerModule::process(int frames) {
  const MidiEventList* in = getInputSignal(1);
  if (!in)
    return;
  MidiEventList* outs[PolyphonyLogic::MAX_VOICES];
  for (int v = 0; v < PolyphonyLogic::MAX_VOICES; ++v)
    outs[v] = getOutputSignal(v + 1);
  // The comparison comes before the cast so that a value of 128 or more is never converted; the
  // low end is limited to 1 inside the logic.
  const float n = polyphony.value();
  logic.process(*in, outs, frames, n >= 128.0f ? 128 : static_cast<int>(n),
                voiceAllocationType.getPosition());
}
