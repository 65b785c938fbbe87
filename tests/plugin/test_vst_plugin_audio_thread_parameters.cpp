// The host's audio thread sets and reads parameters without waiting for a
// lock another thread holds: through the plug-in's entry point, with the
// product's own scripts, the host's other threads are held inside their
// conversions (a hook in their script states) while the audio thread sets
// and reads every parameter. Its calls complete, give the values the
// product's converter gives, read back the very positions they set, and make
// no heap call; the held threads' results, once they go on, are neither lost
// nor mixed with the audio thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "plugin/synth_controller.h"
#include "tests/plugin/product_scripts_fixture.h"
#include "tests/plugin/vst_plugin_test_host.h"
#include "tests/support/counting_new.h"

namespace {

using plugin_test::dispatch;
using plugin_test::pluginOf;
using plugin_test::TestHost;

// A thread that enters a hooked state stops at its first Lua call until the
// gate opens; the gate counts who waits there.
std::atomic<int> g_held{0};
std::atomic<bool> g_open{false};

void gateHook(lua_State*, lua_Debug*) {
  if (g_open.load()) return;
  g_held.fetch_add(1);
  while (!g_open.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Waits for the condition at most `seconds` (a deadlock guard, no timing).
template <typename Condition>
bool waitFor(Condition condition, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class AudioThreadParameters : public ProductScriptState {
 protected:
  void SetUp() override {
    ProductScriptState::SetUp();
    g_held = 0;
    g_open = false;
    set_product_engine_factory(nullptr, nullptr);
    ASSERT_TRUE(product.linked);
    parameterCount = static_cast<int>(number("#appParams"));
    effect = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(effect, nullptr);
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effect, effSetBlockSize, 0, kBlock);
    dispatch(effect, effMainsChanged, 0, 1);
  }
  void TearDown() override {
    g_open = true;
    if (effect) dispatch(effect, effClose);
    ProductScriptState::TearDown();
  }

  void block() {
    float* outputs[2] = {left, right};
    effect->processReplacing(effect, nullptr, outputs, kBlock);
  }
  std::string param(int i) { return "appParams[" + std::to_string(i + 1) + "]"; }
  // The product's converter in a plain state: parameter i's plain value for
  // a position, and the position of a plain value.
  float plainOf(int i, float position) {
    return static_cast<float>(number("params.fromNormal(" + param(i) + ", " + repr(position) + ")"));
  }
  float positionOf(int i, float plain) {
    return static_cast<float>(number("params.toNormal(" + param(i) + ", " + repr(plain) + ")"));
  }
  static std::string repr(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
  }

  static constexpr int kBlock = 64;
  InstalledProduct product;
  TestHost host;
  AEffect* effect = nullptr;
  int parameterCount = 0;
  float left[kBlock] = {}, right[kBlock] = {};
};

// What the audio thread saw of one parameter.
struct AudioRead {
  float first = -1.0f;   // the first read: the default's position, converted
  float set = -1.0f;     // the position it set
  float readBack = -1.0f;
  float stored = -1.0f;  // the plain value the set stored
};

TEST_F(AudioThreadParameters, TheAudioThreadConvertsWhileOtherThreadsAreHeldInTheirs) {
  ASSERT_GE(parameterCount, 4);
  GenericVSTPlugin* plugin = pluginOf(effect);
  ASSERT_NE(plugin->audioConversionState(), nullptr);
  lua_sethook(plugin->setValueState(), gateHook, LUA_MASKCALL, 0);
  lua_sethook(plugin->getValueState(), gateHook, LUA_MASKCALL, 0);

  // The host's GUI: one thread sets parameter 0, another reads parameter 1
  // for the first time; each stops inside its conversion, holding its state.
  const float guiPosition = 0.25f;
  std::thread guiSet([&] { effect->setParameter(effect, 0, guiPosition); });
  float guiRead = -1.0f;
  std::thread guiGet([&] { guiRead = effect->getParameter(effect, 1); });
  const bool held = waitFor([] { return g_held.load() == 2; });

  // The host's audio thread: a block (the plug-in learns its thread), then
  // every parameter read, set to a position of its own and read back, then
  // a block again.
  std::vector<AudioRead> reads(static_cast<size_t>(parameterCount));
  std::atomic<bool> audioDone{false};
  long news = -1;
  LuaAudioAllocations scriptsBefore, scriptsAfter;
  std::thread audio([&] {
    block();
    scriptsBefore = lua_audio_allocations();
    test_alloc::count_this_thread(true);
    for (int i = 0; i < parameterCount; ++i) {
      AudioRead& r = reads[static_cast<size_t>(i)];
      r.first = effect->getParameter(effect, i);
      r.set = static_cast<float>((i * 37 % 97) + 1) / 100.0f;
      effect->setParameter(effect, i, r.set);
      r.readBack = effect->getParameter(effect, i);
      r.stored = plugin->getStoredValue(static_cast<unsigned>(i));
    }
    test_alloc::count_this_thread(false);
    news = test_alloc::this_thread_count();
    scriptsAfter = lua_audio_allocations();
    block();
    audioDone = true;
  });
  const bool completed = waitFor([&] { return audioDone.load(); });
  const bool othersStillHeld = g_held.load() == 2 && !g_open.load();
  g_open = true;
  audio.join();
  guiSet.join();
  guiGet.join();
  ASSERT_TRUE(held) << "the GUI threads never reached their conversions";
  ASSERT_TRUE(completed) << "the audio thread waited for a lock a GUI thread held";
  EXPECT_TRUE(othersStillHeld);

  for (int i = 0; i < parameterCount; ++i) {
    const AudioRead& r = reads[static_cast<size_t>(i)];
    const std::string key = answer(param(i) + ".key");
    const float defaultPlain = static_cast<float>(number("params.defaultValue(" + param(i) + ")"));
    EXPECT_NEAR(r.first, positionOf(i, defaultPlain), 1e-6) << key;
    EXPECT_EQ(r.readBack, r.set) << key;
    EXPECT_EQ(r.stored, plainOf(i, r.set)) << key;
  }
  EXPECT_EQ(news, 0) << "operator new on the audio thread";
  EXPECT_EQ(scriptsAfter.calls - scriptsBefore.calls, 0u) << "script allocator calls on the audio thread";
  EXPECT_EQ(lua_state_audio_allocations(plugin->audioConversionState()).calls, 0u);

  // The GUI's set came last and holds; the GUI's read converted the
  // default, and the pair the audio thread's set left meanwhile stays.
  EXPECT_EQ(effect->getParameter(effect, 0), guiPosition);
  EXPECT_EQ(plugin->getStoredValue(0), plainOf(0, guiPosition));
  const float defaultOne = static_cast<float>(number("params.defaultValue(" + param(1) + ")"));
  EXPECT_NEAR(guiRead, positionOf(1, defaultOne), 1e-6);
  EXPECT_EQ(effect->getParameter(effect, 1), reads[1].set);
}

// A host that moves its audio thread: the new one converts in the audio
// state at once while the old one still converts there; calls from the old
// one, no longer the audio thread, take the shared states. Every value is
// right, and none is lost.
TEST_F(AudioThreadParameters, AHostThatMovesItsAudioThread) {
  GenericVSTPlugin* plugin = pluginOf(effect);
  lua_State* audioState = plugin->audioConversionState();
  ASSERT_NE(audioState, nullptr);
  std::thread first([&] { block(); });
  first.join();
  // The thread of the first block holds the audio state (as it would,
  // stopped inside a conversion) while the host's next audio thread runs.
  // On it, every call falls back to the shared states and is right.
  lua_sethook(audioState, gateHook, LUA_MASKCALL, 0);
  std::thread old([&] {
    block();
    effect->setParameter(effect, 2, 0.5f);  // stops in the audio state
  });
  ASSERT_TRUE(waitFor([] { return g_held.load() == 1; }));
  std::atomic<float> readBack{-1.0f};
  std::thread next([&] {
    block();
    effect->setParameter(effect, 3, 0.75f);
    readBack = effect->getParameter(effect, 3);
  });
  const bool completed = waitFor([&] { return readBack.load() >= 0.0f; });
  g_open = true;
  next.join();
  old.join();
  ASSERT_TRUE(completed) << "the new audio thread waited for the old one's conversion";
  EXPECT_EQ(readBack.load(), 0.75f);
  EXPECT_EQ(plugin->getStoredValue(3), plainOf(3, 0.75f));
  EXPECT_EQ(plugin->getStoredValue(2), plainOf(2, 0.5f));
  EXPECT_EQ(effect->getParameter(effect, 2), 0.5f);
}

}  // namespace
