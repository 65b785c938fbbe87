// Logic gates: not, and, nand, or, nor, xor, less and the toggle flip-flop.
//
// A signal is true strictly above 0.1; outputs are exactly 1.0 and 0.0. The
// catalogue registers the gates as "not" .. "less"; their records carry the
// type ids "logical_not" .. "logical_less", which their state headers show.
// xor is true when its inputs are neither both above nor both below 0.1, so
// an input resting at exactly 0.1 makes it true whatever the other input.
// less is true when input 1 is strictly below input 2 (not-a-number: false).
//
// "toggle" (inputs clock and reset): each rising edge of the clock inverts
// the output, a rising edge of the reset clears it first. Its per-sample
// slot also clears the output at the reset's falling edge; the block slot
// does not.
//
// The gates compute a run of frames over which both inputs hold their values
// once, and declare the run on their output (held_runs.h); the toggle, whose
// output follows edges, goes frame by frame.
//
// Creation line of all: "rate block name".
#pragma once

#include "modular/module.h"
#include "modules/classes/held_runs.h"

struct t_logic {
  t_module module;
  float sample_rate;
  HeldRunsMemo memo;  // runs of held inputs are compared once
};

struct t_toggle {
  t_module module;
  float sample_rate;
  int state;       // 0 or 1: the output
  int clock_high;  // 1 while input 1 is seen above 0.1
  int reset_high;  // 1 while input 2 is seen above 0.1
};

t_module* create_not(const char* line);
t_module* create_and(const char* line);
t_module* create_nand(const char* line);
t_module* create_or(const char* line);
t_module* create_nor(const char* line);
t_module* create_xor(const char* line);
t_module* create_less(const char* line);
t_module* create_toggle(const char* line);

void not_tick(t_module* m);
void not_process(t_module* m, int frames);
void and_tick(t_module* m);
void and_process(t_module* m, int frames);
void nand_tick(t_module* m);
void nand_process(t_module* m, int frames);
void or_tick(t_module* m);
void or_process(t_module* m, int frames);
void nor_tick(t_module* m);
void nor_process(t_module* m, int frames);
void xor_tick(t_module* m);
void xor_process(t_module* m, int frames);
void less_tick(t_module* m);
void less_process(t_module* m, int frames);

void toggle_tick(t_module* m);
void toggle_process(t_module* m, int frames);
int toggle_set_value(t_module* m, t_message* message);
