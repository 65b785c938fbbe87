// "pellow_chord_detector" and "pellow_2_chord_detector": turn the keys held on
// channel 1 into a guitar fingering, one note per string on channels 1 to 6,
// with the string pair, the alternate bass and the strum or hammer-on codes on
// the control channel for the strummer. A chord is looked up by its interval
// pattern in the three chord-shape libraries; held keys that form no chord of
// them are voiced by rule (voiceHeldNotes). The second detector adds the
// playing mode ("Keyboard" places every new key on a string of its own) and
// ignores keyswitches.
//
// Frames: input and output events carry unsigned frames, while the last output
// frame is a signed count relative to the current block that starts far below
// 0; every comparison between them is made in signed arithmetic.
#pragma once

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "modules/guitar/chords/chord_shape_library.h"
#include "modules/guitar/chords/note_set.h"
#include "modules/guitar/midi/guitar_midi_scheme.h"

class PellowChordDetectorBase : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum {
    ID_DISPLAY_STRING = 20, // 20..25
    ID_DETECTION_TIME = 1,
    ID_AUTO_HAMMER_ON = 5,
    ID_LOWEST_FRET = 26,
    ID_CHORD_NAME = 30,
    ID_OMIT_INFO = 31,
    ID_MATCHING_INFO = 32,
    ID_ROOT_INDICATOR = 33,
    ID_INT_INFO = 34,
    ID_ROCK_G = 40,
  };
  enum { MOVABLE_ROOT, MOVABLE_LOWEST, OPEN_ROOT, OPEN_LOWEST, DROP_LOWEST, POWERCHORD };
  enum { KEYBOARD, GUITARIST, LOOPS };
  enum { FIRST_OUTPUT_FRAME = -200000 };
  enum { NO_FRET = ChordFingering::MUTED };

  void process(int frames) override;
  bool control(int kind, va_list* args) override;

  Parameter_T<LinearDriver, ParameterIntValue> displayString[GUITAR_STRINGS];
  Parameter_T<LinearDriver, ParameterFloatValue> detectionTime;
  EnumParameter chordMode;
  Parameter_T<LinearDriver, ParameterIntValue> autoHammerOn;
  Parameter_T<LinearDriver, ParameterIntValue> autoStrum;
  EnumParameter rootPosition;
  EnumParameter playingMode; // second detector only
  Parameter_T<LinearDriver, ParameterIntValue> displayLowestFret;
  StringParameter chordName;
  EnumParameter omitInfo;
  EnumParameter matchingInfo;
  Parameter_T<LinearDriver, ParameterIntValue> rootIndicator;
  Parameter_T<LinearDriver, ParameterFloatValue> intInfo;
  DirectParameter useRockOpenG;

  struct HammerOn {
    bool active = false;
    int string = 0;
    int previous = 0;
    int velocity = 0;
  };

  // Detection state.
  uint8_t held[128];
  int heldCount;
  int stringNote[GUITAR_STRINGS]; // -1 silent
  int lastOutputFrame;
  int timer;
  bool chordStarted;
  int pendingCode;
  bool pending;
  int firstVelocity;
  bool strummed;
  bool unchanged;
  bool pedalDown;
  bool matched;
  bool fallbackUsed;
  HammerOn memory;
  bool hammerRequest;
  int hammerVelocity;
  bool overrideSelect;
  int overrideString;
  int lastChangedString;
  int bassString, bassNote, altBassString, altBassNote;
  ChordFingering fallback;
  bool rockG;
  uint8_t keyswitches[KEYSWITCH_COUNT];
  t_module* linkedMidiToCv;

  // Keyboard-mode state of the second detector.
  bool pluck[GUITAR_STRINGS];
  bool legato[GUITAR_STRINGS];
  double lastPluckTime[GUITAR_STRINGS];
  HammerOn stringHammer[GUITAR_STRINGS];
  uint8_t placed[128];
  double blockClock;
  int lastPlayingMode;

  // Rules the tests reach directly.
  int effectiveChordMode() const;
  int rootFret() const;
  int minimumFret() const;
  int preferredString(int note) const;
  bool isPowerShape(const NoteSet& q) const;
  void voicePowerChord(int frets[GUITAR_STRINGS], int& rootIndex, const NoteSet& q);
  bool voiceFourNotes(int frets[GUITAR_STRINGS], const NoteSet& q, bool drop) const;
  void voiceHeldNotes(ChordFingering& fingering, const NoteSet& q, int root, bool power, int frame);
  bool autoStrumActive() const;
  void playFingering(int frame, int velocity, const ChordFingering& g, int transposition, const GuitarChord* k);
  int playingModePosition() const { return second_ ? playingMode.getPosition() : GUITARIST; }

