// What the benchmarks that make instances of the built engine library share:
// the library and install root they use (KVF_BENCH_PLUGIN names another
// build of the library and KVF_BENCH_INSTALL_ROOT another install root, to
// time two versions with one program), a host callback for them, and a
// folder of the player's sounds.
#pragma once

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace plugin_library_bench
