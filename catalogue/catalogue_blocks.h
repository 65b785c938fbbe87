// Pieces of the registration blocks shared by the category registrations.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "modular/type_repository.h"

namespace catalogue {

struct MessageEntry {
  int id;
  const char* name;
  const char* text;
};

inline void addMessages(KVFModuleTypeFill* type, std::initializer_list<MessageEntry> messages) {
  for (const MessageEntry& m : messages)
    type->addMessage(m.id, m.name, m.text);
}

inline void addInputs(KVFModuleTypeFill* type, std::initializer_list<const char*> names) {
  for (const char* name : names)
    type->addInput(name);
}

inline void addOutputs(KVFModuleTypeFill* type, std::initializer_list<const char*> names) {
  for (const char* name : names)
    type->addOutput(name);
}

// A type of a family counted by a number: its id and its name (also its
// little help) are the formats with the count, its help the format with the
// count at each of its (at most two) %d. Null when the id is there already.
inline KVFModuleTypeFill* addCountedType(KVFCategoryFill* category, const char* id_format, const char* name_format,
                                         const char* help_format, int count) {
  char id[16];
  std::snprintf(id, sizeof id, id_format, count);
  KVFModuleTypeFill* type = category->addModuleType(id);
  if (type == nullptr)
    return nullptr;
  char name[16];
  std::snprintf(name, sizeof name, name_format, count);
  char help[320];
  std::snprintf(help, sizeof help, help_format, count, count);
  type->setTexts(name, name, help);
  return type;
}

// Port names made from a format with one %d, for the numbers 1 .. count, in
// that order.
inline void addNumberedInputs(KVFModuleTypeFill* type, const char* format, int count) {
  for (int k = 1; k <= count; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, format, k);
    type->addInput(name);
  }
}

inline void addNumberedOutputs(KVFModuleTypeFill* type, const char* format, int count) {
  for (int k = 1; k <= count; ++k) {
    char name[64];
    std::snprintf(name, sizeof name, format, k);
    type->addOutput(name);
  }
}

// "Sampling Rate" int 44100 (4000..44100), flag 0.
inline void addSamplingRateSetting(KVFModuleTypeFill* type) {
  type->addIntSetting("Sampling Rate", 44100, 4000, 44100, false);
}

// "Buffer Size" int 1024 (256..4096), flag 0.
inline void addBufferSizeSetting(KVFModuleTypeFill* type) {
  type->addIntSetting("Buffer Size", 1024, 256, 4096, false);
}

// The two settings most types begin with: "Sampling Rate", "Buffer Size".
inline void addCommonSettings(KVFModuleTypeFill* type) {
  addSamplingRateSetting(type);
  addBufferSizeSetting(type);
}

// The settings of waveguide tubes in a row, for tubes 1 .. count:
// "Radius Tube k (m)" float 0.01 (0.001..1) and "Length Tube k (m)" float
// lengths[k-1] (minima[k-1]..1000), all flag 1.
inline void addTubeSettings(KVFModuleTypeFill* type, int count, const float* lengths, const float* minima) {
  for (int tube = 1; tube <= count; ++tube) {
    char radius[32], length[32];
    std::snprintf(radius, sizeof radius, "Radius Tube %d (m)", tube);
    std::snprintf(length, sizeof length, "Length Tube %d (m)", tube);
    type->addFloatSetting(radius, 0.01f, 0.001f, 1.0f, true);
    type->addFloatSetting(length, lengths[tube - 1], minima[tube - 1], 1000.0f, true);
  }
}

}  // namespace catalogue
