// The whole instrument as a host runs it: the built engine library, loaded
// through its VSTPluginMain, renders a 10 s passage at 44.1 kHz in 512-frame
// blocks. The passage is a progression of five four-note seventh chords, 2 s
// each, every chord spread over four octaves (16 keys). The instrument is
// struck (a mallet on a resonator) and dies away within about half a second
// even while a key is held, so each chord is strummed again every 0.25 s:
// every key is struck, held 0.2 s and struck again 50 ms after its release.
// That keeps 16 notes sounding at once for all but the first strum.
// Shared by the programs that time it.
// Reported: "realtime", seconds of audio per second of CPU time of the
// process (a rate counter, so it reads "/s"). A second case plays it with
// the room on. renderPassage plays any 10 s passage the same way, after a
// program change when asked (a factory sound as shipped); pedalledRun is
// another such passage.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/vst_host.h"

namespace plugin_render {

constexpr int kRate = 44100;
// The block size, 512 frames unless KVF_BENCH_BLOCK names another (16 to
// 4096): the passages are counted in blocks, so at another size each is
// another passage, the same for every build it times.
inline int blockFromEnvironment() {
  const char* value = std::getenv("KVF_BENCH_BLOCK");
  const int frames = value ? std::atoi(value) : 512;
  return frames >= 16 && frames <= 4096 ? frames : 512;
}
inline const int kBlock = blockFromEnvironment();
constexpr int kSeconds = 10;
constexpr int kFrames = kRate * kSeconds;
constexpr int kKeysPerChord = 16;

struct NoteEvent {
  int frame;
  unsigned char status, key, velocity;
};

// The passage's MIDI, in frame order (note-offs before note-ons on a frame).
inline std::vector<NoteEvent> passage() {
  // Root and the three upper tones of each chord, stacked in four octaves
  // from C2: Cmaj7, Am7, Fmaj7, G7, Cmaj7.
  struct Chord {
    int root, third, fifth, seventh;
  };
  const Chord chords[] = {{0, 4, 7, 11}, {9, 12, 16, 19}, {5, 9, 12, 16}, {7, 11, 14, 17}, {0, 4, 7, 11}};
  const int chordFrames = 2 * kRate;
  const int strikeFrames = kRate / 4;           // from one strike of a key to the next
  const int strumStepFrames = kRate * 15 / 1000;  // between two keys of a strum
  const int holdFrames = kRate / 5;
  std::vector<NoteEvent> events;
  int start = 0;
  for (const Chord& c : chords) {
    const int tones[4] = {c.root, c.third, c.fifth, c.seventh};
    for (int strum = 0; strum < chordFrames / strikeFrames; ++strum) {
      for (int n = 0; n < kKeysPerChord; ++n) {
        const auto key = static_cast<unsigned char>(36 + 12 * (n / 4) + tones[n % 4]);
        const auto velocity = static_cast<unsigned char>(70 + (n * 7 + strum * 11) % 50);
        const int on = start + strum * strikeFrames + n * strumStepFrames;
        events.push_back({on, 0x90, key, velocity});
        events.push_back({on + holdFrames, 0x80, key, 64});
      }
    }
    start += chordFrames;
  }
  // Frame order; on one frame a note-off goes first.
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.status < b.status;
  });
  return events;
}

// A VstEvents block with room for every event of the passage.
struct EventBlock {
  explicit EventBlock(size_t capacity)
      : bytes(sizeof(VstEvents) + capacity * sizeof(VstEvent*)), midi(capacity) {}
  VstEvents* events() { return reinterpret_cast<VstEvents*>(bytes.data()); }
  std::vector<unsigned char> bytes;
  std::vector<VstMidiEvent> midi;
};

// Hands the host's plug-in the events from `next` on that fall in the block
// of `frames` frames at `position`; answers the index of the first one left.
inline size_t sendEvents(VstHost& host, EventBlock& block, const std::vector<NoteEvent>& events, size_t next,
                         int position, int frames) {
  int count = 0;
  while (next < events.size() && events[next].frame < position + frames) {
    VstMidiEvent& m = block.midi[static_cast<size_t>(count)];
    std::memset(&m, 0, sizeof m);
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = events[next].frame - position;
    m.midiData[0] = static_cast<char>(events[next].status);
    m.midiData[1] = static_cast<char>(events[next].key);
    m.midiData[2] = static_cast<char>(events[next].velocity);
    vstEventList(block.events())[count] = reinterpret_cast<VstEvent*>(&m);
    ++count;
    ++next;
  }
  if (count > 0) {
    block.events()->numEvents = count;
    block.events()->reserved = 0;
    host.dispatch(effProcessEvents, 0, 0, block.events());
  }
  return next;
}

// The library, loaded and opened once for the whole program; each pass
// switches it on and off. KVF_BENCH_PLUGIN names another build of the
// library to load instead (to time two builds, interleaved, with one
// program), KVF_BENCH_INSTALL_ROOT another install root (its scripts).
struct Plugin {
  VstHost host;
  std::string error;

