// A held note whose body changes under it, through the built engine
// library: a MIDI program change to a factory sound of another Type or
// Modes, the host setting Type or Modes, a state chunk of another sound.
// The resonator starts the new mode set from rest, so the note ends; it
// used to end within one sample (Gong to Bell Plate: 3.7e-2 to 1e-20),
// a click that reached the output. Now it fades out in 5 ms, and the
// level trims and the volume that the new sound moves turn without a kink.
//
// The click measure is the largest second difference |x[n+1] - 2 x[n] +
// x[n-1]| in the 30 ms after the change against the note's own, the same
// over the 30 ms before it; numpy takes it from the recorded samples. The
// target is at most +6 dB for every ordered pair of the 16 factory sounds,
// held on C2 (where a note's own curvature is least, and the measure is
// the strictest); the eight pairs below are also held on C4 and C6. A note
// whose Type or Modes changed must also be gone 15 ms after the change (so
// the change took effect). Before, 681 of the 720 cases (the 240 pairs on
// the three notes) measured over +6 dB, up to +76 dB.
//
// KVF_EVERY_NOTE=1 in the environment plays every case on C2, C4 and C6:
// every pair, every Type and Modes, every chunk of another sound (1920
// cases, a run of a few minutes).
//
// The engine's noise is held: the clock it seeds its generators from
// stands still (tests/support/held_clock.h), every case plays on a new
// instance of the loaded library and on a thread of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"

using namespace e2e;

namespace {

constexpr int kSounds = 16;  // the factory sounds: program p is sound p + 1
constexpr int kC2 = 36, kC4 = 60, kC6 = 84;
constexpr int kTypeIndex = 6, kModesIndex = 7, kKettleIndex = 19;  // host parameters (from 0)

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

// Eight pairs that stand for the rest: Gong to Bell Plate (the same body,
// 71 modes to 31), Marimba to Vibraphone (body and modes the same),
// Glockenspiel to Marimba, Vibraphone to Xylophone (the volume 16.8 dB
// up), Xylophone to Bottle (modes to a tube), Bottle to Timpani (a tube to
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
};

