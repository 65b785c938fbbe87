// One thread applies links chunk by chunk, as the audio thread does, while
// another adds, removes and compacts them, as the controller script does, and
// frees the retired links only at moments when it holds the engine (the
// controller's state word). Run under the sanitizer builds: a link freed while
// the audio side stands on it, or a link published before it was built, is a
// failure there.
#include "plugin/midi_link_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kParameters = 6;

struct InternalTarget {
  unsigned linkParameterCount() { return kParameters; }
  float linkParameterValue(unsigned p) { return values[p]; }
  void linkSetParameter(unsigned p, float v, float) { values[p] = v; }
  float values[kParameters] = {};
};

// Every table of a link on parameter q holds q x 1000 + position.
float table_value(int parameter, int position) {
  return static_cast<float>(parameter * 1000 + position);
}

bool plausible(unsigned p, float v) {
  float low = table_value(static_cast<int>(p) + 1, 0);
  // A revived link is cleared and refilled in place: a walker never takes
  // an entry meanwhile (0 is the value before any link moved it), only
  // entries of the parameter's own table or values between two.
  return v == 0.0f || (v >= low && v <= low + 127.0f);
}

TEST(MidiLinkMapThreads, ApplyingWhileTheScriptEditsAndCompacts) {
  MidiLinkMap map;
  std::atomic<int> state{0};  // 0 free, 1 audio side holds the engine, 2 script side
  std::atomic<bool> done{false};
  std::atomic<float> learnSlot{0.0f};
  const int controlIds[] = {1, 33, MIDI_CONTROL_CHANNEL_PRESSURE, MIDI_CONTROL_PITCH_BEND};

  MidiEventList chunk;
  for (uint32_t frame = 0; frame < 64; ++frame) {
    uint8_t channel = frame % 3;
    chunk.addEvent(frame, 0xB0 | channel, 1, frame);
    chunk.addEvent(frame, 0xB0 | channel, 33, 127 - frame);
    chunk.addEvent(frame, 0xD0 | channel, frame + 1, 0);
    chunk.addEvent(frame, 0xE0 | channel, 0, frame * 2);
  }

  InternalTarget target;
  std::atomic<long> chunks{0};
  bool allPlausible = true;
  std::thread audio([&] {
    while (!done.load(std::memory_order_acquire)) {
      int expected = 0;
      if (!state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
        continue;  // handed over: the chunk is silent
      midi_links_process_events(&map, learnSlot, &chunk, 64, target);
      state.store(0, std::memory_order_release);
      chunks.fetch_add(1, std::memory_order_relaxed);
      for (unsigned p = 0; p < kParameters; ++p)
        allPlausible = allPlausible && plausible(p, target.values[p]);
      std::this_thread::yield();  // the time between two host calls
    }
  });

  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % range;
  };
  size_t reclaimed = 0;
  while (chunks.load(std::memory_order_relaxed) == 0)
    std::this_thread::yield();
  // Edit until both sides have done plenty of work side by side.
  for (int step = 0; step < 20000 || chunks.load(std::memory_order_relaxed) < 5000; ++step) {
    int id = controlIds[next(4)];
    int channel = static_cast<int>(next(4));  // 0..2 or 3 (never sent)
    if (next(5) == 0)
      channel = MIDI_LINK_ANY_CHANNEL;
    int parameter = static_cast<int>(next(kParameters)) + 1;
    switch (next(8)) {
    case 0:
    case 1:
    case 2: {
      MidiLink* link = map.addLink(id, channel, parameter);
      if (!link) {
        ADD_FAILURE() << "addLink failed";
        break;
      }
      for (int k = 0; k < MIDI_LINK_TABLE_SIZE; ++k)
        link->setTableEntry(k, table_value(parameter, k));
      link->setPair(next(2) == 0);  // a 14-bit pair link (CC 1 with 33) values between entries
      link->setActive();
      break;
    }
    case 3:
    case 4:
      map.removeLink(id, channel, parameter);
      break;
    case 5:
      map.removeByParameter(parameter);
      break;
    case 6:
      map.compact();
      break;
    default:
      if (next(4) == 0)
        learnSlot.store(0.0f);  // the script took the report
      else if (next(8) == 0)
        map.removeAll();
      break;
    }
    if (step % 500 == 499) {
      // A safe section: take the engine, free what compact retired, hand back.
      int expected = 0;
      while (!state.compare_exchange_weak(expected, 2, std::memory_order_acq_rel)) {
        expected = 0;
        std::this_thread::yield();
      }
      reclaimed += map.retiredCount();
      map.reclaim();
      state.store(0, std::memory_order_release);
    }
  }
  done.store(true, std::memory_order_release);
  audio.join();

  EXPECT_TRUE(allPlausible);
  EXPECT_GT(reclaimed, 0u);
  EXPECT_GT(chunks, 0);
}

}  // namespace