  Plugin() {
    // The environment a user of the library sets: PROGRAMFILES names the
    // install root (the build makes one that links to the product folder).
    const char* other = std::getenv("KVF_BENCH_INSTALL_ROOT");
    const std::string root =
        other && *other ? other : std::string(KVF_BINARY_DIR) + "/install_root";
    setenv("PROGRAMFILES", root.c_str(), 1);
    unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
    open();
  }

  static std::string path() {
    const char* other = std::getenv("KVF_BENCH_PLUGIN");
    return other && *other ? other : std::string(KVF_BINARY_DIR) + "/Zelphar 2 Shared.so";
  }

  // Loads the library (again, when it was loaded) and opens a new plug-in
  // at kRate and kBlock; false with `error` set when that fails.
  bool open() {
    error.clear();
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    host.timeInfo().sampleRate = kRate;
    if (!host.load(path())) {
      error = host.error();
      return false;
    }
    AEffect* e = host.effect();
    if (e->numOutputs < 2 || !(e->flags & effFlagsCanReplacing) || !e->processReplacing) {
      error = "the plug-in has no stereo replacing process";
      host.unload();
      return false;
    }
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host.dispatch(effSetBlockSize, 0, kBlock);
    return true;
  }

  // Switched off and on again to play live in blocks of `frames` frames.
  void switchOnLive(int frames) {
    host.dispatch(effMainsChanged, 0, 0);
    host.setBlockSize(frames);
    host.dispatch(effSetBlockSize, 0, frames);
    host.setRealtime(true);
    host.dispatch(effMainsChanged, 0, 1);
    host.dispatch(effStartProcess);
  }
};

inline Plugin& plugin() {
  static Plugin p;
  return p;
}

// The loaded plug-in, or null after marking the benchmark skipped with the
// reason it could not be loaded.
inline Plugin* pluginOrSkip(benchmark::State& state) {
  Plugin& p = plugin();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return nullptr;
  }
  return &p;
}

// The index of the parameter the host calls `name`; -1 when none is.
inline int parameterIndex(AEffect* effect, VstHost& host, const char* name) {
  for (int i = 0; i < effect->numParams; ++i) {
    char text[64] = {};
    host.dispatch(effGetParamName, i, 0, text);
    if (std::strcmp(text, name) == 0) return i;
  }
  return -1;
}

// The damper pedal down from the start, a run of 32 keys under it (whole
// tones up from C2, one every 0.1 s, each held 50 ms) and the pedal let go
// at 8 s: every key rings on under the pedal for as long as the voices
// last, each of them struck once.
inline std::vector<NoteEvent> pedalledRun() {
  std::vector<NoteEvent> events;
  events.push_back({0, 0xB0, 64, 127});
  for (int n = 0; n < 32; ++n) {
    const int on = kRate / 100 + n * kRate / 10;
    const auto key = static_cast<unsigned char>(36 + 2 * n);
    events.push_back({on, 0x90, key, static_cast<unsigned char>(80 + (n * 13) % 40)});
    events.push_back({on + kRate / 20, 0x80, key, 64});
  }
  events.push_back({8 * kRate, 0xB0, 64, 0});
  std::stable_sort(events.begin(), events.end(),
                   [](const NoteEvent& a, const NoteEvent& b) { return a.frame < b.frame; });
  return events;
}

inline std::string chunkOf(VstHost& host) {
  void* data = nullptr;
  const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
  return size > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
}

