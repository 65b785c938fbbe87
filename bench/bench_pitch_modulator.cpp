// A mallet voice's pitch modulator (mallet_pitch_modulator) on 512-frame
// blocks while its pitch glides onto the note (Pitch Env, eased out, as the
// Gong plays it), every input joined to a net of its own: range(0) 0 with
// all four outputs taken, 1 with resonator B's pair free, as the product's
// graph leaves it (B takes A's pitch).
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "modules/instruments/voice/mallet_voice_modules.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

const int FRAMES = 512;

void BM_PitchModulatorGlide(benchmark::State& state) {
  const bool freeB = state.range(0) == 1;
  ModuleRig rig(createModule<MalletPitchModulator>("44100 1024 pitch"), ModuleRig::all(5),
                freeB ? std::vector<int>{1, 2} : ModuleRig::all(4));
  const std::pair<int, float> values[] = {
      {mpm_pitch_env_amount_a, 0.1f}, {mpm_pitch_env_amount_b, 0.1f}, {mpm_pitch_env_time_a, 2.0f},
      {mpm_pitch_env_time_b, 2.0f},   {mpm_pitch_env_curve_a, 1.0f},  {mpm_pitch_env_curve_b, 1.0f}};
  for (const auto& [id, value] : values) {
    t_message m = test_message(MSG_VALUE, id, value);
    rig.module->set_value(rig.module, &m);
  }
  rig.fill(2, 0.25f, FRAMES);
  rig.fill(3, 0.0f, FRAMES);
  rig.fill(4, 0.5f, FRAMES);
  rig.fill(5, 0.0f, FRAMES);
  int block = 0;
  for (auto _ : state) {
    // A strike every 100 blocks (1.2 s), so that every block glides.
    rig.fill(1, 1.0f, FRAMES);
    if (block % 100 == 0)
      rig.in(1)[0] = 0.0f;
    rig.run(FRAMES);
    benchmark::DoNotOptimize(rig.out(2));
    ++block;
  }
  state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(BM_PitchModulatorGlide)->Arg(0)->Arg(1);

}  // namespace
