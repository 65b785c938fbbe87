// Helpers of the end-to-end tests: where the built engine library and its
// install root are, the host environment for them, reading the product's
// parameter set independently of the engine, MIDI blocks and levels.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "platform/vst2/aeffect.h"
#include "tests/lua/lua_test_helpers.h"
#include "tests/support/thread_count.h"
#include "tests/support/vst_event_block.h"
#include "tools/vst_host.h"

namespace e2e {

inline std::string libraryPath() { return std::string(KVF_BINARY_DIR) + "/Zelphar 2 Shared.so"; }
inline std::string installRoot() { return std::string(KVF_BINARY_DIR) + "/install_root"; }
inline std::string productFolder() { return std::string(KVF_SOURCE_DIR) + "/product"; }

// The environment a user of the library sets: PROGRAMFILES names the install
// root, and no developer tree stands in for the scripts.
struct LibraryEnvironment {
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", installRoot().c_str()};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
};

// One exported parameter as the product's parameter script describes it.
struct ParameterDescription {
  std::string key, name, group;
  bool discrete = false;  // labels or whole numbers
};

// A plain Lua state (no engine code involved) that finds the product's
// scripts, with appInfo set, after running `body`: its results are on the
// stack. Null, and a failure, when the body does not run.
inline lua_State* productScriptState(const std::string& body) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string setup = "package.path = '" + productFolder() + "/?.lua;' .. package.path\n"
                            "appInfo = require 'app_info'\n" +
                            body;
  if (luaL_dostring(L, setup.c_str()) != 0) {
    ADD_FAILURE() << "the product's scripts do not run: " << lua_tostring(L, -1);
    lua_close(L);
    return nullptr;
  }
  return L;
}

// The instrument's voice count (graph.VOICES), read straight from the
// product folder; 0, and a failure, when the scripts do not run.
inline int productVoices() {
  lua_State* L = productScriptState("return require(appInfo.lowerCaseUnqualifiedName .. '_graph').VOICES\n");
  if (!L) return 0;
  const int voices = static_cast<int>(lua_tointeger(L, -1));
  lua_close(L);
  EXPECT_GT(voices, 1) << "graph.VOICES";
  return voices;
}

// Reads the parameter set straight from the product folder.
inline std::vector<ParameterDescription> productParameters() {
  std::vector<ParameterDescription> list;
  lua_State* L = productScriptState("return require(appInfo.lowerCaseUnqualifiedName .. '_params')\n");
  if (!L) return list;
  const int count = static_cast<int>(lua_objlen(L, -1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, -1, i);
    ParameterDescription p;
    for (const char* field : {"key", "name", "group", "vstName", "vstGroup"}) {
      lua_getfield(L, -1, field);
      if (lua_isstring(L, -1)) {
        const std::string text = lua_tostring(L, -1);
        if (std::string(field) == "key") p.key = text;
        if (std::string(field) == "name" || std::string(field) == "vstName") p.name = text;
        if (std::string(field) == "group" || std::string(field) == "vstGroup") p.group = text;
      }
      lua_pop(L, 1);
    }
    lua_getfield(L, -1, "kind");
    const std::string kind = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    p.discrete = kind == "switch" || kind == "enum" || kind == "integer";
    lua_pop(L, 2);
    list.push_back(p);
  }
  lua_close(L);
  return list;
}

using kvf_test::threadCount;

// A VstEvents block with room for N events.
template <int N>
using EventBlock = kvf_test::VstEventBlock<N>;

// Root mean square of samples [from, to) of a channel.
inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to && i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline bool allFiniteWithin(const std::vector<float>& x, float limit) {
  for (float v : x)
    if (!std::isfinite(v) || std::fabs(v) > limit) return false;
  return true;
}

constexpr int kRate = 44100;
constexpr int kBlock = 512;

// The factory sounds' program numbers (program p is sound p + 1).
constexpr int kGlockenspiel = 0, kMarimba = 1, kVibraphone = 2, kXylophone = 3, kThumbPiano = 4, kTubularBell = 6,
              kGong = 7, kBellPlate = 8, kTimpani = 9, kFrameDrum = 11, kElectronicTom = 12, kStampingTube = 15;
// The keys C1 to C8.
constexpr int kC1 = 24, kC2 = 36, kC4 = 60, kC6 = 84, kC8 = 108;
// The Room parameter's index (host parameters count from 0).
constexpr int kRoomIndex = 22;

// A MIDI message at a time (seconds) of a passage.
struct TimedMessage {
  double at;
  int status, data1, data2;
};

