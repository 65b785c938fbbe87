// Floods of host MIDI through the plug-in's entry point, with the product's
// instrument: 1,025, 8,192 and 20,000 events in one block, sent in frame
// order, in reverse, and with a third of them timed far past the block. The
// audio thread makes no heap call. The engine gets the block's events in
// frame order, every one in the block it was sent with (one past the block
// at its last frame); beyond the block's room it gets every note-off, then
// the note-ons and the pedal, then the rest, each the first that came, and
// the plug-in reports the dropped ones once, with their count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lua/lua_state.h"
#include "modular/midi_context.h"
#include "plugin/engine_interface.h"
#include "plugin/synth_controller.h"
#include "plugin/synth_wrapper.h"
#include "tests/plugin/test_synth_controller_rig.h"
#include "tests/plugin/vst_plugin_test_host.h"
#include "tests/support/counting_new.h"
#include "tests/support/midi_flood.h"

namespace {

using plugin_test::dispatch;
using plugin_test::pluginOf;
using plugin_test::TestHost;

constexpr int kFloodBlock = 1024;
constexpr size_t kRoom = 8192;  // the events a block holds

// The calling thread's heap calls from construction to end(): operator new,
// malloc and its kin (where the build counts them) and the script states'
// allocator; "" for none.
class HeapWindow {
 public:
  HeapWindow() : lua_(lua_audio_allocations()) { test_alloc::count_this_thread(true); }
  std::string end() {
    test_alloc::count_this_thread(false);
    const LuaAudioAllocations lua = lua_audio_allocations();
    const long news = test_alloc::this_thread_count();
    const long mallocs = test_alloc::this_thread_malloc_calls();
    const long scripts = static_cast<long>(lua.calls - lua_.calls);
    if (news == 0 && mallocs == 0 && scripts == 0) return "";
    return std::to_string(news) + " operator new (" + std::to_string(test_alloc::this_thread_bytes()) +
           " bytes), " + std::to_string(mallocs) + " malloc calls (" +
           std::to_string(test_alloc::this_thread_malloc_bytes()) + " bytes), " + std::to_string(scripts) +
           " script allocator calls";
  }

 private:
  LuaAudioAllocations lua_;
};

using Sent = kvf_test::FloodEvent;

// What the engine is to get of events sent in this order: the block's room
// goes to the note-offs, then to the note-ons and the pedal, then to the
// rest, each the first sent; in frame order (equal frames as sent), a frame
// past the block at its last, a note-on of status 0x90 and velocity 0 as a
// note-off of velocity 64.
std::vector<Sent> expectedOf(const std::vector<Sent>& sent) {
  auto rank = [](const Sent& e) {
    const int kind = e.status & 0xF0;
    if (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) return 0;
    if (kind == 0x90 || (kind == 0xB0 && e.data1 == 64)) return 1;
    return 2;
  };
  size_t share[3] = {};
  for (const Sent& e : sent) ++share[rank(e)];
  size_t room = kRoom;
  for (size_t& s : share) {
    s = std::min(s, room);
    room -= s;
  }
  std::vector<Sent> kept;
  for (const Sent& e : sent) {
    if (share[rank(e)] == 0) continue;
    --share[rank(e)];
    Sent k = e;
    k.frame = std::max(0, e.frame);
    if (k.status == 0x90 && k.data2 == 0) {
      k.status = 0x80;
      k.data2 = 64;
    }
    kept.push_back(k);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Sent& a, const Sent& b) { return a.frame < b.frame; });
  for (Sent& e : kept) e.frame = std::min(e.frame, kFloodBlock - 1);
  return kept;
}

std::string describe_event(const std::vector<Sent>& events, size_t at) {
  if (at >= events.size()) return "none";
  const Sent& e = events[at];
  char text[64];
  std::snprintf(text, sizeof text, "{%d, 0x%02x, %d, %d}", e.frame, e.status, e.data1, e.data2);
  return text;
}

// The product's instrument at 48 kHz in 1024-frame blocks (one chunk each).
class MidiFloods : public ::testing::Test {
 protected:
  void SetUp() override {
    set_product_engine_factory(nullptr, nullptr);
    std::filesystem::create_directories(install.path() + "/Orrenhall");
    ASSERT_EQ(symlink(KVF_SOURCE_DIR "/product", (install.path() + "/Orrenhall/Zelphar 2").c_str()), 0);
    host.time.sampleRate = 48000;
    effect = VSTPluginMain(&TestHost::callback);
    ASSERT_NE(effect, nullptr);
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effect, effSetBlockSize, 0, kFloodBlock);
    dispatch(effect, effMainsChanged, 0, 1);
    for (int b = 0; b < 4; ++b) render();
  }
  void TearDown() override { close(); }
  void close() {
    if (effect) dispatch(effect, effClose);
    effect = nullptr;
  }

  void render() {
    float* outputs[2] = {left.data(), right.data()};
    effect->processReplacing(effect, nullptr, outputs, kFloodBlock);
  }
  SynthController* controller() { return pluginOf(effect)->controller(); }
  // The events the engine's MIDI input got in its last chunk.
  std::vector<Sent> engineEvents() {
    auto* wrapper = dynamic_cast<OldSchoolSynthWrapper*>(pluginOf(effect)->engine());
    auto* engine = wrapper ? dynamic_cast<VozOzevaInterface*>(wrapper->inner) : nullptr;
    std::vector<Sent> events;
    if (!engine || !engine->midiContext) return events;
    const MidiEventList& list = engine->midiContext->events;
    for (uint32_t i = 0; i < list.count; ++i) {
      const MidiEvent& e = list.storage[i];
      events.push_back({static_cast<int32_t>(e.frame), e.status, e.data1, e.data2});
    }
    return events;
  }
  bool notesHeld() {
    for (int k = 0; k < 6; ++k)
      if (controller()->getSlot(SynthController::SLOT_HELD_NOTES + k) != 0.0f) return true;
    return false;
  }

  kvf_test::TempFolder install;
  kvf_test::TempFolder home;
  kvf_test::ScopedEnv programFiles{"PROGRAMFILES", install.path().c_str()};
  kvf_test::ScopedEnv appdata{"APPDATA", home.path().c_str()};
  kvf_test::ScopedEnv noDeveloperTree{"KVF_LOAD_FROM_BUILD_DIRECTORY", nullptr};
  TestHost host;
  AEffect* effect = nullptr;
  std::vector<float> left = std::vector<float>(kFloodBlock), right = std::vector<float>(kFloodBlock);
};

