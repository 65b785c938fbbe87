// The instrument's cost, passage by passage, through the engine library's
// VSTPluginMain at 44.1 kHz: the passages by which two builds of the
// library are compared (scripts/compare_cost.py runs this program against
// both, run by run; KVF_BENCH_PLUGIN names the other build's library and
// KVF_BENCH_INSTALL_ROOT its install root, whose factory sounds are those
// of that build). Each passage times the CPU of the whole process unless
// said otherwise:
//
// BM_IdleInstancesPlaying/voices: 8 instances, switched on, the sound they
//   open with, each playing 10 s of blocks with no notes (what a
//   host with 8 idle tracks spends on them); voices 0 for the graph as the
//   build has it, else a graph of that many voices (as BM_IdleVoices makes
//   it). "us_per_block": the process's CPU time per block of one instance.
// BM_PluginAutomation/0: the still passage (3,000 blocks in which one
//   key strikes every 12 blocks and nothing moves; plugin_automation_passage.h).
// BM_PluginRender16Voices, BM_PluginRender16VoicesRoom: the 16-voice
//   re-struck passage, dry and at Room 30 % (plugin_render_passage.h).
// BM_FactorySound/program: that passage after a MIDI program change to the
//   factory sound (as shipped: its room, Width, Variation); the label is the
//   sound's name.
// BM_PedalledRun: 32 keys under the damper pedal (plugin_render::pedalledRun),
//   played by the Vibraphone as shipped (program 2).
// BM_IdleVoices/voices/struck: one instance whose graph has `voices`
//   voices (graph.VOICES, a constant of the product's graph script, set in a
//   copy of the install root's product folder), playing 3,000 blocks
//   with no notes; struck 1: every voice struck once first and left until
//   the output has been silent for 2 s. "us_per_block": the process's CPU
//   time per block.
// BM_Passage16Voices/frames, BM_Passage16VoicesRoom/frames: the 16-voice
//   passage, dry and at Room 30 %, in blocks of 64, 128 and 512 frames
//   (whatever KVF_BENCH_BLOCK says); dry at 32, 256 and 1,024 frames as
//   well, for a line through the cost per voice-block against the frames
//   (the voice-blocks counted apart, as calls of the resonator's process).
// BM_VoiceBlockFit: what a voice-block costs (a voice's modules run once
//   for a block) against the block's frames. A graph of 16 voices (as
//   BM_IdleVoices makes it) has 16 keys struck at once in a block of their
//   own, untimed; the next 8,192 frames, in which all 16 sound, are timed,
//   in blocks of 32, 64, 128, 256, 512 and 1,024 frames in turn, each size
//   once per iteration, so that the machine's drift weighs on all alike.
//   Counters: "vb_us_<frames>", the process's CPU time per voice-block at
//   that size (the whole instrument's: what runs once a block whatever the
//   voices is shared among the 16); the least-squares line of those against
//   the frames, "fixed_us" (its value at 0 frames: what a voice-block costs
//   however short) and "voice_frame_ns" (its slope); "frame_64_vs_512" and
//   "frame_128_vs_512", the cost per frame at 64 and 128 frames over that at
//   512.
// The worst blocks under a ringing chord are timed by bench_worst_blocks.
//
// The blocks are of 512 frames, or as many as KVF_BENCH_BLOCK says
// (plugin_render_passage.h). With KVF_BENCH_BRIEF=1 (bench/brief_run.h)
// each runs once and briefly.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_automation_passage.h"
#include "bench/plugin_library_bench.h"
#include "bench/plugin_render_passage.h"