// Loads the library through the render program's host and records what it plays.
class PluginLibraryTest : public ::testing::Test {
 protected:
  void load() {
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    ASSERT_TRUE(host.load(libraryPath())) << host.error();
    pin.hold();
  }
  void switchOn() {
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host.dispatch(effSetBlockSize, 0, kBlock);
    host.dispatch(effMainsChanged, 0, 1);
  }
  std::string text(int32_t opcode, int32_t index = 0) {
    char buffer[256] = {};
    host.dispatch(opcode, index, 0, buffer);
    return buffer;
  }
  // Renders frames in host blocks; events go with the first block.
  void render(size_t frames, VstEvents* events = nullptr) {
    if (events) host.dispatch(effProcessEvents, 0, 0, events);
    std::vector<float> l(kBlock), r(kBlock);
    for (size_t done = 0; done < frames; done += kBlock) {
      const int n = static_cast<int>(std::min<size_t>(kBlock, frames - done));
      float* outputs[2] = {l.data(), r.data()};
      host.effect()->processReplacing(host.effect(), nullptr, outputs, n);
      left.insert(left.end(), l.begin(), l.begin() + n);
      right.insert(right.end(), r.begin(), r.begin() + n);
    }
  }
  // The messages at their times over `seconds` (each at its frame within
  // its block), rendered afresh on a thread of its own, as a host's audio
  // thread: `left` and `right` hold the passage.
  void playTimed(std::vector<TimedMessage> messages, double seconds) {
    std::stable_sort(messages.begin(), messages.end(), [](const TimedMessage& a, const TimedMessage& b) { return a.at < b.at; });
    left.clear();
    right.clear();
    std::thread([&] {
      const size_t frames = static_cast<size_t>(seconds * kRate);
      size_t next = 0;
      for (size_t start = 0; start < frames; start += kBlock) {
        EventBlock<64> block;
        while (next < messages.size() && static_cast<size_t>(messages[next].at * kRate) < start + kBlock) {
          const TimedMessage& m = messages[next++];
          block.add(static_cast<int32_t>(static_cast<size_t>(m.at * kRate) - start), m.status, m.data1, m.data2);
        }
        render(std::min<size_t>(kBlock, frames - start), block.numEvents ? block.get() : nullptr);
      }
    }).join();
  }

  // A key struck (velocity 100) at the first frame of a block, held for
  // `held` frames and released for `released`, recorded afresh; the level of
  // the left channel's first `measured` frames.
  double strikeLevel(int key, size_t held, size_t released, size_t measured) {
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(0, 0x90, key, 100);
    render(held, on.get());
    EventBlock<1> off;
    off.add(0, 0x80, key, 0);
    render(released, off.get());
    return rms(left, 0, measured);
  }

  // Keeps the library mapped while the test makes instance after instance,
  // as a host that loaded it once does: an instance made afresh then costs
  // its own making only, not the library's relocation again.
  struct LibraryPin {
    void* handle = nullptr;
    void hold() {
      if (!handle) handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    }
    ~LibraryPin() {
      if (handle) dlclose(handle);
    }
  };

  LibraryEnvironment environment;
  LibraryPin pin;  // released after the host has unloaded
  VstHost host;
  std::vector<float> left, right;
};

// Instances of the instrument made afresh within a test, each switched off
// at the end.
class InstrumentInstanceTest : public PluginLibraryTest {
 protected:
  void TearDown() override {
    if (host.effect()) host.dispatch(effMainsChanged, 0, 0);
  }
  // A new instance of the plug-in at the defaults, switched on.
  void freshInstance() {
    host.unload();
    load();
    switchOn();
    left.clear();
    right.clear();
  }
  // The state chunk as text ("" when there is none).
  std::string chunk() {
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
  }
  // The chunk once the controller's idle pass has named the sound `name`
  // in it (at most 10 s of waiting).
  std::string chunkNaming(const std::string& name) {
    std::string text;
    for (int k = 0; k < 2000; ++k) {
      text = chunk();
      if (text.find("\nsound=" + name + "\n") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return text;
  }
};

// A parameter script with one host parameter, the level of the voice mix
// (module 'mix', a mixer_with_gain_4). Its default keeps the sum
// of the voices well inside the linear range of the output stage.
inline const char* const kMixVolumeParamsScript = R"(-- Test parameter set: the level of the voice mix.
local function dbToGain(db)
  if db <= -60 then return 0 end
  return 10 ^ (db / 20)
end

local gains = {}
for voice = 1, 4 do
  gains[voice] = { module = 'mix', parameter = 'Gain' .. voice, convert = dbToGain }
end

return {
  {
    key = 'volume', name = 'Volume', group = 'Master', shortName = 'Volume',
    kind = 'linear', min = -60, max = 6, default = -20, unit = 'dB', digits = 1,
    minusInfinity = true, targets = gains,
  },
  stateFloats = {},
}
)";

}  // namespace e2e
