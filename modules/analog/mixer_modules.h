// Modules that add or copy signals without gains.
//
// The mixer ("plus"): n inputs summed into one output. One creator serves the
// catalogue ids plus, mix2..mix5 and polymixer; its records always carry the
// type id "plus", so their state blocks name them plus.
//
// "passthrough": n inputs copied to the outputs of the same number.
//
// Creation line of both: "rate block n name". A line without a usable count
// (missing, below 1 or above kMaxAnalogChannels) creates nothing: the creator
// answers null after a diagnostic (module_report).
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modules/analog/analog_creation_line.h"

// An input whose block was last seen holding +0 throughout: that block and
// its stamp then. While the block and its stamp are the same, it still
// does (its content has not changed), and the mixer passes it by without
// reading its samples.
struct t_plus_silent {
  const t_signal_buffer* block;
  unsigned stamp;
};

struct t_plus {
  t_module module;
  float sample_rate;
  t_plus_silent silent[1]; // one per input (the record is made that long)
};

struct t_passthrough {
  t_module module;
  float sample_rate; // 0: the line's rate is not kept
  int channels;
  int* table;        // channels zeroed words, owned by the record; nothing reads them
};

t_module* create_plus(const char* line);
void plus_tick(t_module* m);
void plus_process(t_module* m, int frames);
int plus_set_value(t_module* m, t_message* message);
int plus_save(t_module* m, std::ostream& out, const char* indent);
int plus_load(t_module* m, std::istream& in);

t_module* create_passthrough(const char* line);
void passthrough_process(t_module* m, int frames);
void passthrough_free(t_module* m);
