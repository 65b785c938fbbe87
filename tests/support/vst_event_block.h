// A VstEvents block that holds its MIDI events itself: room for N event
// pointers and N short MIDI messages, laid out as the interface's VstEvents
// (count, reserved word, pointers), so a host hands it over as it is. Making
// and filling it allocates nothing.
#pragma once

#include <cstdint>

#include "platform/vst2/aeffect.h"

namespace kvf_test {

template <int N>
struct VstEventBlock {
  int32_t numEvents = 0;
  intptr_t reserved = 0;
  VstEvent* events[N] = {};
  VstMidiEvent midi[N] = {};

  // Adds a short MIDI message at a frame of the next block.
  void add(int32_t frame, int status, int data1, int data2) {
    midi[numEvents] = vstMidiEvent(frame, status, data1, data2);
    addRecord(reinterpret_cast<VstEvent*>(&midi[numEvents]));
  }
  // Adds an event record kept elsewhere.
  void addRecord(VstEvent* event) { events[numEvents++] = event; }
  VstEvents* get() { return reinterpret_cast<VstEvents*>(this); }
};

} // namespace kvf_test
