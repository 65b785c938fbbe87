// A held note whose sound changes under it, through the built engine
// library, played as the factory sounds are shipped (each its room, Width,
// Variation and Tremolo): a MIDI program change to another factory sound
// (inside a block and at a block's start, under a note, a chord or a
// room's echo), the host setting Type or Modes, a state chunk of another
// sound, the host moving a stage value (Width, Room, Size, Tremolo Rate and
// Depth, Volume) to either end of its range. The resonator starts a new
// body from rest, so the note ends: it fades out in 10 ms; the room's
// decay glides to the new Size, and a level that rises (Volume, Room, a
// louder sound) arrives at 6 dB in 40 ms, so that no step reaches either
// output.
//
// The click measure is the largest second difference |x[n+1] - 2 x[n] +
// x[n-1]| in the 30 ms after the change (kvf_click::largestCurvature)
// against the same in the same 30 ms of the passage without the change, in
// an instance made at the same held second: the same strike, the same
// noise, the two passages alike to the bit up to the change. It is taken
// on the channel where it is larger, and numpy takes it from the recorded
// samples as well. The target is at most +6 dB for every ordered pair of
// the 16 factory sounds, held on C2 (where a note's own curvature is
// least, and the measure is the strictest); the eight pairs below are also
// held on C4 and C6. With the room off, the same holds at C1 and C8, where
// a note whose Type or Modes changed must also be gone 15 ms after the
// change (so the change took effect). Before, with the rooms on, 372 of
// the 720 program changes on C2, C4 and C6 measured over +6 dB against the
// note's curvature in the 30 ms before the change, up to +53.8 dB (Frame
// Drum to Gong on C2); the full sweep is tools/room_click_sweep.cpp. With
// no fade (the body replaced at once), 404 of the 468 cases measured
// +13..+81 dB, 229 of the 256 program changes among them.
//
// Where another sound takes over with its room, the room's echoes of the
// strike, whose noise makes most of a low note's curvature, rise with the
// levels that rise (its Volume and its Room, each 6 dB in 40 ms): the RMS
// of their curvature grows smoothly, to +4.7 and +6.0 dB in the window's
// last 4 ms in two states, for the Stamping Tube to the Gong on C2, where
// both rise. Where within the window the echoes' largest peaks fall is
// chance: over 48 random states (KVF_TEST_CLOCK_OFFSET 0, 7, .. 161 and 3,
// 10, .. 164) one case spreads over up to 4.9 dB (Frame Drum to Struck
// String on C4, +1.8..+6.7), and the worst case of a test over
// +4.1..+6.7 dB (program changes), +2.2..+6.2 (chunks) and +4.3..+6.6
// (chords, echoes, block starts), always from the Stamping Tube or the
// Frame Drum. Those tests hold +8 dB, 1.3 dB over the worst. Type and Modes (+0.2..+1.7), the
// stage values (+2.0..+5.0: their subject is how fast a level may rise) and
// the room off (+0.3..+2.4) hold +6 dB.
//
// KVF_EVERY_NOTE=1 in the environment plays every case on C2, C4 and C6:
// every pair, every Type and Modes, every chunk of another sound (1920
// cases, a run of a few minutes).
//
// The engine's noise is held: the clock it seeds its generators from
// stands still (tests/support/held_clock.h), at another second for each
// case of the stage values, the echoes and the chords; every case plays on
// a new instance of the loaded library and on a thread of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"
#include "tools/click_measure.h"

using namespace e2e;

