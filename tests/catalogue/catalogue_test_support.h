// Helpers of the catalogue tests: a filled repository, the type dump as a
// string, the ids of a category and a Python oracle.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "modular/type_repository.h"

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

}  // namespace catalogue_test
