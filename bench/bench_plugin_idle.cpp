// What idle instances of the instrument cost: 8 instances of the built
// engine library, made through its VSTPluginMain and switched on, with no
// audio and no editor. Each instance's worker thread runs its idle pass
// every 2 ms; nothing else runs. Reported: "core", the process's CPU time
// per second of wall time over the measured seconds (1 = a whole core; run
// the program pinned to one core, `taskset -c N`), for
//   0: no sound chosen,
//   1: a factory sound chosen (a state naming it),
//   2: the last of 2000 of the player's sounds chosen (in a user folder
//      of the run's own, made for it and removed after).
// KVF_BENCH_PLUGIN names another build of the library and
// KVF_BENCH_INSTALL_ROOT another install root (to time two builds with one
// program). BM_IdlePass times one instance's idle pass alone, in this
// process, for the same three cases.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "platform/vst2/aeffect.h"
#include "plugin/synth_controller.h"
#include "plugin/vst_plugin.h"

namespace {

// (2 instances and 200 sounds in a brief run.)
const int kInstances = bench_brief::pick(8, 2);
const int kPlayerSounds = bench_brief::pick(2000, 200);

using plugin_library_bench::IdleCase;
using plugin_library_bench::processCpuSeconds;

// 8 instances of the library, idle: the process's CPU time per second.
void BM_IdleInstances(benchmark::State& state) {
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  {
    const IdleCase idle(static_cast<int>(state.range(0)), entry, kPlayerSounds);
    std::vector<AEffect*> instances;
    for (int k = 0; k < kInstances; ++k)
      if (AEffect* effect = idle.instance(entry)) instances.push_back(effect);
    if (static_cast<int>(instances.size()) != kInstances) {
      state.SkipWithError("the instances could not be made or did not take the sound");
    } else {
      // A second for the instances to settle, then the measured seconds (a
      // tenth of each in a brief run).
      const std::chrono::milliseconds second(bench_brief::pick(1000, 100));
      std::this_thread::sleep_for(second);
      double cpu = 0.0, wall = 0.0;
      for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(second);
        cpu += processCpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      }
      state.counters["core"] = cpu / wall;
    }
    for (AEffect* effect : instances) IdleCase::close(effect);
  }
  dlclose(library);
}

// One idle pass of one instance (the controller's lock, the controller
// script's idle callback, the values queued for the host), timed alone in
// this process: what a worker's pass costs beside its sleep and wake-up.
// The library's scripts are those of KVF_BENCH_INSTALL_ROOT when it is set.
void BM_IdlePass(benchmark::State& state) {
  const IdleCase idle(static_cast<int>(state.range(0)), &VSTPluginMain, kPlayerSounds);
  AEffect* effect = idle.instance(&VSTPluginMain);
  if (!effect) {
    state.SkipWithError("the instance could not be made or did not take the sound");
    return;
  }
  SynthController* controller =
      dynamic_cast<GenericVSTPlugin*>(static_cast<AudioEffect*>(effect->object))->controller();
  for (auto _ : state) controller->idle();
  IdleCase::close(effect);
}

}  // namespace

BENCHMARK(BM_IdleInstances)->DenseRange(0, 2)->Iterations(bench_brief::pick(5, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePass)->DenseRange(0, 2)->Apply(bench_brief::once)->Unit(benchmark::kMicrosecond);
