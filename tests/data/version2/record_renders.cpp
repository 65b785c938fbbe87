// Records renders of version-2 state texts through a build of the
// instrument, as InstrumentStage.AStateOfVersionTwoPlaysAsItDid plays them:
// each text loaded into a fresh instance (44.1 kHz, blocks of 512), two
// blocks rendered, then middle C struck at velocity 100, held 0.2 s, and
// struck again a quarter second after the first, over half a second (the
// key where the noise burst's key tracking, which came after the stage,
// changes nothing), all on the thread that made the instance (as the render
// program does), the C library's clock held
// at the second the tests hold it at (the engine seeds its noise and the
// thread's random numbers from it). Writes both channels of each render,
// left then right, as float32. Built and run by record.sh.
//
//   record_renders PLUGIN.so STATES.txt OUT.f32
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/vst_host.h"

extern "C" std::time_t time(std::time_t* out) {
  const std::time_t now = 1700000000;
  if (out) *out = now;
  return now;
}

namespace {

constexpr int kRate = 44100, kBlock = 512;

struct Event {
  size_t frame;
  int status, key, velocity;
};

void render(VstHost& host, size_t frames, const std::vector<Event>& events, size_t at, std::vector<float>& l,
            std::vector<float>& r) {
  std::vector<float> bl(kBlock), br(kBlock);
  for (size_t done = 0; done < frames; done += kBlock) {
    std::vector<VstMidiEvent> midi;
    for (const Event& e : events)
      if (e.frame >= at + done && e.frame < at + done + kBlock) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = static_cast<int32_t>(e.frame - at - done);
        m.midiData[0] = static_cast<char>(e.status);
        m.midiData[1] = static_cast<char>(e.key);
        m.midiData[2] = static_cast<char>(e.velocity);
        midi.push_back(m);
      }
    if (!midi.empty()) {
      std::vector<unsigned char> bytes(vstEventsBlockSize(static_cast<int>(midi.size())));
      VstEvents* block = reinterpret_cast<VstEvents*>(bytes.data());
      block->numEvents = static_cast<int32_t>(midi.size());
      for (size_t k = 0; k < midi.size(); ++k) vstEventList(block)[k] = reinterpret_cast<VstEvent*>(&midi[k]);
      host.dispatch(effProcessEvents, 0, 0, block);
    }
    const int n = static_cast<int>(std::min<size_t>(kBlock, frames - done));
    float* outs[2] = {bl.data(), br.data()};
    host.effect()->processReplacing(host.effect(), nullptr, outs, n);
    l.insert(l.end(), bl.begin(), bl.begin() + n);
    r.insert(r.end(), br.begin(), br.begin() + n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: record_renders PLUGIN.so STATES.txt OUT.f32\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  std::vector<std::string> states;
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!text.empty()) states.push_back(text);
      text.clear();
    } else {
      text += line + "\n";
    }
  }
  if (!text.empty()) states.push_back(text);
  FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  const std::vector<Event> events = {{0, 0x90, 60, 100}, {kRate / 5, 0x80, 60, 0},
                                     {kRate / 4, 0x90, 60, 100}, {kRate / 4 + kRate / 5, 0x80, 60, 0}};
  for (std::string& state : states) {
    VstHost host;
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    if (!host.load(argv[1])) {
      std::fprintf(stderr, "record_renders: %s\n", host.error().c_str());
      return 1;
    }
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host.dispatch(effSetBlockSize, 0, kBlock);
    host.dispatch(effMainsChanged, 0, 1);
    if (host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0]) !=
        static_cast<intptr_t>(state.size())) {
      std::fprintf(stderr, "record_renders: the state was refused\n");
      return 1;
    }
    std::vector<float> l, r, skipL, skipR;
    render(host, 2 * kBlock, {}, 0, skipL, skipR);
    render(host, kRate / 2, events, 0, l, r);
    host.dispatch(effMainsChanged, 0, 0);
    std::fwrite(l.data(), sizeof(float), l.size(), out);
    std::fwrite(r.data(), sizeof(float), r.size(), out);
  }
  std::fclose(out);
  std::printf("record_renders: %zu renders of %d frames\n", states.size(), kRate / 2);
  return 0;
}
