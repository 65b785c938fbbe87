// What a host's GUI thread that sets and reads parameters as fast as it can
// costs the host's audio thread: one instance of the built engine library,
// made through its VSTPluginMain and switched on; a GUI thread sets every
// parameter in turn to values it has not had and reads another back, with
// no pause; the benchmark's thread is the host's audio thread, which runs
// 128-frame blocks at the pace of 44.1 kHz, each after its automation (two
// parameters set, two read), at a real-time priority (SCHED_FIFO) as hosts
// run their audio threads, when the system grants it. Argument 0 runs no GUI
// thread (what the machine's own noise costs the audio thread), 1 the GUI
// thread described. Reported over the measured seconds:
//   worst_call_ms  the longest single setParameter or getParameter call on
//                  the audio thread,
//   calls_over_0.5ms  such calls that took longer than 0.5 ms,
//   worst_block_ms the longest block (its automation and processReplacing),
//   worst_process_ms  the longest processReplacing alone,
//   over_1ms       blocks that took longer than 1 ms,
//   blocks, gui_calls, realtime (1 when the audio thread ran at SCHED_FIFO).
// Run it pinned to two cores (`taskset -c N,M`), one for each thread.
// KVF_BENCH_PLUGIN names another build of the library and
// KVF_BENCH_INSTALL_ROOT another install root (to time two builds with one
// program).
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_library_bench.h"
#include "platform/vst2/aeffect.h"

namespace {

using plugin_library_bench::hostCallback;
using plugin_library_bench::kRate;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 128;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A position in 0..1 that the k-th call has not given before (for a while).
float position(unsigned k) { return static_cast<float>((k * 7919u) % 10007u) / 10006.0f; }

void BM_AudioThreadUnderGuiParameters(benchmark::State& state) {
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  setenv("PROGRAMFILES", plugin_library_bench::installRoot().c_str(), 1);
  unsetenv("KVF_LOAD_FROM_BUILD_DIRECTORY");
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("kvf_parameters_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("APPDATA", home.c_str(), 1);

  AEffect* effect = entry(&hostCallback);
  if (!effect || effect->numParams < 4) {
    state.SkipWithError("no instance with parameters");
  } else {
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    const unsigned n = static_cast<unsigned>(effect->numParams);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kFrames) / kRate));

    std::atomic<bool> stop{false};
    std::atomic<long> guiCalls{0};
    const bool hammering = state.range(0) != 0;
    std::thread gui([&] {
      for (unsigned k = 0; hammering && !stop.load(std::memory_order_relaxed); ++k) {
        effect->setParameter(effect, static_cast<int32_t>(k % n), position(k));
        effect->getParameter(effect, static_cast<int32_t>((k + n / 2) % n));
        guiCalls.fetch_add(2, std::memory_order_relaxed);
      }
    });

    sched_param priority{};
    priority.sched_priority = 70;
    int oldPolicy = 0;
    sched_param oldPriority{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldPriority);
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    double worstCall = 0.0, worstBlock = 0.0, worstProcess = 0.0;
    long over = 0, blocks = 0, slowCalls = 0;
    unsigned k = 0;
    for (auto _ : state) {
      // Two seconds of blocks at the audio's pace (a tenth of that in a
      // brief run).
      const Clock::time_point end = Clock::now() + std::chrono::milliseconds(bench_brief::pick(2000, 200));
      Clock::time_point due = Clock::now();
      while (Clock::now() < end) {
        const Clock::time_point start = Clock::now();
        for (int c = 0; c < 4; ++c, ++k) {
          const Clock::time_point t0 = Clock::now();
          if (c < 2)
            effect->setParameter(effect, static_cast<int32_t>(k % n), position(k + 5003u));
          else
            benchmark::DoNotOptimize(effect->getParameter(effect, static_cast<int32_t>((k * 3) % n)));
          const double call = milliseconds(Clock::now() - t0);
          worstCall = std::max(worstCall, call);
          slowCalls += call > 0.5;
        }
        const Clock::time_point processing = Clock::now();
        effect->processReplacing(effect, nullptr, outputs, kFrames);
        worstProcess = std::max(worstProcess, milliseconds(Clock::now() - processing));
        const double took = milliseconds(Clock::now() - start);
        worstBlock = std::max(worstBlock, took);
        over += took > 1.0;
        ++blocks;
        due += period;
        std::this_thread::sleep_until(due);
      }
    }
    if (realtime) pthread_setschedparam(pthread_self(), oldPolicy, &oldPriority);
    stop = true;
    gui.join();
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    state.counters["worst_call_ms"] = worstCall;
    state.counters["worst_block_ms"] = worstBlock;
    state.counters["worst_process_ms"] = worstProcess;
    state.counters["calls_over_0.5ms"] = static_cast<double>(slowCalls);
    state.counters["over_1ms"] = static_cast<double>(over);
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["gui_calls"] = static_cast<double>(guiCalls.load());
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
  }
  std::filesystem::remove_all(home);
  dlclose(library);
}

}  // namespace

BENCHMARK(BM_AudioThreadUnderGuiParameters)->Arg(0)->Arg(1)->Iterations(bench_brief::pick(5, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
