// The MIDI file players: "midi_file_player_2" plays one standard MIDI file,
// "multi_midi_file_player" holds seven and switches between them on song
// select. Both take their files as the bytes of a module message (control
// kind 19), advance a song position by clock edges (240 per quarter note:
// the clock input, an internal clock at the file's tempo or, for the multi
// player, a linked transport's tempo) and emit the events of the file's
// first track index on their event output.
//
// Loading runs on the thread that delivers the message; playing runs on the
// audio thread. A recursive lock keeps them apart: the loader holds it for
// the whole load and touches only the module's own fields (it never writes
// the output event list nor the GUI queue; what it wants sent is left as a
// flag), while process only tries the lock and skips the block when a load
// holds it. Playing allocates nothing.
//
// Creation lines: "rate block name".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modular/parameters/enum_parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/standard_module.h"
#include "modules/midi/midi_file.h"
#include "modules/midi/transport.h"
#include "platform/platform_services.h"

class MidiEventList;

// The largest module message a player takes, file and slot byte together: a
// saved slot keeps its message as two hexadecimal characters a byte and must
// fit the state reader's longest value word.
constexpr int kMidiPlayerMaxMessage = 1 << 20;

// Parameter ids shared by the two players.
enum {
  MIDI_PLAYER_PLAY = 2,
  MIDI_PLAYER_CLOCK_SOURCE = 3,
  MIDI_PLAYER_INFO_TEXT = 10,
  MIDI_PLAYER_BAR_TEXT = 11,
  MIDI_PLAYER_BEAT_TEXT = 12,
  MIDI_PLAYER_TEMPO_DISPLAY = 13,
  MIDI_PLAYER_NUMERATOR_DISPLAY = 14,
  MIDI_PLAYER_DENOMINATOR_DISPLAY = 15,
  MIDI_PLAYER_BAR_DISPLAY = 16,
  MIDI_PLAYER_BEAT_DISPLAY = 17,
  MIDI_PLAYER_SPEED = 18,
  MIDI_PLAYER_INTENSITY = 19,
  MIDI_PLAYER_CURRENT_SEQUENCE = 20,
  MIDI_PLAYER_LOADED_SEQUENCE = 50 // 50..56, one per slot
};

// Resets every controller a file may have left behind, on MIDI channel 1 at
// one frame: pitch bend centre, channel pressure 0, controllers 1..127 to 0
// (except all sound off 120 and all notes off 123, and the sustain pedal 64
// unless asked for) and polyphonic pressure 0 for every note.
void midi_player_controller_reset(MidiEventList* out, uint32_t frame, bool withSustain);

// Reads a file for a player: true when the reader accepted the bytes. A file
// that fails, or whose division is 0 (no tick length), is left empty.
bool midi_player_read_file(MidiFile& file, const uint8_t* bytes, size_t length);

// The square clock of 240 cycles per quarter note at a file's tempo that
// stands in for the clock input.
struct MidiPlayerInternalClock {
  float phase = 0.0f;           // frames since the last toggle
  float halfPeriod = 45.9375f;  // frames between toggles
  float value = 1.0f;           // 0 or 1

  // The next frame's value.
  float step() {
    phase += 1.0f;
    if (phase > halfPeriod) {
      phase -= halfPeriod;
      value = value != 0.0f ? 0.0f : 1.0f;
    }
    return value;
  }
  // Follows a new tempo; the next rising edge comes within two frames.
  void retune(float sampleRate, float beatsPerMinute) {
    halfPeriod = sampleRate * 30.0f / (beatsPerMinute * 240.0f);
    phase = halfPeriod - value;
    value = 0.0f;
  }
};

// Rising edges of a clock: a crossing from at most 0.5 to above 0.5.
struct MidiPlayerClockEdges {
  float previous = 0.0f;   // clock value of the previous frame
  int framesSinceEdge = 0; // frames since the last rising edge
  double edgesSeen = 0.0;  // rising edges seen
  bool tickNow = false;    // a rising edge happened in this frame

  bool step(float value) {
    if (value > 0.5f && previous <= 0.5f) {
      tickNow = true;
      edgesSeen += 1.0;
      framesSinceEdge = 1;
    } else {
      tickNow = false;
      ++framesSinceEdge;
    }
    previous = value;
    return tickNow;
  }
};

// The five values a player shows: tempo, meter, bar and beat (ids 13..17,
// any value, neither saved nor settable).
struct MidiPlayerDisplays {
  DirectParameter tempo;
  DirectParameter numerator;
  DirectParameter denominator;
  DirectParameter bar;
  DirectParameter beat;

  // Sets them up and registers them, in id order.
  void add(StandardModule& module);
  // Posts them to the GUI in the order beat, bar, tempo, numerator, denominator.
  void notifyAll(StandardModule& module);
  void showMeter(float beatsPerMinute, int numeratorValue, int denominatorValue);
};

