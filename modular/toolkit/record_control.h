// The query and control slots of a record-based module that takes one
// control kind with one argument (a pointer the embedding code hands over).
#pragma once

#include <cstdarg>

#include "modular/midi_context.h"
#include "modular/module.h"

// The query slot of a module that takes exactly one control kind.
template <int Kind>
int query_one_kind(t_module*, int kind) {
  return kind == Kind ? 1 : 0;
}

// The control slot of a module that takes one argument of type Arg under
// control kind Kind: Take(module, argument) keeps it and the call answers 1;
// other kinds answer 0 and read nothing.
template <int Kind, class Arg, void (*Take)(t_module*, Arg)>
int control_one_kind(t_module* module, int kind, ...) {
  if (kind != Kind)
    return 0;
  va_list args;
  va_start(args, kind);
  const Arg argument = va_arg(args, Arg);
  va_end(args);
  Take(module, argument);
  return 1;
}

// Installs both slots for control kind Kind.
template <int Kind, class Arg, void (*Take)(t_module*, Arg)>
void install_one_kind_control(t_module* module) {
  module->query = query_one_kind<Kind>;
  module->control = control_one_kind<Kind, Arg, Take>;
}

// The slots of a record that only listens to MIDI: it keeps the context its
// MIDI input control hands it in midi_context and the channel it follows in
// midi_channel (Of finds the record of a module). The query answers that
// channel + 1 for the MIDI input kind.
template <class Record, Record* (*Of)(t_module*)>
int midi_listener_query(t_module* module, int kind) {
  return kind == CTRL_MIDI_IN ? Of(module)->midi_channel + 1 : 0;
}

template <class Record, Record* (*Of)(t_module*)>
void midi_listener_take(t_module* module, t_midi_context* context) {
  Record* record = Of(module);
  midi_context_attach_listener(context, &record->midi_context, &record->midi_channel);
}

template <class Record, Record* (*Of)(t_module*)>
void install_midi_listener_control(t_module* module) {
  module->query = midi_listener_query<Record, Of>;
  module->control = control_one_kind<CTRL_MIDI_IN, t_midi_context*, midi_listener_take<Record, Of>>;
}
