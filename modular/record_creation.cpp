/*
 * Reads the text lines that describe new modules and allocates the records for them. A line holds
 * a sample rate, a block size, up to four numbers and a name, taken in that order by a reader that
 * moves forward only when a read succeeds. The lenient readers fall back to defaults where they
 * can, while the strict ones refuse a line with a malformed or missing field. The record builders
 * parse first and end in new_module_record, which returns a complete module or null.
 */
#include "modular/record_creation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "platform/locale_numbers.h"

namespace {

// A fixed set of characters, independent of the locale and well defined for negative char values.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The terminating zero is not a blank, so the scan stops at the end of the line.
const char* skip_blanks(const char* p) {
  while (is_blank(*p))
    ++p;
  return p;
}

}  // namespace

bool CreationLineReader::read_float(float* value) {
  const char* end = nullptr;
  if (!kvf_parse_float(skip_blanks(next_), value, &end))
    return false;
  next_ = end;
  return true;
}

// Stops at the first character that is not a digit: "12ab" reads 12 and leaves "ab". Callers that
// need a whole word check at_word_end afterwards.
bool CreationLineReader::read_int(int* value) {
  const char* q = skip_blanks(next_);
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-')
    ++q;
  if (*q < '0' || *q > '9')
    return false;
  long long v = 0;
  while (*q >= '0' && *q <= '9') {
    v = v * 10 + (*q - '0');
    // The limit is one above the largest int so that "-2147483648" can be read; the same digits
    // without the minus are refused below. Leaving early also keeps v from overflowing.
    if (v > 2147483648LL)
      return false;
    ++q;
  }
  if (negative)
    v = -v;
  if (v > 2147483647LL)
    return false;
  *value = static_cast<int>(v);
  next_ = q;
  return true;
}

// The result points into the line and is not zero-terminated; the word ends where next_ now
// stands.
const char* CreationLineReader::skip_word() {
  const char* start = skip_blanks(next_);
  if (*start == '\0')
    return nullptr;
  const char* end = start;
  while (*end != '\0' && !is_blank(*end))
    ++end;
  next_ = end;
  return start;
}

// size must be at least 1, because size - 1 would wrap at 0. A long word is cut but passed over
// whole: with size 4, "filter" stores "fil" and the next read starts after "filter".
bool CreationLineReader::read_word(char* text, std::size_t size) {
  const char* start = skip_word();
  if (!start)
    return false;
  std::size_t n = static_cast<std::size_t>(next_ - start);
  if (n > size - 1)
    n = size - 1;
  std::memcpy(text, start, n);
  text[n] = '\0';
  return true;
}

bool CreationLineReader::at_word_end() const { return *next_ == '\0' || is_blank(*next_); }

// Reads a hexadecimal address with or without 0x. Zero, a missing digit and trailing characters
// are all refused, and the value is then left untouched.
bool CreationLineReader::read_pointer(void** value) {
  const char* q = skip_blanks(next_);
  if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
    q += 2;
  std::uintptr_t address = 0;
  const char* digits = q;
  for (;; ++q) {
    int d;
    if (*q >= '0' && *q <= '9')
      d = *q - '0';
    else if (*q >= 'a' && *q <= 'f')
      d = *q - 'a' + 10;
    else if (*q >= 'A' && *q <= 'F')
      d = *q - 'A' + 10;
    else
      break;
    // The top four bits must be clear before the shift, or the leading digit would be lost.
    if (address > (UINTPTR_MAX >> 4))
      return false;
    address = address << 4 | static_cast<std::uintptr_t>(d);
  }
  if (q == digits || address == 0 || (*q != '\0' && !is_blank(*q)))
    return false;
  *value = reinterpret_cast<void*>(address);
  next_ = q;
  return true;
}

// A null, unreadable, zero, negative, NaN or infinite rate becomes 44100.
float creation_line_rate(const char* word) {
  float rate = 0.0f;
  if (word && kvf_parse_float(word, &rate) && rate > 0.0f && std::isfinite(rate))
    return rate;
  return 44100.0f;
}

// The rate word is consumed even when it is unreadable, so "abc 64" succeeds with 44100. The block
// size must be present, but its value is dropped.
bool read_line_start(CreationLineReader& in, float* rate) {
  *rate = creation_line_rate(in.skip_word());
  int block_size = 0;
  return in.read_int(&block_size);
}

bool read_strict_line_start(CreationLineReader& in, float* rate) {
  float r = 0.0f;
  int block_size = 0;
  // at_word_end refuses a number with something attached, such as "64x". The rate is handed over
  // only after both fields have passed.
  if (!in.read_float(&r) || !in.at_word_end() || !(r > 0.0f) || !std::isfinite(r) ||
      !in.read_int(&block_size) || !in.at_word_end())
    return false;
  *rate = r;
  return true;
}

void read_name_after_optional_int(CreationLineReader& in, char* name, std::size_t size,
                                  int* value) {
  // The long form is tried on a copy, so the original reader still stands at the start if it
  // fails. "5 osc" gives 5 and "osc"; a lone "5" has no word after it and becomes the name, with
  // value untouched.
  CreationLineReader long_form = in;
  int number = 0;
  if (long_form.read_int(&number) && long_form.read_word(name, size)) {
    if (value)
      *value = number;
    return;
  }
  in.read_word(name, size);
}

