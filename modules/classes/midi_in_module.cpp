/*
 * Holds a block's events and drops each sub-block's frames only when the next begins.
 */
#include "modules/classes/midi_in_module.h"

#include "modular/midi_context.h"

int MidiInModule::query(int kind) { return kind == CTRL_MIDI_IN ? 1 : 0; }

bool MidiInModule::control(int kind, va_list* args) {
  if (kind != CTRL_MIDI_IN)
    return false;
  t_midi_context* context = va_arg(*args, t_midi_context*);
  // The last sub-block's frames belong to the old list; the new one must start undropped.
  pendingFrames = 0;
  events.clear();
  if (context)
    events.copyFrom(context->events);
  return true;
}

MidiEventList& MidiInModule::advance(int frames) {
  if (pendingFrames != 0)
    events.consumeFrames(static_cast<int>(pendingFrames));
  pendingFrames = frames > 0 ? static_cast<unsigned>(frames) : 0;
  return events;
}
