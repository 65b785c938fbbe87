// Helpers of the catalogue tests: a filled repository, the type dump as a
// string, and the creation fields that a script gets when it names a type
// without fields.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <sstream>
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

// The settings from the third on, each default followed by one blank: ints
// in decimal, floats as a double in the default stream format (6 significant
// digits, general notation).
inline std::string defaultFields(const KVFModuleTypeUse* type) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (int i = 2; i < type->getSettingCount(); ++i) {
    const KVFParameter* s = type->getSetting(static_cast<unsigned>(i));
    if (s->getType() == 0)
      out << s->getIntDefault() << ' ';
    else
      out << static_cast<double>(s->getDefault()) << ' ';
  }
  return out.str();
}

inline std::vector<std::string> typeIds(const KVFCategoryUse* category) {
  std::vector<std::string> ids;
  for (int i = 0; i < category->getModuleTypeCount(); ++i)
    ids.push_back(category->getModuleTypeAt(static_cast<unsigned>(i))->getTypeId());
  return ids;
}

}  // namespace catalogue_test
