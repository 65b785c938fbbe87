// Helpers of the loaders' tests: where the deliverables and test programs
// are, a registry file and a temporary folder for one test, and the
// installed engine folder the proxy finds through the registry.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/lua/lua_test_helpers.h"

namespace loader_test {

inline std::string binary(const std::string& relative) { return std::string(KVF_BINARY_DIR) + "/" + relative; }
inline std::string proxyPath() { return binary("zelphar_2_vst_proxy.so"); }
inline std::string aaxPath() { return binary("zelphar_2_aax.so"); }
inline std::string fakeEnginePath() { return binary("loaders/libkvf_fake_engine.so"); }
inline std::string fakePluginPath() { return binary("tools/libkvf_fake_plugin.so"); }
inline std::string noEntryPath() { return binary("tools/libkvf_fake_noentry.so"); }
inline std::string proxyHostPath() { return binary("loaders/kvf_proxy_host"); }

constexpr const char* kEngineFile = "Zelphar 2 Shared.bin";
constexpr const char16_t* kProductKey = u"SOFTWARE\\Orrenhall\\Zelphar 2";

inline std::string fileBytes(const std::string& path) {
  // In one read: the sanitized engine library is over 100 MB, which a
  // character at a time took seconds to read.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

inline ino_t inode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A value of the machine-wide product key in the 32-bit view, stored as a
// string with its terminator (as an installer writes it).
inline bool storeFolderValue(const std::string& folder, uint32_t type = kRegistrySz, bool terminated = true) {
  std::vector<uint8_t> bytes = utf16_bytes(utf8_to_utf16(folder));
  if (terminated) bytes.insert(bytes.end(), {0, 0});
  return registry_store_value(RegistryRoot::LocalMachine, true, kProductKey, u"VST64Folder", type, bytes);
}

// A registry file, a temporary folder and an install folder of their own for
// one test, named through KVF_REGISTRY_FILE and TMPDIR.
struct ProxyWorld {
  kvf_test::TempFolder root;
  std::string registryFile = root / "registry.bin";
  std::string temp = root / "tmp";
  std::string install = root / "install";
  kvf_test::ScopedEnv registryEnv{"KVF_REGISTRY_FILE", registryFile.c_str()};
  kvf_test::ScopedEnv tempEnv{"TMPDIR", temp.c_str()};

  ProxyWorld() {
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(install);
  }
  std::string copyFolder() const { return temp + "/" + kEngineFile + " 64"; }
  std::string copyFile() const { return copyFolder() + "/" + kEngineFile; }
  std::string installedFile() const { return install + "/" + kEngineFile; }
  // Installs a library (or any file) as the engine.
  void installEngine(const std::string& from) const {
    std::filesystem::copy_file(from, installedFile(), std::filesystem::copy_options::overwrite_existing);
  }
  void installText(const std::string& text) const { std::ofstream(installedFile(), std::ios::binary) << text; }
};

}  // namespace loader_test
