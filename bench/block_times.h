// What the benchmarks that time single blocks of the instrument share: the
// CPU time of the calling thread (a block's cost, whatever else the machine
// runs), the median of a list of such times, and blocks played through the
// loaded plug-in, each timed.
#pragma once

#include <vector>

#include "bench/plugin_library_bench.h"
#include "bench/plugin_render_passage.h"

namespace block_times {

using plugin_library_bench::median;

inline double threadSeconds() { return plugin_library_bench::threadCpuSeconds(); }

// Blocks of `frames` frames through the plug-in (switched on live at that
// size by the caller), with room for `capacity` events a block.
class TimedBlocks {
 public:
  TimedBlocks(plugin_render::Plugin& p, int frames, size_t capacity)
      : p_(p), frames_(frames), events_(capacity), left_(static_cast<size_t>(frames)),
        right_(static_cast<size_t>(frames)) {}
  // One block with the events (their frames from its start); its CPU time.
  double run(const std::vector<plugin_render::NoteEvent>& list) {
    plugin_render::sendEvents(p_.host, events_, list, 0, 0, frames_);
    float* outputs[2] = {left_.data(), right_.data()};
    AEffect* effect = p_.host.effect();
    const double t0 = threadSeconds();
    effect->processReplacing(effect, nullptr, outputs, frames_);
    return threadSeconds() - t0;
  }

 private:
  plugin_render::Plugin& p_;
  int frames_;
  plugin_render::EventBlock events_;
  std::vector<float> left_, right_;
};

}  // namespace block_times
