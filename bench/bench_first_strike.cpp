// The worst block of the instrument against a steady block of the same
// passage, through its VSTPluginMain (plugin_render_passage.h loads it), at
// 44.1 kHz in 512-frame blocks and at the real-time process level (the
// plug-in's idle work then runs on its own thread, as in a live host). Each
// block is timed as the CPU time of the calling thread in processReplacing.
//
// The chord is 16 white keys, C3 (48) to D5 (74), velocity 100, held 0.3 s;
// after its release the voices are given 2 s to fall silent and sleep.
//
// BM_FirstStrikeAfterBodyChange/type/modes: the chord struck and released
// with another body, the body changed by the host (setParameter on Type and
// Modes), then the chord struck twice more. "first" is the worst block of
// the first strike after the change (its 0.3 s), "steady" that of the strike
// after it, "ratio" first / steady (medians over the iterations, in ms).
// BM_FirstStrikeAfterStateLoad/type/modes: the same, the body changed by a
// state chunk (effSetChunk) that names it.
// BM_FirstStrikeAfterBodyChangeInSmallBlocks/type/modes/frames: the first
// at the host block size of a low-latency setup (128 frames, 2.9 ms) for a
// few bodies.
//
// BM_ProgramChangeInTheChordsBlock/frames: a Program Change in the block of
// the chord, from every factory sound to every other (program number = the
// sound's place in product/zelphar_2_sounds.lua from 0), at the host block
// size of the argument: the block of the change and the chord against the
// block of the same chord struck again later with the same sound (each
// chord held 0.3 s and given 2 s after its release). The transitions run as
// one circuit through every ordered pair of sounds, each chord of a sound
// the one before the next change. "worst" is the largest ratio of block
// times (medians over the iterations per transition), its transition the
// label; "over_2x" the transitions above 2; "median" the median ratio;
// "first_mean_ms" and "steady_mean_ms" the two blocks' times over every
// transition (their medians over the iterations, averaged).
// "worst_least" and "over_2x_least" are the same from each block's least
// time over the iterations: the machine's noise only ever adds to a block,
// and on a busy machine a median of a few blocks still carries it.
//
// BM_FirstTimeCost/case: the other first-time costs, "first" the worst
// block of the window that holds the event, "steady" the worst block of the
// same window of the passage played again without it:
//   0 the first chord after effOpen (a new plug-in),
//   1 the first chord after effMainsChanged (off and on),
//   2 a state load naming another body while the chord rings: the blocks
//     from the load on,
//   3 the same load: the next chord,
//   4 a Type and Modes change while the chord sounds: the blocks from the
//     change on,
//   5 the strike position (Position) moved before every strike,
//   6 a panic (controllers 120 and 123 on all 16 channels) while the chord
//     rings, against the chord released by its note-offs,
//   7 the first chord after a sample-rate change (44.1 and 48 kHz by turns).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/brief_run.h"
#include "bench/plugin_automation_passage.h"
#include "bench/plugin_render_passage.h"

namespace first_strike {

using plugin_render::EventBlock;
using plugin_render::kBlock;
using plugin_render::kRate;
using plugin_render::NoteEvent;
using plugin_render::Plugin;

constexpr int kChord[16] = {48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67, 69, 71, 72, 74};
constexpr int kTypes = 8;                             // bodies, in the order of their labels
constexpr int kModes = 4;                             // 4, 17, 31, 71 modes

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The loaded plug-in at the real-time level, with the passage's helpers.
struct Rig {
  Plugin& p;
  AEffect* effect;
  EventBlock events{64};
  std::vector<float> left, right;
  int type = -1, modes = -1, position = -1;
  int frames = kBlock;  // of a block
  double measured = 0;  // CPU seconds of every timed block so far

