// Voice assignment of the MIDI polyphony manager, apart from the module
// layer: one MIDI stream of channel 1 split into up to 128 monophonic voice
// streams, or, with a polyphony of 1, one monophonic last-note-priority
// stream.
//
// Every voice change takes a fresh stamp from a counter, so a smaller stamp
// means a longer time since the voice last changed.
//
// A note-off marked MIDI_EXTRA_KEY_UP (a key released under the damper
// pedal, its note sounding on) ends nothing: it marks the note's voices.
// When every voice sounds, the smart and glitch-avoiding strategies take
// the oldest voice so marked before the oldest of all: a note the pedal
// alone holds gives way before a key still held. Without such marks (a
// damper that does not send them, or none) the choice is as it always was.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"

class PolyphonyLogic {
public:
  enum { MAX_VOICES = 128 };
  enum Strategy { ROUND_ROBIN = 0, SMART = 1, GLITCH_AVOIDER = 2 };

  struct Voice {
    bool active;
    unsigned stamp; // stamp of the last note-on or note-off
    int note;       // last note played
    bool keyUp;     // active, its key released under the damper pedal
  };

  // Called for every voice that gets a note-on (voice 0 for the monophonic
  // stream), to wake the voice's part of the graph.
  typedef void (*WakeFn)(void* context, int voice);

  PolyphonyLogic() { clear(); }

  // Everything as after creation: no voice active, stamps from 1, no mono note.
  void clear();

  // Silences every voice at frame 0 of the next process call.
  void polyphonyChanged() { resetPending = true; }

  // One sub-block: outs[v] is the list of voice v (null entries are skipped);
  // polyphony is the "polyphony" value (limited here to 1..128), strategy the
  // position of "voice_allocation_type".
  void process(const MidiEventList& in, MidiEventList* const* outs, int frames, int polyphony,
               int strategy);

  // Polyphony (limited to 1..128) and strategy for the operations below;
  // process sets them itself.
  void configure(int polyphony, int strategy);

  // The operations of the process step, for the module and the tests.
  void voiceOn(int voice, int note, int velocity, uint32_t frame);
  void voiceOff(int voice, uint32_t frame, int velocity);
  int chooseVoice(uint32_t frame, int note);

  // State (public for the module's inspection and the tests).
  int stealVelocity = 0;
  int activeCount;
  int roundRobinIndex;
  unsigned stampCounter;
  Voice voices[MAX_VOICES];
  bool resetPending;
  int monoNote;
  bool monoHeld[128];
  unsigned monoStamps[128];
  unsigned monoStampCounter;
  int monoVelocity;
  int releaseFrames[MAX_VOICES];

  WakeFn wake = nullptr;
  void* wakeContext = nullptr;

private:
  int voiceCount() const { return n_; }
  int freeVoiceReleasedLongestAgo() const;
  int oldestVoice() const;
  // The voice a new note takes when every voice sounds: the oldest marked
  // key-up, else the oldest.
  int voiceToTake() const;
  int chooseRoundRobin();
  int chooseSmart(int note) const;
  int chooseGlitchAvoider(int note) const;
  void monoNoteOn(int note, int velocity, uint32_t frame);
  void monoNoteOff(int note, uint32_t frame);
  void append(int voice, uint32_t frame, uint8_t status, int data1, int data2);
  void appendCopy(int voice, const MidiEvent& e);
  void wakeVoice(int voice) {
    if (wake)
      wake(wakeContext, voice);
  }

  // Set for the length of one process call.
  MidiEventList* const* outs_ = nullptr;
  int n_ = 1;
  int strategy_ = SMART;
};
