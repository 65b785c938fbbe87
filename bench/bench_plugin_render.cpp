// The whole instrument through its VSTPluginMain: 16 re-struck voices (the
// passage is described in plugin_render_passage.h), dry and in its room,
// and the voices sleeping
// and waking while the host automates its parameters
// (plugin_automation_passage.h).
#include <benchmark/benchmark.h>

#include "bench/plugin_automation_passage.h"
#include "bench/plugin_render_passage.h"

// The CPU time of every thread of the process, in case the library does
// work off the calling thread.
BENCHMARK(BM_PluginRender16Voices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PluginRender16VoicesRoom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PluginAutomation)
    ->DenseRange(plugin_automation::kNothing, plugin_automation::kEverything)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