// What both players keep of their file's timing, their position and their
// displays, and the lock a load or a stop holds while the audio thread must
// not read the file (created with the module, freed after it).
class MidiPlayerBase : public StandardModule {
public:
  MidiPlayerBase();
  ~MidiPlayerBase();

  MidiPlayerClockEdges clockEdges;
  float rate = 44100.0f;
  MidiPlayerInternalClock internalClock;
  unsigned ticksPerQuarter = 96;
  unsigned length = 0;
  float ticksPerBeat = 96.0f;
  unsigned beatsPerBar = 4;
  unsigned position = 0;
  // Fraction of a tick in 1/240 units; signed, so that the start value
  // 240 - ticks per quarter works for divisions above 240 too.
  int64_t subTicks = 0;
  bool notesOffPending = false;
  MidiPlayerDisplays displays;
  int lastBar = 0;
  int lastBeat = 0;
  bool displaysDirty = true;
  t_lock lock;

protected:
  // At init: the module's rate, the internal clock at 120 BPM, 96 ticks a
  // quarter, 4/4, an empty file and bar and beat 0.
  void initTiming();
  // The file's tempo and meter (120 BPM and 4/4 where it gives none); the
  // internal clock takes the tempo.
  void readTempoAndMeter(const MidiFile& file, float& tempo, int& numerator, int& denominator);
  // The beat and bar of a meter, in ticks of ticksPerQuarter.
  void setMeter(int numerator, int denominator);
  // Bar and beat back to the start, their displays at 1.
  void rewindBarAndBeat();
};

class MidiFilePlayer2Module : public MidiPlayerBase {
public:
  static constexpr const char* typeId = "midi_file_player_2";
  static constexpr int numInputs = 2;  // clock, play gate
  static constexpr int numOutputs = 1; // MIDI events

  MidiFilePlayer2Module();
  ~MidiFilePlayer2Module();

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // Kind 19 (bytes, length): loadSequence; other kinds are refused.
  bool control(int kind, va_list* args) override;

  // Replaces the file by the one in the bytes; false when it could not be
  // read (the module then holds an empty file and does not play).
  bool loadSequence(const uint8_t* bytes, int length);
  // Rewinds to the start; all notes off goes out with the next block.
  void stop();

  MidiFile file;
  std::unique_ptr<MidiSequenceCursor> cursor;
  bool previousGate = false;
  EnumParameter play;
  EnumParameter clockSource;
  StringParameter infoText;
  StringParameter barText;
  StringParameter beatText;
  // Left by the loader for the audio thread.
  bool resetPending = false;     // controller reset with the sustain pedal
  bool infoTextDirty = false;    // the info text changed
  bool positionTextsDirty = false; // the bar and beat texts changed
  // Play parameter changes waiting for the lock (kPendingStop, kPendingStart).
  enum { kPendingStop = 1, kPendingStart = 2 };
  std::atomic<int> pendingPlay{0};

private:
  void emitUpTo(MidiEventList* out, uint32_t tick, int frame);
  void showPosition();
};

class MultiMidiFilePlayerModule : public MidiPlayerBase {
public:
  static constexpr const char* typeId = "multi_midi_file_player";
  static constexpr int numInputs = 2;  // clock, MIDI events
  static constexpr int numOutputs = 1; // MIDI events
  static constexpr int kSlots = 7;

  MultiMidiFilePlayerModule();
  ~MultiMidiFilePlayerModule();

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;
  // Kind 19 (bytes, length): a loading message (slot byte, then the file);
  // kind 17 (module record): the transport link.
  bool control(int kind, va_list* args) override;

  // Loads a message: length 0 empties every slot, 1 empties the slot named
  // by its byte, more loads the file after it into that slot. False for a
  // slot above 6, a message above kMidiPlayerMaxMessage or a file that could
  // not be read.
  bool loadMessage(const uint8_t* bytes, int length);
  bool loadSequence(const uint8_t* bytes, int length, int slot);

  MidiFile files[kSlots];
  int currentSequence = 0;
  int requestedSequence = 0;
  bool switchRequested = false;
  std::unique_ptr<MidiSequenceCursor> cursors[kSlots];
  bool playing = false;
  unsigned ticksPerClockTick = 96;
  MidiSequenceCursor* currentCursor = nullptr;
  EnumParameter clockSource;
  DirectParameter speedMultiplier;
  DirectParameter intensity;
  DirectParameter currentSequenceParameter;
  bool resetPending = false; // controller reset with the sustain pedal, left by a load
  TransportLink transport;
  double tickIncrement = 0.0;
  double tickAccumulator = 0.0;
  int eventOffset = 44;
  StringParameter loadedSequence[kSlots];

private:
  void stopCurrent();
  void select(int slot, bool restart);
  void emptySlot(int slot);
  void emitUpTo(MidiEventList* out, uint32_t tick, int frame);
  void flushNotesOff(MidiEventList* out, int frame);
  double transportTempo() const;
  // The sub-tick step of one clock tick, held to a range that converts.
  double subTickStep() const;
};
