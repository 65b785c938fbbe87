// The engine of the MIDI-to-CV modules: one monophonic MIDI stream turned
// into five control signals (gate, pitch with bend and vibrato, velocity,
// pitch without bend and vibrato, bend alone). Pitch is in octaves relative
// to MIDI note 60.
//
// Outputs are written in stretches: before an event changes what the outputs
// show, every output is filled up to the event's frame; at the end of a
// sub-block up to the frame count. Every sample therefore gets the value of
// the state at that sample, however a block is split into sub-blocks.
//
// The engine owns its plain parameters; the module classes register them.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"
#include "modular/parameters/parameter.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/held_runs.h"
#include "modules/classes/multi_segment_envelope.h"

class MidiToCvEngine {
public:
  enum {
    ID_PITCH_BEND_RANGE = 1,
    ID_VIBRATO_ON_OFF = 2,
    ID_VIBRATO_ERROR = 3,
    ID_VIBRATO_DELAY = 4,
    ID_VIBRATO_FADE = 5,
    ID_VIBRATO_RATE = 6,
    ID_VIBRATO_CC_DEPTH = 7,
    ID_VIBRATO_AMOUNT = 8,
    ID_VIBRATO_CTRL = 9,
    ID_DETUNE = 10,
    ID_FINE_TUNE = 11,
    PARAMETER_COUNT = 11
  };
  enum { RETRIGGER_FRAMES = 16 };

  MidiToCvEngine() = default;
  MidiToCvEngine(const MidiToCvEngine&) = delete;
  MidiToCvEngine& operator=(const MidiToCvEngine&) = delete;

  // Sets every field for the sample rate and builds the parameters (not yet
  // registered anywhere).
  void init(unsigned sampleRate);

  // The eleven plain parameters in registration order (index 0 = id 1).
  Parameter* parameter(int index);
  DirectParameter& direct(int id); // ids other than 8
  DirectSmoothParameter& vibratoAmount() { return amount_; }

  // Reaction to a changed parameter (mode 2: a message; others immediate).
  void parameterChanged(int id, int mode);

  // Smoothers settle at their targets, the vibrato restarts.
  void reset();

  // One sub-block. outs[0..4] are outputs 1 to 5 (a null entry is not written).
  void process(const MidiEventList& in, float* const* outs, int frames);
  // The time saver's entry while the voice sleeps: follows the events without
  // writing, then lets the next process start from settled smoothers.
  void processSilent(const MidiEventList& in, int frames);

  // The vibrato oscillator's polynomial sine of a phase in [0, 1).
  static float vibratoShape(float p);

  // State, public for the module classes and the tests.
  unsigned sampleRate = 44100;
  t_smooth_var bend{};  // pitch bend in octaves
  float bendPosition = 0.0f; // last bend, -1..1
  t_smooth_var depth{}; // controller vibrato depth in octaves
  float controllerDepth = 0.0f;
  float phase = 0.0f;
  float phaseIncrement = 0.0f;
  float lastPhase = 0.0f;
  MultiSegmentEnvelope envelope;
  int note = 60;
  float pitch = 0.0f;
  float velocity = 0.0f;
  bool gate = false;
  // The last sample written to the gate output was high. A note-on while it
  // still shows opens a retrigger gap, so that the modules downstream see
  // the gate fall before the new note: after a note-off at the note-on's
  // frame, and after a note-off that a silent pass followed while the voice
  // slept (its outputs showed the held note until then, and modules that
  // slept with it still take it for held). Kept across resets.
  bool gateShown = false;
  int retrigger[3] = {0, 0, 0}; // outputs 1, 2 (with 4 and 5) and 3
  float previousPitch = 0.0f;
  float previousVelocity = 0.0f;
  bool silentPass = false;
  bool resetPending = false;
  float tuning[128] = {};
  // The velocity output's leading run in the last process call: the frames
  // from 0 that hold its value at frame 0 (a block without a note-on holds
  // one velocity throughout).
  LeadingRun velocityRun;
  // The same for the gate output (a block without a note-on or note-off
  // holds one gate throughout).
  LeadingRun gateRun;
  // The same for the pitch output (2): a block without a note-on, a bend
  // that glides or a vibrato holds one pitch throughout.
  LeadingRun pitchRun;
  // What the gate, pitch and velocity outputs' blocks (0, 1, 2) hold from
  // frame 0 before the next process call, as their declarations say (frames
  // 0: nothing known): a run of that value within those frames is there
  // already and is not written again. Set by the caller before each call;
  // the call forgets them.
  LeadingRun kept[3];

private:
  void fillGate(int to);
  void fillVelocity(int to);
  void fillPitch(int to);
  void fillAll(int to) {
    if (silentPass)
      return;
    fillGate(to);
    fillVelocity(to);
    fillPitch(to);
  }
  bool vibratoAtRest() const;
  void handle(const MidiEvent& e);
  void newRate();

  DirectParameter params_[PARAMETER_COUNT]; // index id - 1; index 7 unused
  DirectSmoothParameter amount_;

  // Per process call.
  float* const* outs_ = nullptr;
  int written_[3] = {0, 0, 0}; // gate, pitch group, velocity
  int64_t gateClosedFrame_ = -1;
};
