// `flute_resonator` ("Flute"): a recorder-like flute. The jet drive blows
// into the left end of a bore of 13 tube sections with 12 tone holes between
// them; the note taken from the pitch input selects a fingering, and the
// holes it changes open or close over a short ramp. Inputs: 1 gate,
// 2 driving pressure, 3 pitch (octaves, 0 = note 60); one output.
#pragma once

#include "modular/module.h"

// Line "rate block name" (the name cut to 63 characters). Null when the line
// is incomplete, the rate is not positive or above 1 MHz, or memory runs out.
t_module* create_flute_resonator(const char* line);
void flute_resonator_process(t_module* module, int frames);
