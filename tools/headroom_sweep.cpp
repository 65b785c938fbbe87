// kvf_headroom_sweep: the headroom of every factory sound, as a player gets
// it, on each output channel, over every chord, double strike and key the
// tests cannot all play.
//
//   kvf_headroom_sweep [--output] [--set NAME=VALUE]... [--singles|--doubles]
//                      PLUGIN.so [STATES] [PROGRAM...] [> table]
//
// Each factory sound (every one, or the programs named) is chosen by a MIDI
// program change in an instance of its own, its Volume then lowered by
// 40 dB (so that the output stage, whose limiter holds every peak at
// -4 dBFS and whose soft clipper bends every sample above -3.1 dBFS,
// leaves the peaks as they are, even a chord that Tilt +2 lifts 20 dB over
// the limiter's threshold: the figures add the 40 dB back, the peaks the
// graph makes before its limiter), or kept at the sound's own with
// --output (the figures are then the peaks a player gets at the output);
// its Damping is set to its least, so that a note stops when it is let go.
// --set gives a parameter (named as the host names it, or by the end of
// that name: "Tilt") a value of its own, 0..1 as the host sets it.
// Everything else is as the sound has it (its room, Width, Variation and
// tremolo). The strikes, at velocity 127:
//   - chords (the default): four notes (root, third, fifth, octave) on
//     every root from C1 to C8 in steps of a minor third, and on every
//     root of the sound's range whose chord a player can strike there (its
//     octave in the range); eight notes (the same in each hand, the hands
//     an octave apart, so the middle key struck twice) on every root whose
//     chord lies in the range;
//   - --singles: every key from 0 to 127 alone;
//   - --doubles: every key struck twice, 1 to 10 ms apart (a flam, or a
//     pad's double trigger), the second strike inside the first one's
//     block.
// Each case is struck STATES times (default 20), one strike after another
// on one thread, and an All Sound Off between them clears the room's tail:
// the engine's noise and the strikes' chance go on drawing, so each strike
// plays another random state. A case's peak is taken over its first
// 300 ms (the strike's contact and the modes' first beats lie within it).
// Prints, per sound, every case's worst peak per channel (dBFS) on lines
// starting "case", then a table of each sound's worst case per channel and
// the count of channel cases above the clipper's knee, 20 log10 0.7 =
// -3.1 dBFS.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/vst_host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr double kQuieter = 40.0;    // dB taken off the Volume
constexpr double kVolumeRange = 66;  // -60..6 dB
const double kKnee = 20.0 * std::log10(0.7);

// One instance of the plug-in, switched on, rendering blocks of kBlock.
class Player {
 public:
  explicit Player(VstHost& host) : host_(host), left_(kBlock), right_(kBlock) {
    host_.dispatch(effOpen);
    host_.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host_.dispatch(effSetBlockSize, 0, kBlock);
    host_.dispatch(effMainsChanged, 0, 1);
    host_.dispatch(effStartProcess);
  }
  ~Player() {
    host_.dispatch(effStopProcess);
    host_.dispatch(effMainsChanged, 0, 0);
  }

  int parameterNamed(const char* name) {
    AEffect* e = host_.effect();
    for (int i = 0; i < e->numParams; ++i) {
      char text[256] = {};
      host_.dispatch(effGetParamName, i, 0, text);
      const size_t length = std::strlen(text), wanted = std::strlen(name);
      if (length >= wanted && std::strcmp(text + length - wanted, name) == 0) return i;
    }
    std::fprintf(stderr, "kvf_headroom_sweep: no parameter %s\n", name);
    std::exit(1);
  }
  void set(int index, float value) { host_.effect()->setParameter(host_.effect(), index, value); }
  float get(int index) { return host_.effect()->getParameter(host_.effect(), index); }

  // Renders `frames` frames, the events (status, data1, data2, and the
  // frame within the first block) with the first block; keeps both
  // channels' peaks.
  void play(size_t frames, const std::vector<std::array<int, 4>>& events = {}) {
    peakLeft = peakRight = 0;
    for (size_t done = 0; done < frames; done += kBlock) {
      if (done == 0 && !events.empty()) {
        std::vector<VstMidiEvent> midi(events.size());
        std::vector<unsigned char> bytes(vstEventsBlockSize(static_cast<int>(events.size())));
        VstEvents* block = reinterpret_cast<VstEvents*>(bytes.data());
        block->numEvents = static_cast<int32_t>(events.size());
        for (size_t k = 0; k < events.size(); ++k) {
          std::memset(&midi[k], 0, sizeof midi[k]);
          midi[k].type = kVstMidiType;
          midi[k].byteSize = sizeof(VstMidiEvent);
          midi[k].deltaFrames = events[k][3];
          for (int b = 0; b < 3; ++b) midi[k].midiData[b] = static_cast<char>(events[k][b]);
          vstEventList(block)[k] = reinterpret_cast<VstEvent*>(&midi[k]);
        }
        host_.dispatch(effProcessEvents, 0, 0, block);
      }
      const int32_t n = static_cast<int32_t>(std::min<size_t>(kBlock, frames - done));
      float* outs[2] = {left_.data(), right_.data()};
      float* ins[2] = {nullptr, nullptr};
      std::fill(left_.begin(), left_.end(), 0.0f);
      std::fill(right_.begin(), right_.end(), 0.0f);
      host_.effect()->processReplacing(host_.effect(), ins, outs, n);
      for (int32_t i = 0; i < n; ++i) {
        peakLeft = std::max(peakLeft, std::fabs(left_[static_cast<size_t>(i)]));
        peakRight = std::max(peakRight, std::fabs(right_[static_cast<size_t>(i)]));
      }
    }
  }

