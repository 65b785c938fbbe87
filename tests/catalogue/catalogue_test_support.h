// Helpers of the catalogue tests: a filled repository, the type dump as a
// string, the ids of a category and a Python oracle.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "modular/type_repository.h"
#include "modular/voz_ozeva.h"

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

inline std::vector<std::string> typeIds(const KVFCategoryUse* category) {
  std::vector<std::string> ids;
  for (int i = 0; i < category->getModuleTypeCount(); ++i)
    ids.push_back(category->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId());
  return ids;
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

}  // namespace catalogue_test
