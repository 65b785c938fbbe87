// Helpers of the catalogue tests: a filled repository (with the extra rows
// or without), the type dump as a string, the ids of a category, a type's
// messages, ports and settings, and a Python oracle.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "catalogue/extra_module_types.h"
#include "modular/type_repository.h"
#include "plugin/engine_scripts/voz_ozeva.h"

namespace catalogue_test {

// What Debian's python3 prints for a one-line program (given as -c text;
// it must not contain single quotes); empty when it cannot be run.
inline std::string pythonText(const std::string& program) {
  const std::string command = std::string(KVF_PYTHON) + " -c '" + program + "'";
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
      text.append(buffer, n);
    pclose(p);
  }
  return text;
}

inline std::unique_ptr<CTypeRepository> filledRepository() {
  std::unique_ptr<CTypeRepository> repository(createTypeRepository());
  fillTypeRepository(repository.get());
  return repository;
}

inline std::string dumpText(const KVFModuleTypeUse* type) {
  char* data = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&data, &size);
  dumpModuleType(type, f);
  std::fclose(f);
  std::string text(data, size);
  std::free(data);
  return text;
}

// The repository of every catalogue entry and the extra rows.
inline std::unique_ptr<CTypeRepository> wholeRepository() {
  auto repository = filledRepository();
  registerExtraModuleTypes(repository.get());
  return repository;
}

inline std::vector<std::string> typeIds(const KVFCategoryUse* category) {
  std::vector<std::string> ids;
  for (int i = 0; i < category->getModuleTypeCount(); ++i)
    ids.push_back(category->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId());
  return ids;
}

// A type's message ids, port names (inputs or outputs) and setting names, in
// registration order.
inline std::vector<int> messageIds(const KVFModuleTypeUse* type) {
  std::vector<int> v;
  for (int i = 0; i < type->getMessageCount(); ++i)
    v.push_back(type->getMessage(static_cast<unsigned>(i))->getId());
  return v;
}

inline std::vector<std::string> portNames(const KVFModuleTypeUse* type, bool inputs) {
  std::vector<std::string> v;
  const int n = inputs ? type->getInputCount() : type->getOutputCount();
  for (int i = 0; i < n; ++i)
    v.push_back(inputs ? type->getInputName(static_cast<unsigned>(i)) : type->getOutputName(static_cast<unsigned>(i)));
  return v;
}

inline std::vector<std::string> settingNames(const KVFModuleTypeUse* type) {
  std::vector<std::string> v;
  for (int i = 0; i < type->getSettingCount(); ++i)
    v.push_back(type->getSetting(static_cast<unsigned>(i))->getName());
  return v;
}

// The `count` names a getter of the type answers (getInputName, ...).
inline std::vector<std::string> names(int count, const char* (KVFModuleTypeUse::*name)(unsigned) const,
                                      const KVFModuleTypeUse* type) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i)
    v.push_back((type->*name)(static_cast<unsigned>(i)));
  return v;
}

// What a catalogue entry registers: its creator, display name (also its
// little help), messages in registration order, port names and the fields a
// script gets without giving any.
struct EntryCase {
  const char* id;
  const char* name;
  t_module_creator creator;
  std::vector<int> messages;
  std::vector<const char*> inputs;
  std::vector<const char*> outputs;
  const char* defaults;
};

inline void expectEntry(const KVFTypeRepositoryUse* repository, const EntryCase& c) {
  SCOPED_TRACE(c.id);
  const KVFModuleTypeUse* type = repository->getModuleType(c.id);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->getCreator(), c.creator);
  EXPECT_STREQ(type->getName(), c.name);
  EXPECT_STREQ(type->getLittleHelp(), c.name);
  ASSERT_EQ(type->getMessageCount(), static_cast<int>(c.messages.size()));
  for (size_t i = 0; i < c.messages.size(); ++i)
    EXPECT_EQ(type->getMessage(static_cast<unsigned>(i))->getId(), c.messages[i]);
  ASSERT_EQ(type->getInputCount(), static_cast<int>(c.inputs.size()));
  for (size_t i = 0; i < c.inputs.size(); ++i)
    EXPECT_STREQ(type->getInputName(static_cast<int>(i)), c.inputs[i]);
  ASSERT_EQ(type->getOutputCount(), static_cast<int>(c.outputs.size()));
  for (size_t i = 0; i < c.outputs.size(); ++i)
    EXPECT_STREQ(type->getOutputName(static_cast<int>(i)), c.outputs[i]);
  EXPECT_EQ(VozOzeva::defaultCreationArgs(type), c.defaults);
}

