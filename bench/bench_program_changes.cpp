// Program changes through the instrument's VSTPluginMain (plugin_render_passage.h
// loads it), at 44.1 kHz and the real-time process level, each block timed
// as the CPU time of the calling thread in processReplacing.
//
// BM_ProgramChangesAtOneFrame/frames/changes: a block of `frames` frames
// with `changes` program changes at frame 0, on channels 1, 2, ... (a MIDI
// file's start has one per channel): programs up to 15 in even blocks
// (16 - changes, ..., 15) and down to 0 in odd ones (changes - 1, ..., 0),
// so that every timed block ends on another sound than the one before it
// (the last or the first of the 16 factory sounds); four such blocks come
// first, untimed (a body's first use builds its modes). Three plain blocks
// follow each timed one. Reported: "median_ms" and "worst_ms" of the timed
// blocks, and "plain_ms", the median of the plain blocks after them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/plugin_library_bench.h"
#include "bench/plugin_render_passage.h"

namespace program_changes {

using plugin_render::NoteEvent;
using plugin_render::Plugin;

using plugin_library_bench::median;
using plugin_library_bench::threadCpuSeconds;

void BM_ProgramChangesAtOneFrame(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  const int frames = static_cast<int>(state.range(0));
  const int changes = static_cast<int>(state.range(1));  // 1..16
  AEffect* effect = p.host.effect();
  p.switchOnLive(frames);

  plugin_render::EventBlock events(static_cast<size_t>(changes));
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  float* outputs[2] = {left.data(), right.data()};
  auto block = [&](const std::vector<NoteEvent>& list) {
    plugin_render::sendEvents(p.host, events, list, 0, 0, frames);
    const double t0 = threadCpuSeconds();
    effect->processReplacing(effect, nullptr, outputs, frames);
    return threadCpuSeconds() - t0;
  };
  std::vector<NoteEvent> forwards, backwards;
  for (int c = 0; c < changes; ++c) {
    forwards.push_back({0, static_cast<unsigned char>(0xC0 | (c & 15)),
                        static_cast<unsigned char>(16 - changes + c), 0});
    backwards.push_back({0, static_cast<unsigned char>(0xC0 | (c & 15)),
                         static_cast<unsigned char>(changes - 1 - c), 0});
  }
  // Both sounds met once before the timing (a body's first use builds its
  // modes).
  for (int b = 0; b < 4; ++b) block(b % 2 ? backwards : forwards);
  std::vector<double> timed, plain;
  bool odd = false;
  for (auto _ : state) {
    timed.push_back(block(odd ? backwards : forwards));
    odd = !odd;
    for (int b = 0; b < 3; ++b) plain.push_back(block({}));
  }
  p.host.dispatch(effStopProcess);
  p.host.dispatch(effMainsChanged, 0, 0);
  p.host.setRealtime(false);
  state.counters["median_ms"] = 1e3 * median(timed);
  state.counters["worst_ms"] = timed.empty() ? 0 : 1e3 * *std::max_element(timed.begin(), timed.end());
  state.counters["plain_ms"] = 1e3 * median(plain);
}

}  // namespace program_changes

BENCHMARK(program_changes::BM_ProgramChangesAtOneFrame)
    ->Args({64, 16})
    ->Args({64, 1})
    ->Iterations(2000)
    ->Unit(benchmark::kMillisecond);