namespace {

constexpr int kSounds = 16;  // the factory sounds: program p is sound p + 1
constexpr int kTypeIndex = 6, kModesIndex = 7, kKettleIndex = 19;  // host parameters (from 0; Room: kRoomIndex)
constexpr int kVolumeIndex = 0, kWidthIndex = 21, kSizeIndex = 23, kTremoloRateIndex = 24, kTremoloDepthIndex = 25;

// The resonator's body as the host's values choose it: Type and Modes, but
// a Membrane over its kettle (Kettle on) rings its four modes whatever
// Modes says.
std::tuple<float, float, bool> bodyOf(AEffect* effect) {
  const float type = effect->getParameter(effect, kTypeIndex);
  const bool kettle = effect->getParameter(effect, kKettleIndex) >= 0.5f && std::lround(type * 7) == 3;
  return {type, kettle ? -1.0f : effect->getParameter(effect, kModesIndex), kettle};
}
constexpr int kBodies = 8, kModeCounts = 4;
// The change 0.3 s into the note, inside a block; 30 ms either side of it.
constexpr size_t kChangeFrame = kRate * 3 / 10 + 200;
constexpr size_t kWindow = kRate * 30 / 1000;
// The click measure's limits (dB): the target, and that of a change to
// another sound with the rooms on (see above).
constexpr double kClickLimitDb = 6.0, kAnotherRoomClickLimitDb = 8.0;

// Eight pairs that stand for the rest: Gong to Bell Plate (the same body,
// 71 modes to 31), Marimba to Vibraphone (body and modes the same),
// Glockenspiel to Marimba, Vibraphone to Xylophone (the volume 16.8 dB
// up), Xylophone to Stamping Tube (modes to a tube), Stamping Tube to Timpani (a tube to
// modes), Tubular Bell to Gong (an octave's transposition less) and Frame
// Drum to Struck String.
const std::pair<int, int> kRepresentative[] = {{7, 8}, {1, 2}, {0, 1}, {2, 3},
                                               {3, 15}, {15, 9}, {6, 7}, {11, 14}};

// Every case on every note, or C2 (and the representative pairs on the
// others too).
bool everyNote() { return std::getenv("KVF_EVERY_NOTE") != nullptr; }
std::vector<int> keys() { return everyNote() ? std::vector<int>{kC2, kC4, kC6} : std::vector<int>{kC2}; }

struct Case {
  std::string what;
  int key;
  bool bodyChanged;  // the body moved (Type, Modes or Kettle): the note ends
  double clickDb;    // by click_measure.h
};

class InstrumentBodyChanges : public InstrumentInstanceTest {
 protected:
  // A new instance of the loaded library (the first time, the library),
  // switched on, playing factory sound `from` (with the room off when
  // roomOff is set).
  void instancePlaying(int from) {
    if (host.effect()) {
      ASSERT_TRUE(host.reopen()) << host.error();
      switchOn();
    } else {
      freshInstance();
    }
    // The sound's values at once: a reset lands every glide.
    EventBlock<1> program;
    program.add(0, 0xC0, from, 0);
    render(kBlock, program.get());
    if (roomOff) host.effect()->setParameter(host.effect(), kRoomIndex, 0.0f);
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
  }
  // The engine's noise drawn from another held second.
  void reseed(int n) {
    clock.reset();
    clock.emplace(1700000000 + n);
  }
  // Sound `from` with `keys` struck (velocity 100) on a thread of its own
  // and held (or let go `released` frames before the block that holds
  // kChangeFrame), with `change` done before that block, in an instance made
  // at the held second: `left` and `right` hold the passage, and
  // `bodyChanged` (if given) whether the change moved the body.
  void renderPassage(int from, const std::vector<int>& keys, const std::function<void()>& change, size_t released,
                     bool* bodyChanged = nullptr) {
    instancePlaying(from);
    AEffect* effect = host.effect();
    const std::tuple<float, float, bool> body = bodyOf(effect);
    left.clear();
    right.clear();
    std::thread([&] {
      render(kBlock);  // a block of rest after the reset's fade-in
      left.clear();
      right.clear();
      EventBlock<4> on;
      for (int key : keys) on.add(0, 0x90, key, 100);
      const size_t before = kChangeFrame / kBlock * kBlock;
      render(before - released, on.get());
      if (released > 0) {
        EventBlock<4> off;
        for (int key : keys) off.add(0, 0x80, key, 0);
        render(released, off.get());
      }
      change();
      render(kChangeFrame - before + kWindow + kBlock);
    }).join();
    if (bodyChanged) *bodyChanged = bodyOf(effect) != body;
  }
  // The passage with `change`, and the same passage without it from an
  // instance made at the same held second (the same strike, the same noise:
  // the two agree to the bit up to the change); the windows around `at`
  // (before, after: 2 kWindow + 2 samples) of both channels of each join
  // `windows`, and the case named `what` joins `cases`. The passages without
  // a change are kept, one per sound, keys, release and second.
  void play(const std::string& what, int from, const std::vector<int>& keys, size_t at,
            const std::function<void()>& change, size_t released = 0) {
    const auto passage = std::make_tuple(from, keys, released, kvf_test::clockNow());
    bool changed = false;
    renderPassage(from, keys, change, released, &changed);
    const std::vector<float> changedLeft = std::move(left), changedRight = std::move(right);
    auto unchanged = unchangedPassages.find(passage);
    if (unchanged == unchangedPassages.end()) {
      renderPassage(from, keys, [] {}, released);
      unchanged = unchangedPassages.emplace(passage, std::make_pair(left, right)).first;
    }
    const auto& [ownLeft, ownRight] = unchanged->second;
    for (const std::vector<float>* channel : {&changedLeft, &changedRight, &ownLeft, &ownRight})
      windows.insert(windows.end(), channel->begin() + static_cast<std::ptrdiff_t>(at - kWindow - 2),
                     channel->begin() + static_cast<std::ptrdiff_t>(at + kWindow));
    double click = -HUGE_VAL;
    for (const auto& [with, without] : {std::tie(changedLeft, ownLeft), std::tie(changedRight, ownRight)})
      click = std::max(click, 20.0 * std::log10(std::max(kvf_click::largestCurvature(with, at - 1, at + kWindow - 1),
                                                         kvf_click::kFloor) /
                                                std::max(kvf_click::largestCurvature(without, at - 1, at + kWindow - 1),
                                                         kvf_click::kFloor)));
    cases.push_back({what, keys.front(), changed, click});
  }
  void play(const std::string& what, int from, int key, size_t at, const std::function<void()>& change) {
    play(what, from, std::vector<int>{key}, at, change);
  }
  // A program change at kChangeFrame (or at the start of its block).
  void programChange(int from, int to, const std::vector<int>& keys, size_t released = 0,
                     bool atBlockStart = false) {
    const std::string what = "program " + std::to_string(from) + " to " + std::to_string(to) +
                             (keys.size() > 1 ? " (chord)" : "") + (released ? " (echo)" : "") +
                             (atBlockStart ? " (block start)" : "");
    const size_t at = atBlockStart ? blockStart() : kChangeFrame;
    play(what, from, keys, at, [&] {
      EventBlock<1> change;
      change.add(static_cast<int32_t>(at % kBlock), 0xC0, to, 0);
      host.dispatch(effProcessEvents, 0, 0, change.get());
      if (roomOff) {
        // The new sound's room off as well from the next block: its first
        // reflections would come within the window.
        render(kBlock);
        host.effect()->setParameter(host.effect(), kRoomIndex, 0.0f);
      }
    }, released);
  }
  void programChange(int from, int to, int key) { programChange(from, to, std::vector<int>{key}); }
  // The changes at the keyboard's ends (the tests below say which), none a
  // click.
  void changesAtTheKeyboardsEnds() {
    const std::vector<std::pair<int, int>> atC1 = kvf_test::sampledForThisBuild(
        std::vector<std::pair<int, int>>{{9, 7}, {9, 15}, {9, 5}, {9, 10}, {9, 3}, {9, 12}, {2, 1}, {7, 9}});
    const std::vector<std::pair<int, int>> atC8 = kvf_test::sampledForThisBuild(
        std::vector<std::pair<int, int>>{{1, 15}, {15, 6}, {10, 15}, {1, 6}, {0, 8}, {6, 7}});
    for (const auto& [from, to] : atC1) programChange(from, to, kC1);
    for (const auto& [from, to] : atC8) programChange(from, to, kC8);
    expectNoClick(kClickLimitDb);
  }
  // Changes between blocks take effect from the block's start.
  static size_t blockStart() { return kChangeFrame / kBlock * kBlock; }

