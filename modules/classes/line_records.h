// Creation of the record-based types whose creation line must hold every
// field of "rate block name": read the line, make the record.
#pragma once

#include "modular/record_creation.h"

// A record with C++ members (new_module_object) for such a line
// (read_complete_values_line with no values, its diagnostic naming
// line_type). Null after the diagnostic when the line is bad, and null when
// memory runs out. *rate gets the line's rate.
template <class Record>
Record* new_line_object(const char* line, const char* line_type, int n_inputs, int n_outputs, const char* type_id,
                        float* rate) {
  t_values_line f;
  if (!read_complete_values_line(line, 0, line_type, &f))
    return nullptr;
  *rate = f.sample_rate;
  return new_module_object<Record>(n_inputs, n_outputs, type_id, f.name);
}

// The same for a record that keeps the rate in its sample_rate, named type_id
// on the line and in the record.
template <class Record>
Record* new_rated_line_object(const char* line, const char* type_id, int n_inputs, int n_outputs) {
  float rate = 0.0f;
  Record* record = new_line_object<Record>(line, type_id, n_inputs, n_outputs, type_id, &rate);
  if (record)
    record->sample_rate = rate;
  return record;
}
