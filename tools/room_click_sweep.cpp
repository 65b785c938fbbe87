// kvf_room_clicks: the click measure (click_measure.h) of every change the
// instrument's factory sounds meet under a sounding note, played as shipped
// (each sound's room, Width, Variation and Tremolo; the noise free), both
// channels. Prints, per kind of change, the cases over +6 dB and the worst
// ones. Too long a run for the test suite (a few minutes); the tests keep a
// sample of it.
//
//   kvf_room_clicks [--plugin PATH] [--root PROGRAMFILES] [--keys 36,60,84] [--only KIND]
//                   [--room-off] [--list]
//
// KIND: program (a Program Change inside a block), block (at a block's
// start), chunk (the state of another sound loaded), chord (a Program
// Change under a four-note chord), tail (a Program Change in the room's
// tail, 0.25 s after the key was let go), stage (the host moving Width,
// Room, Size, Tremolo Rate and Depth and Volume to either end of its range),
// burst (the tail's Program Changes again, by the peak above 5 kHz in the
// 100 ms after the change, against the same render without the change).
// --room-off sets each sound's Room to 0 before the change (the body's
// changes alone). --list prints every case.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/vst2/aeffect.h"
#include "tools/click_measure.h"
#include "tools/vst_host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512;
constexpr int kSounds = 16;
constexpr size_t kChangeFrame = kRate * 3 / 10 + 200; // inside a block
constexpr size_t kWindow = kRate * 30 / 1000;
constexpr int kVolume = 0, kWidth = 21, kRoom = 22, kSize = 23, kTremoloRate = 24, kTremoloDepth = 25;

struct Events {
  int32_t numEvents = 0;
  intptr_t reserved = 0;
  VstEvent* events[8] = {};
  VstMidiEvent midi[8] = {};
  void add(int32_t frame, int status, int data1, int data2) {
    midi[numEvents] = vstMidiEvent(frame, status, data1, data2);
    events[numEvents] = reinterpret_cast<VstEvent*>(&midi[numEvents]);
    ++numEvents;
  }
  VstEvents* get() { return reinterpret_cast<VstEvents*>(this); }
};

struct Result {
  std::string what;
  double db;
  double after = 0; // the largest curvature after the change, dB full scale
};

class Sweep {
 public:
  bool load(const std::string& path) {
    host.setSampleRate(kRate);
    host.setBlockSize(kBlock);
    if (!host.load(path)) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      return false;
    }
    return true;
  }
  // A fresh instance playing sound `from` at rest.
  void playing(int from) {
    host.reopen();
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    host.dispatch(effSetBlockSize, 0, kBlock);
    host.dispatch(effMainsChanged, 0, 1);
    Events program;
    program.add(0, 0xC0, from, 0);
    render(kBlock, program.get());
    if (roomOff) host.effect()->setParameter(host.effect(), kRoom, 0.0f);
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
  }
  void render(size_t frames, VstEvents* events = nullptr) {
    if (events) host.dispatch(effProcessEvents, 0, 0, events);
    float l[kBlock], r[kBlock];
    for (size_t done = 0; done < frames; done += kBlock) {
      const int n = static_cast<int>(std::min<size_t>(kBlock, frames - done));
      float* outputs[2] = {l, r};
      host.effect()->processReplacing(host.effect(), nullptr, outputs, n);
      left.insert(left.end(), l, l + n);
      right.insert(right.end(), r, r + n);
    }
  }
  // Sound `from` with `keys` struck (velocity 100) and held, or let go
  // `releaseBefore` frames before the change; `change` runs before the
  // block that holds the change; the measure at frame `at`.
  template <class Change>
  double play(int from, const std::vector<int>& keys, size_t releaseBefore, size_t at, Change change) {
    playing(from);
    std::thread([&] {
      render(kBlock);
      left.clear();
      right.clear();
      Events on;
      for (int key : keys) on.add(0, 0x90, key, 100);
      const size_t start = kChangeFrame / kBlock * kBlock;
      size_t done = 0;
      if (releaseBefore > 0) {
        const size_t release = (kChangeFrame - releaseBefore) / kBlock * kBlock;
        render(release, on.get());
        Events off;
        for (int key : keys) off.add(0, 0x80, key, 0);
        render(start - release, off.get());
      } else {
        render(start, on.get());
      }
      done = start;
      change();
      render(kChangeFrame - done + kWindow + kBlock);
    }).join();
    lastAfter = 20.0 * std::log10(std::max({kvf_click::largestCurvature(left, at - 1, at + kWindow - 1),
                                             kvf_click::largestCurvature(right, at - 1, at + kWindow - 1), 1e-30}));
    return kvf_click::clickDb(left, right, at, kWindow);
  }
  std::string chunkOf(int sound) {
    playing(sound);
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    return size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }

  VstHost host;
  std::vector<float> left, right;
  bool roomOff = false;
  double lastAfter = 0;
};

