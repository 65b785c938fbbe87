// The engine installed as a user installs it: `cmake --install` into a
// plug-in folder, then loaded from there with none of the program-files
// variables set, so that it finds its scripts beside itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/e2e/e2e_support.h"
#include "tests/loaders/loader_test_support.h"
#include "tests/support/command_output.h"

using namespace e2e;
using kvf_test::quoted;

namespace {

namespace fs = std::filesystem;

// A host started from a desktop menu: no program-files variables, no
// developer tree.
struct NoProgramFolders {
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", nullptr};
  kvf_test::ScopedEnv programFilesX86{"PROGRAMFILES(X86)", nullptr};
  kvf_test::ScopedEnv common{"COMMONPROGRAMFILES", nullptr};
  kvf_test::ScopedEnv commonX86{"COMMONPROGRAMFILES(X86)", nullptr};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
};

kvf_test::CommandResult install(const std::string& prefix, const std::string& options = "") {
  return kvf_test::run_command(quoted(KVF_CMAKE) + " --install " + quoted(KVF_BINARY_DIR) + " --prefix " +
                               quoted(prefix) + " " + options + " 2>&1");
}

kvf_test::CommandResult render(const std::string& engine, const std::string& arguments) {
  return kvf_test::run_command(quoted(std::string(KVF_BINARY_DIR) + "/tools/kvf_render") + " " + quoted(engine) +
                               " " + arguments + " 2>&1");
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// Levels of a WAV file, and how closely a second one follows it, read with
// scipy: "finite rmsLeft rmsRight frames correlation" (the correlation of
// the left channels; 0 for files of different lengths or a silent one).
struct Levels {
  int finite = 0;
  double left = -1.0, right = -1.0, correlation = 0.0;
  long frames = 0;
};
Levels levels(const std::string& wav, const std::string& other) {
  const kvf_test::CommandResult r = kvf_test::run_python(
      "import sys, numpy as np\n"
      "from scipy.io import wavfile\n"
      "x = wavfile.read(sys.argv[1])[1].astype(np.float64)\n"
      "y = wavfile.read(sys.argv[2])[1].astype(np.float64)\n"
      "rms = [float(np.sqrt(np.mean(x[:, c] ** 2))) for c in range(2)]\n"
      "c = 0.0\n"
      "if x.shape == y.shape and np.std(x[:, 0]) > 0 and np.std(y[:, 0]) > 0:\n"
      "    c = float(np.corrcoef(x[:, 0], y[:, 0])[0, 1])\n"
      "print(int(np.all(np.isfinite(x))), repr(rms[0]), repr(rms[1]), x.shape[0], repr(c))\n",
      quoted(wav) + " " + quoted(other));
  Levels l;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(std::sscanf(r.out.c_str(), "%d %lf %lf %ld %lf", &l.finite, &l.left, &l.right, &l.frames, &l.correlation),
            5)
      << r.out;
  return l;
}

}  // namespace

TEST(InstalledEngine, TheInstallPutsEngineAndScriptsInThePluginFolderAndTheDemoPlaysWithoutVariables) {
  kvf_test::TempFolder prefix;
  const kvf_test::CommandResult installed = install(prefix.path());
  ASSERT_EQ(installed.status, 0) << installed.out;
  // The engine at the top, the product folder beside it, nothing else.
  EXPECT_EQ(entries(prefix.path()), (std::set<std::string>{"Zelphar 2 Shared.so", "Orrenhall"}));
  EXPECT_EQ(entries(prefix / "Orrenhall"), std::set<std::string>{"Zelphar 2"});
  const std::string product = prefix / "Orrenhall/Zelphar 2";
  EXPECT_EQ(entries(product), entries(productFolder()));
  for (const std::string& name : entries(productFolder())) {
    if (!fs::is_regular_file(productFolder() + "/" + name)) continue;
    EXPECT_EQ(loader_test::fileBytes(product + "/" + name), loader_test::fileBytes(productFolder() + "/" + name))
        << name;
  }
  EXPECT_EQ(loader_test::fileBytes(prefix / "Zelphar 2 Shared.so"), loader_test::fileBytes(libraryPath()));

  // The build's engine through the build's install root, for comparison.
  kvf_test::TempFolder out;
  const std::string demo = quoted(productFolder() + "/demo/demo.mid");
  {
    LibraryEnvironment environment;
    const kvf_test::CommandResult r = render(libraryPath(), demo + " " + quoted(out / "build.wav"));
    ASSERT_EQ(r.status, 0) << r.out;
  }
  NoProgramFolders none;
  const kvf_test::CommandResult r =
      render(prefix / "Zelphar 2 Shared.so", quoted(product + "/demo/demo.mid") + " " + quoted(out / "installed.wav"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  const Levels l = levels(out / "installed.wav", out / "build.wav");
  EXPECT_EQ(l.finite, 1);
  EXPECT_GT(l.frames, 44100);
  EXPECT_GT(l.left, 0.005);
  EXPECT_GT(l.right, 0.005);
  // The same instrument. (Two renders of the demo, each in a process of its
  // own, are close but not always equal sample for sample, whichever engine
  // file renders them.)
  EXPECT_GT(l.correlation, 0.95);
}

TEST(InstalledEngine, WithoutAReadableProductFolderBesideItTheEngineReportsAndStaysSilent) {
  struct Case {
    const char* what;
    void (*prepare)(const kvf_test::TempFolder& folder);
  };
  const Case cases[] = {
      {"no product folder", [](const kvf_test::TempFolder&) {}},
      {"an empty product folder",
       [](const kvf_test::TempFolder& folder) { fs::create_directories(folder / "Orrenhall/Zelphar 2"); }},
      {"a support script that is a folder",
       [](const kvf_test::TempFolder& folder) { fs::create_directories(folder / "Orrenhall/Zelphar 2/support.lua"); }},
  };
  NoProgramFolders none;
  for (const Case& c : cases) {
    kvf_test::TempFolder folder;
    fs::copy_file(libraryPath(), folder / "Zelphar 2 Shared.so");
    c.prepare(folder);
    const kvf_test::CommandResult info = render(folder / "Zelphar 2 Shared.so", "--info");
    ASSERT_EQ(info.status, 0) << c.what << "\n" << info.out;
    EXPECT_NE(info.out.find("Error: "), std::string::npos) << c.what << "\n" << info.out;
    EXPECT_NE(info.out.find("parameters: 0\n"), std::string::npos) << c.what << "\n" << info.out;
    const kvf_test::CommandResult played =
        render(folder / "Zelphar 2 Shared.so", quoted(productFolder() + "/demo/demo.mid") + " " +
                                                   quoted(folder / "out.wav"));
    ASSERT_EQ(played.status, 0) << c.what << "\n" << played.out;
    const Levels l = levels(folder / "out.wav", folder / "out.wav");
    EXPECT_EQ(l.finite, 1) << c.what;
    EXPECT_EQ(l.left, 0.0) << c.what;
    EXPECT_EQ(l.right, 0.0) << c.what;
  }
}
