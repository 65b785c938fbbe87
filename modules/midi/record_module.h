// Shared pieces of the record-based modules of this folder: reading the
// creation line "rate block name" (records are allocated with
// new_module_record) and the slots several of them share.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/record_creation.h"

struct t_creation_line {
  float sample_rate; // a rate that is missing, not positive or not finite reads as 44100
  int block_size;    // 0 when missing or malformed
  char name[64];     // at most 63 characters; empty when missing or after a malformed block size
};

// Reads "rate block name" in every locale the same. The rate is the number at
// the start of the first word.
t_creation_line read_creation_line(const char* line);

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
