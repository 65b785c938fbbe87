// The class-based MIDI input and MIDI event modules: they bring the block's
// MIDI from the MIDI input context into the graph as event streams and
// reshape event streams. Every MIDI port is an event port; outputs are only
// appended to (the framework removes each finished sub-block's frames from
// every event net).
//
// Creation lines: "rate block [words] name"; only "midi_input" reads a word
// of its own (0 = follow the context's channel, 1..16 = that MIDI channel).
#pragma once

#include "modular/midi_event_list.h"
#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/midi_in_module.h"
#include "modules/classes/standard_module.h"
#include "modules/midi/midi_event_logic.h"

struct t_midi_context;

// "midi_input": the context's channel messages of one channel (or of every
// channel) moved to MIDI channel 1; every other kind unchanged.
class MidiInputModule : public StandardModule {
public:
  static constexpr const char* typeId = "midi_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
  // Kind 0: channel + 1.
  int query(int kind) override;
  bool control(int kind, va_list* args) override;

  t_midi_context* context = nullptr;
  int channel = 0; // 0..15, or 16 = every channel
  bool follow = false;
};

// "midi_raw_input": every event of the context, unchanged.
class MidiRawInputModule : public MidiInModule {
public:
  static constexpr const char* typeId = "midi_raw_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
};

// "midi_prepared_input": the context's events with note-on/note-off pairs
// repaired per channel and note.
class MidiPreparedInput : public MidiInModule {
public:
  static constexpr const char* typeId = "midi_prepared_input";
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

  PreparedInputLogic logic;
};

// "midi_merger" (two inputs) and "midi_merger_4" (four): events of the
// sub-block appended plainly, input by input.
class MidiMergerModule : public StandardModule {
public:
  static constexpr const char* typeId = "midi_merger";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
};

class MidiMerger4Module : public StandardModule {
public:
  static constexpr const char* typeId = "midi_merger_4";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;
};

// "midi_all_notes_off": controller 123 becomes explicit note-offs of the
// held notes of its channel.
class MidiAllNotesOff : public StandardModule {
public:
  static constexpr const char* typeId = "midi_all_notes_off";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

  AllNotesOffLogic logic;
};

// "midi_all_sound_off": the same for controller 120, note-offs marked extra 2.
class MidiAllSoundOff : public MidiAllNotesOff {
public:
  static constexpr const char* typeId = "midi_all_sound_off";

  void init(std::istream& line) override;
};

// "midi_damper_pedal": note-offs held back while controller 64 is down.
// The creation word "key_ups" has each held-back key's release passed on at
// once as a marked note-off as well (DamperPedalLogic::markKeyUps).
class MidiDamperPedal : public StandardModule {
public:
  static constexpr const char* typeId = "midi_damper_pedal";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override;
  void process(int frames) override;

  DamperPedalLogic logic;
};

// "midi_channel_selector": one channel ("Channel" 1..16) or all (0) on MIDI
// channel 1; a change of channel starts the next block with all-notes-off.
class MidiChannelSelector : public StandardModule {
public:
  static constexpr const char* typeId = "midi_channel_selector";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum { ID_CHANNEL = 2 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  DirectParameter channel; // "Channel", id 2, 0..16
  ChannelSelectorLogic logic;
};

// "midi_raw_to_clean": a raw stream cleaned into one channel on MIDI channel
// 1 with damper handling.
class MidiRawToCleanModule : public StandardModule {
public:
  static constexpr const char* typeId = "midi_raw_to_clean";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum { ID_OMNI = 1 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  EnumParameter omni; // "Omni", id 1, items "1".."16"; 0 = every channel
  RawToCleanLogic logic;
};
