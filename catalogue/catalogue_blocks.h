// Pieces of the registration blocks shared by the category registrations.
#pragma once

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

}  // namespace catalogue