  explicit Rig(Plugin& plugin) : p(plugin), effect(plugin.host.effect()), left(kBlock), right(kBlock) {
    find();
  }
  int holdBlocks() const { return kRate * 3 / 10 / frames; }  // 0.3 s
  int sleepBlocks() const { return 2 * kRate / frames; }      // 2 s
  // The host's block size (while switched off).
  void blockSize(int n) {
    frames = n;
    p.host.setBlockSize(n);
    p.host.dispatch(effSetBlockSize, 0, n);
  }
  void find() {
    effect = p.host.effect();
    type = plugin_automation::parameterIndex(effect, p.host, "Resonator: Type");
    modes = plugin_automation::parameterIndex(effect, p.host, "Resonator: Modes");
    position = plugin_automation::parameterIndex(effect, p.host, "Resonator: Position");
  }
  bool ok() const { return type >= 0 && modes >= 0 && position >= 0; }

  void on() {
    p.host.setRealtime(true);
    p.host.dispatch(effMainsChanged, 0, 1);
    p.host.dispatch(effStartProcess);
  }
  void off() {
    p.host.dispatch(effStopProcess);
    p.host.dispatch(effMainsChanged, 0, 0);
  }
  void set(int index, float value) { effect->setParameter(effect, index, value); }
  void body(int t, int m) {
    set(type, static_cast<float>(t) / (kTypes - 1));
    set(modes, static_cast<float>(m) / (kModes - 1));
  }
  void load(int t, int m) {
    std::string text = "Zelphar 2 state 1\nbody=" + std::to_string(t + 1) +
                       "\nmodes=" + std::to_string(m + 1) + "\n";
    p.host.dispatch(effSetChunk, 0, static_cast<intptr_t>(text.size()), &text[0]);
  }

