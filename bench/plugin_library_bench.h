// What the benchmarks that make instances of the built engine library share:
// the library and install root they use (KVF_BENCH_PLUGIN names another
// build of the library and KVF_BENCH_INSTALL_ROOT another install root, to
// time two versions with one program), a host callback for them, a folder
// of the player's sounds, the environment of a case that makes instances
// (IdleCase), an install root whose graph has another voice count, and the
// clocks and median the timings use.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"

namespace plugin_library_bench {

constexpr int kRate = 44100;

inline std::string fromEnvironment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

inline std::string libraryPath() {
  return fromEnvironment("KVF_BENCH_PLUGIN", std::string(KVF_BINARY_DIR) + "/Zelphar 2 Shared.so");
}

inline std::string installRoot() {
  return fromEnvironment("KVF_BENCH_INSTALL_ROOT", std::string(KVF_BINARY_DIR) + "/install_root");
}

// The VSTPluginMain of the library (libraryPath), the library left open in
// *library for dlclose; null, with the benchmark skipped, when it cannot be
// loaded.
inline VstPluginMainProc loadLibrary(benchmark::State& state, void** library) {
  const std::string path = libraryPath();
  *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* entry = *library ? reinterpret_cast<VstPluginMainProc>(dlsym(*library, "VSTPluginMain")) : nullptr;
  if (!entry) state.SkipWithError(("cannot load " + path).c_str());
  return entry;
}

// A host that plays in real time at kRate.
inline intptr_t hostCallback(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case audioMasterVersion:
      return kVstVersion;
    case audioMasterGetCurrentProcessLevel:
      return kVstProcessLevelRealtime;
    case audioMasterGetSampleRate:
      return kRate;
    default:
      return 0;
  }
}

inline std::string chunkOf(AEffect* effect) {
  void* data = nullptr;
  const intptr_t size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
  return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
}

// `count` of the player's sounds "Sound 0000.txt", ... in the folder (made
// when missing), each the defaults as a whole state (a sound file names
// every value), as a fresh instance's chunk gives them; the last one's name.
inline std::string writePlayerSounds(const std::filesystem::path& folder, int count, VstPluginMainProc entry) {
  AEffect* probe = entry(&hostCallback);
  const std::string text = probe ? chunkOf(probe) : "";
  if (probe) probe->dispatcher(probe, effClose, 0, 0, nullptr, 0.0f);
  std::filesystem::create_directories(folder);
  std::string name;
  for (int k = 0; k < count; ++k) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Sound %04d", k);
    name = buffer;
    std::ofstream(folder / (name + ".txt")) << text;
  }
  return name;
}

// The CPU time of the whole process (every thread), and of the calling
// thread alone, in seconds.
inline double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double median(std::vector<double> x) {
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  const size_t n = x.size();
  return n % 2 ? x[n / 2] : 0.5 * (x[n / 2 - 1] + x[n / 2]);
}

// The environment of a case that makes instances: an install root (by
// default installRoot()), a user folder of the case's own (APPDATA; with
// `playerSounds` of the player's sounds for kind 2), and the sound to choose
// ("" for none):
//   0: no sound chosen,
//   1: a factory sound chosen (a state naming it),
//   2: the last of the player's sounds chosen.
class IdleCase {
 public:
  IdleCase(int kind, VstPluginMainProc entry, int playerSounds = 0, const std::string& root = installRoot()) {
    static int made = 0;
    setenv("PROGRAMFILES", root.c_str(), 1);
    unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
    home_ = std::filesystem::temp_directory_path() /
            ("kvf_idle_bench_" + std::to_string(::getpid()) + "_" + std::to_string(made++));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    setenv("APPDATA", home_.c_str(), 1);
    if (kind == 1) chosen_ = "Marimba";
    if (kind == 2) chosen_ = writePlayerSounds(home_ / "Orrenhall" / "Zelphar 2" / "Sounds", playerSounds, entry);
  }
  ~IdleCase() { std::filesystem::remove_all(home_); }
  IdleCase(const IdleCase&) = delete;
  IdleCase& operator=(const IdleCase&) = delete;

  // A new instance in blocks of `frames` frames, switched on, with the
  // case's sound chosen; null when it cannot be made or does not take the
  // sound.
  AEffect* instance(VstPluginMainProc entry, int frames = 512) const {
    AEffect* effect = entry(&hostCallback);
    if (!effect) return nullptr;
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    if (chosen_.empty()) return effect;
    std::string text = "Zelphar 2 state 2\nsound=" + chosen_ + "\n";
    effect->dispatcher(effect, effSetChunk, 0, static_cast<intptr_t>(text.size()), text.data(), 0.0f);
    if (chunkOf(effect).find("\nsound=" + chosen_ + "\n") != std::string::npos) return effect;
    close(effect);
    return nullptr;
  }
  static void close(AEffect* effect) {
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }

 private:
  std::filesystem::path home_;
  std::string chosen_;
};

// The voice count is no parameter of the product: it is graph.VOICES, a
// constant of the product's graph script (product/zelphar_2_graph.lua).
// An install root in `folder` (made anew) holding a copy of the product
// folder of `root` with that constant set to `voices`; "" when the script
// has no such line.
inline std::string installRootWithVoices(const std::string& root, int voices, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path product = fs::path(root) / "Orrenhall" / "Zelphar 2";
  const fs::path copy = folder / "Orrenhall" / "Zelphar 2";
  fs::remove_all(folder);
  fs::create_directories(copy);
  fs::copy(fs::canonical(product), copy, fs::copy_options::recursive);
  const fs::path script = copy / "zelphar_2_graph.lua";
  std::stringstream text;
  text << std::ifstream(script).rdbuf();
  const std::regex line("graph\\.VOICES *= *[0-9]+");
  const std::string before = text.str();
  if (!std::regex_search(before, line)) return "";
  std::ofstream(script, std::ios::trunc) << std::regex_replace(before, line, "graph.VOICES = " + std::to_string(voices));
  return folder.string();
}

}  // namespace plugin_library_bench
