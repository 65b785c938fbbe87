// The internal "resonator" module: a waveguide network in a module record of
// its own that the organ and the flute create privately, strip of its
// default elements and fill with their pipes or tone holes. It never joins a
// graph and is not registered as a type; its owner frees it with
// module_free_tree.
//
// Also the two fingering operations of the flute: choosing the tone holes to
// close and to open for a new note, and moving them a step toward that state.
#pragma once

#include "modular/module.h"
#include "modules/wave_guide/resonator_elements.h"

// Line "rate block inputs outputs name": max(inputs, outputs) cylinders
// "init<i>" (radius 0.02 m, length 0.3 m) with open right ends, input i at
// the left end of init<i>, output j summing at the right end of init<j>, an
// empty 128-entry note table in fingering mode and a damping of 0.8. Null
// when the line is incomplete or not sane, or memory runs out.
t_module* create_resonator_module(const char* line);

// Makes the fingering of note (1..128; other values do nothing) the target:
// the chimneys it closes that are open now go to the closing list, those
// open in it and closed now to the opening list, and a ramp starts when
// either list is not empty.
void resonator_select_note_fingering(t_wg_network* network, int note);

// One ramp step of the network's ramp step for every chimney of the opening
// list, then of the closing list.
void resonator_ramp_chimneys(t_wg_network* network);
