// "midi_polyphony_manager": one MIDI stream of channel 1 split into up to 128
// monophonic voice streams (output v + 1 carries voice v), or, with a
// polyphony of 1, one monophonic last-note-priority stream on output 1. Every
// note-on wakes its voice's node of the synth's polyphonic time saver.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/standard_module.h"
#include "modules/midi/polyphony_logic.h"

struct t_time_saver;
struct t_time_saver_group;

// Wakes an activation node and its ancestors: the node becomes active, its
// group counts one more active child (up to its child count), and the group's
// own node is re-armed and, when it was inactive, woken the same way.
void activation_chain_wake(t_time_saver* node);

// The link to the synth's polyphonic time saver and the voice wake-up.
class PolyphonicVoiceActivator {
public:
  // Voice v's node: the countdown is re-armed and an inactive node is woken
  // with its ancestors. Nothing without a block or for a voice outside it.
  void activateVoice(int voice);

  t_time_saver_group* timeSaverBlock = nullptr; // null until attached
};

class MidiPolyphonyManagerModule : public StandardModule, public PolyphonicVoiceActivator {
public:
  static constexpr const char* typeId = "midi_polyphony_manager";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = PolyphonyLogic::MAX_VOICES;
  enum { ID_POLYPHONY = 1, ID_VOICE_ALLOCATION_TYPE = 2 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // Kind 6: the polyphonic time-saver block.
  int query(int kind) override;
  bool control(int kind, va_list* args) override;

  EnumParameter voiceAllocationType; // "voice_allocation_type", id 2
  Parameter_T<LinearDriver, ParameterIntValue> polyphony; // "polyphony", id 1, 1..128
  PolyphonyLogic logic;
};
