// Where the factory sounds stand and how the Vibraphone's motor moves them,
// through the plug-in's entry point: each sound chosen by a program change
// in a fresh instance, as a player gets it (its room, Width, Variation and
// tremolo), some values then moved by the host, the strikes played on a
// thread of their own and measured by numpy on both channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"
#include "tools/click_measure.h"

using namespace e2e;

namespace {

class FactoryStage : public InstrumentInstanceTest {
 protected:
  // A fresh instance playing factory sound `program`, the values given (by
  // their keys, as the host's 0..1) set after it, the gains' glides done.
  void choose(int program, const std::map<std::string, float>& values = {}) {
    freshInstance();
    EventBlock<1> change;
    change.add(0, 0xC0, program, 0);
    render(kBlock, change.get());
    const std::vector<ParameterDescription> parameters = productParameters();
    for (const auto& [key, value] : values) {
      bool found = false;
      for (size_t p = 0; p < parameters.size(); ++p) {
        if (parameters[p].key != key) continue;
        host.effect()->setParameter(host.effect(), static_cast<int32_t>(p), value);
        found = true;
      }
      EXPECT_TRUE(found) << key;
    }
    render(4 * kBlock);
  }
  // Keys struck at velocity 100, one every `spacing` seconds, each held
  // `held` seconds: both channels of the passage, one after the other.
  std::string strikes(const std::vector<int>& keys, double spacing, double held) {
    std::vector<TimedMessage> messages;
    for (size_t k = 0; k < keys.size(); ++k) {
      messages.push_back({k * spacing, 0x90, keys[k], 100});
      messages.push_back({k * spacing + held, 0x80, keys[k], 0});
    }
    playTimed(messages, keys.size() * spacing);
    std::string data(reinterpret_cast<const char*>(left.data()), left.size() * sizeof(float));
    data.append(reinterpret_cast<const char*>(right.data()), right.size() * sizeof(float));
    return data;
  }
  // The rows a numpy program prints about renders of n frames each (x:
  // render, channel, frame).
  static std::vector<std::vector<double>> numbers(const std::string& program, const std::string& data, size_t n) {
    const std::string head = "import sys, numpy as np\nrate = 44100\nn = " + std::to_string(n) +
                             "\nx = np.fromfile(sys.argv[1], '<f4').astype(np.float64).reshape(-1, 2, n)\n";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(head + program, data);
    EXPECT_EQ(result.status, 0) << result.out;
    return kvf_test::number_rows(result.out);
  }
};

// Each image centred on its instrument: at the middle of the real
// instrument's range (both keys about it when it falls between two), three
// strikes (the first key twice: two states of Variation; Damping at its
// least, so that a strike let go after 50 ms no longer rings under the next
// one 0.25 s later), the balance of each strike's
// direct sound (right over left, its first 30 ms, before the room's first
// echo: a listener places a sound where its first wavefront comes from,
// H. Wallach, E. B. Newman and M. R. Rosenzweig, "The precedence effect in
// sound localization", American Journal of Psychology 62, 1949) lies within
// 2 dB; the range's lowest key still sounds left of its highest. The ranges as sounding pitch, from A. Adler, The Study of
// Orchestration, 3rd ed., ch. 11 (glockenspiel written G3-C6 sounding two
// octaves up, G5-C8; xylophone written F3-C7 sounding an octave up, F4-C8;
// chimes C4-F5), and J. J. Papastefan, "Timpani Sizes and Ranges" (32- to
// 20-inch drums, D2-C4), a centre below middle C. Before each sound took a
// centre of its own, every image was centred on middle C: the middle of the
// Glockenspiel's range stood 4.4 dB right, the Xylophone's 2.8 dB.
TEST_F(FactoryStage, EachImageIsCentredOnItsInstrument) {
  struct Sound {
    int program;
    const char* name;
    int low, high;
  };
  const std::vector<Sound> sounds = kvf_test::sampledForThisBuild(
      std::vector<Sound>{{0, "Glockenspiel", 79, 108}, {3, "Xylophone", 65, 108}, {6, "Tubular Bell", 60, 77},
                         {9, "Timpani", 38, 60}},
      3);
  constexpr double kSpacing = 0.25;
  const size_t n = static_cast<size_t>(5 * kSpacing * kRate);
  std::string data;
  for (const Sound& s : sounds) {
    choose(s.program, {{"damping", 0.0f}});
    const int a = (s.low + s.high) / 2, b = (s.low + s.high + 1) / 2;
    data += strikes({a, b, a, s.low, s.high}, kSpacing, 0.05);
  }
  const auto got = numbers(
      "w, d = int(" + std::to_string(kSpacing) + " * rate), int(0.03 * rate)\n"
      "for l, r in x:\n"
      "    print(*[10 * np.log10(np.sum(r[k * w:k * w + d] ** 2) / np.sum(l[k * w:k * w + d] ** 2)) for k in range(5)])\n",
      data, n);
  ASSERT_EQ(got.size(), sounds.size());
  for (size_t k = 0; k < sounds.size(); ++k) {
    SCOPED_TRACE(sounds[k].name);
    ASSERT_EQ(got[k].size(), 5u);
    for (size_t i = 0; i < 3; ++i) EXPECT_LE(std::fabs(got[k][i]), 2.0) << "middle strike " << i << ", dB";
    EXPECT_GE(got[k][4] - got[k][3], 0.5) << "the highest key against the lowest, dB";
    std::printf("%-13s middle %+.2f %+.2f %+.2f dB, lowest %+.2f, highest %+.2f dB\n", sounds[k].name, got[k][0],
                got[k][1], got[k][2], got[k][3], got[k][4]);
  }
}

// A drum is one head struck in several places, or a machine's pad, and
// stands where it is whatever key plays it: the Tom, the Frame Drum and the
// Electronic Tom, each struck at C3 and C5 (an octave either side of middle
// C, the middle of a sound of no range of keys) twice (two states of
// Variation), their direct sound's balance (right over left, the first
// 30 ms, as above) within 1 dB of the middle. With Width at its default
// (50 %) the Tom's and the Electronic Tom's C3 stood 1.6 and 1.4 dB left
// and their C5 1.4 and 1.6 dB right (2.0 and 2.2 dB left at C3 over their
// first 1.5 s, their room included); the Frame Drum, at 15 %, lay within
// 0.6 dB.
TEST_F(FactoryStage, TheDrumsStandInTheMiddle) {
  struct Sound {
    int program;
    const char* name;
  };
  const std::vector<Sound> sounds = kvf_test::sampledForThisBuild(
      std::vector<Sound>{{10, "Tom"}, {11, "Frame Drum"}, {12, "Electronic Tom"}}, 2);
  constexpr double kSpacing = 0.25;
  const std::vector<int> keys = {48, 72, 48, 72};
  const size_t n = static_cast<size_t>(keys.size() * kSpacing * kRate);
  std::string data;
  for (const Sound& s : sounds) {
    choose(s.program, {{"damping", 0.0f}});
    data += strikes(keys, kSpacing, 0.05);
  }
  const auto got = numbers(
      "w, d = int(" + std::to_string(kSpacing) + " * rate), int(0.03 * rate)\n"
      "for l, r in x:\n"
      "    print(*[10 * np.log10(np.sum(r[k * w:k * w + d] ** 2) / np.sum(l[k * w:k * w + d] ** 2)) for k in range(" +
          std::to_string(keys.size()) + ")])\n",
      data, n);
  ASSERT_EQ(got.size(), sounds.size());
  for (size_t k = 0; k < sounds.size(); ++k) {
    SCOPED_TRACE(sounds[k].name);
    ASSERT_EQ(got[k].size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_LE(std::fabs(got[k][i]), 1.0) << "key " << keys[i] << ", dB";
    std::printf("%-15s C3 %+.2f %+.2f dB, C5 %+.2f %+.2f dB\n", sounds[k].name, got[k][0], got[k][2], got[k][1],
                got[k][3]);
  }
}

// Every factory sound stands in the middle as a player hears it, its room
// included: at the middle of its instrument's range (both keys about it
// when it falls between two; middle C for a sound of no range of keys), one
// strike from rest at velocity 100, held 1 s, as the sound is set (Width,
// Centre, Room, Size, Variation and Damping as shipped), in three random
// states. The balance (right over left) of its first 30 ms, the direct
// sound and the room's first reflections, and of its first 1.5 s, where a
// ringing partial and the room's echo of it meet, each lies within 1 dB.
// With every reverberator's left and right outputs on their own channels
// and nothing after them, the 1.5 s stood 2.1 dB left on the
// Glockenspiel's A6, 1.5 dB right on the Timpani's C#3, 1.1 dB left on the
// Gong and 1.0 dB right on the Marimba; with the room's side then kept
// from running in step with the mid (balanced_side), the farthest, the
// Glockenspiel's A6 at -0.19 dB, lies 0.8 dB inside the limit (at
// KVF_TEST_CLOCK_OFFSET 0, 100, 117 and 131, each key spread 0.02 dB at
// most).
TEST_F(FactoryStage, EverySoundStandsInTheMiddleWithItsRoom) {
  struct Sound {
    int program;
    const char* name;
    int low, high;  // the instrument's range (sounding), or middle C alone
  };
  const std::vector<Sound> sounds = kvf_test::sampledForThisBuild(
      std::vector<Sound>{{0, "Glockenspiel", 79, 108}, {1, "Marimba", 36, 96}, {2, "Vibraphone", 53, 89},
                         {3, "Xylophone", 65, 108}, {4, "Thumb Piano", 60, 88}, {5, "Steel Pan", 60, 88},
                         {6, "Tubular Bell", 60, 77}, {7, "Gong", 60, 60}, {8, "Bell Plate", 60, 60},
                         {9, "Timpani", 38, 60}, {10, "Tom", 60, 60}, {11, "Frame Drum", 60, 60},
                         {12, "Electronic Tom", 60, 60}, {13, "Wood Block", 60, 60}, {14, "Struck String", 60, 60},
                         {15, "Stamping Tube", 60, 60}},
      4);
  constexpr int kStates = 3;
  const size_t n = static_cast<size_t>(1.5 * kRate);
  struct Case {
    const char* name;
    int key, state;
  };
  std::vector<Case> cases;
  std::string data;
  for (const Sound& s : sounds) {
    const int a = (s.low + s.high) / 2, b = (s.low + s.high + 1) / 2;
    for (int key : a == b ? std::vector<int>{a} : std::vector<int>{a, b})
      for (int state = 0; state < kStates; ++state) {
        const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 13 * state);
        choose(s.program);
        data += strikes({key}, 1.5, 1.0);
        cases.push_back({s.name, key, state});
      }
  }
  const auto got = numbers(
      "def balance(l, r): return 10 * np.log10(np.sum(r ** 2) / np.sum(l ** 2))\n"
      "for l, r in x:\n"
      "    print(balance(l[:int(0.03 * rate)], r[:int(0.03 * rate)]), balance(l, r))\n",
      data, n);
  ASSERT_EQ(got.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(std::string(cases[k].name) + ", key " + std::to_string(cases[k].key) + ", state " +
                 std::to_string(cases[k].state));
    ASSERT_EQ(got[k].size(), 2u);
    EXPECT_LE(std::fabs(got[k][0]), 1.0) << "the first 30 ms, dB";
    EXPECT_LE(std::fabs(got[k][1]), 1.0) << "the first 1.5 s with the room, dB";
    std::printf("%-15s key %3d state %d: first 30 ms %+.2f dB, first 1.5 s %+.2f dB\n", cases[k].name,
                cases[k].key, cases[k].state, got[k][0], got[k][1]);
  }
}

// The room keeps its width while it keeps each image in the middle: one
// strike from rest at velocity 100, held 1 s, as the sound is set, in two
// random states, the side signal's energy over the mid's (left less right
// over left plus right) over 0.1-0.5, 0.5-1.5 and 1.5-3 s lies within 3 dB
// of what each reverberator's left and right outputs on their own channels
// gave (Marimba C4 -19.2 / -16.9 / -11.5 dB, Glockenspiel A6 -15.5 / -15.0 /
// -15.1, Timpani C#3 -15.0 / -13.3 / -16.5), a room that pulled those notes
// 1 to 2 dB to one side. With the two smaller reverberators and the early
// reflections heard alike on both channels instead, they stood at -22.6 /
// -21.3 / -19.4, -30.7 / -34.1 / -33.8 and -26.2 / -24.2 / -24.0 dB.
TEST_F(FactoryStage, TheRoomKeepsItsWidth) {
  struct Sound {
    int program;
    const char* name;
    int key;
    double least[3];  // dB, over the three stretches
  };
  const std::vector<Sound> sounds = kvf_test::sampledForThisBuild(
      std::vector<Sound>{{1, "Marimba", 60, {-22.2, -19.9, -14.5}},
                         {0, "Glockenspiel", 93, {-18.5, -18.0, -18.1}},
                         {9, "Timpani", 49, {-18.0, -16.3, -19.5}}},
      2);
  constexpr int kStates = 2;
  const size_t n = static_cast<size_t>(3.0 * kRate);
  std::string data;
  for (const Sound& s : sounds)
    for (int state = 0; state < kStates; ++state) {
      const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 17 * state);
      choose(s.program);
      data += strikes({s.key}, 3.0, 1.0);
    }
  const auto got = numbers(
      "def width(l, r, a, b):\n"
      "    a, b = int(a * rate), int(b * rate)\n"
      "    return 10 * np.log10(np.sum((l[a:b] - r[a:b]) ** 2) / np.sum((l[a:b] + r[a:b]) ** 2))\n"
      "for l, r in x:\n"
      "    print(width(l, r, 0.1, 0.5), width(l, r, 0.5, 1.5), width(l, r, 1.5, 3.0))\n",
      data, n);
  ASSERT_EQ(got.size(), sounds.size() * kStates);
  for (size_t k = 0; k < got.size(); ++k) {
    const Sound& s = sounds[k / kStates];
    SCOPED_TRACE(std::string(s.name) + ", state " + std::to_string(k % kStates));
    ASSERT_EQ(got[k].size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_GE(got[k][i], s.least[i]) << "stretch " << i << ", dB";
    std::printf("%-13s key %d state %zu: side over mid %.1f / %.1f / %.1f dB\n", s.name, s.key, k % kStates,
                got[k][0], got[k][1], got[k][2]);
  }
}

// The Vibraphone's motor. Its discs turn in the resonator tubes, which carry
// the bar's fundamental alone (tuned to it), so the motor swings the
// fundamental and leaves the bar's upper partials as they are (N. H.
// Fletcher and T. D. Rossing, The Physics of Musical Instruments, 2nd ed.,
// ch. 19, the vibraphone). Without its room (whose echoes would blur a
// partial's own level), F3 struck twice (two states of Variation) and A3,
// each held 1.4 s: the fundamental's swing at the motor's rate (peak to
// peak, over 0.2-1.4 s) is the Depth, 5 dB, within 1 dB, on each channel,
// and the partial near four times it swings at most half of that (both
// swung 4.8 dB when the tremolo moved the whole sound).
TEST_F(FactoryStage, TheMotorSwingsTheFundamentalMost) {
  const size_t held = static_cast<size_t>(1.5 * kRate);
  // Under the sanitizers, F3 and A3 once each.
  const std::vector<int> keys = kvf_test::sampledForThisBuild(std::vector<int>{53, 53, 57}, 3);
  std::string list;
  for (int key : keys) list += std::to_string(key) + ",";
  choose(2, {{"room", 0.0f}});
  const auto got = numbers(
      "def swing(level, t):\n"
      "    ripple = level - np.polyval(np.polyfit(t, level, 2), t)\n"
      "    w = np.hanning(len(ripple))\n"
      "    f = np.fft.rfftfreq(1 << 16, t[1] - t[0])\n"
      "    s = np.abs(np.fft.rfft(ripple * w, 1 << 16))\n"
      "    return 4 * np.max(s[(f > 4.4) & (f < 6.6)]) / np.sum(w)\n"
      "def level(z, f):\n"
      "    size, hop = 2048, 256\n"
      "    starts = np.arange(0, len(z) - size, hop)\n"
      "    frames = np.lib.stride_tricks.sliding_window_view(z, size)[starts]\n"
      "    probe = np.hanning(size) * np.exp(-2j * np.pi * f * np.arange(size) / rate)\n"
      "    return 20 * np.log10(np.abs(frames @ probe) + 1e-30), (starts + size / 2) / rate\n"
      "def peak(z, f, low, high):\n"
      "    s = np.abs(np.fft.rfft(z * np.hanning(len(z))))\n"
      "    g = np.fft.rfftfreq(len(z), 1 / rate)\n"
      "    band = (g > f * low) & (g < f * high)\n"
      "    return g[band][np.argmax(s[band])]\n"
      "m = " + std::to_string(held) + "\n"
      "for k, key in enumerate((" + list + ")):\n"
      "    f0 = 440 * 2 ** ((key - 69) / 12)\n"
      "    for c in x[0]:\n"
      "        z = c[k * m:(k + 1) * m]\n"
      "        out = []\n"
      "        for f in (peak(z[rate // 5:], f0, 0.97, 1.03), peak(z[rate // 5:], f0, 3.5, 4.5)):\n"
      "            lv, t = level(z, f)\n"
      "            use = (t > 0.2) & (t < 1.4)\n"
      "            out.append(swing(lv[use], t[use]))\n"
      "        print(key, *out)\n",
      strikes(keys, 1.5, 1.4), keys.size() * held);
  ASSERT_EQ(got.size(), 2 * keys.size());
  for (const auto& row : got) {
    ASSERT_EQ(row.size(), 3u);
    SCOPED_TRACE(row[0]);
    EXPECT_NEAR(row[1], 5.0, 1.0) << "the fundamental's swing, dB";
    EXPECT_LE(row[2], 0.5 * row[1]) << "the swing of the partial near four times the fundamental, dB";
    std::printf("key %.0f: the fundamental swings %.2f dB, the partial near 4x %.2f dB\n", row[0], row[1], row[2]);
  }
}

// The motor leaves the room alone: the hall echoes the bar as it sounds,
// not the tube's swing once the bar is damped (Fletcher and Rossing, as
// above). The factory Vibraphone with its room, the clock held and no
// Variation (the same strike twice), F3 let go at 1.0 s: the room's tail
// after the bar is damped (1.5-2.4 s) swings at the motor's rate by under
// 1 dB on each channel against the same render with the motor stopped
// (4.6 dB when the room heard the swung sound).
TEST_F(FactoryStage, TheMotorLeavesTheRoomsTailStill) {
  kvf_test::HeldClock clock{1700000000};
  const size_t n = static_cast<size_t>(2.5 * kRate);
  std::string data;
  for (float depth : {5.0f / 12.0f, 0.0f}) {
    choose(2, {{"variation", 0.0f}, {"tremolo_depth", depth}});
    data += strikes({53}, 2.5, 1.0);
  }
  const auto got = numbers(
      "def level(z): return np.sqrt(np.convolve(z ** 2, np.ones(441) / 441, 'same'))[::64]\n"
      "t = np.arange(len(level(x[0][0]))) * 64 / rate\n"
      "use = (t > 1.5) & (t < 2.4)\n"
      "for running, still in zip(x[0], x[1]):\n"
      "    ratio = 20 * np.log10(level(running)[use] / level(still)[use])\n"
      "    ripple = ratio - np.polyval(np.polyfit(t[use], ratio, 2), t[use])\n"
      "    w = np.hanning(len(ripple))\n"
      "    f = np.fft.rfftfreq(1 << 16, 64 / rate)\n"
      "    s = np.abs(np.fft.rfft(ripple * w, 1 << 16))\n"
      "    print(4 * np.max(s[(f > 4.4) & (f < 6.6)]) / np.sum(w))\n",
      data, n);
  ASSERT_EQ(got.size(), 2u);
  for (size_t c = 0; c < got.size(); ++c) {
    EXPECT_LT(got[c][0], 1.0) << "the room's tail swings, dB, channel " << c;
    std::printf("channel %zu: the room's tail swings %.2f dB\n", c, got[c][0]);
  }
}

// The motor started under a ringing note: a sound at Depth 0 (its motor
// asleep: the swing's modules after the voices not running), a key struck
// and held, the host raising Depth between two blocks 0.3 s in. The motor
// wakes from rest and its depth rises as a level does, so the
// largest second difference in the 30 ms after the change stays within
// +6 dB of the 30 ms before on both channels (kvf_click), in each of
// several random states of the strikes' chance and noise. The passage
// without the change, from an instance made at the same held second,
// agrees with it to the bit up to the change, and differs after it (the
// swing arrives: its difference 0.4-0.9 s after the change is within 40 dB
// of the note), so the motor did wake.
TEST_F(FactoryStage, TheMotorStartsUnderARingingNoteWithoutAClick) {
  struct Start {
    int program;
    const char* name;
    int key;
    float depth;  // the host's value raised to
  };
  const std::vector<Start> starts = kvf_test::sampledForThisBuild(
      std::vector<Start>{{2, "Vibraphone", 53, 5.0f / 12.0f}, {2, "Vibraphone", 36, 1.0f},
                         {1, "Marimba", 60, 1.0f}, {0, "Glockenspiel", 84, 0.5f}},
      2);
  constexpr int kStates = 3;
  constexpr size_t kChange = 26 * kBlock;  // 0.30 s
  const size_t window = kRate * 30 / 1000, frames = kChange + kRate;
  int depthIndex = -1;
  const std::vector<ParameterDescription> parameters = productParameters();
  for (size_t p = 0; p < parameters.size(); ++p)
    if (parameters[p].key == "tremolo_depth") depthIndex = static_cast<int>(p);
  ASSERT_GE(depthIndex, 0);
  double worst = -HUGE_VAL;
  for (const Start& s : starts)
    for (int state = 0; state < kStates; ++state) {
      SCOPED_TRACE(std::string(s.name) + ", key " + std::to_string(s.key) + ", state " + std::to_string(state));
      std::vector<float> channels[2][2];  // [with the change, without][left, right]
      for (int changed = 0; changed < 2; ++changed) {
        const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 11 * state);
        choose(s.program, {{"tremolo_depth", 0.0f}});
        left.clear();
        right.clear();
        std::thread([&] {
          EventBlock<1> on;
          on.add(0, 0x90, s.key, 100);
          render(kChange, on.get());
          if (changed == 0) host.effect()->setParameter(host.effect(), depthIndex, s.depth);
          render(frames - kChange);
        }).join();
        channels[changed][0] = left;
        channels[changed][1] = right;
      }
      for (int c = 0; c < 2; ++c) {
        const std::vector<float>& with = channels[0][c];
        const std::vector<float>& without = channels[1][c];
        ASSERT_EQ(with.size(), frames);
        ASSERT_EQ(without.size(), frames);
        EXPECT_TRUE(std::equal(with.begin(), with.begin() + kChange, without.begin())) << "channel " << c;
        const double click = kvf_click::clickDb(with, kChange, window);
        EXPECT_LE(click, 6.0) << "channel " << c;
        worst = std::max(worst, click);
        double note = 0.0, apart = 0.0;
        for (size_t i = kChange + kRate * 4 / 10; i < kChange + kRate * 9 / 10; ++i) {
          note += static_cast<double>(without[i]) * without[i];
          apart += (static_cast<double>(with[i]) - without[i]) * (static_cast<double>(with[i]) - without[i]);
        }
        EXPECT_GT(10.0 * std::log10(apart / note), -40.0) << "the swing after the change, dB, channel " << c;
      }
    }
  std::printf("the motor started under a ringing note: worst %+.2f dB\n", worst);
}

}  // namespace
