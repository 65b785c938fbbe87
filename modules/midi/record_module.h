// Shared pieces of the record-based modules of this folder: reading the
// creation line "rate block name" and allocating a record with the module's
// own data behind the t_module fields.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "modular/module.h"

struct t_creation_line {
  float sample_rate; // a rate that is missing, not positive or not finite reads as 44100
  int block_size;
  int extra;         // one more integer before the name, when asked for
  char name[64];     // at most 63 characters; empty when missing
};

// Reads "rate block name" (with_extra: "rate block n name") in every locale
// the same.
t_creation_line read_creation_line(const char* line, bool with_extra = false);

// A zeroed record of `size` bytes (at least a t_module) with module_init run
// and heap copies of the type id and the name; null when memory runs out.
t_module* new_module_record(std::size_t size, int n_inputs, int n_outputs, const char* type_id,
                            const char* name);

// A load slot body that reads key and value words up to the block's "}" and
// ignores them.
int module_skip_state_block(t_module* module, std::istream& in);

// The value a set-value message carries: the integer of kind 1, the float of
// kinds 2 and 7, and 0 for other kinds.
float message_number(const t_message* message);

// The query slot of a module that takes exactly one control kind.
template <int Kind>
int query_one_kind(t_module*, int kind) {
  return kind == Kind ? 1 : 0;
}

// The set-sample-rate slot of a record that only stores the rate.
template <class Record>
void store_sample_rate(t_module* m, int rate) {
  reinterpret_cast<Record*>(m)->sample_rate = static_cast<float>(rate);
}