namespace plugin_cost {

using plugin_library_bench::IdleCase;
using plugin_library_bench::median;
using plugin_library_bench::processCpuSeconds;
using plugin_render::EventBlock;
using plugin_render::kRate;
using plugin_render::NoteEvent;
using plugin_render::Plugin;
using plugin_render::kBlock;

// Hands `effect` the events (their frames are frames of the next block).
void sendTo(AEffect* effect, EventBlock& block, const std::vector<NoteEvent>& events) {
  int count = 0;
  for (const NoteEvent& e : events) {
    VstMidiEvent& m = block.midi[static_cast<size_t>(count)];
    std::memset(&m, 0, sizeof m);
    m.type = kVstMidiType;
    m.byteSize = sizeof(VstMidiEvent);
    m.deltaFrames = e.frame;
    m.midiData[0] = static_cast<char>(e.status);
    m.midiData[1] = static_cast<char>(e.key);
    m.midiData[2] = static_cast<char>(e.velocity);
    vstEventList(block.events())[count++] = reinterpret_cast<VstEvent*>(&m);
  }
  if (count == 0) return;
  block.events()->numEvents = count;
  block.events()->reserved = 0;
  effect->dispatcher(effect, effProcessEvents, 0, 0, block.events(), 0.0f);
}

// ---- Idle instances, playing no notes.

void BM_IdleInstancesPlaying(benchmark::State& state) {
  const int instancesWanted = bench_brief::pick(8, 2);
  const int blocks = bench_brief::pick(10 * kRate / kBlock, 10);
  const int voices = static_cast<int>(state.range(0));
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kvf_cost_instances_" + std::to_string(::getpid()));
  std::string root = plugin_library_bench::installRoot();
  if (voices > 0) root = plugin_library_bench::installRootWithVoices(root, voices, folder);
  if (root.empty()) {
    state.SkipWithError("the product's graph script sets no graph.VOICES");
  } else {
    const IdleCase idle(0, entry, 0, root);
    std::vector<AEffect*> instances;
    for (int k = 0; k < instancesWanted; ++k)
      if (AEffect* effect = idle.instance(entry, kBlock)) instances.push_back(effect);
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    if (static_cast<int>(instances.size()) != instancesWanted) {
      state.SkipWithError("the instances could not be made");
    } else {
      for (AEffect* effect : instances) effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
      // A second of blocks first (a tenth of it in a brief run), untimed.
      for (int b = 0; b < blocks / 10; ++b)
        for (AEffect* effect : instances) effect->processReplacing(effect, nullptr, outputs, kBlock);
      double cpu = 0;
      for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        for (int b = 0; b < blocks; ++b)
          for (AEffect* effect : instances) effect->processReplacing(effect, nullptr, outputs, kBlock);
        cpu += processCpuSeconds() - cpu0;
      }
      state.counters["us_per_block"] =
          1e6 * cpu / (static_cast<double>(state.iterations()) * blocks * static_cast<double>(instances.size()));
      for (AEffect* effect : instances) effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
    }
    for (AEffect* effect : instances) IdleCase::close(effect);
  }
  std::filesystem::remove_all(folder);
  dlclose(library);
}

// ---- Factory sounds and the pedalled run.

void BM_FactorySound(benchmark::State& state) {
  plugin_render::renderPassage(state, plugin_render::passage(), {}, static_cast<int>(state.range(0)));
}

// The Vibraphone's pedal: the run plays its factory sound (program 2), whose
// bars ring for seconds under the pedal, so that all 32 keys sound at once
// where there are voices for them.
void BM_PedalledRun(benchmark::State& state) {
  plugin_render::renderPassage(state, plugin_render::pedalledRun(), {}, 2);
}

// ---- Idle voices at several voice counts.