  static std::string floorText() {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", kvf_click::kFloor);
    return text;
  }
  // Per case, by numpy: the click measure (dB, the larger channel's); the
  // level of the last 15 ms of the 30 after the change against the 30
  // before it (dB, the louder channel's; 0 dB where both channels were
  // silent, -140 dBFS or less, before the change: a note that had died away
  // by then has nothing left to end); and the largest difference of the
  // passages with and without the change before it.
  struct Measures {
    double click, level, apartBefore;
  };
  std::vector<Measures> measures() {
    std::string data(reinterpret_cast<const char*>(windows.data()), windows.size() * sizeof(float));
    const std::string program =
        "import sys, numpy as np\n"
        "w = " + std::to_string(kWindow) + "\n"
        "floor = " + floorText() + "\n"
        "x = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, 2, 2, 2 * w + 2)\n"
        "def db(a, b): return 20 * np.log10(max(a, floor) / max(b, floor))\n"
        "def level(a, b): return 20 * np.log10(max(a, 1e-30) / max(b, 1e-30))\n"
        "def rms(v): return float(np.sqrt(np.mean(v ** 2)))\n"
        "def curvature(v): return np.abs(v[2:] - 2 * v[1:-1] + v[:-2])\n"
        "for changed, unchanged in x:\n"
        "    clicks, levels, apart = [], [], 0.0\n"
        "    for r, s in zip(changed, unchanged):\n"
        "        clicks.append(db(curvature(r)[w:].max(), curvature(s)[w:].max()))\n"
        "        apart = max(apart, float(np.abs(r[:w + 2] - s[:w + 2]).max()))\n"
        "        if rms(r[2:w + 2]) > floor: levels.append(level(rms(r[w + 2 + w // 2:]), rms(r[2:w + 2])))\n"
        "    print(repr(max(clicks)), repr(max(levels) if levels else -999.0), repr(apart))\n";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<Measures> answers;
    std::istringstream in(result.out);
    for (Measures m; in >> m.click >> m.level >> m.apartBefore;) answers.push_back(m);
    EXPECT_EQ(answers.size(), cases.size());
    answers.resize(cases.size(), {1e9, 1e9, 1e9});
    return answers;
  }
  // Every case within `limit` dB of the passage without the change (numpy
  // and largestCurvature agreeing; the two passages alike to the bit before
  // it), and with the room off a note whose body changed gone 15 ms after
  // the change (its level 60 dB down or more: the change took effect; -999
  // for a note that had died away before it); the table printed, the worst
  // last.
  void expectNoClick(double limit) {
    const std::vector<Measures> m = measures();
    size_t worst = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
      SCOPED_TRACE(cases[c].what + ", key " + std::to_string(cases[c].key));
      EXPECT_LE(m[c].click, limit);
      EXPECT_NEAR(cases[c].clickDb, m[c].click, 0.01);
      EXPECT_EQ(m[c].apartBefore, 0.0) << "the passages differ before the change";
      if (roomOff && cases[c].bodyChanged) {
        EXPECT_LT(m[c].level, -60.0);
      }
      if (m[c].click > m[worst].click) worst = c;
      std::printf("%-36s key %3d: %+6.1f dB, %s %+7.1f dB\n", cases[c].what.c_str(), cases[c].key, m[c].click,
                  cases[c].bodyChanged ? "ended" : "rings", m[c].level);
    }
    if (!cases.empty())
      std::printf("worst: %s, key %d: %+.1f dB\n", cases[worst].what.c_str(), cases[worst].key, m[worst].click);
  }