TEST_F(MidiFloods, OneBlockOfThousandsOfEvents) {
  kvf_test::DebugCapture reports;
  const std::string reported = "more MIDI events in a block than the 8192 a block holds; 11808 were dropped";
  struct Order {
    const char* name;
    bool reversed, farPast;
  };
  const Order orders[] = {{"in frame order", false, false}, {"in reverse", true, false}, {"far past the block", false, true}};
  auto events = std::make_unique<kvf_test::VstEventBlock<20000>>();
  for (int count : {1025, 8192, 20000}) {
    for (const Order& order : orders) {
      SCOPED_TRACE(std::to_string(count) + " events " + order.name);
      std::vector<Sent> sent = kvf_test::midiFlood(count, kFloodBlock, order.farPast);
      if (order.reversed) kvf_test::latestFirst(sent);
      ASSERT_TRUE(kvf_test::fillEvents(*events, sent));
      const std::vector<Sent> expected = expectedOf(sent);

      HeapWindow heap;
      dispatch(effect, effProcessEvents, 0, 0, events->get());
      render();
      EXPECT_EQ(heap.end(), "");

      const std::vector<Sent> seen = engineEvents();
      EXPECT_EQ(seen.size(), expected.size());
      size_t differ = 0;
      while (differ < std::min(seen.size(), expected.size()) &&
             std::memcmp(&seen[differ], &expected[differ], sizeof(Sent)) == 0)
        ++differ;
      EXPECT_EQ(differ, expected.size())
          << "first difference at " << differ << ": " << describe_event(seen, differ) << ", expected "
          << describe_event(expected, differ);
      // Every note-off arrived: no note the engine was given still sounds.
      EXPECT_FALSE(notesHeld());

      // Nothing of the flood waits for a later block.
      EXPECT_EQ(controller()->pendingMidi()->count, 0u);
      render();
      EXPECT_EQ(engineEvents().size(), 0u);

      if (count == 20000 && &order == &orders[0]) {
        // The first flood beyond the room: its count is reported from the
        // worker thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (kvf_test::DebugCapture::read().find(reported) == std::string::npos && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  close();  // the worker has stopped: whatever it reported is in
  const std::string text = kvf_test::DebugCapture::read();
  size_t told = 0;
  for (size_t at = text.find("MIDI events in a block"); at != std::string::npos;
       at = text.find("MIDI events in a block", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << text;
  EXPECT_NE(text.find(reported), std::string::npos) << text;
}

// Host events deferred while the engine is busy, over chunks that bring
// more than the pending list holds: the engine, once free, gets every
// note-off and the earliest controllers, in their order; the rest are
// counted as dropped.
TEST(MidiFloodsDeferred, BeyondThePendingRoomNoteOffsStay) {
  kvf_test::ControllerRig rig("callbacks = {}");
  rig.chunk(64);
  ASSERT_TRUE(rig.controller->takeEngine());
  rig.engine.clearEventLog();
  for (int c = 0; c < 3; ++c) {
    MidiEventList host(4000);
    for (int k = 0; k < 4000; ++k) {
      const bool off = c == 2 && k % 2 == 1;
      host.addEvent(static_cast<uint32_t>(k / 64), off ? 0x80 : 0xB0, static_cast<uint8_t>(off ? k % 128 : 1),
                    static_cast<uint8_t>(c * 40 + k % 40));
    }
    EXPECT_EQ(rig.chunk(64, &host), 1);  // busy: silence
  }
  rig.controller->releaseEngine();
  rig.chunk(64);
  const auto log = rig.engine.eventLog();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].size(), kRoom);
  for (size_t i = 0; i < kRoom; ++i) {
    SCOPED_TRACE(i);
    const kvf_test::LoggedEvent& e = log[0][i];
    ASSERT_EQ(e.frame, 0u);
    if (i < kRoom - 2000) {  // the first two chunks' controllers, in order
      ASSERT_EQ(e.status, 0xB0);
      ASSERT_EQ(e.data2, static_cast<int>(i / 4000 * 40 + i % 4000 % 40));
    } else {  // the last chunk's note-offs
      ASSERT_EQ(e.status, 0x80);
      ASSERT_EQ(e.data1, static_cast<int>((2 * (i - (kRoom - 2000)) + 1) % 128));
    }
  }
  EXPECT_EQ(rig.controller->droppedMidiCount(), 12000u - kRoom);
  EXPECT_EQ(rig.controller->pendingMidi()->count, 0u);
}

}  // namespace
