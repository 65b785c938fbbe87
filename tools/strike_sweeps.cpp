// Sweeps of the instrument played through its plug-in library, too long for
// the test suite: notes struck just before a program change, and All Sound
// Off under the longest-ringing sounds. Prints a table of every case and
// the worst.
//
//   kvf_strike_sweeps near LIBRARY      every ordered pair of the factory
//       sounds on C2, C4 and C6, the note (velocity 100) struck 44 and 200
//       frames before a program change inside a block: its peak on either
//       channel against the louder of the two sounds' notes alone, and the
//       samples above 0.99.
//   kvf_strike_sweeps silence LIBRARY   C4 (velocity 127) on the five
//       longest-ringing sounds (the Vibraphone under the pedal), controller
//       120 half a second later inside a block: the peak 20-70 ms after it
//       on either channel, the click measure (the largest second
//       difference in the 30 ms after against the 30 ms before, in dB), and
//       a note struck 5 ms after it against the same note alone.
//   kvf_strike_sweeps events LIBRARY SOUND LIST FILE [SECONDS [dry|shipped [TIMES]]]
//       sound SOUND (its program number) from rest, then the events of
//       LIST ("frame:status:data1:data2,...", numbers as C writes them):
//       SECONDS (0.6 when absent) of both channels, interleaved 32-bit
//       floats, to FILE; dry: with neither its room nor its tremolo;
//       TIMES such plays one after another (1 when absent), each from rest.
//
// PROGRAMFILES must name the install root the library finds its scripts in.
// The engine's noise is free (its generators are seeded from the clock).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/stereo_measures.h"
#include "tools/vst_host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kSounds = 16;

const char* const kNames[kSounds] = {"Glockenspiel", "Marimba",   "Vibraphone",     "Xylophone",
                                     "Thumb Piano",  "Steel Pan", "Tubular Bell",   "Gong",
                                     "Bell Plate",   "Timpani",   "Tom",            "Frame Drum",
                                     "Electronic Tom", "Wood Block", "Struck String", "Stamping Tube"};

struct Event {
  size_t frame;
  int status, data1, data2;
};

class Player {
 public:
  bool open(const std::string& path) {
    host_.setSampleRate(kRate);
    host_.setBlockSize(kBlock);
    if (!host_.load(path)) {
      std::fprintf(stderr, "%s\n", host_.error().c_str());
      return false;
    }
    host_.dispatch(effOpen);
    host_.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host_.dispatch(effSetBlockSize, 0, kBlock);
    host_.dispatch(effMainsChanged, 0, 1);
    host_.setRendering(true);
    return true;
  }
  ~Player() {
    if (host_.effect())
      host_.dispatch(effMainsChanged, 0, 0);
  }