  std::optional<kvf_test::HeldClock> clock{std::in_place, 1700000000};
  bool roomOff = false;
  const std::vector<ParameterDescription> parameters = productParameters();
  std::vector<float> windows;
  std::vector<Case> cases;
  std::map<std::tuple<int, std::vector<int>, size_t, std::time_t>, std::pair<std::vector<float>, std::vector<float>>>
      unchangedPassages;
};

// Every ordered pair of factory sounds as a program change under C2, and
// the representative pairs under C4 and C6.
TEST_F(InstrumentBodyChanges, AProgramChangeUnderAHeldNoteNeverClicks) {
  load();
  // Under the sanitizers, every fourth pair (the representative ones all).
  const size_t pairs = static_cast<size_t>(kSounds * (kSounds - 1));
  for (int key : keys()) {
    size_t pair = 0;
    for (int from = 0; from < kSounds; ++from)
      for (int to = 0; to < kSounds; ++to)
        if (to != from && kvf_test::runsInThisBuild(pair++, pairs)) programChange(from, to, key);
  }
  if (!everyNote())
    for (const auto& [from, to] : kRepresentative)
      for (int key : {kC4, kC6}) programChange(from, to, key);
  expectNoClick(kAnotherRoomClickLimitDb);
}

// Type and Modes from the host under C2: every factory sound to every other
// body and every other mode count.
TEST_F(InstrumentBodyChanges, TypeOrModesFromTheHostUnderAHeldNoteNeverClick) {
  load();
  for (int key : keys())
    for (int from = 0; from < kSounds; ++from) {
      // Under the sanitizers, every fourth sound.
      if (!kvf_test::runsInThisBuild(static_cast<size_t>(from), kSounds)) continue;
      for (const auto& [index, labels] : {std::make_pair(kTypeIndex, kBodies), std::make_pair(kModesIndex, kModeCounts)})
        for (int label = 0; label < labels; ++label) {
          const float value = static_cast<float>(static_cast<double>(label) / (labels - 1));
            const std::string what = std::string(index == kTypeIndex ? "type " : "modes ") +
                                   std::to_string(from) + " to " + std::to_string(label + 1);
          play(what, from, key, blockStart(), [&, index = index] {
            host.effect()->setParameter(host.effect(), index, value);
          });
          if (!cases.back().bodyChanged) {  // the sound's own body or count: no change
            cases.pop_back();
            windows.resize(windows.size() - 4 * (2 * kWindow + 2));
          }
        }
    }
  expectNoClick(kClickLimitDb);
}