  // One block with `list` (frames within the block); its CPU time.
  double block(const std::vector<NoteEvent>& list = {}) {
    plugin_render::sendEvents(p.host, events, list, 0, 0, frames);
    float* outputs[2] = {left.data(), right.data()};
    const double t0 = threadSeconds();
    effect->processReplacing(effect, nullptr, outputs, frames);
    const double t = threadSeconds() - t0;
    measured += t;
    return t;
  }
  // `count` blocks; the worst one.
  double blocks(int count) {
    double worst = 0;
    for (int b = 0; b < count; ++b) worst = std::max(worst, block());
    return worst;
  }
  static std::vector<NoteEvent> chord(unsigned char status) {
    std::vector<NoteEvent> list;
    for (int key : kChord) list.push_back({0, status, static_cast<unsigned char>(key), 100});
    return list;
  }
  // The chord struck and held; the worst block of the hold.
  double strike() {
    double worst = block(chord(0x90));
    return std::max(worst, blocks(holdBlocks() - 1));
  }
  // Released, and the voices left to sleep.
  void release() {
    block(chord(0x80));
    blocks(sleepBlocks());
  }
};

Rig* rigOrSkip(benchmark::State& state) {
  Plugin* loaded = plugin_render::pluginOrSkip(state);
  if (!loaded) return nullptr;
  static Rig rig(*loaded);
  rig.find();
  if (!rig.ok()) {
    state.SkipWithError("the instrument lacks Type, Modes or Position");
    return nullptr;
  }
  return &rig;
}

double median(std::vector<double> x) {
  if (x.empty()) return 0;
  std::sort(x.begin(), x.end());
  const size_t n = x.size();
  return n % 2 ? x[n / 2] : 0.5 * (x[n / 2 - 1] + x[n / 2]);
}

void report(benchmark::State& state, const std::vector<double>& first,
            const std::vector<double>& steady) {
  const double f = median(first), s = median(steady);
  state.counters["first_ms"] = 1e3 * f;
  state.counters["steady_ms"] = 1e3 * s;
  state.counters["ratio"] = s > 0 ? f / s : 0;
}

// A body other than (t, m) to start from: Plate 4 for the harmonic bodies,
// Harmonic 17 otherwise.
void otherBody(int t, int* from_t, int* from_m) {
  *from_t = t == 0 ? 5 : 0;
  *from_m = t == 0 ? 0 : 1;
}

template <bool StateLoad>
void firstStrikeAfterBodyChange(benchmark::State& state, int frames) {
  Rig* rig = rigOrSkip(state);
  if (!rig) return;
  const int t = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  rig->off();
  rig->blockSize(frames);
  int from_t = 0, from_m = 0;
  otherBody(t, &from_t, &from_m);
  std::vector<double> first, steady;
  for (auto _ : state) {
    rig->off();
    rig->body(from_t, from_m);
    rig->on();
    rig->strike();
    rig->release();
    rig->measured = 0;
    if (StateLoad)
      rig->load(t, m);
    else
      rig->body(t, m);
    first.push_back(rig->strike());
    rig->release();
    steady.push_back(rig->strike());
    rig->release();
    state.SetIterationTime(rig->measured);
  }
  rig->off();
  rig->body(0, 1);
  rig->blockSize(kBlock);
  report(state, first, steady);
}

void BM_FirstStrikeAfterBodyChange(benchmark::State& state) {
  firstStrikeAfterBodyChange<false>(state, kBlock);
}
void BM_FirstStrikeAfterStateLoad(benchmark::State& state) {
  firstStrikeAfterBodyChange<true>(state, kBlock);
}
// The same at the host block size of the third argument.
void BM_FirstStrikeAfterBodyChangeInSmallBlocks(benchmark::State& state) {
  firstStrikeAfterBodyChange<false>(state, static_cast<int>(state.range(2)));
}

// The factory sounds that Program Change chooses (programs 0 .. 15).
constexpr int kFactorySounds = 16;

// A circuit through every ordered pair of sounds (a != b), each pair once, as
// the sounds in the order played: sound k + 1 follows sound k (Hierholzer's
// walk; every sound has as many ways in as out).
std::vector<int> everyTransition(int sounds) {
  std::vector<std::vector<int>> unused(static_cast<size_t>(sounds));
  for (int a = 0; a < sounds; ++a)
    for (int b = sounds - 1; b >= 0; --b)
      if (b != a) unused[static_cast<size_t>(a)].push_back(b);
  std::vector<int> stack = {0}, circuit;
  while (!stack.empty()) {
    std::vector<int>& out = unused[static_cast<size_t>(stack.back())];
    if (out.empty()) {
      circuit.push_back(stack.back());
      stack.pop_back();
    } else {
      stack.push_back(out.back());
      out.pop_back();
    }
  }
  std::reverse(circuit.begin(), circuit.end());
  return circuit;
}

// The transitions timed: every one (everyTransition), or in a brief run the
// circuit only until it has played every sound.
std::vector<int> transitionsToTime(int sounds) {
  std::vector<int> order = everyTransition(sounds);
  if (!bench_brief::on()) return order;
  std::vector<bool> played(static_cast<size_t>(sounds), false);
  int left = sounds;
  for (size_t k = 0; k < order.size(); ++k)
    if (!played[static_cast<size_t>(order[k])]) {
      played[static_cast<size_t>(order[k])] = true;
      if (--left == 0) {
        order.resize(k + 1);
        break;
      }
    }
  return order;
}

std::vector<NoteEvent> programChange(int program, const std::vector<NoteEvent>& with = {}) {
  std::vector<NoteEvent> list = {{0, 0xC0, static_cast<unsigned char>(program), 0}};
  list.insert(list.end(), with.begin(), with.end());
  return list;
}

void BM_ProgramChangeInTheChordsBlock(benchmark::State& state) {
  Rig* rig = rigOrSkip(state);
  if (!rig) return;
  const int frames = static_cast<int>(state.range(0));
  const std::vector<int> order = transitionsToTime(kFactorySounds);
  const size_t transitions = order.size() - 1;
  rig->off();
  rig->blockSize(frames);
  rig->on();
  // Every sound played once before anything is timed.
  for (int p = 0; p < kFactorySounds; ++p) {
    rig->block(programChange(p, Rig::chord(0x90)));
    rig->blocks(rig->holdBlocks() - 1);
    rig->release();
  }
  std::vector<std::vector<double>> first(transitions), steady(transitions);
  for (auto _ : state) {
    rig->measured = 0;
    rig->block(programChange(order[0], Rig::chord(0x90)));
    rig->blocks(rig->holdBlocks() - 1);
    rig->release();
    for (size_t t = 0; t < transitions; ++t) {
      first[t].push_back(rig->block(programChange(order[t + 1], Rig::chord(0x90))));
      rig->blocks(rig->holdBlocks() - 1);
      rig->release();
      steady[t].push_back(rig->block(Rig::chord(0x90)));
      rig->blocks(rig->holdBlocks() - 1);
      rig->release();
    }
    state.SetIterationTime(rig->measured);
  }
  rig->off();
  rig->blockSize(kBlock);
  rig->body(0, 1);
  std::vector<double> ratios;
  double worst = 0, worstLeast = 0;
  size_t worstAt = 0;
  int over = 0, overLeast = 0;
  for (size_t t = 0; t < transitions; ++t) {
    const double s = median(steady[t]);
    const double r = s > 0 ? median(first[t]) / s : 0;
    ratios.push_back(r);
    over += r > 2.0;
    if (r > worst) {
      worst = r;
      worstAt = t;
    }
    const double least = first[t].empty() ? 0 : *std::min_element(first[t].begin(), first[t].end());
    const double leastSteady =
        steady[t].empty() ? 0 : *std::min_element(steady[t].begin(), steady[t].end());
    const double rl = leastSteady > 0 ? least / leastSteady : 0;
    overLeast += rl > 2.0;
    worstLeast = std::max(worstLeast, rl);
  }
  state.counters["worst"] = worst;
  state.counters["over_2x"] = over;
  state.counters["worst_least"] = worstLeast;
  state.counters["over_2x_least"] = overLeast;
  state.counters["median"] = median(ratios);
  double firstSum = 0, steadySum = 0;
  for (size_t t = 0; t < transitions; ++t) {
    firstSum += median(first[t]);
    steadySum += median(steady[t]);
  }
  state.counters["first_mean_ms"] = transitions ? 1e3 * firstSum / transitions : 0;
  state.counters["steady_mean_ms"] = transitions ? 1e3 * steadySum / transitions : 0;
  state.counters["first_ms"] = 1e3 * median(first[worstAt]);
  state.counters["steady_ms"] = 1e3 * median(steady[worstAt]);
  state.SetLabel("worst: program " + std::to_string(order[worstAt]) + " to " +
                 std::to_string(order[worstAt + 1]));
}

enum Case {
  kAfterOpen,
  kAfterMainsChanged,
  kStateLoadRinging,
  kStateLoadNextChord,
  kBodyChangeSounding,
  kPositionMoving,
  kPanic,
  kSampleRateChange,
  kCases
};

const char* caseName(int c) {
  static const char* const names[kCases] = {
      "effOpen",         "effMainsChanged", "state load, ringing", "state load, next chord",
      "Type and Modes while sounding", "position moving", "panic", "sample-rate change"};
  return c >= 0 && c < kCases ? names[c] : "?";
}

// Controllers 120 and 123 on every channel.
std::vector<NoteEvent> panic() {
  std::vector<NoteEvent> list;
  for (unsigned char channel = 0; channel < 16; ++channel) {
    list.push_back({0, static_cast<unsigned char>(0xB0 | channel), 120, 0});
    list.push_back({0, static_cast<unsigned char>(0xB0 | channel), 123, 0});
  }
  return list;
}

void BM_FirstTimeCost(benchmark::State& state) {
  Rig* rig = rigOrSkip(state);
  if (!rig) return;
  const int c = static_cast<int>(state.range(0));
  state.SetLabel(caseName(c));
  constexpr int kBefore = 10;  // blocks of the chord before a change
  std::vector<double> first, steady;
  int turn = 0;
  for (auto _ : state) {
    ++turn;
    rig->off();
    rig->body(0, 1);
    rig->set(rig->position, 0.5f);
    if (c == kAfterOpen) {
      if (!rig->p.open()) {
        state.SkipWithError(rig->p.error.c_str());
        return;
      }
      rig->find();
    }
    if (c == kSampleRateChange) {
      const float rate = turn % 2 ? 48000.0f : static_cast<float>(kRate);
      rig->p.host.setSampleRate(static_cast<uint32_t>(rate));
      rig->p.host.timeInfo().sampleRate = rate;
      rig->p.host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    }
    rig->on();
    rig->measured = 0;
    double f = 0, s = 0;
    switch (c) {
      case kAfterOpen:
      case kAfterMainsChanged:
      case kSampleRateChange:
        f = rig->strike();
        rig->release();
        s = rig->strike();
        rig->release();
        break;
      case kStateLoadRinging:
      case kStateLoadNextChord:
      case kBodyChangeSounding: {
        // The chord rings with the first body; the change comes
        // kBefore blocks in. The chord then played again with the new body
        // gives the same window without a change.
        rig->strike();
        rig->release();
        rig->block(Rig::chord(0x90));
        rig->blocks(kBefore - 1);
        if (c == kBodyChangeSounding)
          rig->body(5, 3);
        else
          rig->load(5, 3);
        const double ringing = rig->blocks(rig->holdBlocks() - kBefore);
        rig->release();
        const double next = rig->strike();
        rig->release();
        rig->block(Rig::chord(0x90));
        rig->blocks(kBefore - 1);
        const double again = rig->blocks(rig->holdBlocks() - kBefore);
        rig->release();
        const double nextAgain = rig->strike();
        rig->release();
        f = c == kStateLoadNextChord ? next : ringing;
        s = c == kStateLoadNextChord ? nextAgain : again;
        break;
      }
      case kPositionMoving: {
        // Strikes with a new position each, then as many with it held.
        rig->strike();
        rig->release();
        for (int k = 0; k < 3; ++k) {
          rig->set(rig->position, 0.2f + 0.25f * static_cast<float>(k));
          f = std::max(f, rig->strike());
          rig->release();
        }
        for (int k = 0; k < 3; ++k) {
          s = std::max(s, rig->strike());
          rig->release();
        }
        break;
      }
      case kPanic: {
        rig->strike();
        rig->release();
        rig->block(Rig::chord(0x90));
        rig->blocks(kBefore - 1);
        f = std::max(rig->block(panic()), rig->blocks(rig->holdBlocks() - kBefore - 1));
        rig->block(Rig::chord(0x80));  // the keys let go
        rig->blocks(rig->sleepBlocks());
        rig->block(Rig::chord(0x90));
        rig->blocks(kBefore - 1);
        s = std::max(rig->block(Rig::chord(0x80)), rig->blocks(rig->holdBlocks() - kBefore - 1));
        rig->blocks(rig->sleepBlocks());
        break;
      }
      default: break;
    }
    first.push_back(f);
    steady.push_back(s);
    state.SetIterationTime(rig->measured);
  }
  rig->off();
  if (c == kSampleRateChange && turn % 2) {
    rig->p.host.setSampleRate(kRate);
    rig->p.host.timeInfo().sampleRate = kRate;
    rig->p.host.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
  }
  rig->body(0, 1);
  rig->set(rig->position, 0.5f);
  report(state, first, steady);
}

}  // namespace first_strike