void BM_IdleVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const bool struck = state.range(1) != 0;
  const int blocks = bench_brief::pick(3000, 10);
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kvf_cost_voices_" + std::to_string(::getpid()));
  const std::string root =
      plugin_library_bench::installRootWithVoices(plugin_library_bench::installRoot(), voices, folder);
  if (root.empty()) {
    state.SkipWithError("the product's graph script sets no graph.VOICES");
  } else {
    const IdleCase idle(0, entry, 0, root);
    AEffect* effect = idle.instance(entry, kBlock);
    if (!effect) {
      state.SkipWithError("the instance could not be made");
    } else {
      effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
      std::vector<float> left(kBlock), right(kBlock);
      float* outputs[2] = {left.data(), right.data()};
      auto peak = [&] {
        float p = 0;
        for (int i = 0; i < kBlock; ++i) p = std::max(p, std::max(std::fabs(left[i]), std::fabs(right[i])));
        return p;
      };
      bool ok = true;
      if (struck) {
        // One key for each voice, five struck in each block, held 0.1 s;
        // then blocks until the output has been silent (below -100 dB) for
        // 2 s, 60 s at most (2 s of silence at most in a brief run).
        EventBlock events(static_cast<size_t>(voices));
        std::vector<NoteEvent> ons, offs;
        for (int k = 0; k < voices; ++k) {
          const auto key = static_cast<unsigned char>(24 + k);
          ons.push_back({0, 0x90, key, 100});
          offs.push_back({0, 0x80, key, 64});
        }
        float loudest = 0;
        for (size_t k = 0; k < ons.size(); k += 5) {
          sendTo(effect, events,
                 std::vector<NoteEvent>(ons.begin() + static_cast<long>(k),
                                        ons.begin() + static_cast<long>(std::min(k + 5, ons.size()))));
          effect->processReplacing(effect, nullptr, outputs, kBlock);
          loudest = std::max(loudest, peak());
        }
        for (int b = 0; b < kRate / 10 / kBlock; ++b) effect->processReplacing(effect, nullptr, outputs, kBlock);
        sendTo(effect, events, offs);
        int silent = 0;
        const int silence = bench_brief::pick(2 * kRate / kBlock, 10);
        for (int b = 0; b < 60 * kRate / kBlock && silent < silence; ++b) {
          effect->processReplacing(effect, nullptr, outputs, kBlock);
          loudest = std::max(loudest, peak());
          silent = peak() < 1e-5f ? silent + 1 : 0;
        }
        ok = loudest > 0;
        if (!ok) state.SkipWithError("the voices stayed silent (were the scripts found?)");
      } else {
        for (int b = 0; b < 100; ++b) effect->processReplacing(effect, nullptr, outputs, kBlock);
      }
      if (ok) {
        double cpu = 0;
        for (auto _ : state) {
          const double cpu0 = processCpuSeconds();
          for (int b = 0; b < blocks; ++b) effect->processReplacing(effect, nullptr, outputs, kBlock);
          cpu += processCpuSeconds() - cpu0;
        }
        state.counters["us_per_block"] = 1e6 * cpu / (static_cast<double>(state.iterations()) * blocks);
      }
      effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
      IdleCase::close(effect);
    }
  }
  std::filesystem::remove_all(folder);
  dlclose(library);
}

// ---- The passages at several block sizes.

void BM_Passage16Voices(benchmark::State& state) {
  plugin_render::renderSixteenVoices(state, {}, static_cast<int>(state.range(0)));
}

void BM_Passage16VoicesRoom(benchmark::State& state) {
  plugin_render::renderSixteenVoices(state, {{"Stage: Room", 0.3f}}, static_cast<int>(state.range(0)));
}

// ---- The fixed cost of a voice-block.

