// The dump of the whole repository (the catalogue and the extra types, every
// type in registration order) against a stored copy that was read line by
// line against the intended catalogue: any drift of an id, text, port,
// setting, default or message shows as a difference.
//
// A second stored text holds what the dump leaves out: each type's category,
// display name, flags, setting flags and whether it has a creator.
//
// KVF_WRITE_CATALOGUE_DUMP=<folder> writes the current texts there instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/catalogue/catalogue_test_support.h"

namespace {

std::string wholeDump(const CTypeRepository& repository) {
  std::string text;
  for (int i = 0; i < repository.getModuleTypeCount(); ++i)
    text += catalogue_test::dumpText(repository.getModuleTypeAt(static_cast<unsigned>(i)));
  return text;
}

// One line per type: "id | category path | display name | flags | setting
// flags | creator", flags as the digits of those set (0 for flag 10), setting
// flags as one digit per setting.
std::string wholeSummary(const CTypeRepository& repository) {
  std::map<std::string, std::string> paths;
  for (int c = 0; c < repository.getCategoryCount(); ++c) {
    const KVFCategoryUse* category = repository.getCategoryAt(static_cast<unsigned>(c));
    for (int t = 0; t < category->getModuleTypeCount(); ++t)
      paths[category->getModuleTypeAt(static_cast<unsigned>(t))->getTypeId()] = category->getName();
    for (int s = 0; s < category->getSubCategoryCount(); ++s) {
      const KVFCategoryUse* sub = category->getSubCategoryAt(static_cast<unsigned>(s));
      for (int t = 0; t < sub->getModuleTypeCount(); ++t)
        paths[sub->getModuleTypeAt(static_cast<unsigned>(t))->getTypeId()] =
            std::string(category->getName()) + "/" + sub->getName();
    }
  }
  std::string text;
  for (int i = 0; i < repository.getModuleTypeCount(); ++i) {
    const KVFModuleTypeUse* type = repository.getModuleTypeAt(static_cast<unsigned>(i));
    const std::string& path = paths[type->getTypeId()];
    const bool flags[10] = {type->getFlag1(), type->getFlag2(), type->getFlag3(), type->getFlag4(),
                            type->getFlag5(), type->getFlag6(), type->getFlag7(), type->getFlag8(),
                            type->getFlag9(), type->getFlag10()};
    std::string flagText;
    for (int f = 0; f < 10; ++f)
      if (flags[f])
        flagText += static_cast<char>('0' + (f + 1) % 10);
    std::string settingFlags;
    for (int s = 0; s < type->getSettingCount(); ++s)
      settingFlags += std::to_string(type->getSetting(static_cast<unsigned>(s))->getFlags());
    text += std::string(type->getTypeId()) + " | " + path + " | " +
            (type->getName() ? type->getName() : "(null)") + " | " + flagText + " | " + settingFlags +
            " | " + (type->getCreator() ? "creator" : "none") + "\n";
  }
  return text;
}

void expectStored(const std::string& now, const char* file) {
  if (const char* folder = std::getenv("KVF_WRITE_CATALOGUE_DUMP")) {
    std::ofstream(std::string(folder) + "/" + file, std::ios::binary) << now;
    GTEST_SKIP() << file << " written to " << folder;
  }
  std::ifstream in(std::string(KVF_SOURCE_DIR "/tests/catalogue/data/") + file, std::ios::binary);
  ASSERT_TRUE(in.good()) << file;
  std::stringstream stored;
  stored << in.rdbuf();
  const std::string expected = stored.str();
  if (now == expected)
    return;
  // Show the first type that differs rather than two huge texts.
  size_t at = 0;
  while (at < now.size() && at < expected.size() && now[at] == expected[at])
    ++at;
  size_t from = expected.rfind(now.compare(0, 7, "name = ") == 0 ? "name = " : "\n", at);
  from = from == std::string::npos ? 0 : from;
  ADD_FAILURE() << file << ": first difference at byte " << at << "\nstored:\n"
                << expected.substr(from, at - from + 200) << "\n\nnow:\n" << now.substr(from, at - from + 200);
}

TEST(CatalogueDump, WholeRepositoryMatchesTheStoredDump) {
  auto repository = catalogue_test::wholeRepository();
  expectStored(wholeDump(*repository), "catalogue_dump.txt");
}

TEST(CatalogueDump, NamesFlagsAndCreatorsMatchTheStoredSummary) {
  auto repository = catalogue_test::wholeRepository();
  expectStored(wholeSummary(*repository), "catalogue_summary.txt");
}

}  // namespace
