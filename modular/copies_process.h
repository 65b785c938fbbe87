// Processes that run a poly module's copies together.
//
// A poly module's copies (one per voice) lie side by side in the run order,
// and none reads what another writes. A module type whose block can be
// computed for several copies at once (their states side by side in the
// lanes of a vector: a recursive filter, whose frames must otherwise follow
// each other one at a time) registers such a process beside its own. The
// synth's run loop then hands it every copy of a run that would run in the
// block, in copy order, once each copy's wake bits are honoured: each
// copy's output must be, to the bit, what its own process gives.
//
// A copies process must change no time-saver state and read nothing of the
// graph but its copies' own ports, so that the copies' order among
// themselves does not matter. Registration happens while graphs are built
// (never on the audio thread); lookups too.
#pragma once

#include "modular/module.h"

typedef void (*t_copies_process_fn)(t_module* const* copies, int count, int frames);

// Registers batch as the copies process of modules whose process is
// process (a pair registered again is kept once). False when the table,
// which holds a few types, is full.
bool copies_process_register(t_module_process_fn process, t_copies_process_fn batch);

// The copies process registered for the module's process; null when none.
t_copies_process_fn copies_process_of(const t_module* module);