// The peak (dBFS) of either channel above 5 kHz, frames [from, to): a
// fourth-order Butterworth high-pass (two biquads, bilinear transform).
double highPeakDb(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to) {
  const double k = std::tan(3.141592653589793 * 5000.0 / kRate);
  double peak = 0;
  for (const std::vector<float>* x : {&left, &right}) {
    std::vector<double> y(x->begin(), x->end());
    for (double q : {0.5411961001461969, 1.3065629648763766}) {
      const double norm = 1 / (1 + k / q + k * k);
      const double b0 = norm, b1 = -2 * norm, b2 = norm;
      const double a1 = 2 * (k * k - 1) * norm, a2 = (1 - k / q + k * k) * norm;
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (double& v : y) {
        const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
      }
    }
    for (size_t i = from; i < to && i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
  }
  return 20.0 * std::log10(std::max(peak, 1e-30));
}

void report(const char* kind, std::vector<Result>& results, bool list) {
  if (results.empty()) return;
  std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.db > b.db; });
  size_t over6 = 0, over25 = 0;
  for (const Result& r : results) {
    over6 += r.db > 6.0;
    over25 += r.db > 2.5;
  }
  std::printf("%-8s %4zu cases: %4zu over +6 dB, %4zu over +2.5 dB; worst", kind, results.size(), over6, over25);
  for (size_t k = 0; k < 3 && k < results.size(); ++k)
    std::printf("%s %s %+.1f", k ? "," : "", results[k].what.c_str(), results[k].db);
  std::printf("\n");
  if (list)
    for (const Result& r : results)
      std::printf("  %-40s %+7.1f dB (after: %6.1f dBFS)\n", r.what.c_str(), r.db, r.after);
  std::fflush(stdout);
}

std::vector<int> parseKeys(const char* text) {
  std::vector<int> keys;
  for (const char* p = text; *p;) {
    keys.push_back(std::atoi(p));
    const char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  return keys;
}

} // namespace

