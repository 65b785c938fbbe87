// State loads through the instrument's VSTPluginMain (plugin_render_passage.h
// loads it; KVF_BENCH_PLUGIN and KVF_BENCH_INSTALL_ROOT name another build to
// time) while a host thread plays blocks at the real block period at 44.1 kHz:
// a load every 100 ms, as a player browsing sounds makes them, of two factory
// sounds in turn, each with all 27 parameters tied to MIDI controllers.
//
// BM_StateLoadWhilePlaying/frames/host: host 0 holds its processing lock
// around effSetChunk (its audio thread waits for the lock meanwhile); host 1
// guards every call into the plug-in, and its automation handler, with one
// recursive lock; host 2 takes no lock; host 3 is host 2 loading nothing (the
// gaps the machine itself leaves). The audio thread asks for real-time
// scheduling, as hosts' audio threads have it ("realtime_priority" 1 when it
// got it). The time is effSetChunk's on the loading thread (manual time).
// Reported: "set_median_ms" and "set_max_ms" of the loads, "gap_max_blocks",
// the longest time between the starts of two blocks in block periods (1 when
// no block was kept waiting), "load_gap_max_blocks", the longest of those
// gaps that overlap a load (from before the host takes its lock to after it
// lets go), and "late_blocks", how many blocks started more than half a
// period late.
//
// BM_LinkedStateLoadsMemory/loads: that many loads of the two states, one
// after the other, while a host thread plays 512-frame blocks at the real
// block period, each block with a control change that a link takes;
// "rss_growth_mb", the process's resident memory after the loads less
// before, once the plug-in has had a second to free what it retired, and
// "heap_growth_kb", the heap in use after less before (what the allocator
// keeps of freed blocks counts in the first, not in the second).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "bench/plugin_render_passage.h"

namespace state_loads {

using Clock = std::chrono::steady_clock;
using plugin_render::Plugin;

// A wait of `ms` milliseconds, a tenth of it in a brief run.
std::chrono::milliseconds wait(int ms) { return std::chrono::milliseconds(bench_brief::pick(ms, ms / 10)); }

using plugin_library_bench::median;

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The heap in use (the C library's allocator: its arena and its mapped
// blocks), apart from what the allocator keeps of freed memory.
double heapInUseKilobytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

using plugin_render::chunkOf;

void load(VstHost& host, const std::string& text) {
  host.dispatch(effSetChunk, 0, static_cast<intptr_t>(text.size()), const_cast<char*>(text.data()));
}

// One block of `frames` frames with, when given, a program change or
// control change 1 at frame 0.
struct Blocks {
  explicit Blocks(int frames) : left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames)), frames(frames) {}
  void run(VstHost& host, int status = -1, int data1 = 0, int data2 = 0) {
    if (status >= 0) {
      VstMidiEvent m = {};
      m.type = kVstMidiType;
      m.byteSize = sizeof m;
      m.midiData[0] = static_cast<char>(status);
      m.midiData[1] = static_cast<char>(data1);
      m.midiData[2] = static_cast<char>(data2);
      struct {
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[1];
      } list = {1, 0, {reinterpret_cast<VstEvent*>(&m)}};
      host.dispatch(effProcessEvents, 0, 0, &list);
    }
    float* outputs[2] = {left.data(), right.data()};
    host.effect()->processReplacing(host.effect(), nullptr, outputs, frames);
  }
  std::vector<float> left, right;
  int frames;
};

// The two states: the factory sounds of programs 8 and 7 as a save names
// them, with every parameter tied to controllers 1..27.
std::vector<std::string> linkedStates(VstHost& host) {
  std::vector<std::string> states;
  Blocks blocks(plugin_render::kBlock);
  for (int program : {8, 7}) {
    const std::string before = chunkOf(host);
    blocks.run(host, 0xC0, program);
    std::string text = chunkOf(host);
    for (int k = 0; k < 2000 && text == before; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      text = chunkOf(host);
    }
    std::istringstream in(text);
    std::string line, links;
    int tied = 0;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos || line.rfind("sound=", 0) == 0 || line.rfind("midi_link=", 0) == 0)
        continue;
      links += "midi_link=" + line.substr(0, equals) + " " + std::to_string(++tied) + "\n";
    }
    states.push_back(text + links);
  }
  return states;
}