// Never fails: fields that are absent keep their defaults, so an empty line gives 44100, block
// size 0 and an empty name.
t_creation_line read_creation_line(const char* line) {
  t_creation_line c{};
  c.sample_rate = 44100.0f;
  CreationLineReader in(line);
  const char* rate_word = in.skip_word();
  if (!rate_word)
    return c;
  c.sample_rate = creation_line_rate(rate_word);
  if (in.read_int(&c.block_size))
    in.read_word(c.name, sizeof c.name);
  return c;
}

bool read_values_line(const char* line, int count, const char* type, const char* what,
                      t_values_line* fields) {
  *fields = t_values_line{};
  fields->sample_rate = 44100.0f;
  CreationLineReader in(line);
  // count is checked before the loop uses it to index values.
  bool ok = read_line_start(in, &fields->sample_rate) && count >= 0 && count <= 4;
  for (int k = 0; ok && k < count; ++k)
    ok = in.read_float(&fields->values[k]) && std::isfinite(fields->values[k]);
  if (!ok) {
    module_report("%s: no %s in \"%s\"\n", type, what, line ? line : "");
    return false;
  }
  // The name is optional here; without one it stays empty.
  in.read_word(fields->name, sizeof fields->name);
  return true;
}

t_module* new_line_record(const char* line, std::size_t size, int n_inputs, int n_outputs,
                          const char* type_id, t_creation_line* fields) {
  *fields = read_creation_line(line);
  return new_module_record(size, n_inputs, n_outputs, type_id, fields->name);
}

t_module* new_values_record(const char* line, int count, const char* type_id, const char* what,
                            std::size_t size, int n_inputs, int n_outputs, t_values_line* fields) {
  // A refused line has already been reported, and nothing has been allocated for it.
  if (!read_values_line(line, count, type_id, what, fields))
    return nullptr;
  return new_module_record(size, n_inputs, n_outputs, type_id, fields->name);
}

bool read_complete_values_line(const char* line, int count, const char* type,
                               t_values_line* fields) {
  *fields = t_values_line{};
  CreationLineReader in(line);
  bool ok = count >= 0 && count <= 4 && read_strict_line_start(in, &fields->sample_rate);
  for (int k = 0; ok && k < count; ++k)
    ok = in.read_float(&fields->values[k]) && in.at_word_end() && std::isfinite(fields->values[k]);
  // Unlike read_values_line, this form requires the name. A failure also clears the fields already
  // read, including the sample rate.
  ok = ok && in.read_word(fields->name, sizeof fields->name);
  if (!ok) {
    module_report("%s: bad creation line \"%s\"\n", type, line ? line : "");
    *fields = t_values_line{};
    return false;
  }
  return true;
}

t_module* new_complete_values_record(const char* line, int count, const char* type_id, std::size_t size,
                                     int n_inputs, int n_outputs, t_values_line* fields) {
  if (!read_complete_values_line(line, count, type_id, fields))
    return nullptr;
  return new_module_record(size, n_inputs, n_outputs, type_id, fields->name);
}

namespace {

// Puts a given callback in its slot; a null one leaves the slot as it is.
template <typename Fn> void install_slot(Fn& slot, Fn given) {
  if (given)
    slot = given;
}

} // namespace

// Slots given as null keep what the record already has, so this belongs after new_module_record.
// The destroy function is not among them; it is passed to new_module_record.
void module_install_slots(t_module* m, const t_record_slots& slots) {
  install_slot(m->tick, slots.tick);
  install_slot(m->process, slots.process);
  install_slot(m->set_value, slots.set_value);
  install_slot(m->get_value, slots.get_value);
  install_slot(m->save, slots.save);
  install_slot(m->load, slots.load);
  install_slot(m->set_sample_rate, slots.set_sample_rate);
  install_slot(m->reset, slots.reset);
  install_slot(m->changed, slots.changed);
  install_slot(m->snap, slots.snap);
}

// The block is used as a t_module, so a larger record type must begin with one. The caller gets a
// zeroed, initialised record, or null with nothing left allocated.
t_module* new_module_record(std::size_t size, int n_inputs, int n_outputs, const char* type_id,
                            const char* name, void (*construct)(void* block),
                            t_module_free_fn destroy, std::size_t alignment) {
  if (size < sizeof(t_module))
    size = sizeof(t_module);
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::calloc(1, size);
  } else {
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    // Size 200 with alignment 64 is rounded to 256. A sum that wraps around comes out smaller than
    // size and counts as a failed allocation. Unlike calloc, aligned_alloc does not clear the
    // memory.
    block = rounded >= size ? std::aligned_alloc(alignment, rounded) : nullptr;
    if (block)
      std::memset(block, 0, rounded);
  }
  if (!block)
    return nullptr;
  // Runs before module_init, so a constructor that writes over the whole block cannot wipe out the
  // module fields.
  if (construct)
    construct(block);
  t_module* m = static_cast<t_module*>(block);
  module_init(m, n_inputs, n_outputs);
  if (destroy)
    m->free = destroy;
  // Both texts are copied, so the caller's strings need not outlive the call.
  m->type_id = strdup(type_id ? type_id : "");
  m->name = strdup(name ? name : "");
  // Ports are checked only where some were asked for, because a count of 0 also gives a null
  // array.
  if (!m->type_id || !m->name || !m->parameters || (m->n_inputs > 0 && !m->inputs) ||
      (m->n_outputs > 0 && !m->outputs)) {
    module_free_tree(m);
    return nullptr;
  }
  return m;
}
