// A host's flood of MIDI in one block, for the tests and benchmarks that
// send thousands of events at once: notes, the pedal and other messages, in
// frame order, with later frames first, or partly timed far past the block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/vst_event_block.h"

namespace kvf_test {

struct FloodEvent {
  int32_t frame;
  int status, data1, data2;
};

// count events over a block of `block` frames in frame order: each round of
// eight brings a controller, two notes (one ended by a note-off, one by a
// note-on of velocity 0), pitch bend, the pedal down or up and another
// controller, so that every note ends after it starts, on a later frame or
// later on its frame, and a part round leaves no note sounding. With
// farPast, the last third is timed far past the block (still in order).
inline std::vector<FloodEvent> midiFlood(int count, int block, bool farPast = false) {
  std::vector<FloodEvent> events;
  events.reserve(static_cast<size_t>(count > 0 ? count : 0));
  for (int k = 0; k < count; ++k) {
    const int round = k / 8;
    const int key = 36 + round % 48;
    int32_t frame = static_cast<int32_t>(static_cast<int64_t>(k) * block / count);
    if (farPast && k >= count * 2 / 3) frame = 0x7fffff00 - (count - k);
    const FloodEvent kinds[8] = {{frame, 0xB0, 1, round % 128},  {frame, 0x90, key, 100},
                                 {frame, 0x90, key + 1, 90},      {frame, 0xE3, 0, round % 128},
                                 {frame, 0xB0, 64, round % 2 ? 0 : 127}, {frame, 0x80, key, 64},
                                 {frame, 0x90, key + 1, 0},       {frame, 0xB5, 7, 100}};
    events.push_back(kinds[k % 8]);
  }
  return events;
}

// The same events as a host sends them with later frames first (the events
// of a frame still in their order).
inline void latestFirst(std::vector<FloodEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const FloodEvent& a, const FloodEvent& b) { return a.frame > b.frame; });
}

// Fills a host's event block (made on the heap for large N) with the events
// in their order; false when it has no room for them.
template <int N>
bool fillEvents(VstEventBlock<N>& block, const std::vector<FloodEvent>& events) {
  if (events.size() > static_cast<size_t>(N)) return false;
  block.numEvents = 0;
  for (const FloodEvent& e : events) block.add(e.frame, e.status, e.data1, e.data2);
  return true;
}

}  // namespace kvf_test
