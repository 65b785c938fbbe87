// A host's flood of MIDI in one block through the built engine library's
// VSTPluginMain (the instrument as plugin_render_passage.h opens it: 44.1
// kHz, 512-frame blocks), the flood as tests/support/midi_flood.h makes it:
//  - BM_ProcessEvents: effProcessEvents alone with 8,000 events in frame
//    order and with later frames first (the block that plays them follows,
//    untimed);
//  - BM_FloodBlock: the whole block, its events and the block that plays
//    them, for 1,025, 8,000 and 64,000 events in frame order, later frames
//    first, and with a third of them timed far past the block.
// KVF_BENCH_PLUGIN names another build of the library to time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/plugin_render_passage.h"
#include "tests/support/midi_flood.h"

namespace {

using plugin_render::kBlock;

enum Order { kInOrder = 0, kLatestFirst = 1, kFarPast = 2 };

// The loaded plug-in switched on, with the flood of state.range(0) events
// in the order state.range(1) names; switched off again at the end.
class FloodRun {
 public:
  explicit FloodRun(benchmark::State& state) {
    plugin_render::Plugin* loaded = plugin_render::pluginOrSkip(state);
    if (!loaded) return;
    host_ = &loaded->host;
    const int order = static_cast<int>(state.range(1));
    std::vector<kvf_test::FloodEvent> events =
        kvf_test::midiFlood(static_cast<int>(state.range(0)), kBlock, order == kFarPast);
    if (order == kLatestFirst) kvf_test::latestFirst(events);
    kvf_test::fillEvents(*block_, events);
    state.SetLabel(order == kInOrder ? "in frame order" : order == kLatestFirst ? "later frames first" : "a third far past");
    host_->dispatch(effMainsChanged, 0, 1);
  }
  ~FloodRun() {
    if (host_) host_->dispatch(effMainsChanged, 0, 0);
  }
  bool ready() const { return host_ != nullptr; }
  void sendEvents() { host_->dispatch(effProcessEvents, 0, 0, block_->get()); }
  void playBlock() {
    AEffect* effect = host_->effect();
    float* outputs[2] = {left_.data(), right_.data()};
    effect->processReplacing(effect, nullptr, outputs, kBlock);
    benchmark::DoNotOptimize(left_.data());
  }

 private:
  VstHost* host_ = nullptr;
  std::unique_ptr<kvf_test::VstEventBlock<64000>> block_ = std::make_unique<kvf_test::VstEventBlock<64000>>();
  std::vector<float> left_ = std::vector<float>(kBlock), right_ = std::vector<float>(kBlock);
};

void BM_ProcessEvents(benchmark::State& state) {
  FloodRun run(state);
  if (!run.ready()) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run.sendEvents();
    const auto end = std::chrono::steady_clock::now();
    run.playBlock();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}

void BM_FloodBlock(benchmark::State& state) {
  FloodRun run(state);
  if (!run.ready()) return;
  for (auto _ : state) {
    run.sendEvents();
    run.playBlock();
  }
}

}  // namespace

BENCHMARK(BM_ProcessEvents)
    ->ArgsProduct({{8000}, {kInOrder, kLatestFirst}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloodBlock)
    ->ArgsProduct({{1025, 8000, 64000}, {kInOrder, kLatestFirst, kFarPast}})
    ->Unit(benchmark::kMicrosecond);
