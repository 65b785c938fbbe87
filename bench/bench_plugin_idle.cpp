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
//
// What idle instances cost as they play silence: BM_IdleVoices renders
// 512-frame blocks with no note through one instance whose graph has 8, 16,
// 32 or 64 voices (the product's scripts, its graph's voice count changed,
// in an install root of the run's own), and BM_IdleInstancesPlaying
// through 8 instances as shipped, one block each in turn. Reported: the
// calling thread's CPU time per block (per round of the 8), in
// microseconds ("us_per_block"); the instances' idle workers are not in it.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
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

using plugin_library_bench::chunkOf;
using plugin_library_bench::hostCallback;
using plugin_library_bench::kRate;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A new instance, opened and switched on at kRate in 512-frame blocks; null
// when it cannot be made.
AEffect* switchedOn(VstPluginMainProc entry) {
  AEffect* effect = entry(&hostCallback);
  if (!effect) return nullptr;
  effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
  effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
  effect->dispatcher(effect, effSetBlockSize, 0, 512, nullptr, 0.0f);
  effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
  return effect;
}

// The environment of one case: the install root, a user folder of the
// run's own (with the player's sounds for case 2), and the sound to choose
// ("" for none).
class IdleCase {
 public:
  IdleCase(int kind, VstPluginMainProc entry) {
    setenv("PROGRAMFILES", plugin_library_bench::installRoot().c_str(), 1);
    unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
    home_ = std::filesystem::temp_directory_path() / ("kvf_idle_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    setenv("APPDATA", home_.c_str(), 1);
    if (kind == 1) chosen_ = "Marimba";
    if (kind == 2)
      chosen_ = plugin_library_bench::writePlayerSounds(home_ / "Orrenhall" / "Zelphar 2" / "Sounds",
                                                        kPlayerSounds, entry);
  }
  ~IdleCase() { std::filesystem::remove_all(home_); }

  // A new instance, switched on, with the case's sound chosen; null when
  // it cannot be made or does not take the sound.
  AEffect* instance(VstPluginMainProc entry) const {
    AEffect* effect = switchedOn(entry);
    if (!effect) return nullptr;
    if (chosen_.empty()) return effect;
    std::string text = "Zelphar 2 state 2\nsound=" + chosen_ + "\n";
    effect->dispatcher(effect, effSetChunk, 0, static_cast<intptr_t>(text.size()), text.data(), 0.0f);
    if (chunkOf(effect).find("\nsound=" + chosen_ + "\n") != std::string::npos) return effect;
    close(effect);
    return nullptr;
  }
  static void close(AEffect* effect) {
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }

 private:
  std::filesystem::path home_;
  std::string chosen_;
};

// 8 instances of the library, idle: the process's CPU time per second.
void BM_IdleInstances(benchmark::State& state) {
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  {
    const IdleCase idle(static_cast<int>(state.range(0)), entry);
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
  const IdleCase idle(static_cast<int>(state.range(0)), &VSTPluginMain);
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

// The calling thread's CPU time, in seconds.
double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// An install root of the run's own whose graph has `voices` voices: the
// product's scripts linked one by one, the graph's copied with its voice
// count changed. Removed with the object. error() is empty when it was made.
class VoicesRoot {
 public:
  explicit VoicesRoot(int voices) {
    namespace fs = std::filesystem;
    const fs::path product = fs::canonical(fs::path(plugin_library_bench::installRoot()) / "Orrenhall" / "Zelphar 2");
    root_ = fs::temp_directory_path() / ("kvf_idle_voices_" + std::to_string(::getpid()) + "_" + std::to_string(voices));
    fs::remove_all(root_);
    const fs::path folder = root_ / "Orrenhall" / "Zelphar 2";
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(product)) {
      const fs::path name = entry.path().filename();
      if (name != "zelphar_2_graph.lua") {
        fs::create_symlink(entry.path(), folder / name);
        continue;
      }
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::regex line("graph\\.VOICES = [0-9]+");
      const std::string graph = text.str();
      if (!std::regex_search(graph, line)) error_ = "the graph names no voice count";
      std::ofstream(folder / name) << std::regex_replace(graph, line, "graph.VOICES = " + std::to_string(voices));
    }
  }
  ~VoicesRoot() { std::filesystem::remove_all(root_); }
  std::string path() const { return root_.string(); }
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path root_;
  std::string error_;
};

// An instance of the library switched on at kRate in 512-frame blocks, its
// scripts those of the install root `root`; null when it cannot be made.
AEffect* playingInstance(VstPluginMainProc entry, const std::string& root) {
  setenv("PROGRAMFILES", root.c_str(), 1);
  unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
  AEffect* effect = switchedOn(entry);
  if (effect) effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
  return effect;
}

// Blocks of silence with no note through the instances, one block each in
// turn: a second of blocks to settle (the voices fall asleep), then each
// iteration one round, timed on this thread's CPU clock.
void renderIdle(benchmark::State& state, const std::vector<AEffect*>& instances) {
  std::vector<float> left(512), right(512), silence(512, 0.0f);
  float* outputs[2] = {left.data(), right.data()};
  float* inputs[2] = {silence.data(), silence.data()};
  auto round = [&] {
    for (AEffect* effect : instances)
      if (effect->processReplacing) effect->processReplacing(effect, inputs, outputs, 512);
  };
  for (int k = 0; k < bench_brief::pick(kRate / 512, 2); ++k) round();
  double total = 0.0;
  for (auto _ : state) {
    const double t0 = threadCpuSeconds();
    round();
    const double spent = threadCpuSeconds() - t0;
    total += spent;
    state.SetIterationTime(spent);
  }
  state.counters["us_per_block"] = total / static_cast<double>(state.iterations()) * 1e6;
}

// One instance whose graph has state.range(0) voices, idle.
void BM_IdleVoices(benchmark::State& state) {
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  {
    const VoicesRoot root(static_cast<int>(state.range(0)));
    AEffect* effect = root.error().empty() ? playingInstance(entry, root.path()) : nullptr;
    if (!effect) {
      state.SkipWithError(root.error().empty() ? "the instance could not be made" : root.error().c_str());
    } else {
      renderIdle(state, {effect});
      IdleCase::close(effect);
    }
  }
  dlclose(library);
}

// 8 instances as shipped, idle, one block each in turn.
void BM_IdleInstancesPlaying(benchmark::State& state) {
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  std::vector<AEffect*> instances;
  for (int k = 0; k < kInstances; ++k)
    if (AEffect* effect = playingInstance(entry, plugin_library_bench::installRoot())) instances.push_back(effect);
  if (static_cast<int>(instances.size()) != kInstances)
    state.SkipWithError("the instances could not be made");
  else
    renderIdle(state, instances);
  for (AEffect* effect : instances) IdleCase::close(effect);
  dlclose(library);
}

}  // namespace

BENCHMARK(BM_IdleVoices)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Iterations(bench_brief::pick(2000, 1))->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleInstancesPlaying)->Iterations(bench_brief::pick(1000, 1))->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleInstances)->DenseRange(0, 2)->Iterations(bench_brief::pick(5, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdlePass)->DenseRange(0, 2)->Apply(bench_brief::once)->Unit(benchmark::kMicrosecond);
