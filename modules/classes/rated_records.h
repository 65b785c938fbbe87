// Creation of the record-based types that keep the rate of their creation
// line in the record: read the line, make the record, store the rate.
#pragma once

#include "modular/record_creation.h"

// A record with C++ members (new_module_object) for a line "rate block name"
// (read_creation_line), named by the line, whose member Rate gets the line's
// rate. Null when memory runs out.
template <class Record, float Record::*Rate = &Record::sample_rate>
Record* new_rated_object(const char* line, int n_inputs, int n_outputs, const char* type_id) {
  const t_creation_line c = read_creation_line(line);
  Record* r = new_module_object<Record>(n_inputs, n_outputs, type_id, c.name);
  if (r)
    r->*Rate = c.sample_rate;
  return r;
}

// The same for a plain record (new_line_record, zeroed, no constructor run)
// whose t_module comes first and which keeps the rate in its sample_rate.
// The line's fields are left in *fields when it is given.
template <class Record>
Record* new_rated_record(const char* line, int n_inputs, int n_outputs, const char* type_id,
                         t_creation_line* fields = nullptr) {
  t_creation_line c;
  Record* r = reinterpret_cast<Record*>(new_line_record(line, sizeof(Record), n_inputs, n_outputs, type_id, &c));
  if (r)
    r->sample_rate = c.sample_rate;
  if (fields)
    *fields = c;
  return r;
}

// The same for a plain record whose line is "rate block v1 .. vn name"
// (new_values_record): null, after read_values_line's diagnostic, when a
// value is missing. The line's fields are left in *fields.
template <class Record>
Record* new_rated_values_record(const char* line, int count, const char* type_id, const char* what,
                                int n_inputs, int n_outputs, t_values_line* fields) {
  Record* r = reinterpret_cast<Record*>(
      new_values_record(line, count, type_id, what, sizeof(Record), n_inputs, n_outputs, fields));
  if (r)
    r->sample_rate = fields->sample_rate;
  return r;
}
