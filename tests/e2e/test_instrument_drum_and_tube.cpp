// The Frame Drum and the Stamping Tube through the plug-in's entry point,
// each chosen by its program change as the player gets it (its room, Width
// and Variation), both channels measured by numpy; a host's session
// saved when the Stamping Tube was called the Bottle; and the drums struck
// again and again at one velocity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/e2e_strike_rig.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

constexpr double kStrikeSeconds = 0.5;  // each strike, held
constexpr double kFirstStrike = 0.05;   // the program's levels have settled

class DrumAndTube : public InstrumentInstanceTest {
 protected:
  // A fresh instance, program `program` (its Room turned to 0 through the
  // host when `dry`), then each key of `keys` struck (velocity 100) and held
  // kStrikeSeconds, one after another on one thread: each strike finds the
  // noise and the strikes' chance (Variation) in another state. Answers the
  // left then the right channel of each strike, kStrikeSeconds each, one
  // after another.
  std::vector<float> strikes(int program, const std::vector<int>& keys, bool dry = false) {
    freshInstance();
    EventBlock<1> change;
    change.add(0, 0xC0, program, 0);
    render(kBlock, change.get());
    if (dry) {
      const std::vector<ParameterDescription> parameters = productParameters();
      for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].key == "room") host.effect()->setParameter(host.effect(), static_cast<int>(i), 0.0f);
    }
    std::vector<TimedMessage> messages;
    for (size_t k = 0; k < keys.size(); ++k) {
      const double at = kFirstStrike + kStrikeSeconds * static_cast<double>(k);
      messages.push_back({at, 0x90, keys[k], 100});
      messages.push_back({at + kStrikeSeconds - 0.001, 0x80, keys[k], 0});
    }
    playTimed(messages, kFirstStrike + kStrikeSeconds * static_cast<double>(keys.size()));
    const size_t n = static_cast<size_t>(kStrikeSeconds * kRate);
    std::vector<float> channels;
    for (size_t k = 0; k < keys.size(); ++k) {
      const size_t start = static_cast<size_t>((kFirstStrike + kStrikeSeconds * static_cast<double>(k)) * kRate);
      for (const std::vector<float>* channel : {&left, &right})
        channels.insert(channels.end(), channel->begin() + start, channel->begin() + start + n);
    }
    return channels;
  }
  // The strikes of `keys` on program `program` (see strikes), and numpy's
  // figures of each channel of each strike: `setup`, then `perStrike` for
  // each channel (y its samples, key its key), which prints three figures.
  // One row a channel (left, right, strike after strike); empty, and a
  // failure, when the program fails or prints other rows.
  std::vector<std::vector<double>> figures(int program, const std::vector<int>& keys, bool dry,
                                           const std::string& setup, const std::string& perStrike) {
    const std::vector<float> samples = strikes(program, keys, dry);
    std::string keyList;
    for (int key : keys) keyList += std::to_string(key) + ",";
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(
        partialsFinder() + "keys = [" + keyList + "]\n" + setup +
            "for s, y in enumerate(x):\n"
            "    key = keys[s // 2]\n" + perStrike,
        std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    const std::vector<std::vector<double>> rows = kvf_test::number_rows(result.out);
    const bool whole = result.status == 0 && rows.size() == 2 * keys.size() &&
                       std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.size() == 3u; });
    EXPECT_TRUE(whole) << result.out;
    return whole ? rows : std::vector<std::vector<double>>{};
  }
  // Which strike and channel row `s` of figures() is.
  static std::string strikeOf(const std::vector<int>& keys, size_t s) {
    return "key " + std::to_string(keys[s / 2]) + (s % 2 ? ", right" : ", left");
  }
  // x: one row a channel of a strike. partials(y, key, within, top)
  // answers the frequencies of the peaks over 10-310 ms after the strike of
  // `key` between a semitone below its note and `top` times it, that stand
  // 6 dB over the lowest point within 8 Hz either side and lie within
  // `within` dB of the strongest there, in order of frequency; y one
  // channel, or several (one a row), whose power spectra are averaged.
  static std::string partialsFinder() {
    return "import sys, numpy as np\n"
           "rate, n = 44100, " + std::to_string(static_cast<size_t>(kStrikeSeconds * kRate)) + "\n"
           "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, n)\n"
           "size = 1 << 17\n"
           "f = np.fft.rfftfreq(size, 1 / rate)\n"
           "def hz(key): return 440 * 2 ** ((key - 69) / 12)\n"
           "def partials(y, key, within, top):\n"
           "    y = np.atleast_2d(y)[:, int(0.01 * rate):int(0.31 * rate)]\n"
           "    band = np.where((f > hz(key) * 2 ** (-1 / 12)) & (f < top * hz(key)))[0]\n"
           "    power = np.mean(np.abs(np.fft.rfft(y * np.hanning(y.shape[1]), size)) ** 2, axis=0)\n"
           "    d = 10 * np.log10(power[band] + 1e-300)\n"
           "    w = int(8 / (rate / size))\n"
           "    floor = np.lib.stride_tricks.sliding_window_view(np.pad(d, w, 'edge'), 2 * w + 1).min(axis=1)\n"
           "    highest = np.lib.stride_tricks.sliding_window_view(np.pad(d, w, 'edge'), 2 * w + 1).max(axis=1)\n"
           "    k = np.where((d == highest) & (d > floor + 6))[0]\n"
           "    k = k[d[k] > d[k].max() - within]\n"
           "    return f[band[k]]\n";
  }

  kvf_test::HeldClock clock{1700000000};
};

