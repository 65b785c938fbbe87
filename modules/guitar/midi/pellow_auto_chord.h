// "pellow_auto_chord": turns what the left hand holds into a full chord for
// the chord detector. One key, or a root with marker keys just below it,
// becomes a triad or a seventh chord; two keys further apart a triad on one
// of them; three or more keys pass as they are. The chord goes out as
// channel-1 note-ons and note-offs when a strum key is struck, or at once,
// depending on the settings. Works on notes alone.
//
// "pellow_auto_chord_immediate_refresh" is the same module with immediate
// refresh always on.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

class PellowAutoChordModule : public StandardModule {
public:
  static constexpr const char* typeId = "pellow_auto_chord";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum { ID_PLAYING_MODE = 100, ID_CHORD_MODE = 101, ID_ROOT_POSITION = 102, ID_AUTO_STRUM = 103 };
  enum { KEYBOARD = 0, GUITARIST = 1, LOOPS = 2 };
  enum { MOVABLE_ROOT, MOVABLE_LOWEST, OPEN_ROOT, OPEN_LOWEST, DROP_LOWEST, POWERCHORD };

  void init(std::istream& line) override;
  void process(int frames) override;

  EnumParameter playingMode;
  EnumParameter chordMode;
  EnumParameter rootPosition;
  EnumParameter autoStrum;

  uint8_t chordNotes[128];
  uint8_t keysDown[128];
  int keyCount;
  uint8_t sounding[128];
  double pressTime[128];
  int pedal;
  bool generated;
  int lastNote;
  int lastVelocity;
  double lastOutputTime;
  double clock; // frames since init
  bool restart;
  bool silencePending;
  bool immediateRefresh = false;
  int lastMode;

protected:
  void setUp();

private:
  void changeMode(int mode, MidiEventList& out);
  void followKeyboard(const MidiEvent& e);
  void clearTables();
  void guitaristEvent(MidiEvent e, MidiEventList& out);
  void chordKey(const MidiEvent& e, double t, MidiEventList& out);
  // Builds, voices and sends the chord at E's frame; `self` sends it with E
  // itself as the event that follows the played note.
  void emit(const MidiEvent& e, double t, bool refresh, bool self, MidiEventList& out);
  void build(const MidiEvent& e, uint8_t built[128]);
  void voice(uint8_t built[128], MidiEvent& follow);
  void send(uint8_t built[128], const MidiEvent& follow, uint32_t frame, double t, bool refresh, MidiEventList& out);
  void sendSilence(uint32_t frame, MidiEventList& out);
};

class PellowAutoChordImmediateRefreshModule : public PellowAutoChordModule {
public:
  static constexpr const char* typeId = "pellow_auto_chord_immediate_refresh";

  void init(std::istream& line) override;
};