// The value of the line "sound=..." of a state, "" when it has none.
inline std::string soundOf(const std::string& chunk) {
  const size_t at = chunk.find("\nsound=");
  if (at == std::string::npos) return "";
  const size_t end = chunk.find('\n', at + 7);
  return chunk.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// `events` played over kSeconds with the named parameters at the given
// normalised values, after a MIDI program change to `program` when it is
// not negative (the factory sound as shipped: its room, Width, Variation);
// the parameters' own values, or the state from before the program change,
// are given back afterwards for the programs that follow. The program's
// sound is the benchmark's label. The blocks are of `frames` frames (0:
// kBlock); the plug-in is given back kBlock afterwards.
inline void renderPassage(benchmark::State& state, const std::vector<NoteEvent>& events,
                          const std::vector<std::pair<const char*, float>>& values = {}, int program = -1,
                          int frames = 0);

// The 16-voice passage with the named parameters at the given normalised
// values.
inline void renderSixteenVoices(benchmark::State& state,
                                const std::vector<std::pair<const char*, float>>& values = {}, int frames = 0) {
  renderPassage(state, passage(), values, -1, frames);
}

inline void BM_PluginRender16Voices(benchmark::State& state) { renderSixteenVoices(state); }

// The same with the room on: Room at 30 %, as the factory sounds play it
// (Size at its default).
inline void BM_PluginRender16VoicesRoom(benchmark::State& state) {
  renderSixteenVoices(state, {{"Stage: Room", 0.3f}});
}

// Plays a block of `frames` frames with `events` (at frames of the block).
inline void playBlock(Plugin& p, EventBlock& block, const std::vector<NoteEvent>& events, float** outputs,
                      int frames) {
  sendEvents(p.host, block, events, 0, 0, frames);
  p.host.effect()->processReplacing(p.host.effect(), nullptr, outputs, frames);
}

inline void renderPassage(benchmark::State& state, const std::vector<NoteEvent>& events,
                          const std::vector<std::pair<const char*, float>>& values, int program, int frames) {
  Plugin* loaded = pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  AEffect* effect = p.host.effect();
  const int blockFrames = frames > 0 ? frames : kBlock;
  std::vector<float> left(std::max(kBlock, blockFrames)), right(std::max(kBlock, blockFrames));
  float* outputs[2] = {left.data(), right.data()};
  // The program change, played in a block of its own (the audio thread
  // applies it), then blocks until the state names the sound.
  struct RestoreState {
    VstHost& host;
    std::string chunk;
    ~RestoreState() {
      if (!chunk.empty()) host.dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data());
    }
  } restoreState{p.host, ""};
  if (program >= 0) {
    restoreState.chunk = chunkOf(p.host);
    EventBlock change(1);
    p.host.dispatch(effMainsChanged, 0, 1);
    p.host.dispatch(effStartProcess);
    playBlock(p, change, {{0, 0xC0, static_cast<unsigned char>(program), 0}}, outputs, kBlock);
    std::string now = chunkOf(p.host);
    for (int k = 0; k < 1000 && now == restoreState.chunk; ++k) {
      playBlock(p, change, {}, outputs, kBlock);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      now = chunkOf(p.host);
    }
    p.host.dispatch(effStopProcess);
    p.host.dispatch(effMainsChanged, 0, 0);
    state.SetLabel(soundOf(now));
  }
  std::vector<std::pair<int, float>> before;
  for (const auto& [name, value] : values) {
    const int index = parameterIndex(effect, p.host, name);
    if (index < 0) {
      state.SkipWithError((std::string("the plug-in has no parameter ") + name).c_str());
      return;
    }
    before.push_back({index, effect->getParameter(effect, index)});
    effect->setParameter(effect, index, value);
  }
  struct Restore {
    AEffect* effect;
    const std::vector<std::pair<int, float>>& values;
    ~Restore() {
      for (const auto& [index, value] : values) effect->setParameter(effect, index, value);
    }
  } restore{effect, before};
  // The plug-in switched off (as between passes) plays the passage's block
  // size, and kBlock again afterwards.
  struct BlockSize {
    VstHost& host;
    int frames;
    BlockSize(VstHost& h, int f) : host(h), frames(f) { set(frames); }
    ~BlockSize() {
      if (frames != kBlock) set(kBlock);
    }
    void set(int n) {
      host.setBlockSize(n);
      host.dispatch(effSetBlockSize, 0, n);
    }
  } blockSize{p.host, blockFrames};
  EventBlock block(events.size());
  bool finite = true;
  double energy = 0.0;

  for (auto _ : state) {
    // Every pass starts from a freshly reset engine (resume resets it).
    state.PauseTiming();
    p.host.dispatch(effMainsChanged, 0, 1);
    p.host.dispatch(effStartProcess);
    p.host.setRendering(true);
    VstTimeInfo& time = p.host.timeInfo();
    time.flags = kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid | kVstTransportPlaying |
                 kVstTransportChanged;
    state.ResumeTiming();

    size_t next = 0;
    for (int position = 0; position < kFrames; position += blockFrames) {
      const int n = kFrames - position < blockFrames ? kFrames - position : blockFrames;
      time.samplePos = position;
      time.ppqPos = static_cast<double>(position) / kRate * time.tempo / 60.0;
      next = sendEvents(p.host, block, events, next, position, n);
      effect->processReplacing(effect, nullptr, outputs, n);
      time.flags &= ~kVstTransportChanged;
      for (int i = 0; i < n; ++i) {
        finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
      }
    }
    benchmark::DoNotOptimize(energy);

    state.PauseTiming();
    p.host.setRendering(false);
    p.host.dispatch(effStopProcess);
    p.host.dispatch(effMainsChanged, 0, 0);
    state.ResumeTiming();
    if (!finite) {
      state.SkipWithError("the plug-in produced a sample that is not finite");
      return;
    }
  }

  if (!(energy > 0.0)) {
    state.SkipWithError("the plug-in stayed silent (were its scripts found?)");
    return;
  }
  // Seconds of audio per second of CPU time: the real-time factor.
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

}  // namespace plugin_render

using plugin_render::BM_PluginRender16Voices;
using plugin_render::BM_PluginRender16VoicesRoom;