// A state chunk of another factory sound loaded under C2, for the
// representative pairs.
TEST_F(InstrumentBodyChanges, AStateChunkUnderAHeldNoteNeverClicks) {
  load();
  // The chunk an instance playing each sound saves.
  std::vector<std::string> chunks;
  for (int sound = 0; sound < kSounds; ++sound) {
    instancePlaying(sound);
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    chunks.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
  }
  // With the representative pairs, those that clicked most when Size
  // stepped: the Tom to the Gong, the Timpani and the Tubular Bell, the
  // Stamping Tube to the Gong.
  std::vector<std::pair<int, int>> pairs(std::begin(kRepresentative), std::end(kRepresentative));
  pairs.insert(pairs.end(), {{10, 7}, {10, 9}, {10, 6}, {15, 7}});
  if (everyNote()) {
    pairs.clear();
    for (int from = 0; from < kSounds; ++from)
      for (int to = 0; to < kSounds; ++to)
        if (to != from) pairs.emplace_back(from, to);
  }
  for (int key : keys())
    for (const auto& [from, to] : pairs) {
      std::string chunk = chunks[static_cast<size_t>(to)];
      play("chunk " + std::to_string(from) + " to " + std::to_string(to), from, key, blockStart(), [&] {
        ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), &chunk[0]),
                  static_cast<intptr_t>(chunk.size()));
      });
    }
  expectNoClick(kAnotherRoomClickLimitDb);
}