class DrumStrikes : public StrikeRig {};

// The Frame Drum is a round head: over the real instrument's range (a frame
// drum's head, C2-C4) its partials lie at the circular membrane's ratios,
// its modes (1,1) and (2,1) at 1.593 and 2.136 times its lowest, (0,1),
// within 3 % (j(1,1) / j(0,1) and j(2,1) / j(0,1), the first zeros of the
// Bessel functions J1, J2 and J0, found here from Bessel's integral;
// Fletcher & Rossing, The Physics of Musical Instruments, 2nd ed., ch. 3
// and ch. 18), and that lowest partial is the key, within 10 cents. Two
// strikes of each key, each channel measured; the partials taken are those
// within 40 dB of the strongest. Before, the drum was a rectangular
// membrane: 1.46, 1.70 and 2.00 times its lowest.
TEST_F(DrumAndTube, TheFrameDrumRingsARoundHeadsModes) {
  const std::vector<int> keys = kvf_test::sampledForThisBuild(std::vector<int>{36, 36, 48, 48, 60, 60}, 3);
  const auto rows = figures(
      kFrameDrum, keys, false,
      "tau = np.linspace(0, np.pi, 4001)\n"
      "def bessel(m, z): return np.trapz(np.cos(m * tau - z * np.sin(tau)), tau) / np.pi\n"
      "def zero(m, a, b):\n"
      "    for _ in range(60):\n"
      "        a, b = (a, (a + b) / 2) if bessel(m, a) * bessel(m, (a + b) / 2) <= 0 else ((a + b) / 2, b)\n"
      "    return a\n"
      "targets = [zero(1, 3, 4.5) / zero(0, 2, 3), zero(2, 4.5, 5.5) / zero(0, 2, 3)]\n",
      "    p = partials(y, key, 40, 3)\n"
      "    off = [np.min(np.abs(p / (r * p[0]) - 1)) for r in targets]\n"
      "    print(1200 * np.log2(p[0] / hz(key)), off[0], off[1])\n");
  ASSERT_FALSE(rows.empty());
  for (size_t s = 0; s < rows.size(); ++s) {
    SCOPED_TRACE(strikeOf(keys, s));
    EXPECT_NEAR(rows[s][0], 0.0, 10.0) << "cents of the lowest partial";
    EXPECT_LE(rows[s][1], 0.03) << "off 1.593 times the lowest";
    EXPECT_LE(rows[s][2], 0.03) << "off 2.136 times the lowest";
  }
}

