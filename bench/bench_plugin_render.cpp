// The whole instrument through its VSTPluginMain: 16 re-struck voices (the
// passage is described in plugin_render_passage.h), dry, in its room and
// played by factory sounds as shipped,
// and the voices sleeping
// and waking while the host automates its parameters
// (plugin_automation_passage.h).
#include <benchmark/benchmark.h>

#include "bench/plugin_automation_passage.h"
#include "bench/plugin_render_passage.h"

namespace {

// The 16-voice passage played by a factory sound as shipped (its room,
// Width, Variation and tremolo), chosen by a program change: 0 the
// Glockenspiel, 1 the Marimba, 9 the Timpani. The library is opened again
// afterwards, with the sound it opens with.
void BM_PluginRender16VoicesSound(benchmark::State& state) {
  plugin_render::Plugin* p = plugin_render::pluginOrSkip(state);
  if (!p) return;
  const std::vector<plugin_render::NoteEvent> change{
      {0, 0xC0, static_cast<unsigned char>(state.range(0)), 0}};
  plugin_render::EventBlock block(1);
  std::vector<float> left(plugin_render::kBlock), right(plugin_render::kBlock);
  float* outputs[2] = {left.data(), right.data()};
  AEffect* effect = p->host.effect();
  p->host.dispatch(effMainsChanged, 0, 1);
  plugin_render::sendEvents(p->host, block, change, 0, 0, plugin_render::kBlock);
  effect->processReplacing(effect, nullptr, outputs, plugin_render::kBlock);
  p->host.dispatch(effMainsChanged, 0, 0);
  plugin_render::BM_PluginRender16Voices(state);
  p->host.unload();
  p->open();
}

}  // namespace

// The CPU time of every thread of the process, in case the library does
// work off the calling thread.
BENCHMARK(BM_PluginRender16Voices)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PluginRender16VoicesRoom)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PluginAutomation)
    ->DenseRange(plugin_automation::kNothing, plugin_automation::kEverything)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PluginRender16VoicesSound)->Arg(0)->Arg(1)->Arg(9)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
