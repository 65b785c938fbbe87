// Builders for standard MIDI file bytes, shared by the MIDI file tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "modules/midi/midi_file.h"

namespace midi_test {

using Bytes = std::vector<uint8_t>;

inline Bytes vlq(uint32_t v) {
  Bytes out{static_cast<uint8_t>(v & 0x7F)};
  while (v >>= 7) out.insert(out.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// A chunk with its true length, or with length claimed instead.
inline Bytes chunk(const char* id, const Bytes& body, int64_t claimed = -1) {
  Bytes out{uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3])};
  const Bytes len = be32(claimed < 0 ? uint32_t(body.size()) : uint32_t(claimed));
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes header(uint16_t format, uint16_t count, uint16_t division) {
  return chunk("MThd", {uint8_t(format >> 8), uint8_t(format), uint8_t(count >> 8), uint8_t(count),
                        uint8_t(division >> 8), uint8_t(division)});
}

inline Bytes track(const Bytes& events) { return chunk("MTrk", events); }

// End-of-track meta event after delta ticks.
inline Bytes eot(uint32_t delta = 0) { return cat({vlq(delta), {0xFF, 0x2F, 0x00}}); }

// A whole file: header and one track chunk per body.
inline Bytes smf(uint16_t format, uint16_t division, std::initializer_list<Bytes> bodies) {
  Bytes out = header(format, uint16_t(bodies.size()), division);
  for (const Bytes& b : bodies) {
    const Bytes t = track(b);
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

// One stored event with its absolute tick (the running sum of the deltas of
// its track index list).
struct TimedEvent {
  uint32_t tick;
  int track;
  int status, data1, data2;
  Bytes payload;
  bool operator==(const TimedEvent& o) const {
    return tick == o.tick && track == o.track && status == o.status && data1 == o.data1 &&
           data2 == o.data2 && payload == o.payload;
  }
};

inline std::vector<TimedEvent> flatten(const MidiFile& file) {
  std::vector<TimedEvent> out;
  for (size_t t = 0; t < file.tracks.size(); ++t) {
    uint32_t tick = 0;
    for (const MidiFileEvent& e : file.tracks[t]) {
      tick += e.delta;
      out.push_back({tick, int(t), e.status, e.data1, e.data2,
                     e.data ? Bytes(e.data, e.data + e.length) : Bytes()});
    }
  }
  return out;
}

inline std::string describe(const TimedEvent& e) {
  char text[80];
  std::snprintf(text, sizeof text, "tick %u track %d %02x %02x %02x +%zu", e.tick, e.track, e.status,
                e.data1, e.data2, e.payload.size());
  return text;
}

}  // namespace midi_test