// The Stamping Tube, program 15, is a tube closed at one end: at C3 and C4,
// without its room (whose echo's narrow peaks stand as high as its weak
// upper partials), its lowest partial is the key (within 10 cents) and
// every partial within 50 dB of the strongest lies at an odd multiple of
// it, within 1 % (a stopped pipe's resonances, (2n - 1) c / 4L: Fletcher &
// Rossing, The Physics of Musical Instruments, 2nd ed., ch. 8), the 3rd
// among them; an open pipe's even partials (2, 4, 6, 8 times) lie 11 % or
// more off the nearest odd multiple. The chunk names it. Each key is
// struck by five instances, each made in another random state, and the
// partials are those of the mean power spectrum of their ten channels:
// the weakest partials taken move with Variation and the contact's noise,
// so that a single strike's lie more than 1 % off at C3 in one state of 12
// (26 of 303, up to 3.5 %), while over 162 sets of five states the
// mean's lie within 0.31 % (0.09 % at C4), under a third of the limit.
TEST_F(DrumAndTube, TheStampingTubeRingsAStoppedPipesOddPartials) {
  constexpr int kStates = 5;
  const std::vector<int> keys{48, 60};
  std::vector<float> samples;
  for (int k = 0; k < kStates; ++k) {
    kvf_test::HeldClock clock(kvf_test::kFirstSecond + k);
    const std::vector<float> some = strikes(kStampingTube, keys, true);
    samples.insert(samples.end(), some.begin(), some.end());
  }
  const kvf_test::CommandResult result = kvf_test::run_python_on_data(
      partialsFinder() + "keys = [48, 60]\n"
      "x = x.reshape(" + std::to_string(kStates) + ", len(keys), 2, n)\n"
      "for j, key in enumerate(keys):\n"
      "    p = partials(x[:, j].reshape(-1, n), key, 50, 8)\n"
      "    multiple = p / p[0]\n"
      "    odd = 2 * np.round((multiple - 1) / 2) + 1\n"
      "    print(1200 * np.log2(p[0] / hz(key)), np.max(np.abs(multiple / odd - 1)),\n"
      "          int(np.any(np.abs(multiple - 3) < 0.03)))\n",
      std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
  const std::vector<std::vector<double>> rows = kvf_test::number_rows(result.out);
  ASSERT_TRUE(result.status == 0 && rows.size() == keys.size() &&
              std::all_of(rows.begin(), rows.end(), [](const auto& row) { return row.size() == 3u; }))
      << result.out;
  EXPECT_NE(chunkNaming("Stamping Tube").find("\nsound=Stamping Tube\n"), std::string::npos);
  for (size_t s = 0; s < rows.size(); ++s) {
    SCOPED_TRACE("key " + std::to_string(keys[s]));
    std::printf("Stamping Tube key %d: lowest partial %+.1f ct, partials up to %.2f %% off the odd multiples\n",
                keys[s], rows[s][0], 100 * rows[s][1]);
    EXPECT_NEAR(rows[s][0], 0.0, 10.0) << "cents of the lowest partial";
    EXPECT_LE(rows[s][1], 0.01) << "a partial off the odd multiples";
    EXPECT_EQ(rows[s][2], 1.0) << "no partial at 3 times the lowest";
  }
}

// A host's session saved when program 15 was called the Bottle (its values,
// "sound=Bottle") loads into a fresh instance, plays C4 to the bit as the
// Stamping Tube's own state does, and the chunk then names the Stamping
// Tube: the old name finds the sound it named.
TEST_F(DrumAndTube, ASessionNamingTheBottlePlaysTheStampingTube) {
  freshInstance();
  EventBlock<1> program;
  program.add(0, 0xC0, kStampingTube, 0);
  render(kBlock, program.get());
  const std::string state = chunkNaming("Stamping Tube");
  const std::string name = "\nsound=Stamping Tube\n";
  const size_t at = state.find(name);
  ASSERT_NE(at, std::string::npos) << state;
  std::string old = state;
  old.replace(at, name.size(), "\nsound=Bottle\n");

  auto play = [&](const std::string& text) {
    freshInstance();
    std::string copy = text;
    EXPECT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), &copy[0]),
              static_cast<intptr_t>(copy.size()));
    render(2 * kBlock);
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(10, 0x90, 60, 100);
    render(kRate / 4, on.get());
    std::vector<float> both = left;
    both.insert(both.end(), right.begin(), right.end());
    return both;
  };
  const std::vector<float> current = play(state);
  const std::vector<float> saved = play(old);
  EXPECT_EQ(saved, current);
  EXPECT_NE(chunkNaming("Stamping Tube").find(name), std::string::npos);
}

