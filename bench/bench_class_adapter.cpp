// The class-module block driver: one small class module processing 1024-frame
// blocks through its record, without a gate input and with gates that split
// the block into few or many runs.
#include <benchmark/benchmark.h>

#include "modules/classes/class_module_adapter.h"
#include "tests/support/module_rig.h"

namespace {

const int FRAMES = 1024;

// out = in x gain, with an optional gate input that splits the block.
class GatedGain : public StandardModule {
public:
  static constexpr const char* typeId = "bench_gated_gain";
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;

  void init(std::istream& line) override { line >> gateInput; }
  void process(int frames) override {
    const float* in = getInput(1);
    float* out = getOutput(1);
    for (int i = 0; i < frames; ++i)
      out[i] = in[i] * gain;
    gain = gain > 2.0f ? 0.5f : gain * 1.0001f;
  }

  float gain = 0.5f;
};

// state.range(0): gate input (0 none, 2 the second input); state.range(1):
// frames between gate changes (0 never).
void BM_ProcessBlock(benchmark::State& state) {
  const std::string line = "44100 1024 " + std::to_string(state.range(0)) + " g";
  ModuleRig rig(createModule<GatedGain>(line.c_str()));
  const int period = static_cast<int>(state.range(1));
  for (int n = 0; n < FRAMES; ++n) {
    rig.in(1)[n] = static_cast<float>(n % 17) * 0.1f;
    rig.in(2)[n] = period > 0 && (n / period) % 2 ? 1.0f : 0.0f;
  }
  for (auto _ : state) {
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(1));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}

BENCHMARK(BM_ProcessBlock)
    ->ArgNames({"gate", "period"})
    ->Args({0, 0})     // no gate input
    ->Args({2, 0})     // gate input that never changes
    ->Args({2, 256})   // 4 runs
    ->Args({2, 8})     // 128 runs
    ->Args({2, 1});    // 1024 runs

} // namespace
