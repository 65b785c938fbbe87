// `organ`: a street pipe organ of 61 open pipes (notes 36..96). The note
// taken from the pitch input selects a pipe; the jet drive blows into its
// left end and its right end radiates. Only the selected pipe sounds, and a
// note change restarts the pipe and the jet from silence. Inputs: 1 gate,
// 2 driving pressure, 3 pitch (octaves, 0 = note 60); one output.
#pragma once

#include "modular/module.h"

// Line "rate block name" (the name cut to 63 characters). Null when the line
// is incomplete, the rate is not positive or above 1 MHz, or memory runs out.
t_module* create_organ(const char* line);
void organ_process(t_module* module, int frames);