protected:
  explicit PellowChordDetectorBase(bool second) : second_(second) {}
  void clearState();
  void addDisplayParameters();
  void addInformationParameters();

  ChordShapeLibrary3 library3;
  ChordShapeLibrary2 library2;
  ChordShapeLibrary1 library1;

private:
  bool keyboardMode() const { return second_ && playingMode.getPosition() == KEYBOARD; }
  bool openMode(int mode) const;
  int strumDelay() const;
  int outputFrame(int frame) const { return frame > lastOutputFrame ? frame : lastOutputFrame; }
  void add(int frame, int status, int data1, int data2);
  void noteOnAt(int frame, int stringIndex, int note, int velocity);
  void noteOffAt(int frame, int stringIndex, int note);
  void codeAt(int frame, int code, int value);

  void channelOneEvent(const MidiEvent& e, int frame);
  void controlChannelEvent(const MidiEvent& e, int frame);
  void noteOn(int note, int velocity);
  void noteOff(int note, int frame);
  void keyboardRelease(int note, int frame);
  void sustainPedal(bool down, int frame);
  void allNotesOff(int frame);
  void startDetectionTimer();
  void advanceDetectionTimer(int from, int span);
  void detectChord(int frame);
  const GuitarChord* chordForNoteSet(const NoteSet& q, const ChordShapeLibrary& library) const;
  const ChordFingering* chooseFingering(const NoteSet& q, const GuitarChord& k, bool lowest, bool drop,
                                        int& transposition) const;
  void updateBassInfo(const ChordFingering& g, const GuitarChord* k);
  void showChordName(const GuitarChord* k, int root, int pattern);
  void updateDiagram();
  bool noActionCodeAt(int frame) const;
  void sortOutputEvents();
  void addedKey(int frets[GUITAR_STRINGS], int& rootIndex);
  void pluckString(int stringIndex, int velocity);
  void keyboardVoicing(int frets[GUITAR_STRINGS], int& rootIndex, int frame);
  int placeKeyboardNote(int note, int velocity, int frame, int frets[GUITAR_STRINGS]);
  void changePlayingMode();

  const bool second_;
  MidiEventList* out_ = nullptr;
};

class PellowChordDetectorModule : public PellowChordDetectorBase {
public:
  static constexpr const char* typeId = "pellow_chord_detector";
  enum { ID_CHORD_MODE = 4, ID_AUTO_STRUM = 6, ID_ROOT_POSITION = 7 };

  PellowChordDetectorModule() : PellowChordDetectorBase(false) {}
  void init(std::istream& line) override;
  void parameterChanged(int id, int mode) override;
  int variant = 0;
};

class Pellow2ChordDetectorModule : public PellowChordDetectorBase {
public:
  static constexpr const char* typeId = "pellow_2_chord_detector";
  enum { ID_PLAYING_MODE = 100, ID_CHORD_MODE = 101, ID_ROOT_POSITION = 102, ID_AUTO_STRUM = 103 };

  Pellow2ChordDetectorModule() : PellowChordDetectorBase(true) {}
  void init(std::istream& line) override;
  void parameterChanged(int id, int mode) override;
  int variant = 0;
};

// The playing-mode position of a linked second detector's record, or -1 when
// the record is null or of another type.
int pellow_2_chord_detector_playing_mode(t_module* record);