// A drummer's strokes at one velocity sound alike: 40 strikes of a key at
// velocity 127, each drum as shipped (its room, Width and Variation; 20 dB
// under its Volume, so that the output's limiter leaves them be), spread
// over their first 100 ms by 3 dB at most in level (the energy of both
// channels) and by 5 dB in their peaks, in each of three random states (the
// clock held before each instance is made: the noise and the strikes'
// chance draw on from strike to strike). The keys are where the spread lay
// widest over every third key from C1 to C6 (the Timpani's from D2, its
// lowest drum, to F#5, beyond which its modes reach its contact's band),
// the Electronic Tom's C8, where its burst stands at the top of its
// band, and the Frame Drum's C8, past the key where its mallet's cut-off
// stops and its burst's band falls back: with a stick of Stiffness 2800
// that band came down among the head's modes, and its 40 strikes spread
// 2.2 to 4.9 dB in level over 118 random states (offsets 100 to 217, over
// 3 dB in 67 of them); with 2200, 1.3 to 2.6 dB. The noise burst holds each value it draws for about a
// millisecond, so a burst of a few dozen values rings a head's modes by as
// much as it happens to draw, and its share of the strike grows 5 dB per
// octave down the keyboard (its power falls 6 dB per octave above 160 Hz,
// under a band that follows the key); the mallet's contact noise is a handful of random values on the
// short strokes of high keys. With the Frame Drum's burst at 0.15 and half
// its stroke contact noise (Noise +0.5), its strikes spread 2.5 to 7.8 dB
// in level and 5 to 10 dB in their peaks at every key; the Tom's C1 to
// E3, with its burst at 0.15, 4.1 to 6.2 dB in their peaks. Over 51 random
// states the worst lay at 2.3 dB in level (the Tom's D#4) and 4.3 dB in
// the peaks (the Tom's C1); over 120 more (offsets 100 to 217) 2.5 and
// 4.5 dB, but for the Electronic Tom's C8, whose 40 strikes spread 3.2 dB
// in level in one of them (2.6 at most in the others): it is held at
// 3.5 dB. With the Tom's and the Frame Drum's clicks (Noise Click), over 27
// random states (offsets 0, 7, 20 .. 140) the worst lay at 2.6 dB in level
// (the Tom's C1) and 4.2 dB in the peaks (the Frame Drum's F#1).
// The Wood Block is struck as the drums are and held here alike: its short
// burst at Noise Level 0.1 spread its strikes 3.2 to 5.4 dB in level at C4,
// G4 and D#5 (its peaks up to 4.9 dB at G3); at 0.015 they spread 1.4 to
// 2.6 dB over every third key from C3 to C7, its level and its contact as
// they were, and over 18 random states (offsets 0, 7, 33, 100, 120, 140)
// these three keys lay at 2.5 dB at the most in level (D#5) and 2.3 dB in
// the peaks. Its C7 spread up to 3.3 dB in some random states (1.6 to 3.3
// over 90, offsets 100 to 129), the burst's share of it small (2.3 to
// 2.9 dB with no burst at all): the rest came from the mallet's contact
// noise (Noise -1), a handful of random values on a high key's short
// stroke, and Variation's draws, which are the strikes' audible
// difference and are kept. With Noise -3 its C7 lay from 1.3 to 2.7 dB
// over 354 (offsets 100 to 217).
// The Stamping Tube is struck as the drums are: its long burst at Noise
// Level 0.12 spread its strikes 4.0 to 11.7 dB in level and 7.4 to 12.1 dB
// in their peaks at G0, C1, G1 and C2, in three random states; with a
// burst of 0.01 and a click (Noise Click) they lay within 1.8 dB in level
// and 1.3 dB in their peaks at these keys over 118 random states (offsets
// 100 to 217).
// The Frame Drum's C1, where its burst's share of the strike is largest:
// with a burst of 0.04 its 40 strikes spread 1.1 to 3.1 dB in level over
// 118 random states (offsets 100 to 217, over 3 dB in one), 1.0 dB at most
// with the burst off; with 0.025 beside a larger click, 0.8 to 2.2 dB over
// 354 (offsets 100 to 217, three states each), its peaks 1.7 dB at most.
TEST_F(DrumStrikes, EachDrumStrikesAlikeAtOneVelocity) {
  struct Case {
    const char* sound;
    int key;
    double level = 3.0;  // dB
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Tom", 24},
                        {"Tom", 33},
                        {"Tom", 63},
                        {"Frame Drum", 24},
                        {"Frame Drum", 30},
                        {"Frame Drum", 42},
                        {"Frame Drum", 72},
                        {"Frame Drum", 84},
                        {"Frame Drum", 108},
                        {"Electronic Tom", 40},
                        {"Electronic Tom", 108, 3.5},
                        {"Timpani", 38},
                        {"Timpani", 49},
                        {"Timpani", 60},
                        {"Wood Block", 60},
                        {"Wood Block", 67},
                        {"Wood Block", 75},
                        {"Wood Block", 96},
                        {"Stamping Tube", 19},
                        {"Stamping Tube", 24},
                        {"Stamping Tube", 31},
                        {"Stamping Tube", 36}},
      3);
  constexpr int kStates = 3, kStrikes = 40;
  constexpr size_t kFrames = kRate / 10;
  for (const Case& c : cases) {
    for (int state = 0; state < kStates; ++state) {
      const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 7 * state);
      ASSERT_NO_FATAL_FAILURE(use(c.sound, {}, 20));
      std::vector<double> levels, peaks;  // dB
      for (int k = 0; k < kStrikes; ++k) {
        play({{c.key, 127}}, kFrames);
        double energy = 0;
        for (size_t i = 0; i < kFrames; ++i) energy += double(left[i]) * left[i] + double(right[i]) * right[i];
        levels.push_back(10 * std::log10(std::max(energy, 1e-30)));
        peaks.push_back(20 * std::log10(std::max(peak(), 1e-15f)));
      }
      const auto [leastLevel, mostLevel] = std::minmax_element(levels.begin(), levels.end());
      const auto [leastPeak, mostPeak] = std::minmax_element(peaks.begin(), peaks.end());
      const double level = *mostLevel - *leastLevel, loudest = *mostPeak - *leastPeak;
      std::printf("%-15s key %3d, state %d: level spread %.1f dB, peak spread %.1f dB\n", c.sound, c.key, state,
                  level, loudest);
      EXPECT_LE(level, c.level) << c.sound << " key " << c.key << " state " << state;
      EXPECT_LE(loudest, 5.0) << c.sound << " key " << c.key << " state " << state;
    }
  }
}

