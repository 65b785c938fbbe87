// Places the events of a standard MIDI file on a sample-frame time line
// through the file's whole tempo map, and answers the song position, tempo
// and meter at any frame (the host's transport while rendering).
//
// Tick to frame is exact: for a metrical division the ticks before a tick
// are summed as ticks x microseconds per quarter note over every tempo
// segment (an integer), and frame = that x rate / (1e6 x division), rounded
// to the nearest frame (halves up). A time-code division counts ticks at
// frames per second x ticks per frame (29 meaning 30000/1001 frames per
// second), whatever the tempo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/midi/midi_file.h"

// One short MIDI message at a frame of the render.
struct TimedMidiEvent {
  uint64_t frame = 0;
  uint8_t bytes[3] = {0, 0, 0};
};

class MidiTimeline {
 public:
  // False with error() set when the file's division cannot time anything
  // (0 ticks per quarter note or per time-code frame). sampleRate > 0.
  bool build(const MidiFile& file, uint32_t sampleRate);
  const std::string& error() const { return error_; }

  // Frame of a tick, rounded to the nearest frame.
  uint64_t frameAt(uint32_t tick) const;
  // Song position in quarter notes at a frame.
  double ppqAt(uint64_t frame) const;
  // Tempo in beats per minute at a frame.
  double tempoAt(uint64_t frame) const;
  // Meter in force at a frame (4/4 before the first time signature).
  void meterAt(uint64_t frame, int& numerator, int& denominator) const;

  // Every channel and system message of the file except system-exclusive
  // packets, in playing order, with its frame (ties keep the file's order).
  const std::vector<TimedMidiEvent>& events() const { return events_; }
  // Frame of the file's end: the later of its last event and the end of
  // its longest track.
  uint64_t endFrame() const { return endFrame_; }
  // System-exclusive packets left out.
  int skippedSysex() const { return skippedSysex_; }

 private:
  struct Segment {
    uint32_t tick = 0;          // where the tempo starts
    uint32_t tempo = 500000;    // microseconds per quarter note
    uint64_t tickTempoSum = 0;  // sum of ticks x tempo before tick (metrical)
    double seconds = 0.0;       // time at tick
    double ppq = 0.0;           // song position at tick
  };
  struct Meter {
    double seconds = 0.0;
    int numerator = 4;
    int denominator = 4;
  };

  double secondsAtTick(uint32_t tick) const;
  const Segment& segmentAtTick(uint32_t tick) const;
  const Segment& segmentAtSeconds(double seconds) const;

  bool smpte_ = false;
  uint64_t division_ = 480;      // ticks per quarter note (metrical)
  uint64_t tickRateNum_ = 0;     // time code: ticks per second = num / den
  uint64_t tickRateDen_ = 1;
  uint32_t sampleRate_ = 44100;
  std::vector<Segment> segments_;
  std::vector<Meter> meters_;
  std::vector<TimedMidiEvent> events_;
  uint64_t endFrame_ = 0;
  int skippedSysex_ = 0;
  std::string error_;
};
