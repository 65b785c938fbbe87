// The voices under the damper pedal, through the built engine library, with
// the factory sounds as shipped (their room, Width and Variation) and both
// channels measured:
// - a pedalled note rings on past a run that fills the voices, and a note
//   whose key is still held outlasts the run's notes that the pedal alone
//   holds when a new note needs a voice;
// - the voice taken for a new note fades its old note out: no burst of high
//   partials beyond what the same passage makes without the steal.
//
// Every figure is taken by numpy and scipy from the recorded samples. The
// engine's noise is held (tests/support/held_clock.h), at another second
// (another random state of the strike's chance and noise) for each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"

using namespace e2e;

namespace {

constexpr double kF3 = 174.61411571650194;  // Hz
constexpr double kStep = 0.03;               // s between two keys of a run
constexpr double kHeld = 0.02;               // s a run's key is held


// Both channels of a render.
struct Stereo {
  std::vector<float> left, right;
};

// One figure per channel for each render: `measure(x, a, b)` (Python, numpy
// and scipy at hand) of the channel's samples, with each render's two
// arguments. The renders travel in one file: per render its frame count
// (int32), its arguments (2 float64) and its left and right samples
// (float32). Answers {left, right} per render.
std::vector<std::vector<double>> measureBoth(const std::vector<Stereo>& renders,
                                             const std::vector<std::pair<double, double>>& arguments,
                                             const std::string& measure) {
  std::string data;
  for (size_t k = 0; k < renders.size(); ++k) {
    const int32_t n = static_cast<int32_t>(renders[k].left.size());
    const double args[2] = {arguments[k].first, arguments[k].second};
    data.append(reinterpret_cast<const char*>(&n), sizeof n);
    data.append(reinterpret_cast<const char*>(args), sizeof args);
    data.append(reinterpret_cast<const char*>(renders[k].left.data()), n * sizeof(float));
    data.append(reinterpret_cast<const char*>(renders[k].right.data()), n * sizeof(float));
  }
  const std::string program =
      "import sys, numpy as np\n"
      "from scipy import signal\n"
      "rate = 44100\n"
      "def decibels(x): return 20 * np.log10(max(x, 1e-30))\n" +
      measure +
      "data = open(sys.argv[1], 'rb').read()\n"
      "at = 0\n"
      "while at < len(data):\n"
      "    n = int(np.frombuffer(data, '<i4', 1, at)[0]); at += 4\n"
      "    a, b = np.frombuffer(data, '<f8', 2, at); at += 16\n"
      "    both = [np.frombuffer(data, '<f4', n, at + 4 * n * c).astype(np.float64) for c in (0, 1)]\n"
      "    at += 8 * n\n"
      "    print(' '.join(repr(float(measure(x, a, b))) for x in both))\n";
  const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
  EXPECT_EQ(result.status, 0) << result.out;
  std::vector<std::vector<double>> answers = kvf_test::number_rows(result.out);
  EXPECT_EQ(answers.size(), renders.size());
  answers.resize(renders.size(), std::vector<double>(2, 0.0));
  for (auto& row : answers) row.resize(2, 0.0);
  return answers;
}

// The level (dBFS) of the partial nearest a (Hz) over [b, b + 0.15 s): the
// Hann-windowed spectrum's peak within a quarter tone, scaled to a sine's
// amplitude.
const char* const kPartialLevel =
    "def measure(x, a, b):\n"
    "    seg = x[int(b * rate):int((b + 0.15) * rate)]\n"
    "    w = np.hanning(len(seg))\n"
    "    m = np.abs(np.fft.rfft(seg * w, 1 << 17)) * 2 / np.sum(w)\n"
    "    f = np.fft.rfftfreq(1 << 17, 1.0 / rate)\n"
    "    near = (f > a * 2 ** (-1 / 24)) & (f < a * 2 ** (1 / 24))\n"
    "    return decibels(np.max(m[near]))\n";

// The burst above 5 kHz around a strike at b seconds: the peak (dBFS) of
// the signal through an 8th-order Butterworth high-pass at 5 kHz over
// [b - 5 ms, b + 30 ms).
const char* const kBurstAbove5k =
    "def measure(x, a, b):\n"
    "    sos = signal.butter(8, 5000, 'highpass', fs=rate, output='sos')\n"
    "    y = signal.sosfilt(sos, x)\n"
    "    return decibels(np.max(np.abs(y[int((b - 0.005) * rate):int((b + 0.03) * rate)])))\n";

class PedalVoices : public PluginLibraryTest {
 protected:
  void TearDown() override {
    if (host.effect()) host.dispatch(effMainsChanged, 0, 0);
  }

  // A fresh instance playing the factory sound of program `program` as
  // shipped (chosen by a Program Change, its room settled).
  void freshInstance(int program) {
    host.unload();
    load();
    switchOn();
    EventBlock<1> change;
    change.add(0, 0xC0, program, 0);
    render(kRate / 5, change.get());
  }

  // The messages at their times over `seconds`, on a thread of its own (as
  // a host's audio thread), both channels.
  Stereo play(std::vector<TimedMessage> messages, double seconds) {
    playTimed(std::move(messages), seconds);
    return {left, right};
  }