int main(int argc, char** argv) {
  std::string plugin = std::string(KVF_BINARY_DIR) + "/Zelphar 2 Shared.so";
  std::string root = std::string(KVF_BINARY_DIR) + "/install_root";
  std::string only;
  std::vector<int> keys = {36, 60, 84};
  bool list = false, roomOff = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
    else if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--keys" && i + 1 < argc) keys = parseKeys(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
    else if (a == "--list") list = true;
    else if (a == "--room-off") roomOff = true;
    else {
      std::fprintf(stderr, "usage: %s [--plugin PATH] [--root DIR] [--keys K,K] [--only KIND] [--room-off] [--list]\n",
                   argv[0]);
      return 2;
    }
  }
  setenv("PROGRAMFILES", root.c_str(), 1);
  unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
  Sweep sweep;
  sweep.roomOff = roomOff;
  if (!sweep.load(plugin)) return 1;
  const auto wanted = [&](const char* kind) { return only.empty() || only == kind; };
  const auto add = [&sweep](std::vector<Result>& results, Result r) {
    r.after = sweep.lastAfter;
    results.push_back(r);
  };
  const auto name = [](const char* what, int from, int to, int key) {
    return std::string(what) + " " + std::to_string(from) + ">" + std::to_string(to) + " key " + std::to_string(key);
  };
  const auto programAt = [&](int to, int32_t frame) {
    return [&sweep, to, frame] {
      Events change;
      change.add(frame, 0xC0, to, 0);
      sweep.host.dispatch(effProcessEvents, 0, 0, change.get());
    };
  };
  const size_t blockStart = kChangeFrame / kBlock * kBlock;
  const int32_t inside = static_cast<int32_t>(kChangeFrame % kBlock);

  for (const char* kind : {"program", "block", "tail"}) {
    if (!wanted(kind)) continue;
    std::vector<Result> results;
    const bool mid = std::string(kind) != "block";
    const size_t release = std::string(kind) == "tail" ? kRate / 4 : 0;
    for (int key : keys)
      for (int from = 0; from < kSounds; ++from)
        for (int to = 0; to < kSounds; ++to)
          if (to != from)
            add(results, {name(kind, from, to, key),
                               sweep.play(from, {key}, release, mid ? kChangeFrame : blockStart,
                                          programAt(to, mid ? inside : 0))});
    report(kind, results, list);
  }
  if (only == "burst") {
    std::vector<Result> results;
    double worstStill = -1e9;
    for (int key : keys)
      for (int from = 0; from < kSounds; ++from) {
        sweep.play(from, {key}, kRate / 4, kChangeFrame, [] {});
        const double still = highPeakDb(sweep.left, sweep.right, kChangeFrame, kChangeFrame + kRate / 10);
        worstStill = std::max(worstStill, still);
        for (int to = 0; to < kSounds; ++to)
          if (to != from) {
            sweep.play(from, {key}, kRate / 4, kChangeFrame, programAt(to, inside));
            results.push_back({name("burst", from, to, key),
                               highPeakDb(sweep.left, sweep.right, kChangeFrame, kChangeFrame + kRate / 10), still});
          }
      }
    std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.db > b.db; });
    std::printf("burst above 5 kHz in a room's echo, 100 ms after a Program Change: worst %s %.1f dBFS (%.1f without "
                "the change); the worst without any change %.1f dBFS\n",
                results.empty() ? "-" : results[0].what.c_str(), results.empty() ? 0.0 : results[0].db,
                results.empty() ? 0.0 : results[0].after, worstStill);
    if (list)
      for (const Result& r : results)
        std::printf("  %-40s %7.1f dBFS (%7.1f without)\n", r.what.c_str(), r.db, r.after);
  }
  if (wanted("chord")) {
    std::vector<Result> results;
    for (int key : keys)
      for (int from = 0; from < kSounds; ++from)
        for (int to = 0; to < kSounds; ++to)
          if (to != from)
            add(results, {name("chord", from, to, key),
                               sweep.play(from, {key, key + 4, key + 7, key + 12}, 0, kChangeFrame,
                                          programAt(to, inside))});
    report("chord", results, list);
  }
  if (wanted("chunk")) {
    std::vector<std::string> chunks;
    for (int sound = 0; sound < kSounds; ++sound) chunks.push_back(sweep.chunkOf(sound));
    std::vector<Result> results;
    for (int key : keys)
      for (int from = 0; from < kSounds; ++from)
        for (int to = 0; to < kSounds; ++to)
          if (to != from) {
            std::string chunk = chunks[static_cast<size_t>(to)];
            add(results, {name("chunk", from, to, key), sweep.play(from, {key}, 0, blockStart, [&] {
                                 sweep.host.dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), &chunk[0]);
                               })});
          }
    report("chunk", results, list);
  }
  if (wanted("stage")) {
    static const std::pair<int, const char*> stage[] = {{kWidth, "width"},          {kRoom, "room"},
                                                        {kSize, "size"},            {kTremoloRate, "trem_rate"},
                                                        {kTremoloDepth, "trem_depth"}, {kVolume, "volume"}};
    for (const auto& [index, label] : stage) {
      std::vector<Result> results;
      for (int key : keys)
        for (int sound = 0; sound < kSounds; ++sound)
          for (float end : {0.0f, 1.0f}) {
            const std::string what = std::string(label) + (end > 0 ? " max " : " min ") + std::to_string(sound) +
                                     " key " + std::to_string(key);
            add(results, {what, sweep.play(sound, {key}, 0, blockStart, [&, index = index] {
                                 sweep.host.effect()->setParameter(sweep.host.effect(), index, end);
                               })});
          }
      report(label, results, list);
    }
  }
  return 0;
}