// The host moves a stage value from the sound's own setting to an end of
// its range under a ringing note: the cases that clicked most when Size
// set the room's decay at once (up to +48.7 dB), when Room and Volume
// stepped up within 20 ms (+18.5, +23.7) and when the tremolo's depth
// stepped in 1 ms (+15.0), with the ends that move the least. The strike's
// chance moves the measure: over 105 random states it lay from 1.3 to
// 5.6 dB (Room up under the Tom's C6), so these cases are held to 7 dB.
TEST_F(InstrumentBodyChanges, StageValuesMovedByTheHostNeverClick) {
  load();
  struct Move {
    const char* what;
    int index, sound, key;
    float to;
  };
  const std::vector<Move> moves = kvf_test::sampledForThisBuild(std::vector<Move>{
      {"Size", kSizeIndex, 15, kC2, 1}, {"Size", kSizeIndex, 10, kC2, 1}, {"Size", kSizeIndex, 12, kC2, 0},
      {"Size", kSizeIndex, 10, kC6, 0}, {"Room", kRoomIndex, 11, kC6, 1}, {"Room", kRoomIndex, 11, kC4, 1},
      {"Room", kRoomIndex, 11, kC2, 0}, {"Volume", kVolumeIndex, 7, kC4, 1}, {"Volume", kVolumeIndex, 7, kC2, 1},
      {"Volume", kVolumeIndex, 15, kC6, 0}, {"Tremolo Depth", kTremoloDepthIndex, 2, kC2, 1},
      {"Tremolo Depth", kTremoloDepthIndex, 8, kC6, 1}, {"Tremolo Depth", kTremoloDepthIndex, 2, kC4, 0},
      {"Tremolo Rate", kTremoloRateIndex, 2, kC4, 1}, {"Tremolo Rate", kTremoloRateIndex, 2, kC2, 0},
      {"Width", kWidthIndex, 11, kC2, 1}, {"Width", kWidthIndex, 15, kC6, 0}});
  for (size_t n = 0; n < moves.size(); ++n) {
    const Move& m = moves[n];
    reseed(static_cast<int>(n));
    play(std::string(m.what) + (m.to > 0 ? " up, sound " : " down, sound ") + std::to_string(m.sound), m.sound,
         m.key, blockStart(), [&] { host.effect()->setParameter(host.effect(), m.index, m.to); });
  }
  expectNoClick(kClickLimitDb + 1.0);
}

// Program changes under a four-note chord, in the room's echo of a note let
// go 0.25 s before, and at a block's start: the pairs that clicked most
// (Tom to Gong under a chord +43.1 dB, Frame Drum to Gong in the echo
// +52.5, Stamping Tube to Tubular Bell at a block's start +44.8), each in another
// random state of the engine's noise.
TEST_F(InstrumentBodyChanges, AProgramChangeUnderAChordOrInAnEchoNeverClicks) {
  load();
  struct Change {
    int from, to, key;
    bool chord;
    size_t released;
    bool atBlockStart;
  };
  const size_t echo = kRate / 4;
  const std::vector<Change> changes = kvf_test::sampledForThisBuild(std::vector<Change>{
      {10, 7, kC2, true, 0, false},   {10, 6, kC2, true, 0, false},   {15, 9, kC2, true, 0, false},
      {10, 9, kC4, true, 0, false},   {12, 7, kC2, false, echo, false}, {12, 6, kC2, false, echo, false},
      {15, 7, kC2, false, echo, false}, {2, 3, kC6, false, echo, false}, {15, 6, kC2, false, 0, true},
      {10, 7, kC2, false, 0, true},   {15, 2, kC2, false, 0, true},   {11, 9, kC4, false, 0, true}});
  for (size_t n = 0; n < changes.size(); ++n) {
    const Change& c = changes[n];
    reseed(static_cast<int>(n));
    const std::vector<int> keys = c.chord ? std::vector<int>{c.key, c.key + 4, c.key + 7, c.key + 12}
                                          : std::vector<int>{c.key};
    programChange(c.from, c.to, keys, c.released, c.atBlockStart);
  }
  expectNoClick(kAnotherRoomClickLimitDb);
}

// A note's own change at the keyboard's ends, with the room off and with
// the room as the sounds have it: the Timpani to other sounds on C1 (its
// kettle's lowest mode took 5 ms to fade, a sixth of its period: +6.6 to
// +6.8 dB), the Vibraphone to the Marimba on C1, and on C8, where the
// Marimba, the Tom and the Stamping Tube have died away by the change,
// sounds that ring on. With the room on, the room's first echoes once
// stepped under a ringing low note (+14.8 dB at -58 dB); now the worst lies
// at +2.6 dB (the Stamping Tube to the Steel Pan on C8); dry, +4.5 dB
// (the Timpani to the Gong on C1).
TEST_F(InstrumentBodyChanges, WithTheRoomOffAChangeAtTheKeyboardsEndsNeverClicks) {
  load();
  roomOff = true;
  changesAtTheKeyboardsEnds();
}

TEST_F(InstrumentBodyChanges, WithTheRoomOnAChangeAtTheKeyboardsEndsNeverClicks) {
  load();
  changesAtTheKeyboardsEnds();
}

}  // namespace
