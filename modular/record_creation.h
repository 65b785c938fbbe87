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

private:
  const char* next_;
};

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
