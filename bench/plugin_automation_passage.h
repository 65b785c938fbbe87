// The instrument automated as a host's automation lane drives it: the built
// engine library, through its VSTPluginMain, at 44.1 kHz in 512-frame blocks,
// plays 3000 blocks (about 35 s) in which one key strikes every 12 blocks,
// held 0.3 s, going round 16 keys; each key strikes again only after about
// 2.2 s, so the voices fall silent, sleep and wake again all the time. Before
// every block the host sets what moves:
//   0 nothing,
//   1 Volume, a ramp,
//   2 Transpose, a ramp (a whole semitone every few blocks),
//   3 Resonator Decay, a ramp,
//   4 Resonator Tone, a ramp,
//   5 every parameter a little, every block (a small wobble about its
//     default, a phase of its own for each).
// Every ramp goes up and down between two values around the default once
// every 400 blocks. Timed: the host's calls of each block (setParameter,
// processEvents, processReplacing), as the CPU time of the whole process.
// Reported: "per_block", the CPU time of one block.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/plugin_render_passage.h"

namespace plugin_automation {

using plugin_render::EventBlock;
using plugin_render::kBlock;
using plugin_render::kRate;
using plugin_render::NoteEvent;
using plugin_render::Plugin;

constexpr int kBlocks = 3000;
constexpr int kStrikeEvery = 12;        // blocks from one strike to the next
constexpr int kHoldFrames = kRate * 3 / 10;
constexpr int kRampBlocks = 400;        // one ramp up and down

enum Mover { kNothing, kVolume, kTranspose, kDecay, kTone, kEverything, kMovers };

inline const char* moverName(int mover) {
  static const char* const names[kMovers] = {"nothing", "Volume", "Transpose",
                                             "Decay", "Tone", "everything"};
  return mover >= 0 && mover < kMovers ? names[mover] : "?";
}

// The passage's MIDI in frame order (a note-off before a note-on on a frame).
inline std::vector<NoteEvent> passage() {
  static const int keys[16] = {48, 55, 60, 64, 67, 71, 72, 76, 50, 57, 62, 65, 69, 74, 77, 81};
  std::vector<NoteEvent> events;
  for (int strike = 0; strike * kStrikeEvery < kBlocks; ++strike) {
    const int on = strike * kStrikeEvery * kBlock + 37;
    const auto key = static_cast<unsigned char>(keys[strike % 16]);
    events.push_back({on, 0x90, key, static_cast<unsigned char>(80 + (strike * 7) % 40)});
    events.push_back({on + kHoldFrames, 0x80, key, 64});
  }
  std::stable_sort(events.begin(), events.end(), [](const NoteEvent& a, const NoteEvent& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.status < b.status;
  });
  return events;
}

// A triangle from 0 to 1 and back once every kRampBlocks blocks.
inline float triangle(int block) {
  const float phase = static_cast<float>(block % kRampBlocks) / kRampBlocks;
  return phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
}

using plugin_render::parameterIndex;

// The host's values for block `block`: (index, normalised value) pairs.
struct Automation {
  int mover = kNothing;
  int volume = -1, transpose = -1, decay = -1, tone = -1;
  std::vector<float> defaults;

  void values(int block, std::vector<std::pair<int, float>>& out) const {
    out.clear();
    const float t = triangle(block);
    switch (mover) {
      case kVolume: out.push_back({volume, 0.6f + 0.3f * t}); break;           // -26 to -6 dB
      case kTranspose: out.push_back({transpose, 0.4f + 0.2f * t}); break;     // -5 to +5 st
      case kDecay: out.push_back({decay, 0.35f + 0.2f * t}); break;            // 0.07 to 1.3 s
      case kTone: out.push_back({tone, 0.25f + 0.5f * t}); break;              // -2 to 0
      case kEverything:
        for (size_t i = 0; i < defaults.size(); ++i) {
          const float wobble = 0.01f * std::sin(0.05f * static_cast<float>(block) + static_cast<float>(i));
          float v = defaults[i] + wobble;
          v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
          out.push_back({static_cast<int>(i), v});
        }
        break;
      default: break;
    }
  }
};

inline void BM_PluginAutomation(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return;
  Plugin& p = *loaded;
  AEffect* effect = p.host.effect();
  Automation automation;
  automation.mover = static_cast<int>(state.range(0));
  automation.volume = parameterIndex(effect, p.host, "Master: Volume");
  automation.transpose = parameterIndex(effect, p.host, "Master: Transpose");
  automation.decay = parameterIndex(effect, p.host, "Resonator: Decay");
  automation.tone = parameterIndex(effect, p.host, "Resonator: Tone");
  if (automation.volume < 0 || automation.transpose < 0 || automation.decay < 0 || automation.tone < 0) {
    state.SkipWithError("the instrument lacks a parameter the passage moves");
    return;
  }
  for (int i = 0; i < effect->numParams; ++i) automation.defaults.push_back(effect->getParameter(effect, i));
  state.SetLabel(moverName(automation.mover));

  const std::vector<NoteEvent> events = passage();
  EventBlock block(events.size());
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  std::vector<std::pair<int, float>> moves;
  moves.reserve(automation.defaults.size());
  bool finite = true;
  double energy = 0.0;

  for (auto _ : state) {
    // Every pass starts at the defaults from a freshly reset engine.
    state.PauseTiming();
    for (size_t i = 0; i < automation.defaults.size(); ++i)
      effect->setParameter(effect, static_cast<int32_t>(i), automation.defaults[i]);
    p.host.dispatch(effMainsChanged, 0, 1);
    p.host.dispatch(effStartProcess);
    state.ResumeTiming();

    size_t next = 0;
    for (int b = 0; b < kBlocks; ++b) {
      const int position = b * kBlock;
      automation.values(b, moves);
      for (const auto& m : moves) effect->setParameter(effect, m.first, m.second);
      next = plugin_render::sendEvents(p.host, block, events, next, position, kBlock);
      effect->processReplacing(effect, nullptr, outputs, kBlock);
      for (int i = 0; i < kBlock; ++i) {
        finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        energy += static_cast<double>(left[i]) * left[i];
      }
    }
    benchmark::DoNotOptimize(energy);

    state.PauseTiming();
    p.host.dispatch(effStopProcess);
    p.host.dispatch(effMainsChanged, 0, 0);
    state.ResumeTiming();
    if (!finite) {
      state.SkipWithError("the plug-in produced a sample that is not finite");
      return;
    }
  }
  for (size_t i = 0; i < automation.defaults.size(); ++i)
    effect->setParameter(effect, static_cast<int32_t>(i), automation.defaults[i]);

  if (!(energy > 0.0)) {
    state.SkipWithError("the plug-in stayed silent (were its scripts found?)");
    return;
  }
  // Seconds of CPU time per block (shown with a unit prefix: "63u" is 63 us).
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlocks,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace plugin_automation

using plugin_automation::BM_PluginAutomation;
