// What the script replaces while the audio thread may be reading it (MIDI
// links, the program table) is retired, never waited for, and freed as soon
// as no walk or chunk of the audio thread can still be on it: at once when
// none is under way, else by a later reclaim (the worker's idle pass, a
// state load) once the walk or chunk is over. Run under the sanitizer
// builds: a link or table freed under the audio side's feet is a failure
// there.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "plugin/midi_link_map.h"
#include "tests/plugin/test_synth_controller_rig.h"

namespace {

using kvf_test::ControllerRig;

struct Target {
  unsigned linkParameterCount() { return 4; }
  float linkParameterValue(unsigned p) { return values[p]; }
  void linkSetParameter(unsigned p, float v, float) { values[p] = v; }
  float values[4] = {};
};

MidiLink* tie(MidiLinkMap& map, int control, int parameter) {
  MidiLink* link = map.addLink(control, MIDI_LINK_ANY_CHANNEL, parameter);
  for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k) link->setTableEntry(k, static_cast<float>(parameter * 1000 + k));
  link->setActive();
  return link;
}

// A link retired while no walk is under way goes at the next reclaim; one
// retired during a walk stays until that walk is over, whatever walks come
// after.
TEST(RetiredLinks, AreFreedOnceNoWalkCanBeOnThem) {
  MidiLinkMap map;
  tie(map, 7, 1);
  tie(map, 7, 2);
  tie(map, 8, 3);

  map.removeLink(7, MIDI_LINK_ANY_CHANNEL, 1);
  map.compact();
  EXPECT_EQ(map.retiredCount(), 1u);
  map.reclaim();
  EXPECT_EQ(map.retiredCount(), 0u);

  {
    MidiLinkWalk walk(&map);
    map.removeLink(7, MIDI_LINK_ANY_CHANNEL, 2);
    map.compact();
    map.reclaim();
    EXPECT_EQ(map.retiredCount(), 1u);  // the walk may stand on it
  }
  {
    MidiLinkWalk later(&map);  // under way again, but not the walk it was retired in
    map.reclaim();
    EXPECT_EQ(map.retiredCount(), 0u);
    map.removeAll();
    map.compact();
  }
  map.reclaim();
  EXPECT_EQ(map.retiredCount(), 0u);
  EXPECT_EQ(map.firstLink(8), nullptr);
}

// The audio side walks the lists chunk after chunk, counting its walks,
// while the script side adds, removes and compacts links and reclaims at
// any moment, with no engine taken and no wait: nothing is freed under the
// walker, and everything retired is freed in the end.
TEST(RetiredLinks, ReclaimAtAnyMomentWhileAWalkerRuns) {
  MidiLinkMap map;
  std::atomic<bool> done{false};
  std::atomic<float> learnSlot{0.0f};
  MidiEventList chunk;
  for (uint32_t frame = 0; frame < 32; ++frame) {
    chunk.addEvent(frame, 0xB0, 7, frame);
    chunk.addEvent(frame, 0xB1, 8, 127 - frame);
  }
  std::atomic<long> walks{0};
  std::thread audio([&] {
    Target target;
    while (!done.load(std::memory_order_acquire)) {
      MidiLinkWalk walk(&map);
      midi_links_process_events(&map, learnSlot, &chunk, 32, target);
      walks.fetch_add(1, std::memory_order_relaxed);
    }
  });
  uint32_t seed = 99;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  size_t retired = 0;
  for (int step = 0; step < 20000 || walks.load() < 2000; ++step) {
    const int control = next(2) ? 7 : 8;
    const int parameter = static_cast<int>(next(4)) + 1;
    switch (next(4)) {
      case 0:
        tie(map, control, parameter);
        break;
      case 1:
        map.removeLink(control, MIDI_LINK_ANY_CHANNEL, parameter);
        break;
      case 2:
        map.compact();
        retired += map.retiredCount();
        break;
      default:
        map.reclaim();
        break;
    }
  }
  done.store(true, std::memory_order_release);
  audio.join();
  map.reclaim();
  EXPECT_EQ(map.retiredCount(), 0u);
  EXPECT_GT(retired, 0u);
}

// The script replaces the program table while a chunk reads it (the engine
// holds the audio thread inside the chunk): setPrograms returns without
// waiting for the chunk, and the old table is freed by the worker's idle
// pass once the chunk is over.
TEST(RetiredProgramTables, AreFreedByTheIdlePassOnceTheChunkIsOver) {
  ControllerRig rig("callbacks = {}", 6, 3);
  rig.controller->resume(44100.0f);
  ASSERT_EQ(rig.eval("return synth.setPrograms({{1, 1, 1, 1, 1, 1}})"), "true");
  rig.engine.block.store(true);
  std::thread audio([&] {
    MidiEventList events;
    events.addEvent(0, 0xC0, 0, 0);
    events.addEvent(8, 0xC0, 0, 0);
    float l[16], r[16];
    float* outs[2] = {l, r};
    rig.controller->process(&events, nullptr, nullptr, outs, 16, true, 0, 2, nullptr);
  });
  ASSERT_TRUE(ControllerRig::waitFor([&] { return rig.engine.blocked.load(); }));
  ASSERT_EQ(rig.eval("return synth.setPrograms({{2, 2, 2, 2, 2, 2}})"), "true");
  EXPECT_TRUE(rig.engine.blocked.load());  // returned while the chunk is held
  EXPECT_EQ(rig.controller->retiredProgramTables(), 1u);
  rig.engine.block.store(false);
  audio.join();
  EXPECT_TRUE(ControllerRig::waitFor([&] { return rig.controller->retiredProgramTables() == 0; }));
  // The chunk read the table it began with to its end.
  EXPECT_EQ(rig.parameters.getParameter(0), 1.0f);
}

}  // namespace