class InstrumentBodyChanges : public InstrumentInstanceTest {
 protected:
  // A new instance of the loaded library (the first time, the library),
  // switched on, playing factory sound `from`.
  void instancePlaying(int from) {
    if (host.effect()) {
      ASSERT_TRUE(host.reopen()) << host.error();
      switchOn();
    } else {
      freshInstance();
    }
    // The sound's values at once: a reset lands every glide. Its room
    // left out: the room's echo of the note rings on past any change, as a
    // room does, and would stand for the note (the sound changed to brings
    // its own room, whose echo starts after the 30 ms measured).
    EventBlock<1> program;
    program.add(0, 0xC0, from, 0);
    render(kBlock, program.get());
    for (size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].key == "room") host.effect()->setParameter(host.effect(), static_cast<int32_t>(i), 0.0f);
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
  }
  // Sound `from` held on `key` (velocity 100) on a thread of its own, with
  // `change` done before the block that holds kChangeFrame; the windows
  // around `at` (before, after: 2 kWindow + 2 samples) join `windows`, and
  // the case named `what` joins `cases`.
  void play(const std::string& what, int from, int key, size_t at, const std::function<void()>& change) {
    instancePlaying(from);
    AEffect* effect = host.effect();
    const std::tuple<float, float, bool> body = bodyOf(effect);
    left.clear();
    right.clear();
    std::thread([&] {
      render(kBlock);  // a block of rest after the reset's fade-in
      left.clear();
      right.clear();
      EventBlock<1> on;
      on.add(0, 0x90, key, 100);
      const size_t before = kChangeFrame / kBlock * kBlock;
      render(before, on.get());
      change();
      render(kChangeFrame - before + kWindow + kBlock);
    }).join();
    windows.insert(windows.end(), left.begin() + static_cast<std::ptrdiff_t>(at - kWindow - 2),
                   left.begin() + static_cast<std::ptrdiff_t>(at + kWindow));
    const bool changed = bodyOf(effect) != body;
    cases.push_back({what, key, changed});
  }
  // A program change at kChangeFrame.
  void programChange(int from, int to, int key) {
    play("program " + std::to_string(from) + " to " + std::to_string(to), from, key, kChangeFrame, [&] {
      EventBlock<1> change;
      change.add(static_cast<int32_t>(kChangeFrame % kBlock), 0xC0, to, 0);
      host.dispatch(effProcessEvents, 0, 0, change.get());
    });
  }
  // Changes between blocks take effect from the block's start.
  static size_t blockStart() { return kChangeFrame / kBlock * kBlock; }

  // Per case, by numpy: the click measure (dB) and the level of the last
  // 15 ms of the 30 after the change against the 30 before it (dB).
  std::vector<std::pair<double, double>> measures() {
    std::string data(reinterpret_cast<const char*>(windows.data()), windows.size() * sizeof(float));
    const std::string program =
        "import sys, numpy as np\n"
        "w = " + std::to_string(kWindow) + "\n"
        "x = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, 2 * w + 2)\n"
        "def db(a, b): return 20 * np.log10(max(a, 1e-30) / max(b, 1e-30))\n"
        "def rms(v): return float(np.sqrt(np.mean(v ** 2)))\n"
        "for r in x:\n"
        "    d = np.abs(r[2:] - 2 * r[1:-1] + r[:-2])\n"
        "    own, after = d[:w].max(), d[w:].max()\n"
        "    print(repr(db(after, own)), repr(db(rms(r[w + 2 + w // 2:]), rms(r[2:w + 2]))))\n";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<std::pair<double, double>> answers;
    std::istringstream in(result.out);
    for (double click, level; in >> click >> level;) answers.emplace_back(click, level);
    EXPECT_EQ(answers.size(), cases.size());
    answers.resize(cases.size(), {1e9, 1e9});
    return answers;
  }
  // Every case within +6 dB, and a note whose body changed gone 15 ms
  // after the change (its level 60 dB down or more: the change took
  // effect); the table printed, the worst last.
  void expectNoClick() {
    const std::vector<std::pair<double, double>> m = measures();
    size_t worst = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
      EXPECT_LE(m[c].first, 6.0) << cases[c].what << ", key " << cases[c].key;
      if (cases[c].bodyChanged) EXPECT_LT(m[c].second, -60.0) << cases[c].what << ", key " << cases[c].key;
      if (m[c].first > m[worst].first) worst = c;
      std::printf("%-24s key %d: %+6.1f dB, %s %+7.1f dB\n", cases[c].what.c_str(), cases[c].key, m[c].first,
                  cases[c].bodyChanged ? "ended" : "rings", m[c].second);
    }
    if (!cases.empty())
      std::printf("worst: %s, key %d: %+.1f dB\n", cases[worst].what.c_str(), cases[worst].key, m[worst].first);
  }

  kvf_test::HeldClock clock{1700000000};
  const std::vector<ParameterDescription> parameters = productParameters();
  std::vector<float> windows;
  std::vector<Case> cases;
};

// Every ordered pair of factory sounds as a program change under C2, and
// the representative pairs under C4 and C6.
TEST_F(InstrumentBodyChanges, AProgramChangeUnderAHeldNoteNeverClicks) {
  load();
  for (int key : keys())
    for (int from = 0; from < kSounds; ++from)
      for (int to = 0; to < kSounds; ++to)
        if (to != from) programChange(from, to, key);
  if (!everyNote())
    for (const auto& [from, to] : kRepresentative)
      for (int key : {kC4, kC6}) programChange(from, to, key);
  expectNoClick();
}

// Type and Modes from the host under C2: every factory sound to every other
// body and every other mode count.
TEST_F(InstrumentBodyChanges, TypeOrModesFromTheHostUnderAHeldNoteNeverClick) {
  load();
  for (int key : keys())
    for (int from = 0; from < kSounds; ++from)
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
            windows.resize(windows.size() - (2 * kWindow + 2));
          }
        }
  expectNoClick();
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
  std::vector<std::pair<int, int>> pairs(std::begin(kRepresentative), std::end(kRepresentative));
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
  expectNoClick();
}

}  // namespace
