// The class-module adapter: turns a module class derived from StandardModule
// into a module record that the framework creates, runs, loads, resets and
// frees like any other.
//
// A module class T provides, besides its virtual operations:
//   static constexpr const char* typeId;   // e.g. "res_mixer"
//   static constexpr int numInputs;        // port counts for module_init
//   static constexpr int numOutputs;
// and a constructor without arguments. createModule<T> is its creator.
//
// Layout of one module: a single zero-filled heap block holding the record's
// fixed fields, the address of the object's StandardModule part, and the
// object at the next offset aligned for T. The per-class callbacks reach the
// object by that fixed offset.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>

#include "modular/module.h"
#include "modular/module_report.h"
#include "modular/module_tree.h"
#include "modules/classes/standard_module.h"

// Offset of the object of class T from the start of its record.
template <class T> constexpr std::size_t class_module_object_offset() {
  return (sizeof(t_class_module) + alignof(T) - 1) / alignof(T) * alignof(T);
}

// Size of the heap block of a module of class T.
template <class T> constexpr std::size_t class_module_block_size() {
  return class_module_object_offset<T>() + sizeof(T);
}

// The object of class T inside its record.
template <class T> inline T* class_module_object(t_module* record) {
  return std::launder(
      reinterpret_cast<T*>(reinterpret_cast<char*>(record) + class_module_object_offset<T>()));
}

// A zero-filled block for a record of class T, aligned for T; null when
// memory runs out. The framework frees it with free().
void* class_module_alloc(std::size_t size, std::size_t alignment);

// Reads the sample rate and the block size at the start of a creation line.
// The rate is kept when the word is not a number from 1 to 2^32 - 1.
void class_module_read_line_head(std::istream& in, unsigned int& sampleRate);

// Reads the instance name after the class's own words: one word of any
// length; empty when the line has no further word or an earlier read failed.
std::string class_module_read_name(std::istream& in);

// Record callbacks of class T. ---------------------------------------------

template <class T> void processModule(t_module* record, int frames) {
  class_module_object<T>(record)->processBlock(frames, true);
}

template <class T> void freeModule(t_module* record) {
  T* object = class_module_object<T>(record);
  object->release();
  object->~T();
}

template <class T> int loadModule(t_module* record, std::istream& in) {
  T* object = class_module_object<T>(record);
  int result = 0;
  if (object->savedLoad)
    result = object->savedLoad(record, in);
  object->stateLoaded();
  return result;
}

template <class T> void resetModule(t_module* record) { class_module_object<T>(record)->reset(); }
template <class T> void snapModule(t_module* record) { class_module_object<T>(record)->snap(); }

template <class T> void moduleChanged(t_module* record, int id, int mode) {
  class_module_object<T>(record)->parameterChanged(id, mode);
}

template <class T> int queryModule(t_module* record, int kind) {
  return class_module_object<T>(record)->query(kind);
}

template <class T> int controlModule(t_module* record, int kind, ...) {
  va_list args;
  va_start(args, kind);
  const bool taken = class_module_object<T>(record)->control(kind, &args);
  va_end(args);
  return taken ? 1 : 0;
}

// The creator: builds the record and the object from a creation line
// "rate block [class words] name". Null only when memory runs out.
template <class T> t_module* createModule(const char* line) {
  static_assert(std::is_base_of<StandardModule, T>::value, "module classes derive from StandardModule");
  // 1. One zero-filled block for the record and the object.
  void* block = class_module_alloc(class_module_block_size<T>(), alignof(T));
  if (!block) {
    module_report("can't alloacate memory for module %s\n", T::typeId);
    return nullptr;
  }
  t_module* record = static_cast<t_module*>(block);
  // 2. The object, in place behind the record's fields.
  T* object = ::new (static_cast<char*>(block) + class_module_object_offset<T>()) T();
  reinterpret_cast<t_class_module*>(record)->object = object;
  // 3. Default callbacks and ports.
  module_init(record, T::numInputs, T::numOutputs);
  // 4. The loader installed so far applies state blocks before the object hears of them.
  object->savedLoad = record->load;
  // 5. The class's callbacks.
  record->process = processModule<T>;
  record->free = freeModule<T>;
  record->load = loadModule<T>;
  record->control = controlModule<T>;
  record->query = queryModule<T>;
  record->reset = resetModule<T>;
  record->snap = snapModule<T>;
  record->changed = moduleChanged<T>;
  // 6. Type id.
  record->type_id = strdup(T::typeId);
  // 7. Sample rate and block size.
  std::istringstream in(line ? line : "");
  in.imbue(std::locale::classic());
  unsigned int sampleRate = object->sampleRate;
  class_module_read_line_head(in, sampleRate);
  // 8. Attach the object.
  object->record = record;
  object->deferredArg1 = 0;
  object->deferredArg2 = 0;
  object->process2Enabled = false;
  object->sampleRate = sampleRate;
  // 9. The class's own words, parameters, ports and options.
  object->init(in);
  // 10. Instance name.
  record->name = strdup(class_module_read_name(in).c_str());
  if (!record->type_id || !record->name) {
    module_report("can't alloacate memory for module %s\n", T::typeId);
    module_free_tree(record);
    return nullptr;
  }
  // 11.
  return record;
}
