// The base of the class-based modules that read the MIDI input context's
// events, for every family that takes MIDI in that way.
#pragma once

#include <cstdarg>

#include "modular/midi_event_list.h"
#include "modules/classes/standard_module.h"

// Base of the modules that take the context's events as their own list: the
// list is filled at the start of every host block (control kind 0) and
// advanced to the current sub-block by advance().
class MidiInModule : public StandardModule {
public:
  // 1 for kind 0, so the synth hands over the context (and holds channel
  // index 0 for the module).
  int query(int kind) override;
  // Kind 0: (context, int) copies the context's events into the own list.
  bool control(int kind, va_list* args) override;

protected:
  // Drops the frames of the previous sub-block from the own list and answers
  // it; called once at the start of every process.
  MidiEventList& advance(int frames);

  MidiEventList events{MidiEventList::BLOCK_ROOM}; // own copy of the block's events
  unsigned pendingFrames = 0; // frames to drop at the next advance
};