  float peakLeft = 0, peakRight = 0;

 private:
  VstHost& host_;
  std::vector<float> left_, right_;
};

// The factory sounds' names in program order, from the sound table beside
// the engine's scripts (PROGRAMFILES/Orrenhall/Zelphar 2).
std::vector<std::string> soundNames() {
  std::vector<std::string> names;
  const char* root = std::getenv("PROGRAMFILES");
  const std::string path = std::string(root ? root : ".") + "/Orrenhall/Zelphar 2/zelphar_2_sounds.lua";
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("{ name = '");
    if (at == std::string::npos) continue;
    const size_t from = at + 10, to = line.find('\'', from);
    if (to != std::string::npos) names.push_back(line.substr(from, to - from));
  }
  return names;
}

// A peak in dBFS, the dB taken off the Volume added back when taken.
double db(float peak, double added) { return 20.0 * std::log10(std::max(peak, 1e-30f)) + added; }

// The keys each factory sound's real instrument spans (sounding pitch): the
// tuned percussion as orchestration texts give them, the Timpani's set of
// four drums from 32 to 20 inches, the Gong and the Bell Plate as their
// contact is tuned (C3 to C5, C3 to C6), and for the sounds of no fixed
// range of keys (the drums, the Wood Block, the Struck String, the Stamping
// Tube) the keyboard from C1 to C8, since a player may strike them anywhere.
struct Range {
  int low, high;
};
Range rangeOf(const std::string& name) {
  static const std::map<std::string, Range> ranges = {
      {"Glockenspiel", {79, 108}}, {"Marimba", {36, 96}},      {"Vibraphone", {53, 89}},
      {"Xylophone", {65, 108}},    {"Thumb Piano", {60, 88}},  {"Steel Pan", {60, 88}},
      {"Tubular Bell", {60, 77}},  {"Timpani", {38, 60}},     {"Gong", {48, 72}},
      {"Bell Plate", {48, 84}},
  };
  const auto at = ranges.find(name);
  return at == ranges.end() ? Range{24, 108} : at->second;
}

// One case of the sweep: its name, and the keys struck with their frames.
struct Strike {
  int key;
  int frame;
};
struct Case {
  std::string name;
  std::vector<Strike> strikes;
};

std::string noteName(int key) {
  static const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return names[key % 12] + std::to_string(key / 12 - 1);
}

std::vector<Case> chordsOf(const Range& range) {
  std::vector<Case> chords;
  std::vector<int> roots4;
  for (int root = 24; root <= 108; root += 3) roots4.push_back(root);
  for (int root = range.low; root + 12 <= range.high; ++root) roots4.push_back(root);
  std::sort(roots4.begin(), roots4.end());
  roots4.erase(std::unique(roots4.begin(), roots4.end()), roots4.end());
  const int shape[] = {0, 4, 7, 12};
  for (int root : roots4) {
    Case c{"4-note on " + noteName(root), {}};
    for (int step : shape)
      if (root + step <= 127) c.strikes.push_back({root + step, 0});
    chords.push_back(c);
  }
  for (int root = range.low; root + 24 <= range.high; ++root) {
    Case c{"8-note on " + noteName(root), {}};
    for (int hand : {0, 12})
      for (int step : shape)
        if (root + hand + step <= 127) c.strikes.push_back({root + hand + step, 0});
    chords.push_back(c);
  }
  return chords;
}

std::vector<Case> singles() {
  std::vector<Case> cases;
  for (int key = 0; key <= 127; ++key) cases.push_back({noteName(key), {{key, 0}}});
  return cases;
}