  // Sound `program` from rest: the notes of the last play ended (a reset
  // keeps the keys held), its values landed by a reset, a block of silence
  // after the reset's fade-in; `dry`: its Room and Tremolo Depth at 0.
  void startWith(int program, bool dry = false) {
    play({{0, 0xB0, 64, 0}, {0, 0xB0, 123, 0}, {0, 0xC0, program, 0}}, kBlock);
    if (dry) {
      setNamed("Stage: Room", 0.0f);
      setNamed("Stage: Tremolo Depth", 0.0f);
    }
    host_.dispatch(effMainsChanged, 0, 0);
    host_.dispatch(effMainsChanged, 0, 1);
    play({}, kBlock);
  }
  // Renders `frames` frames with `events` (frames from the first), both
  // channels kept in left/right.
  void play(const std::vector<Event>& events, size_t frames) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    AEffect* e = host_.effect();
    for (size_t done = 0; done < frames; done += kBlock) {
      const size_t n = std::min<size_t>(kBlock, frames - done);
      struct {
        int32_t numEvents = 0;
        intptr_t reserved = 0;
        VstEvent* events[16] = {};
      } block;
      VstMidiEvent midi[16] = {};
      for (const Event& ev : events) {
        if (ev.frame < done || ev.frame >= done + n || block.numEvents == 16)
          continue;
        VstMidiEvent& m = midi[block.numEvents];
        m.type = kVstMidiType;
        m.byteSize = sizeof(VstMidiEvent);
        m.deltaFrames = static_cast<int32_t>(ev.frame - done);
        m.midiData[0] = static_cast<char>(ev.status);
        m.midiData[1] = static_cast<char>(ev.data1);
        m.midiData[2] = static_cast<char>(ev.data2);
        block.events[block.numEvents] = reinterpret_cast<VstEvent*>(&m);
        ++block.numEvents;
      }
      if (block.numEvents)
        host_.dispatch(effProcessEvents, 0, 0, &block);
      float* outputs[2] = {left.data() + done, right.data() + done};
      e->processReplacing(e, nullptr, outputs, static_cast<int32_t>(n));
    }
  }
  // Sets the parameter whose host name is `name` to `normalized`.
  void setNamed(const char* name, float normalized) {
    AEffect* e = host_.effect();
    for (int32_t i = 0; i < e->numParams; ++i) {
      char text[64] = {};
      host_.dispatch(effGetParamName, i, 0, text);
      if (std::strcmp(text, name) == 0)
        e->setParameter(e, i, normalized);
    }
  }
  double peak(size_t from, size_t to) const { return stereo_measures::peak(left, right, from, to); }
  size_t above(double level) const { return stereo_measures::samplesAbove(left, right, level); }
  double curvature(size_t from, size_t to) const { return stereo_measures::curvature(left, right, from, to); }

  std::vector<float> left, right;

 private:
  VstHost host_;
};

double dB(double a, double b) { return 20.0 * std::log10(std::max(a, 1e-30) / std::max(b, 1e-30)); }

int near(Player& p, const std::vector<size_t>& offsets) {
  const int keys[] = {36, 60, 84};
  const size_t strikeAt = 2 * kBlock + 100;  // the note inside a block
  const size_t length = kRate * 6 / 10;
  int over3 = 0, over6 = 0, cases = 0;
  size_t clipped = 0;
  double worst = -1e9;
  std::string worstCase;
  std::printf("%-16s %-16s key offset   dB  >0.99\n", "from", "to");
  for (int key : keys) {
    // Each sound's note alone: the loudest of four strikes (the noise
    // free: each draws anew).
    double alone[kSounds];
    for (int s = 0; s < kSounds; ++s) {
      alone[s] = 0.0;
      for (int k = 0; k < 4; ++k) {
        p.startWith(s);
        p.play({{strikeAt, 0x90, key, 100}}, length);
        alone[s] = std::max(alone[s], p.peak(0, length));
      }
    }
    for (int from = 0; from < kSounds; ++from)
      for (int to = 0; to < kSounds; ++to) {
        if (to == from)
          continue;
        for (size_t offset : offsets) {
          p.startWith(from);
          p.play({{strikeAt, 0x90, key, 100}, {strikeAt + offset, 0xC0, to, 0}}, length);
          const double over = dB(p.peak(0, length), std::max(alone[from], alone[to]));
          const size_t loud = p.above(0.99);
          ++cases;
          over3 += over > 3.0;
          over6 += over > 6.0;
          clipped += loud;
          char line[160];
          std::snprintf(line, sizeof line, "%-16s %-16s %3d %6zu %+6.1f %6zu", kNames[from], kNames[to], key,
                        offset, over, loud);
          if (over > worst) {
            worst = over;
            worstCase = line;
          }
          if (over > 3.0 || loud > 0)
            std::printf("%s\n", line);
        }
      }
  }
  std::printf("%d cases: %d over +3 dB, %d over +6 dB, %zu samples above 0.99\nworst: %s\n", cases, over3,
              over6, clipped, worstCase.c_str());
  return 0;
}

