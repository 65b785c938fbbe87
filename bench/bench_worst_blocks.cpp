// The dearest blocks a live host meets under a ringing chord, through the
// instrument's VSTPluginMain (plugin_render_passage.h loads it;
// KVF_BENCH_PLUGIN and KVF_BENCH_INSTALL_ROOT name another build to time),
// at 44.1 kHz and the real-time process level, each block timed as the CPU
// time of the calling thread in processReplacing.
//
// BM_WorstBlock/frames/event: each round strikes a 16-note chord (Cmaj7 over
// four octaves from C2, keys held) in a factory sound as shipped, with its
// room, lets it ring 200 ms, then at frame 0 of a block: event 0 controller
// 120 (all sound off; every round in the Glockenspiel), 1 a program change
// to the other of two sounds (Glockenspiel and Tubular Bell, in turn), 2 the
// same with the chord struck again at that frame, 3 a state load
// (effSetChunk of the other sound's state, as a save gives it, on the
// playing thread between two blocks: the block timed is the one after the
// call). Reported, as medians over the rounds: "steady_ms", of the 8 blocks
// before the event's; "event_ms", the event's block; "worst_ms", the
// dearest of the 6 blocks from it (controller 120's fade ends in the 4th
// block at 64 frames, the 2nd at 128, and with nothing after it there the
// engine is reset in shares over the three blocks after);
// "event_ratio" and "worst_ratio", the round's event block and worst over
// its steady block; "max_ms", the dearest block of all rounds; "b0" to
// "b5", each of the 6 blocks from the event's; for a state load "set_ms",
// the host's effSetChunk call (CPU time of its thread). A timed round's
// event block and its last steady block run through functions of their own
// (profiledEventBlock, profiledSteadyBlock), which a profiler may count alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/block_times.h"
#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "bench/plugin_render_passage.h"

namespace worst_blocks {

using block_times::median;
using plugin_library_bench::chunkOf;
using plugin_render::NoteEvent;
using plugin_render::Plugin;

constexpr int kSounds[2] = {0, 6};  // Glockenspiel, Tubular Bell
constexpr int kRingMs = 200;
constexpr int kSteadyBlocks = 8;
constexpr int kAfterBlocks = 6;

// The chord's keys let go, then struck again, at frame 0.
std::vector<NoteEvent> chord() {
  const int tones[4] = {0, 4, 7, 11};
  std::vector<NoteEvent> events;
  for (unsigned char status : {0x80, 0x90})
    for (int n = 0; n < 16; ++n)
      events.push_back({0, status, static_cast<unsigned char>(36 + 12 * (n / 4) + tones[n % 4]),
                        static_cast<unsigned char>(status == 0x90 ? 100 : 0)});
  return events;
}

// A timed round's event block and the last of its steady blocks, each
// through a function of its own, so that a profiler counts them apart
// (valgrind --tool=callgrind --toggle-collect='*worst_blocks::profiledEventBlock*').
__attribute__((noinline)) double profiledEventBlock(block_times::TimedBlocks& blocks, const std::vector<NoteEvent>& list) {
  return blocks.run(list);
}
__attribute__((noinline)) double profiledSteadyBlock(block_times::TimedBlocks& blocks) { return blocks.run({}); }

void BM_WorstBlock(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  const int frames = static_cast<int>(state.range(0));
  const int event = static_cast<int>(state.range(1));
  AEffect* effect = p.host.effect();
  p.switchOnLive(frames);

  block_times::TimedBlocks blocks(p, frames, 64);
  auto block = [&](const std::vector<NoteEvent>& list) { return blocks.run(list); };
  auto program = [](int sound) {
    return NoteEvent{0, 0xC0, static_cast<unsigned char>(kSounds[sound]), 0};
  };
  // Each sound's state as a save gives it once the instance plays it.
  std::string states[2];
  for (int s : {0, 1}) {
    const std::string before = chunkOf(effect);
    block({program(s)});
    states[s] = chunkOf(effect);
    for (int k = 0; k < 2000 && states[s] == before; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      block({});
      states[s] = chunkOf(effect);
    }
  }
  const int ringBlocks = kRingMs * plugin_render::kRate / 1000 / frames;
  const std::vector<NoteEvent> strike = chord();
  // The first sound; the rounds of controller 120 all play it.
  block({program(0)});
  int sound = 0;
  // One round; its figures are kept when `keep`.
  std::vector<double> steady, eventBlock, worst, eventRatio, ratio, sets;
  double most = 0;
  std::vector<double> perBlock[kAfterBlocks];
  auto round = [&](bool keep) {
    block(strike);
    std::vector<double> before;
    for (int b = 1; b < ringBlocks; ++b) {
      const double t = keep && b == ringBlocks - 1 ? profiledSteadyBlock(blocks) : block({});
      if (b >= ringBlocks - kSteadyBlocks) before.push_back(t);
    }
    std::vector<NoteEvent> list;
    if (event == 0) list.push_back({0, 0xB0, 120, 0});
    if (event == 1 || event == 2) list.push_back(program(1 - sound));
    if (event == 2) list.insert(list.end(), strike.begin(), strike.end());
    if (event == 3) {
      std::string& text = states[1 - sound];
      const double t0 = block_times::threadSeconds();
      p.host.dispatch(effSetChunk, 0, static_cast<intptr_t>(text.size()), text.data());
      if (keep) sets.push_back(block_times::threadSeconds() - t0);
    }
    std::vector<double> after;
    after.push_back(keep ? profiledEventBlock(blocks, list) : block(list));
    for (int b = 1; b < kAfterBlocks; ++b) after.push_back(block({}));
    if (event != 0) sound = 1 - sound;
    if (!keep) return;
    const double s = median(before), w = *std::max_element(after.begin(), after.end());
    steady.push_back(s);
    for (int k = 0; k < kAfterBlocks; ++k) perBlock[k].push_back(after[k]);
    eventBlock.push_back(after[0]);
    worst.push_back(w);
    most = std::max(most, w);
    eventRatio.push_back(s > 0 ? after[0] / s : 0);
    ratio.push_back(s > 0 ? w / s : 0);
  };
  // Both sounds met, untimed (a body's first use builds its modes).
  for (int r = 0; r < 4; ++r) round(false);
  for (auto _ : state) round(true);
  p.host.dispatch(effStopProcess);
  p.host.dispatch(effMainsChanged, 0, 0);
  p.host.setRealtime(false);
  state.counters["steady_ms"] = 1e3 * median(steady);
  state.counters["event_ms"] = 1e3 * median(eventBlock);
  state.counters["worst_ms"] = 1e3 * median(worst);
  state.counters["max_ms"] = 1e3 * most;
  state.counters["event_ratio"] = median(eventRatio);
  state.counters["worst_ratio"] = median(ratio);
  for (int k = 0; k < kAfterBlocks; ++k) state.counters["b" + std::to_string(k)] = 1e3 * median(perBlock[k]);
  if (event == 3) state.counters["set_ms"] = 1e3 * median(sets);
}

BENCHMARK(BM_WorstBlock)
    ->ArgsProduct({{64, 128}, {0, 1, 2, 3}})
    ->Iterations(bench_brief::pick(40, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace worst_blocks