void BM_VoiceBlockFit(benchmark::State& state) {
  constexpr int kVoices = 16;
  constexpr int kSpan = 8192;
  static const int sizes[] = {32, 64, 128, 256, 512, 1024};
  constexpr int kSizes = static_cast<int>(sizeof sizes / sizeof sizes[0]);
  void* library = nullptr;
  const VstPluginMainProc entry = plugin_library_bench::loadLibrary(state, &library);
  if (!entry) return;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kvf_cost_fit_" + std::to_string(::getpid()));
  const std::string root =
      plugin_library_bench::installRootWithVoices(plugin_library_bench::installRoot(), kVoices, folder);
  AEffect* effect = nullptr;
  std::unique_ptr<IdleCase> idle;
  if (root.empty()) {
    state.SkipWithError("the product's graph script sets no graph.VOICES");
  } else {
    idle = std::make_unique<IdleCase>(0, entry, 0, root);
    effect = idle->instance(entry, sizes[kSizes - 1]);
    if (!effect) state.SkipWithError("the instance could not be made");
  }
  if (effect) {
    std::vector<float> left(static_cast<size_t>(sizes[kSizes - 1])), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    EventBlock events(kVoices);
    std::vector<NoteEvent> strike;
    for (int k = 0; k < kVoices; ++k)
      strike.push_back({0, 0x90, static_cast<unsigned char>(36 + 3 * k), static_cast<unsigned char>(90 + k)});
    double cpu[kSizes] = {};
    bool sounding = true;
    for (auto _ : state) {
      for (int s = 0; s < kSizes && sounding; ++s) {
        const int frames = sizes[s];
        // Switched off and on: a fresh engine in blocks of `frames` frames.
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
        sendTo(effect, events, strike);
        effect->processReplacing(effect, nullptr, outputs, frames);
        const double cpu0 = processCpuSeconds();
        for (int b = 0; b < kSpan / frames; ++b) effect->processReplacing(effect, nullptr, outputs, frames);
        cpu[s] += processCpuSeconds() - cpu0;
        // The last block still sounds (the voices did not fall asleep).
        float peak = 0;
        for (int i = 0; i < frames; ++i) peak = std::max(peak, std::fabs(left[static_cast<size_t>(i)]));
        sounding = peak > 1e-4f;
        effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
      }
    }
    if (!sounding) {
      state.SkipWithError("the voices fell silent within the span");
    } else {
      // Per voice-block, and the line through them (least squares).
      double x[kSizes], y[kSizes], mx = 0, my = 0;
      for (int s = 0; s < kSizes; ++s) {
        const double voiceBlocks = static_cast<double>(state.iterations()) * kVoices * (kSpan / sizes[s]);
        x[s] = sizes[s];
        y[s] = 1e6 * cpu[s] / voiceBlocks;
        state.counters["vb_us_" + std::to_string(sizes[s])] = y[s];
        mx += x[s] / kSizes;
        my += y[s] / kSizes;
      }
      double sxy = 0, sxx = 0;
      for (int s = 0; s < kSizes; ++s) {
        sxy += (x[s] - mx) * (y[s] - my);
        sxx += (x[s] - mx) * (x[s] - mx);
      }
      const double slope = sxy / sxx;
      state.counters["fixed_us"] = my - slope * mx;
      state.counters["voice_frame_ns"] = 1e3 * slope;
      auto perFrame = [&](int frames) {
        for (int s = 0; s < kSizes; ++s)
          if (sizes[s] == frames) return y[s] / frames;
        return 0.0;
      };
      state.counters["frame_64_vs_512"] = perFrame(64) / perFrame(512);
      state.counters["frame_128_vs_512"] = perFrame(128) / perFrame(512);
    }
    IdleCase::close(effect);
  }
  idle.reset();
  std::filesystem::remove_all(folder);
  dlclose(library);
}

}  // namespace plugin_cost

BENCHMARK(plugin_cost::BM_IdleInstancesPlaying)
    ->Arg(0)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PluginAutomation)
    ->Arg(plugin_automation::kNothing)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PluginRender16Voices)->Apply(bench_brief::once)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_PluginRender16VoicesRoom)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_FactorySound)
    ->DenseRange(0, 15)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_PedalledRun)->Apply(bench_brief::once)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_Passage16Voices)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_Passage16VoicesRoom)
    ->Arg(64)
    ->Arg(128)
    ->Arg(512)
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_VoiceBlockFit)->Apply(bench_brief::once)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(plugin_cost::BM_IdleVoices)
    ->ArgsProduct({{8, 16, 32, 64}, {0, 1}})
    ->Apply(bench_brief::once)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