void BM_StateLoadWhilePlaying(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  const int frames = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  p.switchOnLive(frames);
  const std::vector<std::string> states = linkedStates(p.host);

  std::recursive_mutex hostLock;
  // Hosts 0 and 1 lock around their blocks and their loads, host 1 in its
  // automation handler as well; hosts 2 and 3 never.
  auto locked = [&](auto&& call) {
    if (shape >= 2) return call();
    std::lock_guard<std::recursive_mutex> hold(hostLock);
    return call();
  };
  if (shape == 1)
    p.host.watchEditCalls([&](const VstHost::EditCall&) { std::lock_guard<std::recursive_mutex> hold(hostLock); });

  const std::chrono::duration<double> period(static_cast<double>(frames) / plugin_render::kRate);
  // When each block started (room for the whole run: nothing allocates on
  // the audio thread), and how many blocks started more than half a period
  // late.
  std::vector<Clock::time_point> starts(200000);
  std::atomic<size_t> started{0};
  std::atomic<bool> stop{false};
  std::atomic<int> late{0};
  std::atomic<bool> realtime{false};
  std::thread audio([&] {
    sched_param priority = {};
    priority.sched_priority = 70;
    realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    Blocks blocks(frames);
    const Clock::time_point start = Clock::now();
    for (long k = 0; !stop.load() && started.load() < starts.size(); ++k) {
      const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(period * k);
      std::this_thread::sleep_until(due);
      locked([&] {
        const Clock::time_point now = Clock::now();
        if (now - due > period / 2) ++late;
        starts[started.load()] = now;
        started.fetch_add(1, std::memory_order_release);
        blocks.run(p.host);
      });
    }
  });
  std::this_thread::sleep_for(wait(200));
  const Clock::time_point measured = Clock::now();
  const int lateBefore = late.load();

  std::vector<double> times;
  // Each load from before the host takes its lock to after it lets go.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> loads;
  size_t next = 0;
  Clock::time_point due = Clock::now();
  for (auto _ : state) {
    due += wait(100);
    std::this_thread::sleep_until(due);
    const Clock::time_point begin = Clock::now();
    const double seconds = locked([&] {
      const Clock::time_point t0 = Clock::now();
      if (shape != 3) load(p.host, states[next++ % states.size()]);
      return std::chrono::duration<double>(Clock::now() - t0).count();
    });
    loads.emplace_back(begin, Clock::now());
    times.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  std::this_thread::sleep_for(wait(100));
  stop = true;
  audio.join();
  p.host.watchEditCalls(nullptr);

  // The longest gap between two block starts over the measured run, and
  // the longest of those that overlap a load.
  double longestGap = 0, longestLoadGap = 0;
  const size_t count = started.load(std::memory_order_acquire);
  for (size_t i = 1; i < count; ++i) {
    if (starts[i - 1] < measured) continue;
    const double gap = std::chrono::duration<double>(starts[i] - starts[i - 1]) / period;
    longestGap = std::max(longestGap, gap);
    for (const auto& [begin, end] : loads)
      if (starts[i] >= begin && starts[i - 1] <= end) longestLoadGap = std::max(longestLoadGap, gap);
  }
  state.counters["set_median_ms"] = 1e3 * median(times);
  state.counters["set_max_ms"] = 1e3 * *std::max_element(times.begin(), times.end());
  state.counters["gap_max_blocks"] = longestGap;
  state.counters["load_gap_max_blocks"] = longestLoadGap;
  state.counters["late_blocks"] = late.load() - lateBefore;
  state.counters["realtime_priority"] = realtime.load() ? 1 : 0;
}

void BM_LinkedStateLoadsMemory(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  p.switchOnLive(plugin_render::kBlock);
  const std::vector<std::string> states = linkedStates(p.host);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    Blocks blocks(plugin_render::kBlock);
    const std::chrono::duration<double> period(static_cast<double>(plugin_render::kBlock) / plugin_render::kRate);
    const Clock::time_point start = Clock::now();
    for (int k = 0; !stop.load(); ++k) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * k));
      blocks.run(p.host, 0xB0, 1, k % 128);
    }
  });
  for (int k = 0; k < 20; ++k) load(p.host, states[k % 2]);
  std::this_thread::sleep_for(wait(1000));
  const double before = residentMegabytes();
  const double heapBefore = heapInUseKilobytes();
  const long loads = state.range(0);
  for (auto _ : state)
    for (long k = 0; k < loads; ++k) load(p.host, states[k % 2]);
  std::this_thread::sleep_for(wait(1000));
  state.counters["rss_growth_mb"] = residentMegabytes() - before;
  state.counters["heap_growth_kb"] = heapInUseKilobytes() - heapBefore;
  stop = true;
  audio.join();
}

BENCHMARK(BM_StateLoadWhilePlaying)
    ->ArgsProduct({{128, 512, 2048}, {0, 1, 2, 3}})
    ->Iterations(bench_brief::pick(30, 2))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkedStateLoadsMemory)->Arg(bench_brief::pick(10000, 2))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace state_loads
