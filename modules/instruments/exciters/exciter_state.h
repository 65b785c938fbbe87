// State text and GUI reports shared by the simple exciters (mallet,
// mallet_wz4, plectre, noise_mallet): keys "cutoff" (the stiffness),
// "strength" and "mod1" .. "modN" in 14-character fields, words of at most
// 127 characters, and after a load the reports of ids 1, 2 and 4 .. 3 + N.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "modular/module.h"
#include "modular/record_creation.h"

struct t_exciter_fields {
  float* stiffness;
  float* strength;
  float* mods;
  int mod_count; // 1 .. 3
};

// Reads "rate block stiffness strength name" into fields and allocates a
// zeroed record of `size` bytes with `inputs` inputs, one output and the
// type id; null when the line lacks a field, its rate is not positive or
// memory runs out.
t_module* exciter_record_new(const char* line, std::size_t size, int inputs, const char* type_id,
                             t_values_line* fields);

int exciter_state_save(const t_exciter_fields& fields, std::ostream& out, const char* indent);

// Reads up to the block's "}" or the end of the text (non-finite values are
// skipped, finite ones kept as they are), then, for a saveable module,
// reports its values to its GUI queue writer when it has one.
int exciter_state_load(t_module* module, const t_exciter_fields& fields, std::istream& in);