// What a module made from a type's default line looks like: its record type
// id and port counts. Most are the entry's own; these types make modules that
// name themselves differently or have other ports than the entry names.
struct ModuleShape {
  std::string recordId;
  int inputs, outputs;
};

inline ModuleShape expectedModuleShape(const KVFModuleTypeUse* type) {
  static const struct Difference {
    const char* id;
    const char* recordId;
    int inputs;
    int outputs = -1; // -1: as the catalogue names
  } differences[] = {
      {"audio_out", "audio_send", 1},
      {"master_sync_input", "transport_slave", 0},
      {"master_recorder_trig", "start_stop_send", 3},
      {"mix2", "plus", 2},
      {"mix3", "plus", 3},
      {"mix4", "plus", 4},
      {"mix5", "plus", 5},
      {"polymixer", "plus", 2}, // one input per voice
      {"guitar_pickup", "guitar_pickup", 3},          // a third input, heard while off
      {"guitar_soundboard", "guitar_soundboard", 8},  // a seventh compensation input
      {"guitar_string", "guitar_string", 8, 4},       // palm modulation; bridge waves
      {"electric_guitar_string", "electric_guitar_string", 8},  // palm modulation
      {"slider", "volume", 1},
      {"not", "logical_not", 1},
      {"and", "logical_and", 2},
      {"nand", "logical_nand", 2},
      {"or", "logical_or", 2},
      {"nor", "logical_nor", 2},
      {"xor", "logical_xor", 2},
      {"less", "logical_less", 2},
      // The polyphonic keyboards have their outputs once per voice (2 by
      // default).
      {"polyvkey", "polyvkey", 0, 6},
      {"polykey", "polykey", 0, 4},
      {"qd_polyvkey", "qd_polyvkey", 1, 6},
      {"itpolyvkey", "itpolyvkey", 0, 6},
      {"sequencer_cv", "sequencer_cv", 3, 5}, // a fifth output, never written
      {"guitar_cabinet", "guitar_cabinet", 1, 2}, // the right side of the early reflections
      {"kvf_stst_chorus", "kvf_stereo_chorus", 3}, // saved texts name the mono-in type
      {"noise_damper", "noise_damper", 4},  // sustain gate, pitch and an unread input
      {"qd_multimode_filter", "qd_multimode_filter", 7}, // resonance modulation, the envelope
      {"fork", "fork", 3},  // the fine and noise pitch inputs have no port
      // The modal objects are their resonators.
      {"string", "multi_mode", 3},
      {"beam", "multi_mode", 3},
      {"marimba", "multi_mode", 3},
      {"membrane", "multi_mode", 3},
      {"plate", "multi_mode", 3},
      {"bowed_string", "bowed_multi_mode", 3},
      {"bowed_beam", "bowed_multi_mode", 3},
      {"bowed_marimba", "bowed_multi_mode", 3},
      {"bowed_membrane", "bowed_multi_mode", 3},
      {"bowed_plate", "bowed_multi_mode", 3},
      {"kvf_equalizer", "kvf_equalizer", 2}, // a second input, never read
  };
  ModuleShape shape{type->getTypeId(), type->getInputCount(), type->getOutputCount()};
  for (const Difference& d : differences)
    if (std::strcmp(d.id, type->getTypeId()) == 0) {
      shape.recordId = d.recordId;
      shape.inputs = d.inputs;
      if (d.outputs >= 0)
        shape.outputs = d.outputs;
    }
  return shape;
}

}  // namespace catalogue_test
