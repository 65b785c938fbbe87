// Pieces every record-based module creator shares: reading its creation line
// ("rate block ... name", fields separated by white space) the same in every
// process locale, and allocating its record.
#pragma once

#include <cstddef>
#include <new>

#include "modular/module.h"

// A position in a creation line. Each read skips the white space before its
// field and, when it succeeds, moves past the field; a read that fails leaves
// the position and the value as they were.
class CreationLineReader {
public:
  explicit CreationLineReader(const char* line) : next_(line ? line : "") {}

  // A decimal number ("1.5", "-2e-3", "inf", "nan"); false when none starts
  // there or it is out of the float range. The word may go on after it.
  bool read_float(float* value);
  // A decimal integer with an optional sign; false when none starts there or
  // it does not fit an int. The word may go on after it.
  bool read_int(int* value);
  // Moves past the next word; answers where it starts, or null when the line
  // has no more words.
  const char* skip_word();
  // The next word, cut to size - 1 characters, into text (size > 0); false,
  // leaving text as it was, when the line has no more words.
  bool read_word(char* text, std::size_t size);
  // True when the position is at the end of a word: white space follows, or
  // the line ends (a field read up to here was a whole word).
  bool at_word_end() const;
  // A whole word holding an address as "%p" prints one ("0x7f3a..."); false,
  // moving nowhere, for anything else ("(nil)", "12abc") and for address 0.
  bool read_pointer(void** value);

private:
  const char* next_;
};

// The fields of the commonest creation line, "rate block name".
struct t_creation_line {
  float sample_rate; // a rate that is missing, not positive or not finite reads as 44100
  int block_size;    // 0 when missing or malformed
  char name[64];     // at most 63 characters; empty when missing or after a malformed block size
};

// The rate a creation line gives in its first word, or 44100 when that word
// is missing, is not a number, or is not a positive finite one.
float creation_line_rate(const char* word);

// The start of every creation line: the rate (creation_line_rate of the
// first word) and the block size, read and not kept. False when the line has
// no block size, so that the fields after it are missing.
bool read_line_start(CreationLineReader& in, float* rate);

// The same for types that cannot run without the rate: false as well when the
// first word is missing, is not a number, or is not a positive finite one.
bool read_strict_line_start(CreationLineReader& in, float* rate);

// The instance name of a line whose long form has one more integer before the
// name and whose short form has none: the word after that integer when both
// are there, otherwise the next word. Name is left as it is when the line has
// no more words. value, when given, gets that integer, or is left as it is
// for the short form.
void read_name_after_optional_int(CreationLineReader& in, char* name, std::size_t size,
                                  int* value = nullptr);

// Reads "rate block name" in every locale the same. The rate is the number at
// the start of the first word.
t_creation_line read_creation_line(const char* line);

// The fields of a line "rate block v1 .. vn name" whose values the type
// needs (at most four).
struct t_values_line {
  float sample_rate; // 44100 when missing or not a positive finite number
  float values[4];
  char name[64];     // empty when missing
};

// Reads such a line with count values. False, after a diagnostic
// (module_report: "<type>: no <what> in "<line>"") when one of them is
// missing, malformed or not finite.
bool read_values_line(const char* line, int count, const char* type, const char* what,
                      t_values_line* fields);

// A record of `size` bytes (new_module_record) for a type whose line is
// "rate block name" (read_creation_line), named by the line; the line's
// fields are left in *fields. Null when memory runs out.
t_module* new_line_record(const char* line, std::size_t size, int n_inputs, int n_outputs,
                          const char* type_id, t_creation_line* fields);

// A record of `size` bytes (new_module_record) for a type whose line is
// "rate block v1 .. vn name": null, after read_values_line's diagnostic,
// when a value is missing, and null when memory runs out. The line's
// fields are left in *fields.
t_module* new_values_record(const char* line, int count, const char* type_id, const char* what,
                            std::size_t size, int n_inputs, int n_outputs, t_values_line* fields);

// Reads a line "rate block v1 .. vn name" for a type that cannot run
// without every field: the rate must be a positive finite number, the block
// size an integer, each of the count values (at most four) a finite number,
// and the name must be there. False, after a diagnostic (module_report:
// "<type>: bad creation line "<line>""), when one of them is not.
bool read_complete_values_line(const char* line, int count, const char* type,
                               t_values_line* fields);

// A record of `size` bytes (new_module_record) for a type whose line must be
// complete (read_complete_values_line); the line's fields are left in
// *fields. Null after the diagnostic when the line is not, and null when
// memory runs out.
t_module* new_complete_values_record(const char* line, int count, const char* type_id, std::size_t size,
                                     int n_inputs, int n_outputs, t_values_line* fields);

// The same for a Record whose first member is its t_module and which keeps
// the line's rate in its sample_rate; the line's fields are left in *fields
// when it is given.
template <class Record>
Record* new_rated_complete_record(const char* line, int count, const char* type_id, int n_inputs, int n_outputs,
                                t_values_line* fields = nullptr) {
  t_values_line own;
  t_values_line* f = fields ? fields : &own;
  t_module* m = new_complete_values_record(line, count, type_id, sizeof(Record), n_inputs, n_outputs, f);
  if (!m)
    return nullptr;
  Record* record = reinterpret_cast<Record*>(m);
  record->sample_rate = f->sample_rate;
  return record;
}

// The callback slots a record-based type installs, in the record's order;
// null members keep the defaults of module_init. Given by position, they
// come in this order: {tick, process, set_value, get_value, save, load,
// set_sample_rate, reset, changed}.
struct t_record_slots {
  t_module_tick_fn tick = nullptr;
  t_module_process_fn process = nullptr;
  t_module_set_value_fn set_value = nullptr;
  t_module_get_value_fn get_value = nullptr;
  t_module_save_fn save = nullptr;
  t_module_load_fn load = nullptr;
  t_module_set_sample_rate_fn set_sample_rate = nullptr;
  t_module_void_fn reset = nullptr;
  t_module_changed_fn changed = nullptr;
  t_module_void_fn snap = nullptr;
};

// Installs the non-null slots.
void module_install_slots(t_module* module, const t_record_slots& slots);

// A zeroed record of `size` bytes (at least a t_module) with module_init run
// for the port counts and heap copies of the type id and the name (null reads
// as empty). construct, when given, runs on the zeroed block before
// module_init (a record with C++ members), and destroy, when given, is
// installed as the free slot. Null, with all of it released, when memory runs
// out (the port arrays and the parameter list included). The block starts at
// a multiple of `alignment` (a power of two; records with vector-aligned
// members ask for more than malloc gives); free() releases it either way.
t_module* new_module_record(std::size_t size, int n_inputs, int n_outputs, const char* type_id,
                            const char* name, void (*construct)(void* block) = nullptr,
                            t_module_free_fn destroy = nullptr,
                            std::size_t alignment = alignof(std::max_align_t));

// The same for a record with C++ members whose t_module is its first member:
// the record is value-constructed in the block, and its free slot runs the
// destructor.
template <class Record>
Record* new_module_object(int n_inputs, int n_outputs, const char* type_id, const char* name) {
  return reinterpret_cast<Record*>(new_module_record(
      sizeof(Record), n_inputs, n_outputs, type_id, name,
      [](void* block) { ::new (block) Record(); },
      [](t_module* m) { reinterpret_cast<Record*>(m)->~Record(); }, alignof(Record)));
}