int silence(Player& p) {
  struct Sound {
    int program;
    bool pedal;
  };
  const Sound sounds[] = {{6, false}, {7, false}, {8, false}, {2, true}, {0, false}};
  const size_t strikeAt = 100;
  const size_t offAt = kRate / 2 + 300;  // inside a block
  const size_t w30 = kRate * 30 / 1000, w20 = kRate * 20 / 1000, w70 = kRate * 70 / 1000;
  const size_t after = kRate * 5 / 1000;
  const size_t length = offAt + kRate / 2;
  std::printf("%-14s %9s %9s %9s %9s\n", "sound", "20-70 ms", "click", "again", "alone");
  for (const Sound& s : sounds) {
    std::vector<Event> events;
    if (s.pedal)
      events.push_back({0, 0xB0, 64, 127});
    events.push_back({strikeAt, 0x90, 60, 127});
    if (s.pedal)
      events.push_back({strikeAt + kRate / 10, 0x80, 60, 0});
    events.push_back({offAt, 0xB0, 120, 0});
    p.startWith(s.program);
    p.play(events, length);
    const double level = p.peak(offAt + w20, offAt + w70);
    const double click = dB(p.curvature(offAt, offAt + w30), p.curvature(offAt - w30, offAt));
    // A note struck 5 ms after the controller, against the same note from
    // rest: the loudest of four strikes each (the noise free).
    events.push_back({offAt + after, 0x90, 67, 100});
    double again = 0.0, alone = 0.0;
    for (int k = 0; k < 4; ++k) {
      p.startWith(s.program);
      p.play(events, length);
      again = std::max(again, p.peak(offAt + after, offAt + after + kRate / 5));
      p.startWith(s.program);
      p.play({{offAt + after, 0x90, 67, 100}}, length);
      alone = std::max(alone, p.peak(offAt + after, offAt + after + kRate / 5));
    }
    std::printf("%-14s %+7.1f dBFS %+6.1f dB %+6.1f dBFS %+6.1f dBFS\n", kNames[s.program], dB(level, 1.0), click,
                dB(again, 1.0), dB(alone, 1.0));
  }
  return 0;
}

// Sound `from`, then the events of `list` ("frame:status:data1:data2,..."),
// both channels interleaved as 32-bit floats to `path`.
int events(Player& p, int from, const char* list, const char* path, double seconds, bool dry, int times) {
  std::vector<Event> events;
  for (const char* c = list; *c;) {
    long f = 0;
    int st = 0, d1 = 0, d2 = 0, used = 0;
    if (std::sscanf(c, "%ld:%i:%d:%d%n", &f, &st, &d1, &d2, &used) != 4)
      return 2;
    events.push_back({static_cast<size_t>(f), st, d1, d2});
    c += used;
    if (*c == ',')
      ++c;
  }
  if (!(seconds > 0 && seconds <= 120) || times < 1 || times > 100)
    return 2;
  const size_t length = static_cast<size_t>(kRate * seconds);
  FILE* f = std::fopen(path, "wb");
  if (!f)
    return 1;
  for (int k = 0; k < times; ++k) {
    p.startWith(from, dry);
    p.play(events, length);
    for (size_t i = 0; i < length; ++i) {
      const float frame[2] = {p.left[i], p.right[i]};
      std::fwrite(frame, sizeof frame, 1, f);
    }
  }
  std::fclose(f);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 6 && argc <= 9 && std::strcmp(argv[1], "events") == 0) {
    Player p;
    if (!p.open(argv[2]))
      return 1;
    const double seconds = argc >= 7 ? std::atof(argv[6]) : 0.6;
    const bool dry = argc >= 8 && std::strcmp(argv[7], "dry") == 0;
    const int times = argc >= 9 ? std::atoi(argv[8]) : 1;
    return events(p, std::atoi(argv[3]), argv[4], argv[5], seconds, dry, times);
  }
  if (argc < 3 || (std::strcmp(argv[1], "near") != 0 && std::strcmp(argv[1], "silence") != 0)) {
    std::fprintf(stderr, "usage: kvf_strike_sweeps near|silence LIBRARY [OFFSET...]\n");
    return 2;
  }
  Player p;
  if (!p.open(argv[2]))
    return 1;
  std::vector<size_t> offsets;
  for (int i = 3; i < argc; ++i)
    offsets.push_back(static_cast<size_t>(std::atol(argv[i])));
  if (offsets.empty())
    offsets = {44, 200};
  return std::strcmp(argv[1], "near") == 0 ? near(p, offsets) : silence(p);
}
