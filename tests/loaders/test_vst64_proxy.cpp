// The 64-bit proxy loaded as a host loads it, with a registry file, a
// temporary folder and an installed engine of the test's own: where the
// engine comes from, what happens to the private copy, and what an unload
// or the end of a process leaves behind.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/vst2/aeffect.h"
#include "tests/loaders/loader_test_support.h"

using namespace loader_test;

namespace {

intptr_t testHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The proxy loaded into this process.
class LoadedProxy {
 public:
  LoadedProxy() {
    library_ = dlopen(proxyPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library_, nullptr) << dlerror();
    if (library_) entry_ = reinterpret_cast<VstPluginMainProc>(dlsym(library_, "VSTPluginMain"));
  }
  ~LoadedProxy() { unload(); }

  // The file that holds the engine plug-in the entry creates (closed again
  // at once); empty when the entry answers null.
  std::string engineFile() {
    AEffect* effect = entry_ ? entry_(&testHost) : nullptr;
    if (!effect) return "";
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<void*>(effect->dispatcher), &info) && info.dli_fname) file = info.dli_fname;
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return file;
  }

  void unload() {
    if (!library_) return;
    dlclose(library_);
    library_ = nullptr;
    // The proxy really went (its unload notice ran).
    EXPECT_EQ(dlopen(proxyPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }

 private:
  void* library_ = nullptr;
  VstPluginMainProc entry_ = nullptr;
};

// The proxy host program in a process of its own, read line by line.
class ChildHost {
 public:
  explicit ChildHost(const std::string& commands) {
    pipe_ = popen(("'" + proxyHostPath() + "' '" + proxyPath() + "' " + commands + " 2>&1").c_str(), "r");
  }
  ~ChildHost() { finish(); }
  std::string line() {
    char buffer[1024];
    if (!pipe_ || !std::fgets(buffer, sizeof buffer, pipe_)) return "";
    std::string text = buffer;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The exit status (0 for a normal return from main).
  int finish() {
    if (pipe_) {
      status_ = pclose(pipe_);
      pipe_ = nullptr;
    }
    return status_;
  }

 private:
  FILE* pipe_ = nullptr;
  int status_ = -1;
};

}  // namespace

TEST(Vst64Proxy, EngineComesFromTheCopyElseTheInstalledFile) {
  struct Case {
    const char* name;
    bool storeValue;
    const char* installed;  // "plugin", "noentry" or "garbage"
    const char* temp;       // "normal", "missing" or "removed"
    const char* loaded;     // "copy", "installed" or "" (entry null)
    bool copyAfterLoad;
  };
  const Case cases[] = {
      {"value missing", false, "plugin", "normal", "", false},
      {"copy loaded", true, "plugin", "normal", "copy", true},
      {"temporary folder unusable", true, "plugin", "missing", "installed", false},
      {"copy's parent missing", true, "plugin", "removed", "installed", false},
      {"neither file loads", true, "garbage", "normal", "", true},
      {"no VSTPluginMain export", true, "noentry", "normal", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyWorld world;
    const std::string installed = c.installed;
    if (installed == "plugin") world.installEngine(fakePluginPath());
    if (installed == "noentry") world.installEngine(noEntryPath());
    if (installed == "garbage") world.installText("not a library");
    if (c.storeValue) {
      ASSERT_TRUE(storeFolderValue(world.install));
    }
    std::string temp = world.temp;
    int removedFolder = -1;
    if (std::string(c.temp) == "missing") temp = world.root / "no such folder";
    if (std::string(c.temp) == "removed") {
      // A temporary folder that is still a folder but has been deleted:
      // nothing can be made in it.
      const std::string gone = world.root / "gone";
      std::filesystem::create_directory(gone);
      removedFolder = open(gone.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(removedFolder, 0);
      std::filesystem::remove(gone);
      temp = "/proc/self/fd/" + std::to_string(removedFolder);
    }
    kvf_test::ScopedEnv tempEnv("TMPDIR", temp.c_str());

    LoadedProxy proxy;
    const std::string file = proxy.engineFile();
    const std::string loaded = c.loaded;
    if (loaded == "copy") {
      EXPECT_EQ(file, world.copyFile());
    }
    if (loaded == "installed") {
      EXPECT_EQ(file, world.installedFile());
    }
    if (loaded.empty()) {
      EXPECT_EQ(file, "");
      EXPECT_EQ(proxy.engineFile(), "");  // for good
    }
    EXPECT_EQ(exists(world.copyFile()), c.copyAfterLoad);
    if (installed == "noentry") {
      // Freed and deleted at once, as the unload after a refused load does.
      EXPECT_EQ(dlopen(world.copyFile().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
      EXPECT_FALSE(exists(world.copyFolder()));
    }
    proxy.unload();
    if (loaded == "copy") {
      EXPECT_FALSE(exists(world.copyFile()));
      EXPECT_FALSE(exists(world.copyFolder()));
    }
    if (removedFolder >= 0) close(removedFolder);
  }
}

TEST(Vst64Proxy, AnEarlierCopyIsReplacedAndTheSeparatorNeverTrimmed) {
  ProxyWorld world;
  world.installEngine(fakePluginPath());
  // A folder left by an earlier process, with a file that is no engine.
  std::filesystem::create_directories(world.copyFolder());
  std::ofstream(world.copyFile()) << "left from before";
  std::ofstream(world.copyFolder() + "/other") << "x";
  ASSERT_TRUE(storeFolderValue(world.install + "/"));
  {
    LoadedProxy proxy;
    EXPECT_EQ(proxy.engineFile(), world.copyFile());
    EXPECT_EQ(fileBytes(world.copyFile()), fileBytes(world.installedFile()));
  }
  // The folder still holds another file: it stays, the copy goes.
  EXPECT_FALSE(exists(world.copyFile()));
  EXPECT_TRUE(exists(world.copyFolder()));

  // The installed file's path keeps the value's own separator and the one
  // appended to it.
  kvf_test::ScopedEnv noTemp("TMPDIR", (world.root / "no such folder").c_str());
  LoadedProxy proxy;
  EXPECT_EQ(proxy.engineFile(), world.install + "//" + kEngineFile);
}

TEST(Vst64Proxy, UnloadDeletesTheCopyAndProcessEndLeavesIt) {
  ProxyWorld world;
  world.installEngine(fakePluginPath());
  ASSERT_TRUE(storeFolderValue(world.install));
  {
    ChildHost child("load exports create close unload");
    EXPECT_EQ(child.line(), "loaded");
    EXPECT_EQ(child.line(), "exports same");
    EXPECT_EQ(child.line(), "effect " + world.copyFile());
    EXPECT_EQ(child.line(), "closed");
    EXPECT_EQ(child.line(), "unloaded");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_FALSE(exists(world.copyFolder()));
  }
  {
    // Exits with the proxy loaded: its own main returns normally.
    ChildHost child("load create close");
    EXPECT_EQ(child.line(), "loaded");
    EXPECT_EQ(child.line(), "effect " + world.copyFile());
    EXPECT_EQ(child.line(), "closed");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_TRUE(exists(world.copyFile()));
  }
  // Without a value the proxy still loads, and gives no engine.
  ASSERT_TRUE(registry_store_value(RegistryRoot::LocalMachine, true, kProductKey, u"VST64Folder", kRegistrySz, {}));
  ChildHost child("load create unload");
  EXPECT_EQ(child.line(), "loaded");
  EXPECT_EQ(child.line(), "effect null");
  EXPECT_EQ(child.line(), "unloaded");
  EXPECT_EQ(child.finish(), 0);
}

TEST(Vst64Proxy, ACopyInUseIsReplacedByRenameAndKeepsRunning) {
  ProxyWorld world;
  world.installEngine(fakePluginPath());
  ASSERT_TRUE(storeFolderValue(world.install));
  const std::string go = world.root / "go";
  ChildHost child("load create wait '" + go + "' play close");
  EXPECT_EQ(child.line(), "loaded");
  ASSERT_EQ(child.line(), "effect " + world.copyFile());
  const ino_t held = inode(world.copyFile());

  // A second host loads the proxy while the first runs from the copy.
  {
    LoadedProxy proxy;
    EXPECT_EQ(proxy.engineFile(), world.copyFile());
    EXPECT_NE(inode(world.copyFile()), held);
    std::ofstream(go) << "go";
    EXPECT_EQ(child.line(), "waited");
    // The first host's engine still plays (its note at velocity 100 and
    // volume 0.5 peaks near 0.39).
    const std::string peak = child.line();
    ASSERT_EQ(peak.rfind("peak ", 0), 0u) << peak;
    EXPECT_NEAR(std::stod(peak.substr(5)), 0.5 * 100.0 / 127.0, 0.01);
    EXPECT_EQ(child.line(), "closed");
    EXPECT_EQ(child.finish(), 0);
  }
  EXPECT_FALSE(exists(world.copyFolder()));
}
