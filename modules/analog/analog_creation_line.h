// Creation lines of the routing and mixing modules, read the same in every
// process locale:
//
//   "rate block name"        (switches)
//   "rate block count name"  (selector, mixer, passthrough)
//
// Fields are separated by white space; the instance name is the next word,
// cut to 63 characters. Their records are allocated with new_module_record
// (modular/record_creation.h).
#pragma once

// Most inputs a mixer, selector or passthrough record takes.
constexpr int kMaxAnalogChannels = 1024;

struct t_analog_line {
  float sample_rate; // 44100 when the line gives none
  int block_size;    // 0 when the line gives none
  int count;         // 0 when the line gives none
  char name[64];     // empty when the line gives none
  int fields;        // fields read from the start of the line, up to the first that does not match
};

// Reads the fields in order and stops at the first one that is missing or
// malformed (a number that is not one, an integer out of range), leaving it
// and the fields after it at their defaults.
t_analog_line read_analog_line(const char* line, bool with_count);

// The line's count when it gives one between 1 and max_count; otherwise 0,
// after a diagnostic (module_report) that names the type and the line.
int analog_line_count(const t_analog_line& fields, const char* line, const char* type,
                      int max_count);
