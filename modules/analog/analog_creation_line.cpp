/*
 * Parses a creation line field by field, with fields recording how far it got, and turns that
 * record into a checked input count or 0.
 */
#include "modules/analog/analog_creation_line.h"

#include "modular/module_report.h"
#include "modular/record_creation.h"

t_analog_line read_analog_line(const char* line, bool with_count) {
  t_analog_line f{};
  f.sample_rate = 44100.0f;
  CreationLineReader in(line);
  if (!in.read_float(&f.sample_rate))
    return f;
  f.fields = 1;
  if (!in.read_int(&f.block_size))
    return f;
  f.fields = 2;
  if (with_count) {
    if (!in.read_int(&f.count))
      return f;
    f.fields = 3;
  }
  // A complete line ends with fields at 3, or at 4 when it has a count.
  if (in.read_word(f.name, sizeof f.name))
    f.fields += 1;
  return f;
}

int analog_line_count(const t_analog_line& fields, const char* line, const char* type,
                      int max_count) {
  // Expects a line read with with_count set; there, 3 means the count was read.
  if (fields.fields < 3) {
    module_report("%s: no input count in \"%s\"\n", type, line ? line : "");
    return 0;
  }
  if (fields.count < 1 || fields.count > max_count) {
    module_report("%s: input count %d is not in 1..%d\n", type, fields.count, max_count);
    return 0;
  }
  return fields.count;
}
