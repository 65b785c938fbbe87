// The whole instrument rendering 16 re-struck voices through its
// VSTPluginMain (the passage is described in plugin_render_passage.h).
#include <benchmark/benchmark.h>

#include "bench/plugin_render_passage.h"

// The CPU time of every thread of the process, in case the library does
// work off the calling thread.
BENCHMARK(BM_PluginRender16Voices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