  // The sound as shipped, in the random state of clock second `second`.
  Stereo playSound(int program, time_t second, const std::vector<TimedMessage>& messages, double seconds) {
    kvf_test::HeldClock clock(second);
    freshInstance(program);
    return play(messages, seconds);
  }
};

// The pedal down at 0, and the keys, one every `step` seconds from `start`,
// each struck at velocity 100 (the last at `lastVelocity`) and released
// kHeld after its strike (the first key released with the others unless
// `firstHeld`); answers the time of the last strike.
double pedalledRun(std::vector<TimedMessage>& messages, const std::vector<int>& keys, double start, bool firstHeld,
                   double step = kStep, int lastVelocity = 100) {
  messages.push_back({0.0, 0xB0, 64, 127});
  double at = start;
  for (size_t k = 0; k < keys.size(); ++k) {
    at = start + step * static_cast<double>(k);
    messages.push_back({at, 0x90, keys[k], k + 1 == keys.size() ? lastVelocity : 100});
    if (!(firstHeld && k == 0)) messages.push_back({at + kHeld, 0x80, keys[k], 0});
  }
  return at;
}

// A Vibraphone F3 under the pedal, then a run of more keys (whole tones from
// G3) that reaches the voices' count with the F3: over the 150 ms after the
// run's last note the F3 rings within 3 dB of the passage without that
// note, on either channel. Once with the F3's key released (a run of 16,
// within the voices), once with it held through a run of as many keys as
// the voices: the last note then needs a voice, and takes one that the
// pedal alone holds. Before, with 16 voices, the 17th note took the F3's
// (the oldest) voice: the F3 fell by about 26 dB.
TEST_F(PedalVoices, APedalledNoteRingsOnPastARunThatFillsTheVoices) {
  const int voices = productVoices();
  ASSERT_GT(voices, 1);
  struct Case {
    const char* what;
    int run;  // keys after the F3
    bool held;
  };
  const Case cases[] = {{"F3 released, a run of 16", 16, false}, {"F3 held, a run as long as the voices", voices, true}};
  std::vector<Stereo> renders;
  std::vector<std::pair<double, double>> arguments;
  for (const Case& c : cases) {
    std::vector<int> keys = {53};
    for (int k = 0; k < c.run; ++k) keys.push_back(std::min(55 + 2 * k, 127));
    std::vector<TimedMessage> whole, without;
    const double last = pedalledRun(whole, keys, 0.05, c.held);
    keys.pop_back();
    pedalledRun(without, keys, 0.05, c.held);
    const time_t second = 1700000000 + 7 * static_cast<time_t>(renders.size());
    renders.push_back(playSound(kVibraphone, second, whole, last + 0.16));
    renders.push_back(playSound(kVibraphone, second, without, last + 0.16));
    arguments.push_back({kF3, last});
    arguments.push_back({kF3, last});
  }
  const auto levels = measureBoth(renders, arguments, kPartialLevel);
  for (size_t k = 0; k + 1 < levels.size(); k += 2) {
    SCOPED_TRACE(cases[k / 2].what);
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_GT(levels[k + 1][channel], -90.0) << "the F3 without the last note";
      EXPECT_NEAR(levels[k][channel], levels[k + 1][channel], 3.0) << "channel " << channel;
    }
    std::printf("%s: F3 %.1f / %.1f dBFS (left / right) against %.1f / %.1f without the last note\n",
                cases[k / 2].what, levels[k][0], levels[k][1], levels[k + 1][0], levels[k + 1][1]);
  }
}

// One note more than the voices, all under the pedal (a fast run of
// semitones from F3, 15 ms apart, each released at once): the last note
// takes the first note's voice. The burst above 5 kHz at that strike stays
// within 6 dB of the same passage without the first note (where the last
// note finds a free voice), on either channel. The last note is the
// softest (velocity 1), so that what its own mallet adds does not hide
// what the taken voice does. Before, the taken voice was struck again one
// frame after its note-off and its ring retuned under the new strike:
// 6 to 9 dB over (Vibraphone), 12 to 14 (Marimba).
TEST_F(PedalVoices, AVoiceTakenUnderThePedalMakesNoBurst) {
  const int voices = productVoices();
  ASSERT_GT(voices, 1);
  std::vector<int> keys;
  for (int k = 0; k <= voices; ++k) keys.push_back(std::min(53 + k, 127));
  std::vector<TimedMessage> taken, free;
  constexpr double kFast = 0.015;
  const double last = pedalledRun(taken, keys, 0.05, false, kFast, 1);
  keys.erase(keys.begin());
  pedalledRun(free, keys, 0.05 + kFast, false, kFast, 1);
  const struct {
    const char* name;
    int program;
  } sounds[] = {{"Vibraphone", kVibraphone}, {"Marimba", kMarimba}};
  std::vector<Stereo> renders;
  std::vector<std::pair<double, double>> arguments;
  for (const auto& sound : sounds) {
    const time_t second = 1700000003 + 7 * static_cast<time_t>(renders.size());
    renders.push_back(playSound(sound.program, second, taken, last + 0.04));
    renders.push_back(playSound(sound.program, second, free, last + 0.04));
    arguments.push_back({0.0, last});
    arguments.push_back({0.0, last});
  }
  const auto bursts = measureBoth(renders, arguments, kBurstAbove5k);
  for (size_t k = 0; k + 1 < bursts.size(); k += 2) {
    SCOPED_TRACE(sounds[k / 2].name);
    for (int channel = 0; channel < 2; ++channel) {
      ASSERT_GT(bursts[k + 1][channel], -200.0);
      EXPECT_LE(bursts[k][channel], bursts[k + 1][channel] + 6.0) << "channel " << channel;
    }
    std::printf("%s: burst above 5 kHz %.1f / %.1f dBFS (left / right) against %.1f / %.1f without the steal\n",
                sounds[k / 2].name, bursts[k][0], bursts[k][1], bursts[k + 1][0], bursts[k + 1][1]);
  }
}

}  // namespace
