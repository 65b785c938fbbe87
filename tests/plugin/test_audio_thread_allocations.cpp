// The instrument on the host's audio thread allocates nothing: through the
// plug-in's entry point, with the product's own scripts, every way a value
// reaches the engine while audio runs (each parameter over its range, state
// chunks, program changes, the pedal over held notes, a storm of notes with
// automation) makes no heap call on the audio thread, counted both by the
// script states' allocator (which counts while the audio thread is inside
// the engine) and by operator new. The engine's memory stays flat over
// 20,000 changes.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "lua/lua_state.h"
#include "platform/random15.h"
#include "plugin/synth_controller.h"
#include "plugin/synth_wrapper.h"
#include "tests/plugin/product_scripts_fixture.h"
#include "tests/plugin/vst_plugin_test_host.h"
#include "tests/support/counting_new.h"
#include "tests/support/vst_event_block.h"

namespace {

using plugin_test::dispatch;
using plugin_test::pluginOf;
using plugin_test::TestHost;

// Heap calls made on the audio thread.
struct HeapCalls {
  long luaCalls = 0, luaBytes = 0; // script states' allocator calls
  long news = 0, newBytes = 0;     // operator new
  long calls() const { return luaCalls + news; }
  HeapCalls& operator+=(const HeapCalls& o) {
    luaCalls += o.luaCalls;
    luaBytes += o.luaBytes;
    news += o.news;
    newBytes += o.newBytes;
    return *this;
  }
};

std::string describe(const HeapCalls& h) {
  return std::to_string(h.luaCalls) + " script allocator calls (" + std::to_string(h.luaBytes) +
         " bytes), " + std::to_string(h.news) + " operator new (" + std::to_string(h.newBytes) +
         " bytes)";
}

// Counts what the calling thread allocates from construction to end().
class AudioWindow {
public:
  AudioWindow() : lua_(lua_audio_allocations()) { test_alloc::count_this_thread(true); }
  HeapCalls end() {
    test_alloc::count_this_thread(false);
    const LuaAudioAllocations lua = lua_audio_allocations();
    HeapCalls h;
    h.luaCalls = static_cast<long>(lua.calls - lua_.calls);
    h.luaBytes = static_cast<long>(lua.bytes - lua_.bytes);
    h.news = test_alloc::this_thread_count();
    h.newBytes = test_alloc::this_thread_bytes();
    return h;
  }

private:
  LuaAudioAllocations lua_;
};

// MIDI for one host block.
using Events = kvf_test::VstEventBlock<256>;

constexpr int kPlayerSounds = 24;
constexpr int kFactorySounds = 16;

// The product's scripts in a plain state (ProductScriptState) describe the
// parameters and make sounds; the instrument runs from the product folder
// (installed as PROGRAMFILES/Orrenhall/Zelphar 2) with a folder of the
// player's own sounds, each of a Velocity of its own.
class AudioThreadAllocations : public ProductScriptState {
protected:
  void SetUp() override {
    ProductScriptState::SetUp();
    set_product_engine_factory(nullptr, nullptr);
    ASSERT_TRUE(product.linked);
    ASSERT_TRUE(run(R"(
      library = require 'sound_library'
      function indexOf(key) for i, p in ipairs(appParams) do if p.key == key then return i end end end
      velocity = indexOf('velocity')
      -- The values each parameter is swept through: its ends, values
      -- between (every choice of a short list) and its default, each
      -- different from the one before.
      function sweep(p)
        local low, high = params.range(p)
        local list = { high, low }
        if params.isDiscrete(p) then
          local step = math.max(1, math.floor((high - low) / 4))
          for v = low + step, high - 1, step do list[#list + 1] = v end
        else
          list[#list + 1] = params.fromNormal(p, 0.3)
          list[#list + 1] = params.fromNormal(p, 0.77)
        end
        list[#list + 1] = params.defaultValue(p)
        local out = {}
        for _, v in ipairs(list) do if v ~= out[#out] then out[#out + 1] = v end end
        return out
      end
      -- A sound of the player's: values spread over every range, and a
      -- Velocity of its own.
      function playerValues(s)
        local values = {}
        for i, p in ipairs(appParams) do
          values[i] = library.toFloat(params.fromNormal(p, ((s * 37 + i * 53) % 101) / 100))
        end
        values[velocity] = (s % 13) * 0.25
        return values
      end
      function playerText(s) return library.stateText(playerValues(s), nil) end
      -- Chunk k (from 0): the factory sounds and the player's in turn.
      function chunkValues(k)
        local s = k % (#library.factory + 24)
        if s < #library.factory then return library.valuesOf(library.factory[s + 1]), library.factory[s + 1].name end
        return playerValues(s - #library.factory + 1), nil
      end
      function chunkText(k) return library.stateText(chunkValues(k)) end
    )")) << error;
    ASSERT_EQ(number("#library.factory"), kFactorySounds);
    for (int s = 1; s <= kPlayerSounds; ++s) {
      char name[32];
      std::snprintf(name, sizeof name, "Player %02d.txt", s);
      product.home.write(std::string("Orrenhall/Zelphar 2/Sounds/") + name,
                 answer("playerText(" + std::to_string(s) + ")"));
    }
    parameterCount = static_cast<int>(number("#appParams"));
  }
  void TearDown() override {
    close();
    ProductScriptState::TearDown();
  }

  void open(int rate, int block) {
    host.time.sampleRate = rate;
    effect = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(effect, nullptr);
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    dispatch(effect, effSetBlockSize, 0, block);
    dispatch(effect, effMainsChanged, 0, 1);
    this->block = block;
    left.assign(static_cast<size_t>(block), 0.0f);
    right.assign(static_cast<size_t>(block), 0.0f);
    const HeapCalls first = render(4);
    EXPECT_EQ(first.calls(), 0) << "the first blocks: " << describe(first);
  }
  void close() {
    if (effect)
      dispatch(effect, effClose);
    effect = nullptr;
  }

  OldSchoolSynthWrapper* engine() { return dynamic_cast<OldSchoolSynthWrapper*>(pluginOf(effect)->engine()); }
  SynthController* controller() { return pluginOf(effect)->controller(); }

  // Host blocks on this thread as the host's audio thread, the events with
  // the first; the heap calls they made.
  HeapCalls render(int blocks, Events* events = nullptr) {
    VstEvents* list = events && events->numEvents > 0 ? events->get() : nullptr;
    AudioWindow window;
    for (int b = 0; b < blocks; ++b) {
      if (list && b == 0)
        effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
      float* outputs[2] = {left.data(), right.data()};
      effect->processReplacing(effect, nullptr, outputs, block);
    }
    return window.end();
  }
  // Automation as a host plays it: the value set from the audio thread
  // (which runs its conversion there too) and read back, then a block.
  HeapCalls automate(int index, float normalized, Events* events = nullptr) {
    AudioWindow window;
    {
      AudioWorkScope audio;
      effect->setParameter(effect, index, normalized);
      effect->getParameter(effect, index);
    }
    HeapCalls h = window.end();
    h += render(1, events);
    return h;
  }
  // The plain value the engine's converter holds for a parameter (0-based).
  double engineValue(int index) { return engine()->getParameter(index); }

  // Parameter index's sweep (0-based), plain and as the host's positions.
  void sweepOf(int index, std::vector<double>* plain, std::vector<float>* normal) {
    const std::string p = "appParams[" + std::to_string(index + 1) + "]";
    const int n = static_cast<int>(number("#sweep(" + p + ")"));
    for (int k = 1; k <= n; ++k) {
      const std::string v = "sweep(" + p + ")[" + std::to_string(k) + "]";
      plain->push_back(number(v));
      normal->push_back(static_cast<float>(number("params.toNormal(" + p + ", " + v + ")")));
    }
  }
  std::string keyOf(int index) { return answer("appParams[" + std::to_string(index + 1) + "].key"); }

  InstalledProduct product;
  TestHost host;
  AEffect* effect = nullptr;
  int block = 0;
  int parameterCount = 0;
  std::vector<float> left, right;
};

bool near(double engine, double expected) {
  return std::fabs(engine - expected) <= 1e-4 * std::max(1.0, std::fabs(expected));
}

// Every parameter through its ends and values between, one change per block
// as automation plays it, at 44.1 kHz in 64-frame blocks and at 48 kHz in
// 1024-frame blocks: each change reaches the engine, and none allocates.
TEST_F(AudioThreadAllocations, EveryParameterOverItsRange) {
  const int settings[][2] = {{44100, 64}, {48000, 1024}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(std::to_string(setting[0]) + " Hz, " + std::to_string(setting[1]) + " frames");
    open(setting[0], setting[1]);
    std::string faults;
    int changes = 0;
    for (int i = 0; i < parameterCount; ++i) {
      std::vector<double> plain;
      std::vector<float> normal;
      sweepOf(i, &plain, &normal);
      HeapCalls heap;
      for (size_t k = 0; k < plain.size(); ++k) {
        heap += automate(i, normal[k]);
        ++changes;
        EXPECT_TRUE(near(engineValue(i), plain[k]))
            << keyOf(i) << " " << plain[k] << " reached the engine as " << engineValue(i);
      }
      if (heap.calls() != 0)
        faults += keyOf(i) + ": " + std::to_string(plain.size()) + " changes, " + describe(heap) + "\n";
    }
    EXPECT_GT(changes, 4 * parameterCount);
    EXPECT_EQ(faults, "");
    close();
  }
}

// 100 state chunks of different sounds, loaded by the host between blocks
// (48 kHz, 1024-frame blocks): the last one's values are the engine's. The
// host renders offline, so each block ends with the controller's idle pass,
// which is no audio work (its script allocates as it likes).
TEST_F(AudioThreadAllocations, StateChunks) {
  host.processLevel = kVstProcessLevelOffline;
  // The idle pass inside each block (its folder look, say) allocates as it
  // likes: only the audio work's allocations count.
  test_alloc::count_only_while(&lua_in_audio_work);
  open(48000, 1024);
  HeapCalls heap;
  for (int k = 0; k < 100; ++k) {
    std::string text = answer("chunkText(" + std::to_string(k) + ")");
    ASSERT_EQ(dispatch(effect, effSetChunk, 0, static_cast<intptr_t>(text.size()), &text[0]),
              static_cast<intptr_t>(text.size()));
    heap += render(2);
  }
  for (int i = 0; i < parameterCount; ++i)
    EXPECT_TRUE(near(engineValue(i), number("(chunkValues(99))[" + std::to_string(i + 1) + "]")))
        << keyOf(i);
  EXPECT_EQ(heap.calls(), 0) << "100 chunk loads: " << describe(heap);
  test_alloc::count_only_while(nullptr);
}

// Program changes between the factory's sounds and the player's (each of
// a Velocity of its own): one; 16 at one frame (one per channel, as a MIDI
// file starts); 128 in one 1024-frame block; a host value moved between
// them. The engine ends with the last program's values.
TEST_F(AudioThreadAllocations, ProgramChanges) {
  struct Case {
    const char* name;
    int rate, block, count, spacing;
  };
  const Case cases[] = {{"one", 44100, 64, 1, 0},
                        {"16 at one frame", 48000, 128, 16, 0},
                        {"128 in one block", 44100, 1024, 128, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.rate, c.block);
    // Programs run over the table (factory sounds, then the player's) from
    // one that sets another Velocity than the default.
    const int programs = kFactorySounds + kPlayerSounds;
    int last = -1;
    HeapCalls heap;
    for (int round = 0; round < 6; ++round) {
      // A value the host moves after a program change: the converter takes
      // over what the change sent first.
      if (round > 0) heap += automate((round * 5) % parameterCount, 0.37f);
      Events events;
      for (int k = 0; k < c.count; ++k) {
        last = (kFactorySounds + round * 7 + k * 5) % programs;
        events.add(c.count == 1 ? c.block / 2 : k * c.spacing, 0xC0 | (k % 16), last, 0);
      }
      heap += render(2, &events);
    }
    EXPECT_EQ(controller()->lastAppliedProgram(), last);
    const std::string row = last < kFactorySounds
                                ? "library.valuesOf(library.factory[" + std::to_string(last + 1) + "])"
                                : "playerValues(" + std::to_string(last - kFactorySounds + 1) + ")";
    for (int i = 0; i < parameterCount; ++i)
      EXPECT_TRUE(near(engineValue(i), number(row + "[" + std::to_string(i + 1) + "]"))) << keyOf(i);
    EXPECT_EQ(heap.calls(), 0) << describe(heap);
    close();
  }
}

// Held notes, the damper pedal down, the keys let go and struck again under
// it, the pedal up (48 kHz, 256-frame blocks).
TEST_F(AudioThreadAllocations, PedalOverHeldNotes) {
  open(48000, 256);
  HeapCalls heap;
  for (int round = 0; round < 8; ++round) {
    Events strike, pedal, release, again, lift;
    for (int k = 0; k < 8; ++k) strike.add(k * 16, 0x90, 48 + k * 3 + round, 100 - k * 8);
    pedal.add(10, 0xB0, 64, 127);
    for (int k = 0; k < 8; ++k) release.add(k * 20, 0x80, 48 + k * 3 + round, 0);
    for (int k = 0; k < 4; ++k) again.add(k * 30, 0x90, 48 + k * 3 + round, 70);
    lift.add(100, 0xB0, 64, 0);
    heap += render(3, &strike);
    heap += render(3, &pedal);
    heap += render(3, &release);
    heap += render(3, &again);
    heap += render(6, &lift);
  }
  EXPECT_EQ(heap.calls(), 0) << describe(heap);
}

// A storm: every block a few notes struck and let go at random frames, the
// pedal pressed and lifted, all sound off now and then (its fade and the
// engine's reset at its end, over more than one block), and one parameter
// changed (44.1 kHz, 128-frame blocks, then 48 kHz, 64-frame blocks).
TEST_F(AudioThreadAllocations, StormOfNotesPedalAndAutomation) {
  const int settings[][2] = {{44100, 128}, {48000, 64}};
  for (const auto& setting : settings) {
    SCOPED_TRACE(std::to_string(setting[0]) + " Hz, " + std::to_string(setting[1]) + " frames");
    open(setting[0], setting[1]);
    std::vector<std::vector<float>> sweeps(static_cast<size_t>(parameterCount));
    for (int i = 0; i < parameterCount; ++i) {
      std::vector<double> plain;
      sweepOf(i, &plain, &sweeps[static_cast<size_t>(i)]);
    }
    kvf_rand_state() = 12345;
    HeapCalls heap;
    std::vector<int> held;
    for (int b = 0; b < 2500; ++b) {
      Events events;
      for (int k = 0; k < 3; ++k) {
        const int key = 36 + kvf_rand() % 60;
        events.add(kvf_rand() % block, 0x90, key, 1 + kvf_rand() % 127);
        held.push_back(key);
      }
      while (held.size() > 12) {
        events.add(kvf_rand() % block, 0x80, held.front(), 0);
        held.erase(held.begin());
      }
      if (b % 7 == 0)
        events.add(kvf_rand() % block, 0xB0, 64, (b / 7) % 2 ? 0 : 127);
      if (b % 50 == 49)
        events.add(block / 2, 0xB0, 120, 0);
      const int parameter = b % parameterCount;
      const std::vector<float>& values = sweeps[static_cast<size_t>(parameter)];
      heap += automate(parameter, values[static_cast<size_t>(b / parameterCount) % values.size()], &events);
    }
    EXPECT_EQ(heap.calls(), 0) << "2500 blocks: " << describe(heap);
    close();
  }
}

// The stage switched on and off under sounding notes (44.1 kHz, 128-frame
// blocks): the room (its reverberator switched on from rest, and off), its
// Size, the tremolo's generator, each strike's chance and the spread, in
// turn every few blocks while keys strike: no heap call.
TEST_F(AudioThreadAllocations, TheStageUnderSoundingNotes) {
  open(44100, 128);
  const char* const keys[] = {"room", "size", "tremolo_depth", "tremolo_rate", "variation", "width"};
  std::vector<int> indices;
  for (const char* key : keys) {
    int index = -1;
    for (int i = 0; i < parameterCount; ++i)
      if (keyOf(i) == key) index = i;
    ASSERT_GE(index, 0) << key;
    indices.push_back(index);
  }
  HeapCalls heap;
  for (int b = 0; b < 600; ++b) {
    Events events;
    if (b % 5 == 0) events.add(b % 128, 0x90, 48 + (b / 5) % 24, 100);
    if (b % 5 == 3) events.add(0, 0x80, 48 + (b / 5) % 24, 0);
    const int k = (b / 3) % static_cast<int>(indices.size());
    const float value = (b / 3 / static_cast<int>(indices.size())) % 2 ? 0.0f : 0.4f + 0.01f * static_cast<float>(b % 7);
    heap += automate(indices[static_cast<size_t>(k)], value, &events);
  }
  EXPECT_EQ(heap.calls(), 0) << "600 blocks: " << describe(heap);
  close();
}

// 20,000 changes, every other one Velocity's: the engine's script state
// keeps its size to the byte, and the process's heap stays where it was
// (within what the controller's script state, which collects, may move it;
// a Velocity change once left some 170 bytes behind).
TEST_F(AudioThreadAllocations, MemoryStaysFlatOverManyChanges) {
  open(44100, 64);
  std::vector<std::vector<float>> sweeps(static_cast<size_t>(parameterCount));
  for (int i = 0; i < parameterCount; ++i) {
    std::vector<double> plain;
    sweepOf(i, &plain, &sweeps[static_cast<size_t>(i)]);
  }
  const int velocity = static_cast<int>(number("velocity")) - 1;
  auto change = [&](int c) {
    const int parameter = c % 2 ? (c / 2) % parameterCount : velocity;
    const std::vector<float>& values = sweeps[static_cast<size_t>(parameter)];
    return automate(parameter, values[static_cast<size_t>(c / 2 / parameterCount + c) % values.size()]);
  };
  lua_State* state = engine()->luaState;
  auto scriptBytes = [state] { return lua_gc(state, LUA_GCCOUNT, 0) * 1024L + lua_gc(state, LUA_GCCOUNTB, 0); };
  const long scriptBefore = scriptBytes();
  const size_t heapBytes = mallinfo2().uordblks + mallinfo2().hblkhd;
  HeapCalls heap;
  for (int c = 0; c < 20000; ++c) heap += change(c);
  EXPECT_EQ(scriptBytes(), scriptBefore);
#if !defined(__SANITIZE_ADDRESS__)
  const double grown = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd) -
                       static_cast<double>(heapBytes);
  EXPECT_LT(grown, 256.0 * 1024.0) << "the heap grew by " << grown << " bytes";
#endif
  EXPECT_EQ(heap.calls(), 0) << describe(heap);
}

// An allocation on the audio thread (here a conversion made to allocate) is
// counted by the engine's state and reported once by the plug-in's worker.
TEST_F(AudioThreadAllocations, TheFirstAllocationIsReportedOnce) {
  kvf_test::DebugCapture reports;
  open(44100, 256);
  lua_State* state = engine()->luaState;
  ASSERT_TRUE(lua_run_string(state, R"(
    local set = multiParameterConverter.setOldSchoolParametersForObject
    multiParameterConverter.setOldSchoolParametersForObject = function(object, list, count)
      kept = { count, kept }
      return set(object, list, count)
    end)", 0));
  const LuaAudioAllocations before = lua_state_audio_allocations(state);
  const HeapCalls heap = automate(0, 0.25f);
  const LuaAudioAllocations after = lua_state_audio_allocations(state);
  EXPECT_GE(after.calls, before.calls + 1);
  EXPECT_EQ(static_cast<long>(after.calls - before.calls), heap.luaCalls);
  EXPECT_GT(after.firstBytes, 0u);
  const std::string expected = "the engine's scripts allocated on the audio thread";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kvf_test::DebugCapture::read().find(expected) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  automate(0, 0.5f);
  automate(0, 0.75f);
  close(); // the worker has stopped: whatever it reported is in
  const std::string text = kvf_test::DebugCapture::read();
  size_t count = 0;
  for (size_t at = text.find(expected); at != std::string::npos; at = text.find(expected, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << text;
}

} // namespace
