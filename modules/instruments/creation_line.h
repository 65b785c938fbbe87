// Reading the creation lines of the record-based instrument modules, the
// same in every process locale.
#pragma once

#include "modular/record_creation.h"

// Longest instance name a creation line gives (longer words are cut).
constexpr int kInstanceNameMax = 63;

// Reads "rate block name" as "%f %d %63s" does: the rate (a decimal number),
// the block size (a decimal integer) and the instance name (the next word,
// cut to 63 characters) into name, which holds 64 characters. False when a
// field is missing or malformed, or the rate is not a positive finite number.
bool read_rate_block_name(const char* line, float* rate, int* block, char* name);

// The record of a type created from "rate block name" (read as
// read_rate_block_name reads it), with the rate in *rate; null when the line
// is malformed or memory runs out.
template <class Record>
Record* new_object_from_line(const char* line, int n_inputs, int n_outputs, const char* type_id,
                             float* rate) {
  int block = 0;
  char name[kInstanceNameMax + 1];
  if (!read_rate_block_name(line, rate, &block, name))
    return nullptr;
  return new_module_object<Record>(n_inputs, n_outputs, type_id, name);
}

// Reads "rate block value name" ("%f %d %d %63s" or "%f %d %f %63s") where the
// value may be left out: a line whose third word is not a number in the
// value's form ("rate block name", as a script writes a type without fields)
// gives the value 0 and takes that word as the name. integer asks for a whole
// decimal number ("-5"), otherwise any decimal number ("-5.5"). False when the
// rate is not a positive finite number, the block size is missing or there
// is no name.
bool read_rate_block_value_name(const char* line, bool integer, float* rate, int* block,
                                float* value, char* name);