using first_strike::BM_FirstStrikeAfterBodyChange;
using first_strike::BM_FirstStrikeAfterBodyChangeInSmallBlocks;
using first_strike::BM_FirstStrikeAfterStateLoad;
using first_strike::BM_FirstTimeCost;
using first_strike::BM_ProgramChangeInTheChordsBlock;

// Every body (Type) at every count (Modes).
void everyBody(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({benchmark::CreateDenseRange(0, first_strike::kTypes - 1, 1),
                  benchmark::CreateDenseRange(0, first_strike::kModes - 1, 1)});
}

BENCHMARK(BM_FirstStrikeAfterBodyChange)
    ->Apply(everyBody)
    ->Iterations(bench_brief::pick(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstStrikeAfterStateLoad)
    ->Apply(everyBody)
    ->Iterations(bench_brief::pick(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstStrikeAfterBodyChangeInSmallBlocks)
    ->Args({5, 1, 128})
    ->Args({5, 3, 128})
    ->Args({0, 3, 128})
    ->Iterations(bench_brief::pick(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstTimeCost)
    ->DenseRange(0, first_strike::kCases - 1)
    ->Iterations(bench_brief::pick(5, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramChangeInTheChordsBlock)
    ->Arg(128)
    ->Arg(512)
    ->Iterations(bench_brief::pick(3, 1))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
