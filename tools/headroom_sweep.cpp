// kvf_headroom_sweep: the headroom of every factory sound, as a player gets
// it, on each output channel.
//
//   kvf_headroom_sweep PLUGIN.so [STRIKES]
//
// Each factory sound is chosen by a MIDI program change in an instance of
// its own, its Volume then lowered by 20 dB (so that the output's clipper,
// which bends every sample above -3.1 dBFS, leaves the peaks as they are;
// the figures add the 20 dB back) and its Damping set to its least, so that
// a chord stops when it is let go. Chords of root, third, fifth and octave
// at velocity 127 on C1, C2, C4 and C6 are struck STRIKES times each
// (default 5), one after another on one thread with the room's tail let die
// between them: the engine's noise and the strikes' chance go on drawing,
// so each strike plays another random state. Everything else is as the
// sound has it (its room, Width, Variation and tremolo). Prints each
// sound's worst peak per root and channel (dBFS before the clipper), then
// the cases above the clipper's knee, -3 dBFS.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/vst_host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr double kQuieter = 20.0;    // dB taken off the Volume
constexpr double kVolumeRange = 66;  // -60..6 dB
constexpr double kKnee = -3.0;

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

  // Renders `frames` frames, the events (status, data1, data2) at frame 0;
  // keeps both channels' peaks.
  void play(size_t frames, const std::vector<std::array<int, 3>>& events = {}) {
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

double db(float peak) { return 20.0 * std::log10(std::max(peak, 1e-30f)) + kQuieter; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvf_headroom_sweep PLUGIN.so [STRIKES]\n");
    return 2;
  }
  const int strikes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int roots[] = {24, 36, 60, 84};
  const std::vector<std::string> names = soundNames();
  if (names.empty()) {
    std::fprintf(stderr, "kvf_headroom_sweep: no factory sounds found (set PROGRAMFILES)\n");
    return 1;
  }
  const int kSounds = static_cast<int>(names.size());
  VstHost host;
  host.setSampleRate(kRate);
  host.setBlockSize(kBlock);
  if (!host.load(argv[1])) {
    std::fprintf(stderr, "kvf_headroom_sweep: %s\n", host.error().c_str());
    return 1;
  }
  std::printf("| sound | C1 L / R | C2 L / R | C4 L / R | C6 L / R |\n|---|---|---|---|---|\n");
  int over = 0, cases = 0;
  double worst = -1e9;
  std::string worstCase;
  for (int program = 0; program < kSounds; ++program) {
    if (program > 0 && !host.reopen()) {
      std::fprintf(stderr, "kvf_headroom_sweep: %s\n", host.error().c_str());
      return 1;
    }
    Player p(host);
    p.play(kBlock, {{0xC0, program, 0}});
    p.play(kRate / 10);
    const char* name = names[static_cast<size_t>(program)].c_str();
    const int volume = p.parameterNamed("Volume"), damping = p.parameterNamed("Damping");
    p.set(volume, p.get(volume) - static_cast<float>(kQuieter / kVolumeRange));
    p.set(damping, 0.0f);
    p.play(kRate / 5);
    std::string row = std::string("| ") + name;
    for (int root : roots) {
      const int keys[] = {root, root + 4, root + 7, root + 12};
      double l = -1e9, r = -1e9;
      for (int k = 0; k < strikes; ++k) {
        std::vector<std::array<int, 3>> on, off;
        for (int key : keys) {
          on.push_back({0x90, key, 127});
          off.push_back({0x80, key, 0});
        }
        p.play(kRate * 3 / 10, on);
        l = std::max(l, db(p.peakLeft));
        r = std::max(r, db(p.peakRight));
        p.play(kRate * 2, off);  // the room's tail dies away
      }
      char cell[64];
      std::snprintf(cell, sizeof cell, " | %.1f%s / %.1f%s", l, l > kKnee ? "*" : "", r, r > kKnee ? "*" : "");
      row += cell;
      for (double v : {l, r}) {
        ++cases;
        if (v > kKnee) ++over;
      }
      if (std::max(l, r) > worst) {
        worst = std::max(l, r);
        worstCase = std::string(name) + " on " + std::to_string(root) + (l > r ? " left" : " right");
      }
    }
    std::printf("%s |\n", row.c_str());
    std::fflush(stdout);
  }
  std::printf("\n%d of %d channel cases above %.0f dBFS (worst of %d strikes, before the clipper); worst %.1f dBFS (%s)\n",
              over, cases, kKnee, strikes, worst, worstCase.c_str());
  return 0;
}
