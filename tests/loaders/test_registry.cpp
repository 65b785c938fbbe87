// The registry layer: the key path parser, reading string values as they are
// stored, and files that are not whole registry files.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/loaders/loader_test_support.h"

using namespace loader_test;

namespace {

struct RegistryFile {
  kvf_test::TempFolder folder;
  std::string path = folder / "registry.bin";
  kvf_test::ScopedEnv env{"KVF_REGISTRY_FILE", path.c_str()};
};

std::u16string readValue(const char16_t* keyPath, const char16_t* name) {
  RegistryKey key = nullptr;
  registry_open_key(&key, keyPath);
  const std::u16string text = registry_read_string(key, name);
  registry_close_key(&key);
  return text;
}

}  // namespace

TEST(RegistryPath, RootsSeparatorAndAccess) {
  struct Case {
    const char16_t* path;
    bool accepted;
    RegistryRoot root;
    uint32_t access;
    const char16_t* subKey;
  };
  const Case cases[] = {
      {u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2", true, RegistryRoot::LocalMachine, 0x20219,
       u"SOFTWARE\\Orrenhall\\Zelphar 2"},
      {u"hklm\\x", true, RegistryRoot::LocalMachine, 0x20219, u"x"},
      {u"HKCU\\x", true, RegistryRoot::CurrentUser, 0x2021F, u"x"},
      {u"hkcu\\x", true, RegistryRoot::CurrentUser, 0x2021F, u"x"},
      {u"HkLm\\x", false, RegistryRoot::LocalMachine, 0, u""},
      {u"HKLM\\", false, RegistryRoot::LocalMachine, 0, u""},  // five characters
      {u"HKLM/x", false, RegistryRoot::LocalMachine, 0, u""},
      {u"HKCR\\x", false, RegistryRoot::LocalMachine, 0, u""},
      {u"", false, RegistryRoot::LocalMachine, 0, u""},
  };
  for (const Case& c : cases) {
    RegistryPath parsed;
    const bool accepted = registry_parse_path(c.path, &parsed);
    EXPECT_EQ(accepted, c.accepted) << utf16_to_utf8(c.path);
    if (!accepted || !c.accepted) continue;
    EXPECT_EQ(parsed.root, c.root) << utf16_to_utf8(c.path);
    EXPECT_EQ(parsed.access, c.access) << utf16_to_utf8(c.path);
    EXPECT_EQ(parsed.subKey, c.subKey);
  }
  RegistryPath unused;
  EXPECT_FALSE(registry_parse_path(nullptr, &unused));
}

TEST(RegistryKeys, MachineKeysOpenOnlyWhenPresentUserKeysAreMade) {
  RegistryFile file;
  RegistryKey key = reinterpret_cast<RegistryKey>(1);
  registry_open_key(&key, u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2");
  EXPECT_EQ(key, nullptr);  // reading rights cannot make a machine key

  ASSERT_TRUE(storeFolderValue("/opt/x"));
  registry_open_key(&key, u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(registry_key_access(key), 0x20219u);
  registry_close_key(&key);
  EXPECT_EQ(key, nullptr);
  // Names are compared without regard to case, the root's form aside.
  EXPECT_EQ(readValue(u"hklm\\software\\orrenhall\\zelphar 2", u"vst64folder"), u"/opt/x");

  // The current user's key is made, and written through the same layer.
  registry_open_key(&key, u"HKCU\\SOFTWARE\\Orrenhall\\Zelphar 2");
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(registry_write_expand_string(key, u"Folder", u"%HOME%/x"));
  EXPECT_FALSE(registry_write_expand_string(key, nullptr, u"x"));
  registry_close_key(&key);
  uint32_t type = 0, size = 0;
  registry_create_key(RegistryRoot::CurrentUser, u"SOFTWARE\\Orrenhall\\Zelphar 2", 0x20219, &key);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(registry_query_value(key, u"Folder", &type, nullptr, &size), kRegistrySuccess);
  EXPECT_EQ(type, kRegistryExpandSz);
  EXPECT_EQ(size, 18u);  // eight characters and the terminator
  // A key opened for reading cannot be written.
  EXPECT_FALSE(registry_write_expand_string(key, u"Folder", u"y"));
  registry_close_key(&key);
  // The 32-bit view is a view of its own.
  EXPECT_EQ(registry_create_key(RegistryRoot::LocalMachine, kProductKey, kRegistryKeyRead, &key),
            kRegistryFileNotFound);
}

TEST(RegistryValues, ReadAsStoredUpToTheFirstTerminator) {
  RegistryFile file;
  const char16_t* key = u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2";
  ASSERT_TRUE(storeFolderValue("/opt/Zelphar 64", kRegistrySz, false));
  EXPECT_EQ(readValue(key, u"VST64Folder"), u"/opt/Zelphar 64");  // no terminator: read whole
  ASSERT_TRUE(storeFolderValue("$HOME/%ProgramFiles%/bin", kRegistryExpandSz));
  EXPECT_EQ(readValue(key, u"VST64Folder"), u"$HOME/%ProgramFiles%/bin");  // not expanded
  ASSERT_TRUE(registry_store_value(RegistryRoot::LocalMachine, true, kProductKey, u"VST64Folder", kRegistrySz,
                                   utf16_bytes(std::u16string(u"/a\0/b", 5))));
  EXPECT_EQ(readValue(key, u"VST64Folder"), u"/a");
  // An odd size: the last byte lands in the unit after the value, which the
  // reader's room (size / 2 + 2 units) keeps; an empty value is no text.
  ASSERT_TRUE(registry_store_value(RegistryRoot::LocalMachine, true, kProductKey, u"VST64Folder", kRegistrySz,
                                   {'/', 0, 'o', 0, 'x'}));
  EXPECT_EQ(readValue(key, u"VST64Folder"), u"/ox");
  ASSERT_TRUE(registry_store_value(RegistryRoot::LocalMachine, true, kProductKey, u"VST64Folder", kRegistrySz, {}));
  EXPECT_EQ(readValue(key, u"VST64Folder"), u"");
  EXPECT_EQ(readValue(key, u"Missing"), u"");
  EXPECT_EQ(registry_read_string(nullptr, u"VST64Folder"), u"");
}

TEST(RegistryValues, TruncatedOrGarbageFilesReadAsMissing) {
  RegistryFile file;
  ASSERT_TRUE(storeFolderValue("/opt/x"));
  const std::string whole = fileBytes(file.path);
  const std::string damaged[] = {
      whole.substr(0, whole.size() - 1),           // cut in the data
      whole.substr(0, 10),                         // cut in a record header
      whole + "x",                                 // trailing bytes
      "KVFREG02" + whole.substr(8),                // another format
      std::string(whole.size(), '\xff'),           // garbage
      "",                                          // empty
  };
  for (const std::string& bytes : damaged) {
    std::ofstream(file.path, std::ios::binary | std::ios::trunc) << bytes;
    RegistryKey key = nullptr;
    registry_open_key(&key, u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2");
    EXPECT_EQ(registry_read_string(key, u"VST64Folder"), u"") << bytes.size();
    registry_close_key(&key);
  }
  std::filesystem::remove(file.path);
  EXPECT_EQ(readValue(u"HKLM\\SOFTWARE\\Orrenhall\\Zelphar 2", u"VST64Folder"), u"");
}
