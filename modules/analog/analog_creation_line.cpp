#include "modules/analog/analog_creation_line.h"

#include <charconv>
#include <cstring>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modules/midi/record_module.h"
#include "platform/locale_numbers.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p))
    ++p;
  return p;
}

// A decimal integer with an optional sign; false when none starts at p or it
// does not fit an int.
bool read_int(const char** p, int* value) {
  const char* q = skip_blanks(*p);
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-')
    ++q;
  if (*q < '0' || *q > '9')
    return false;
  long long v = 0;
  while (*q >= '0' && *q <= '9') {
    v = v * 10 + (*q - '0');
    if (v > 2147483648LL)
      return false;
    ++q;
  }
  if (negative)
    v = -v;
  if (v > 2147483647LL)
    return false;
  *value = static_cast<int>(v);
  *p = q;
  return true;
}

}  // namespace

t_analog_line read_analog_line(const char* line, bool with_count) {
  t_analog_line f{};
  f.sample_rate = 44100.0f;
  if (line == nullptr)
    return f;
  const char* p = line;
  float rate = 0.0f;
  if (!kvf_parse_float(p, &rate, &p))
    return f;
  f.sample_rate = rate;
  f.fields = 1;
  if (!read_int(&p, &f.block_size))
    return f;
  f.fields = 2;
  if (with_count) {
    if (!read_int(&p, &f.count))
      return f;
    f.fields = 3;
  }
  p = skip_blanks(p);
  int n = 0;
  while (p[n] != '\0' && !is_blank(p[n]) && n < 63)
    ++n;
  if (n == 0)
    return f;
  std::memcpy(f.name, p, static_cast<size_t>(n));
  f.name[n] = '\0';
  f.fields += 1;
  return f;
}

int analog_line_count(const t_analog_line& fields, const char* line, const char* type,
                      int max_count) {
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

t_module* new_analog_record(std::size_t size, int inputs, int outputs, const char* type_id,
                            const char* name) {
  t_module* m = new_module_record(size, inputs, outputs, type_id, name);
  if (m && ((inputs > 0 && !m->inputs) || (outputs > 0 && !m->outputs))) {
    module_free_tree(m);
    return nullptr;
  }
  return m;
}
