// The plug-in of the fuzz harnesses that reach the engine the way a host
// does: one plug-in made through VSTPluginMain with the product's own
// scripts (an install root made for the process links the repository's
// product folder), switched on at 44100 Hz, kept for the whole run and
// closed at exit. Making it costs far more than one input may, so each input
// starts from the state text the plug-in saved when it was new.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "plugin/vst_plugin.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/vst_event_block.h"

namespace fuzz_plugin {

constexpr int kMaxBlock = 1024;

struct Host {
  VstTimeInfo time{};

  Host() { reset(); }
  void reset() {
    std::memset(&time, 0, sizeof time);
    time.sampleRate = 44100.0;
    time.tempo = 120.0;
    time.timeSigNumerator = 4;
    time.timeSigDenominator = 4;
    time.flags = kVstTempoValid | kVstPpqPosValid | kVstTimeSigValid | kVstTransportPlaying;
  }
  static Host& current() {
    static Host host;
    return host;
  }
  static intptr_t callback(AEffect*, int32_t opcode, int32_t, intptr_t, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
      return 2400;
    case audioMasterGetTime:
      return reinterpret_cast<intptr_t>(&current().time);
    case audioMasterGetCurrentProcessLevel:
      return kVstProcessLevelRealtime;
    case audioMasterGetSampleRate:
      return 44100;
    case audioMasterGetBlockSize:
      return kMaxBlock;
    case audioMasterGetProductString:
      if (ptr)
        std::strcpy(static_cast<char*>(ptr), "KVF Fuzz Host");
      return 1;
    default:
      return 0;
    }
  }
};

}  // namespace fuzz_plugin

namespace fuzz {

// A VstEvents block with room for N events.
template <int N>
using EventBlock = kvf_test::VstEventBlock<N>;

}  // namespace fuzz

namespace fuzz_plugin {

inline intptr_t dispatch(AEffect* effect, int32_t opcode, int32_t index = 0, intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) {
  return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

struct Plugin {
  AEffect* effect = nullptr;
  std::string defaultChunk;
  std::string root;

  Plugin() {
    fuzz::quiet();
    char folder[] = "/tmp/kvf_fuzz_root_XXXXXX";
    if (!mkdtemp(folder))
      fuzz::fail("no folder for the install root");
    root = folder;
    mkdir((root + "/Orrenhall").c_str(), 0700);
    const std::string product = std::string(KVF_SOURCE_DIR) + "/product";
    if (symlink(product.c_str(), (root + "/Orrenhall/Zelphar 2").c_str()) != 0)
      fuzz::fail("no link to the product folder");
    setenv("PROGRAMFILES", root.c_str(), 1);
    unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
    effect = VSTPluginMain(&Host::callback);
    if (!effect)
      fuzz::fail("VSTPluginMain made no plug-in");
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effect, effSetBlockSize, 0, kMaxBlock);
    dispatch(effect, effMainsChanged, 0, 1);
    defaultChunk = chunk();
    if (defaultChunk.empty())
      fuzz::fail("the new plug-in saves no state");
    std::atexit([] { instance().close(); });
  }

  // Left to the end of the process on purpose: the clean-up at exit needs it.
  static Plugin& instance() {
    static Plugin* plugin = new Plugin;
    return *plugin;
  }

  void close() {
    if (!effect)
      return;
    dispatch(effect, effMainsChanged, 0, 0);
    dispatch(effect, effClose);
    effect = nullptr;
    unlink((root + "/Orrenhall/Zelphar 2").c_str());
    rmdir((root + "/Orrenhall").c_str());
    rmdir(root.c_str());
  }

  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = dispatch(effect, effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
  }

  void setChunk(const std::string& bytes) {
    std::string copy(bytes);
    dispatch(effect, effSetChunk, 0, static_cast<intptr_t>(copy.size()), copy.empty() ? nullptr : &copy[0]);
  }

  // Back to the state of a new plug-in: its saved text, the default
  // transport, no events held.
  void restart() {
    Host::current().reset();
    dispatch(effect, effMainsChanged, 0, 0);
    setChunk(defaultChunk);
    dispatch(effect, effMainsChanged, 0, 1);
  }

  // One host block; the outputs must be finite.
  void process(int frames) {
    static std::vector<float> left(kMaxBlock), right(kMaxBlock);
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, frames);
    Host::current().time.samplePos += frames;
    for (int n = 0; n < frames; ++n)
      if (!std::isfinite(left[n]) || !std::isfinite(right[n]))
        fuzz::fail("the host received a sample that is not finite at frame " + std::to_string(n));
  }
};

}  // namespace fuzz_plugin
