// Event lists written and compared as short tables in the MIDI module tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "modular/midi_event_list.h"

struct Ev {
  uint32_t frame;
  int status, data1, data2;
  int extra = 0;
  float value = 0.0f;

  bool operator==(const Ev& o) const {
    return frame == o.frame && status == o.status && data1 == o.data1 && data2 == o.data2 &&
           extra == o.extra && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Ev& e) {
  return os << "{" << e.frame << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1
            << ", " << e.data2 << ", x" << e.extra << ", " << e.value << "}";
}

// A list holding the events in the given order (added with addEvent, so the
// list's own sorting and note-off rule apply).
inline void fill_list(MidiEventList& list, const std::vector<Ev>& events) {
  list.clear();
  for (const Ev& e : events)
    list.addEvent(e.frame, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.data1),
                  static_cast<uint8_t>(e.data2), static_cast<uint8_t>(e.extra), e.value);
}

inline std::vector<Ev> list_events(const MidiEventList& list) {
  std::vector<Ev> out;
  for (uint32_t i = 0; i < list.count; ++i) {
    const MidiEvent& e = list.eventAtConst(i);
    out.push_back(Ev{e.frame, e.status, e.data1, e.data2, e.extra, e.value});
  }
  return out;
}