// A stick's contact is brighter than the head's ring: the spectral centroid
// of a strike's first 10 ms over that of its 100-300 ms (numpy's, the
// median over 8 strikes at velocity 127 and both channels, each drum as
// shipped), at every octave from C1 to C6, in two random states (the clock
// held before each instance is made). Each ratio stays at or above the
// least here and within 1.4 times what the larger bursts gave before the
// strikes were made alike (a stroke brighter than that is another drum).
// With only the small bursts that make the strikes alike, the ratios fell
// to 1.32-1.39, 0.90-1.19 and 1.13-1.44 on the Tom's C1 to C3 and to
// 1.52-1.54 and 2.0-2.4 on the Frame Drum's C1 and C2; the click in the
// burst's band (Noise Click) brings the low keys' contact back. Over 18
// random states (clock offsets 0, 7, 20 .. 140) the ratios lay at Tom
// 2.03-2.26 / 1.77-2.36 / 1.24-1.54 / 1.27-1.35 / 1.13-1.16 / 1.04-1.08
// and Frame Drum 1.80-1.95 / 3.76-4.44 / 1.94-2.97 / 1.74-2.00 /
// 1.43-1.56 / 1.05-1.17 (C1 to C6); over 118 more (offsets 100 to 217)
// the Tom's C2 reached 2.49 (1.36 times its 1.83 before) and the Frame
// Drum's C5 fell to 1.37: the limits clear every one by 0.07 or more.
// From C5 up the drums' ring had died so soon that the 100-300 ms were
// mostly the room's echo of their bright strike: at C5 and C6 the Frame
// Drum's lay at 1.36-1.48 and 1.15-1.24, the Tom's at 1.09-1.13 and
// 1.10-1.14, over 118 random states (offsets 100 to 217). Rung a little
// longer (Tone -0.7), the Frame Drum's 1.72-1.83 and 1.53-1.60, the Tom's
// 1.21-1.26 and 1.22-1.29, in the narrower room of then. The wide room's
// echo, brighter, held the Frame Drum's C6 at 1.20-1.25 and the Tom's at
// 1.08-1.12 over 60 states (offsets 100 to 159). The Frame Drum's ring a
// little longer still (Tone -0.6) gives 1.75-1.85 / 3.61-4.00 / 1.92-2.35 /
// 1.76-1.90 / 1.84-1.94 / 1.33-1.39 (C1 to C6), the Tom's
// 2.00-2.23 / 1.68-2.38 / 1.21-1.58 / 1.30-1.41 / 1.22-1.28 /
// 1.08-1.15 over the same 60 states: the limits clear them by 0.07 or more.
// (The Tom's C6 rings out by 100 ms at any Tone up to -0.5, and the room's
// echo of the strike, after it, is as bright at any Room above 0.)
TEST_F(DrumStrikes, EachDrumKeepsItsContact) {
  struct Case {
    const char* sound;
    std::vector<double> least;  // C1, C2 ... C6
    std::vector<double> held;
  };
  const std::vector<Case> cases = {
      {"Tom", {1.8, 1.5, 1.1, 1.15, 1.14, 1.0}, {2.07, 1.83, 1.79, 1.43, 1.29, 1.15}},
      {"Frame Drum", {1.65, 3.3, 1.75, 1.55, 1.6, 1.26}, {1.97, 4.48, 4.59, 3.21, 1.90, 1.35}}};
  constexpr int kStates = 2, kStrikes = 8;
  constexpr size_t kFrames = kRate * 32 / 100;
  for (const Case& c : cases) {
    for (int state = 0; state < kStates; ++state) {
      const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 11 * state);
      ASSERT_NO_FATAL_FAILURE(use(c.sound, {}, 20));
      std::vector<float> samples;  // left then right of each strike of each key
      for (int octave = 0; octave < 6; ++octave) {
        for (int k = 0; k < kStrikes; ++k) {
          play({{24 + 12 * octave, 127}}, kFrames);
          samples.insert(samples.end(), left.begin(), left.end());
          samples.insert(samples.end(), right.begin(), right.end());
        }
      }
      const kvf_test::CommandResult result = kvf_test::run_python_on_data(
          "import sys, numpy as np\n"
          "rate, n = 44100, " + std::to_string(kFrames) + "\n"
          "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(6, -1, n)\n"
          "def centroid(y):\n"
          "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
          "    return (np.fft.rfftfreq(len(y), 1 / rate) * p).sum() / p.sum()\n"
          "for key in x:\n"
          "    print(np.median([centroid(y[:rate // 100]) / centroid(y[rate // 10:3 * rate // 10]) for y in key]))\n",
          std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
      const std::vector<std::vector<double>> rows = kvf_test::number_rows(result.out);
      ASSERT_TRUE(result.status == 0 && rows.size() == 6u) << result.out;
      for (int octave = 0; octave < 6; ++octave) {
        ASSERT_EQ(rows[octave].size(), 1u) << result.out;
        const double ratio = rows[octave][0];
        std::printf("%-10s C%d, state %d: contact ratio %.2f (least %.2f, before %.2f)\n", c.sound, octave + 1,
                    state, ratio, c.least[octave], c.held[octave]);
        EXPECT_GE(ratio, c.least[octave]) << c.sound << " C" << octave + 1 << " state " << state;
        EXPECT_LE(ratio, 1.4 * c.held[octave]) << c.sound << " C" << octave + 1 << " state " << state;
      }
    }
  }
}

}  // namespace
