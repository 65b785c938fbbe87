// A module switch: modules that sleep together while a signal is silent.
//
// A part of a graph that a setting leaves silent (an effect turned down to
// nothing, whose input and output are then exactly 0) need not run. The
// switch reads one input: a block that holds exactly 0 throughout turns it
// off, a block with any other sample turns it on again. While it is off the
// modules tied to it do not run, whatever their own time savers say (the
// synth's run loop honours MODULE_SWITCHED_OFF); a module tied to it that
// runs before it in the run order follows it from the next block.
//
// As it turns off, the blocks of the tied modules' outputs are cleared to
// zeros, declared to hold them, and each module is reset (its memories
// cleared, its glides landed), so that as it turns on they start from rest;
// values set meanwhile are targets they glide to from there. The switch
// turns off only on a silent block: the graph must be such that its tied
// modules' outputs are then zeros anyway, so that what the rest of the graph
// reads of them does not change.
//
// Everything it does on the audio thread allocates nothing and takes no
// lock; modules are tied to it while the graph is built.
#pragma once

#include "modular/module.h"

// Creator of the switch: "rate block name" gives one input and no outputs.
// It starts on. Null, after a diagnostic, for a line without a name or when
// memory runs out.
t_module* create_module_switch(const char* line);

// Ties module to the switch (a module already tied is not tied again).
// False for a module that is not a switch, a null module, or when memory
// runs out.
bool module_switch_tie(t_module* switchModule, t_module* module);

// Whether the switch is on (false for a module that is not a switch).
bool module_switch_on(const t_module* switchModule);