// The second strike 1 to 10 ms after the first, both in its block.
std::vector<Case> doubles() {
  std::vector<Case> cases;
  for (int key = 0; key <= 127; ++key)
    for (int ms = 1; ms <= 10; ++ms)
      cases.push_back({noteName(key) + " twice " + std::to_string(ms) + " ms apart",
                       {{key, 0}, {key, static_cast<int>(std::lround(ms * kRate / 1000.0))}}});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  bool output = false;
  std::string kind = "chords";
  std::vector<std::pair<std::string, float>> given;
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
    const std::string option = argv[a];
    if (option == "--output") {
      output = true;
    } else if (option == "--singles" || option == "--doubles") {
      kind = option.substr(2);
    } else if (option == "--set" && a + 1 < argc && std::strchr(argv[a + 1], '=')) {
      const std::string value = argv[++a];
      const size_t eq = value.find('=');
      given.push_back({value.substr(0, eq), static_cast<float>(std::atof(value.c_str() + eq + 1))});
    } else {
      break;
    }
  }
  if (a >= argc || argv[a][0] == '-') {
    std::fprintf(stderr,
                 "usage: kvf_headroom_sweep [--output] [--set NAME=VALUE]... [--singles|--doubles] "
                 "PLUGIN.so [STATES] [PROGRAM...]\n");
    return 2;
  }
  const char* plugin = argv[a++];
  const int states = a < argc ? std::max(1, std::atoi(argv[a++])) : 20;
  const std::vector<std::string> names = soundNames();
  if (names.empty()) {
    std::fprintf(stderr, "kvf_headroom_sweep: no factory sounds found (set PROGRAMFILES)\n");
    return 1;
  }
  std::vector<int> programs;
  for (; a < argc; ++a) programs.push_back(std::atoi(argv[a]));
  if (programs.empty())
    for (int p = 0; p < static_cast<int>(names.size()); ++p) programs.push_back(p);
  VstHost host;
  host.setSampleRate(kRate);
  host.setBlockSize(kBlock);
  if (!host.load(plugin)) {
    std::fprintf(stderr, "kvf_headroom_sweep: %s\n", host.error().c_str());
    return 1;
  }
  const double added = output ? 0.0 : kQuieter;
  constexpr size_t kWindow = kRate * 3 / 10;
  std::string table = "| sound | worst left (case) | worst right (case) | channel cases over -3.1 |\n|---|---|---|---|\n";
  bool first = true;
  for (int program : programs) {
    if (program < 0 || program >= static_cast<int>(names.size())) continue;
    if (!first && !host.reopen()) {
      std::fprintf(stderr, "kvf_headroom_sweep: %s\n", host.error().c_str());
      return 1;
    }
    first = false;
    Player p(host);
    p.play(kBlock, {{0xC0, program, 0, 0}});
    p.play(kRate / 10);
    const std::string& name = names[static_cast<size_t>(program)];
    const int volume = p.parameterNamed("Volume"), damping = p.parameterNamed("Damping");
    if (!output) p.set(volume, p.get(volume) - static_cast<float>(kQuieter / kVolumeRange));
    p.set(damping, 0.0f);
    for (const auto& [parameter, value] : given) p.set(p.parameterNamed(parameter.c_str()), value);
    p.play(kRate / 5);
    double worst[2] = {-1e9, -1e9};
    std::string where[2];
    int over = 0, cases = 0;
    const std::vector<Case> all = kind == "singles" ? singles() : kind == "doubles" ? doubles() : chordsOf(rangeOf(name));
    for (const Case& c : all) {
      std::vector<std::array<int, 4>> on, off;
      for (const Strike& s : c.strikes) {
        on.push_back({0x90, s.key, 127, s.frame});
        off.push_back({0x80, s.key, 0, 0});
      }
      off.push_back({0xB0, 120, 0, 0});
      double peak[2] = {-1e9, -1e9};
      for (int k = 0; k < states; ++k) {
        p.play(kWindow, on);
        peak[0] = std::max(peak[0], db(p.peakLeft, added));
        peak[1] = std::max(peak[1], db(p.peakRight, added));
        p.play(kBlock, off);
      }
      std::printf("case | %s | %s | %.1f | %.1f |\n", name.c_str(), c.name.c_str(), peak[0], peak[1]);
      for (int ch = 0; ch < 2; ++ch) {
        ++cases;
        if (peak[ch] > kKnee) ++over;
        if (peak[ch] > worst[ch]) {
          worst[ch] = peak[ch];
          where[ch] = c.name;
        }
      }
    }
    std::fflush(stdout);
    char row[256];
    std::snprintf(row, sizeof row, "| %s | %.1f (%s) | %.1f (%s) | %d of %d |\n", name.c_str(), worst[0],
                  where[0].c_str(), worst[1], where[1].c_str(), over, cases);
    table += row;
  }
  std::printf("\nWorst of %d states, velocity 127, dBFS %s:\n\n%s", states,
              output ? "at the output" : "before the limiter", table.c_str());
  return 0;
}
