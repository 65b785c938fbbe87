// The struck metal and the timpani as a percussionist hears them, through
// the plug-in's entry point: each factory sound chosen by a program change
// and played as shipped (its room, Width and Variation), each channel
// measured on its own by numpy, each strike by a fresh instance made in
// another random state (the clock held at another second, so that a run
// repeats): Variation, the contact's noise and the burst drawn anew.
// tools/struck_metal_figures.py sweeps the same figures with the noise free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

class StruckMetal : public InstrumentInstanceTest {
 protected:
  // `strikes` strikes of `key` at `velocity` on factory sound `program`,
  // each held for `frames` from 200 ms after the program change, strike k
  // by an instance made (and played) with the clock held at kFirstSecond +
  // k: each strike another random state of Variation, the contact's noise
  // and the burst. Each strike's left and right channels appended to `all`,
  // one after the other.
  // With `dry`, the sound's Room is set to 0 (by the host, after the
  // program change).
  void play(std::vector<float>& all, int program, int key, int velocity, int strikes, size_t frames,
            bool dry = false) {
    for (int k = 0; k < strikes; ++k) {
      kvf_test::HeldClock clock(kvf_test::kFirstSecond + k);
      freshInstance();
      std::thread([&] {
        EventBlock<1> change;
        change.add(0, 0xC0, program, 0);
        if (dry) {
          render(64, change.get());
          AEffect* effect = host.effect();
          effect->setParameter(effect, kRoomIndex, 0.0f);
          render(kRate / 5);
        } else {
          // The resonator's values glide to the sound's over 90 ms.
          render(kRate / 5, change.get());
        }
        EventBlock<1> on;
        on.add(0, 0x90, key, velocity);
        left.clear();
        right.clear();
        render(frames, on.get());
      }).join();
      all.insert(all.end(), left.begin(), left.begin() + static_cast<long>(frames));
      all.insert(all.end(), right.begin(), right.begin() + static_cast<long>(frames));
    }
  }

  // Per case of `strikes` strikes (both channels of each, as play()
  // appends them): the median, least and most of the strike's spectral
  // centroid (first 10 ms) over the ring's (100..300 ms), one line a case.
  static std::istringstream strikeOverRing(const std::vector<float>& all, int strikes, size_t frames) {
    return figuresOf(
        "import sys, numpy as np\n"
        "rate, n = 44100, " + std::to_string(frames) + "\n"
        "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, " + std::to_string(2 * strikes) + ", n)\n"
        "def centroid(y):\n"
        "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
        "    return (np.fft.rfftfreq(len(y), 1 / rate) * p).sum() / p.sum()\n"
        "for case in x:\n"
        "    r = [centroid(y[:rate // 100]) / centroid(y[rate // 10:3 * rate // 10]) for y in case]\n"
        "    print(np.median(r), min(r), max(r))\n",
        all);
  }

  // numpy's figures on the samples, one line per channel of each strike.
  static std::istringstream figuresOf(const std::string& program, const std::vector<float>& samples) {
    const kvf_test::CommandResult result = kvf_test::run_python_on_data(
        program, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    if (result.status != 0) {
      ADD_FAILURE() << result.out;
      return std::istringstream();
    }
    return std::istringstream(result.out);
  }
};

// The Tubular Bell is heard at its strike note: a chime's strike note lies
// an octave below its 4th partial, and its partials 4, 5 and 6 lie near
// 2 : 3 : 4 of it (Fletcher & Rossing, The Physics of Musical Instruments,
// 2nd ed., ch. 19, on chimes). A chime radiates those partials most: over
// 40..540 ms at C4, C5 and F5 the strongest of partials 4 to 6 is at least
// as loud as each of the two partials below the key (1 and 2, its hum, of a
// free tube's ratios 1 : 2.76 : 5.40 : 8.93 : 13.34 : 18.64; each partial
// is the spectrum's peak within 1.5 % of its ratio, so no other peak below
// the key, the room's or the noise's, takes part), and the strike note stays within
// 10 cents of the key, in every strike: over 303 random states, 6.2 to
// 10.1 dB over them and within 0.8 cents; since the hum dies as the strike
// note does (Tone From), 10.8 to 16.4 dB over 25 (within 0.8 cents). Before,
// partial 2 stood 6 to 14 dB above them.
TEST_F(StruckMetal, TheChimeIsHeardAtItsStrikeNote) {
  // Keys and their strikes: two at each end of the range (under the
  // sanitizers, the ends only).
  const std::vector<std::pair<int, int>> keys =
      kvf_test::sampledForThisBuild(std::vector<std::pair<int, int>>{{60, 2}, {72, 1}, {77, 2}}, 2);
  constexpr size_t kFrames = kRate * 11 / 20;
  std::vector<float> all;
  std::string keyList;  // per channel of each strike
  for (const auto& [key, strikes] : keys) {
    play(all, kTubularBell, key, 100, strikes, kFrames);
    for (int k = 0; k < 2 * strikes; ++k) keyList += std::to_string(key) + ",";
  }
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, n)\n"
      "ratios = np.array([1.0, 2.7565, 5.4039, 8.9330, 13.3443, 18.6374])\n"
      "size = 1 << 16\n"
      "f = np.fft.rfftfreq(size, 1 / rate)\n"
      "def peak(m, centre):\n"
      "    band = np.where((f > centre * 0.985) & (f < centre * 1.015))[0]\n"
      "    k = band[np.argmax(m[band])]\n"
      "    a, b, c = np.log(m[k - 1:k + 2])\n"
      "    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / size, 20 * np.log10(m[k])\n"
      "for key, y in zip([" + keyList + "], x):\n"
      "    hz = 440 * 2 ** ((key - 69) / 12)\n"
      "    y = y[int(0.04 * rate):int(0.54 * rate)]\n"
      "    m = np.abs(np.fft.rfft(y * np.hanning(len(y)), size))\n"
      "    found = [peak(m, 2 * hz / ratios[3] * r) for r in ratios]\n"
      "    level = [d for _, d in found]\n"
      "    print(max(level[3:]) - max(level[:2]), 1200 * np.log2(found[3][0] / 2 / hz))\n";
  std::istringstream in = figuresOf(program, all);
  for (const auto& [key, strikes] : keys) {
    for (int k = 0; k < 2 * strikes; ++k) {
      double margin = 0, cents = 0;
      in >> margin >> cents;
      std::printf("Tubular Bell key %d, strike %d %s: partials 4-6 %+.1f dB over partials 1-2 (the hum), strike note %+.1f ct\n",
                  key, k / 2, k % 2 ? "right" : "left", margin, cents);
      EXPECT_GE(margin, 0.0) << "key " << key << " strike " << k / 2 << (k % 2 ? " right" : " left");
      EXPECT_NEAR(cents, 0.0, 10.0) << "key " << key;
    }
  }
  EXPECT_TRUE(in);
}

// The Tubular Bell is heard at its strike note as it rings: a chime's
// lowest partials (its hum) radiate weakly and die as its strike note does,
// while the register runs shorter up the keyboard. At every key of its
// range (C4 to F5), struck at velocity 100 as shipped, the strongest of
// partials 4 to 6 stays no more than 3 dB under the stronger of partials 1
// and 2 at 3 s (at 2 s on F5, whose note has fallen 30 dB by then); from 1 s
// to then the hum falls at least as far as the strike note less 2 dB; and
// the strike note falls faster at F5 than at G4, and at G4 than at C4 (dB
// a second). Each level is the spectrum's peak within 1.5 % of its ratio
// over 0.4 s (Hann) about the time; each channel of one strike a key, each
// in another random state. Measured over five sets of random states (180
// channels): the strike note 4.2 to 18.8 dB over the hum, the hum falling
// 0.6 dB less than the note to 0.9 dB further, the note falling 5.3 / 7.8 /
// 14.0 dB a second at C4, G4, F5; with the room's two smaller
// reverberators heard alike on both channels, B4's right channel in the
// first random state falls 1.5 dB further (each channel's echo at the hum's
// partial is its own). Before (the hum ringing by its own
// pitch, 5 times as long as the strike note at C4): the note -2.0 (C#4) to
// -35.4 dB (E5) against the hum, the hum falling 8 to 32 dB less than it.
TEST_F(StruckMetal, TheChimeIsHeardAtItsStrikeNoteAsItRings) {
  std::vector<int> keys;
  for (int key = 60; key <= 77; ++key) keys.push_back(key);
  keys = kvf_test::sampledForThisBuild(keys, 4);
  constexpr size_t kFrames = kRate * 33 / 10;
  std::vector<float> all;
  std::string keyList;
  for (int key : keys) {
    play(all, kTubularBell, key, 100, 1, kFrames);
    keyList += std::to_string(key) + "," + std::to_string(key) + ",";
  }
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, n)\n"
      "ratios = np.array([1.0, 2.7565, 5.4039, 8.9330, 13.3443, 18.6374])\n"
      "size = 1 << 17\n"
      "f = np.fft.rfftfreq(size, 1 / rate)\n"
      "def levels(y, key, t):\n"
      "    y = y[int((t - 0.2) * rate):int((t + 0.2) * rate)]\n"
      "    m = np.abs(np.fft.rfft(y * np.hanning(len(y)), size)) + 1e-300\n"
      "    lowest = 2 * 440 * 2 ** ((key - 69) / 12) / ratios[3]\n"
      "    level = [20 * np.log10(m[(f > lowest * r * 0.985) & (f < lowest * r * 1.015)].max()) for r in ratios]\n"
      "    return max(level[3:]), max(level[:2])\n"
      "for key, y in zip([" + keyList + "], x):\n"
      "    late = 2 if key >= 77 else 3\n"
      "    note1, hum1 = levels(y, key, 1)\n"
      "    note, hum = levels(y, key, late)\n"
      "    print(note - hum, (hum1 - hum) - (note1 - note), (note1 - note) / (late - 1))\n";
  std::istringstream in = figuresOf(program, all);
  std::map<int, double> fall;  // dB a second, the louder channel's
  for (int key : keys) {
    for (int c = 0; c < 2; ++c) {
      double margin = 0, humFalls = 0, noteFalls = 0;
      in >> margin >> humFalls >> noteFalls;
      std::printf("Tubular Bell key %d %s: strike note %+.1f dB over the hum at %d s; the hum falls %+.1f dB "
                  "further than the note from 1 s; the note falls %.1f dB/s\n",
                  key, c ? "right" : "left", margin, key >= 77 ? 2 : 3, humFalls, noteFalls);
      SCOPED_TRACE("key " + std::to_string(key) + (c ? " right" : " left"));
      EXPECT_GE(margin, -3.0);
      EXPECT_GE(humFalls, -2.0);
      fall[key] = std::max(fall[key], noteFalls);
    }
  }
  EXPECT_TRUE(in);
  if (fall.count(60) && fall.count(67) && fall.count(77)) {
    EXPECT_GT(fall[67], fall[60]);
    EXPECT_GT(fall[77], fall[67]);
  }
}

// The Gong is an opera gong, whose pitch glides after the strike (the
// larger of the pair down, the smaller up: Fletcher & Rossing, The Physics
// of Musical Instruments, 2nd ed., ch. 20, on Chinese opera gongs): at C3
// and C4 its lowest partial moves 50 cents or more from 80 ms to 1 s, and
// ends on its note within 10 cents (at 1.4 s); over its first 0.5 s the
// 2..6 kHz band lies within 35 dB of the 50..500 Hz band, and the strike
// is brighter than the ring (spectral centroid of the first 10 ms over
// that of 100..300 ms, above 1); each channel of three strikes, each in
// another random state. Variation (the beater's hardness among its
// values) moves the highs: over 105 states they lie 29.5 to 33.4 dB down
// at C3, 1.6 dB inside the limit (19.6 to 22.5 dB at C4); the glide 66 to
// 72 cents, the end within 1.1 cents, the strike 2.3 to 4.0 times the
// ring's centroid.
// Before: no glide (under 14 cents), the highs 49 to 60 dB down, the
// strike darker than the ring (0.7 to 0.9).
TEST_F(StruckMetal, TheGongGlidesAndItsStrikeIsBright) {
  const int keys[] = {48, 60};
  constexpr int kStrikes = 3;
  constexpr size_t kFrames = kRate * 3 / 2;
  std::vector<float> all;
  for (int key : keys) play(all, kGong, key, 100, kStrikes, kFrames);
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(2, -1, n)\n"
      "def power(y, low, high):\n"
      "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
      "    f = np.fft.rfftfreq(len(y), 1 / rate)\n"
      "    return p[(f >= low) & (f < high)].sum()\n"
      "def centroid(y):\n"
      "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
      "    return (np.fft.rfftfreq(len(y), 1 / rate) * p).sum() / p.sum()\n"
      "# The lowest partial's frequency about t: the signal moved down by f0 and\n"
      "# averaged over 100 ms (Hann), its phase's slope over 40 ms.\n"
      "def frequency(y, f0, t):\n"
      "    i, w, h = int(t * rate), rate // 10, rate // 50\n"
      "    k = np.arange(i - w // 2 - h, i + w // 2 + h)\n"
      "    z = np.convolve(y[k] * np.exp(-2j * np.pi * f0 * k / rate), np.hanning(w), 'valid')\n"
      "    phase = np.unwrap(np.angle(z))\n"
      "    return f0 + (phase[-1] - phase[0]) / (2 * np.pi * (len(z) - 1) / rate)\n"
      "for key, notes in zip([48, 60], x):\n"
      "    f0 = 440 * 2 ** ((key - 12 - 69) / 12)\n"
      "    for y in notes:\n"
      "        first = y[:rate // 2]\n"
      "        print(abs(1200 * np.log2(frequency(y, f0, 1.0) / frequency(y, f0, 0.08))),\n"
      "              1200 * np.log2(frequency(y, f0, 1.4) / f0),\n"
      "              10 * np.log10(power(first, 2000, 6000) / power(first, 50, 500)),\n"
      "              centroid(y[:rate // 100]) / centroid(y[rate // 10:3 * rate // 10]))\n";
  std::istringstream in = figuresOf(program, all);
  for (int key : keys) {
    for (int k = 0; k < 2 * kStrikes; ++k) {
      double glide = 0, cents = 0, highs = 0, brighter = 0;
      in >> glide >> cents >> highs >> brighter;
      std::printf("Gong key %d, strike %d %s: glide %.0f ct, ends %+.1f ct, 2-6 kHz %+.1f dB, strike/ring %.2f\n",
                  key, k / 2, k % 2 ? "right" : "left", glide, cents, highs, brighter);
      SCOPED_TRACE("key " + std::to_string(key) + " strike " + std::to_string(k / 2) + (k % 2 ? " right" : " left"));
      EXPECT_GE(glide, 50.0);
      EXPECT_NEAR(cents, 0.0, 10.0);
      EXPECT_GE(highs, -35.0);
      EXPECT_GT(brighter, 1.0);
    }
  }
  EXPECT_TRUE(in);
}

// A chime is struck with a hammer: it starts with a bright clang that dies
// within a fraction of a second. Struck hard (velocity 127), the Tubular
// Bell's first 10 ms has a spectral centroid at least 1.5 times that of
// 100..300 ms at every key of its range (C4 to F5), the median of eight
// strikes (each in another random state, both channels). Measured: medians
// 1.78 (D4) to 2.35, the least single channel 1.67; over two other sets of
// eight states (tools' renders) the medians at C4 to D4 lay 1.79 to 1.82.
// With its register ringing as 1/f (Key Decay 0.4, the highs of its top
// keys longer), over five sets: medians 1.75 (D4) to 2.14, the least single
// channel 1.61. Before: 1.07 to 1.16.
TEST_F(StruckMetal, TheChimeStartsWithAHammersClang) {
  // Under the sanitizers, every third key.
  std::vector<int> keys;
  for (int key = 60; key <= 77; ++key) keys.push_back(key);
  keys = kvf_test::sampledForThisBuild(keys, 3);
  constexpr int kStrikes = 8;
  constexpr size_t kFrames = kRate * 3 / 10;
  std::vector<float> all;
  for (int key : keys) play(all, kTubularBell, key, 127, kStrikes, kFrames);
  std::istringstream in = strikeOverRing(all, kStrikes, kFrames);
  for (int key : keys) {
    double median = 0, least = 0, most = 0;
    in >> median >> least >> most;
    std::printf("Tubular Bell key %d: strike/ring centroid median %.2f (%.2f to %.2f)\n", key, median, least, most);
    EXPECT_GE(median, 1.5) << "key " << key;
  }
  EXPECT_TRUE(in);
}

// The Gong glides as hard as it is struck: an opera gong's pitch glide
// comes from its stiffness growing with the amplitude, so a soft strike
// glides less, and the glide eases out as the ring dies (Fletcher &
// Rossing, ch. 20). At C4 (its note C3), dry (Room 0), the lowest partial's distance from
// the note at 50 ms: velocity 40's at most 0.6 of velocity 127's, each
// velocity above the one below, velocity 127's 80 to 110 cents (its start
// about +110); the glide falls more slowly as it goes (its fall from 400 to
// 500 ms under 0.7 of that from 100 to 200 ms); two strikes in other random
// states (the Gong's Variation) start within 30 cents of each other.
// Measured: 10 / 40 / 80 / 127 at 50 ms 13 / 29 / 70 / 94 cents, the later
// fall 0.42 of the earlier, the strikes alike within 0.1 cent. Before: every
// velocity 110 cents, falling in a straight line (the two falls alike) that
// stopped dead at 0.5 s.
TEST_F(StruckMetal, TheGongGlidesAsHardAsItIsStruck) {
  const int velocities[] = {10, 40, 80, 127};
  constexpr int kStrikes = 2;
  constexpr size_t kFrames = kRate * 7 / 10;
  std::vector<float> all;
  for (int velocity : velocities) play(all, kGong, 60, velocity, kStrikes, kFrames, true);
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, n)\n"
      "f0 = 440 * 2 ** ((48 - 69) / 12)\n"
      "# The lowest partial's frequency about t: the signal moved down by f0 and\n"
      "# averaged over w seconds (Hann), its phase's slope over 20 ms.\n"
      "def cents(y, t, w=0.04):\n"
      "    i, w, h = int(t * rate), int(w * rate), rate // 100\n"
      "    k = np.arange(i - w // 2 - h, i + w // 2 + h)\n"
      "    z = np.convolve(y[k] * np.exp(-2j * np.pi * f0 * k / rate), np.hanning(w), 'valid')\n"
      "    phase = np.unwrap(np.angle(z))\n"
      "    return 1200 * np.log2(1 + (phase[-1] - phase[0]) / (2 * np.pi * (len(z) - 1) / rate) / f0)\n"
      "for y in x:\n"
      "    print(' '.join('%.3f' % cents(y, t) for t in np.arange(0.05, 0.601, 0.05)),\n"
      "          ' '.join('%.3f' % cents(y, t, 0.1) for t in (0.1, 0.2, 0.4, 0.5)))\n";
  std::istringstream in = figuresOf(program, all);
  // Per channel of each strike: every 50 ms from 50 ms, then over 100 ms at
  // 0.1, 0.2, 0.4 and 0.5 s, without the room (whose echo of the glide's
  // earlier pitch moved each figure by up to 10 cents); each judged in the
  // mean of both channels of both strikes.
  constexpr size_t kRows = 2 * kStrikes;
  std::vector<std::vector<double>> glide;
  for (size_t k = 0; k < std::size(velocities) * kRows; ++k) {
    std::vector<double> row(16);
    for (double& c : row) in >> c;
    glide.push_back(row);
  }
  ASSERT_TRUE(in);
  auto mean = [&](size_t v, size_t column) {
    double sum = 0;
    for (size_t k = 0; k < kRows; ++k) sum += glide[v * kRows + k][column];
    return sum / kRows;
  };
  for (size_t v = 0; v < std::size(velocities); ++v) {
    std::printf("Gong C4 velocity %3d:", velocities[v]);
    for (size_t t = 0; t < 12; ++t) std::printf(" %+6.1f", mean(v, t));
    std::printf(" ct (every 50 ms from 50 ms)\n");
    double least = 1e9, most = -1e9;
    for (size_t k = 0; k < kRows; ++k) {
      least = std::min(least, glide[v * kRows + k][0]);
      most = std::max(most, glide[v * kRows + k][0]);
    }
    EXPECT_LE(most - least, 30.0) << "velocity " << velocities[v];
    if (v > 0) {
      EXPECT_GT(mean(v, 0), mean(v - 1, 0) + 5.0) << "velocity " << velocities[v];
    }
  }
  EXPECT_LE(mean(1, 0), 0.6 * mean(3, 0));
  EXPECT_GE(mean(3, 0), 80.0);
  EXPECT_LE(mean(3, 0), 110.0);
  // The hard strikes' fall, over 100 ms windows: 100 -> 200 ms against
  // 400 -> 500 ms.
  const double early = mean(3, 12) - mean(3, 13), late = mean(3, 14) - mean(3, 15);
  std::printf("Gong C4 velocity 127: falls %.1f ct from 0.1 to 0.2 s, %.1f ct from 0.4 to 0.5 s\n", early, late);
  EXPECT_LT(late, 0.7 * early) << "a straight glide falls alike";
}

// A stick's contact: struck hard (velocity 127), the first 10 ms is
// brighter than the ring, its spectral centroid at least 1.5 times that of
// 100..300 ms, at every key of the Timpani's range (its four drums, D2 to
// C4), the Gong's (C3 to C5) and the Bell Plate's (C3 to C6), as on the
// bars (whose ratios are 2.3 to 4.9). A mallet's contact is short and its
// force's spectrum reaches far above the modes that ring on (Fletcher &
// Rossing, The Physics of Musical Instruments, 2nd ed., ch. 18, on mallets
// and sticks). Variation (the mallet's hardness among its values) and the
// contact's noise move the figure from strike to strike, so each key holds
// the median of 8 strikes, both channels each: 8 instances, each made in
// another random state (the clock held at another second), play every key
// of the three sounds once, one after another, an All Sound Off clearing
// the room between them, so that each strike also draws on. Each key's
// median and the lowest of the medians by sound are printed: in these
// states the lowest lie at 2.19 (Timpani, D#2), 1.82 (Gong, D3) and 2.04
// (Bell Plate, F3). Over 9 sets of 8 states the lowest medians lay at 2.02
// to 2.21 (Timpani), 1.82 to 2.25 (Gong) and 2.00 to 2.09 (Bell Plate).
// The Timpani's lay from 1.02 to 2.30 while its contact was a burst of a
// dozen held noise values, which some strikes drew nearly flat: 5 to 28 dB
// of the first 10 ms above 1.5 kHz, and no contact to hear in the worst.
TEST_F(StruckMetal, AStickStrikesBrighterThanTheRingAtEveryKey) {
  struct Range {
    const char* sound;
    int program, low, high;
  };
  const Range ranges[] = {{"Timpani", kTimpani, 38, 60}, {"Gong", kGong, 48, 72}, {"Bell Plate", kBellPlate, 48, 84}};
  struct Case {
    const char* sound;
    int program, key;
  };
  std::vector<Case> all;
  for (const Range& r : ranges)
    for (int key = r.low; key <= r.high; ++key) all.push_back({r.sound, r.program, key});
  // Under the sanitizers, every third key.
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(all, 3);
  constexpr int kStrikes = 8;
  constexpr size_t kFrames = kRate * 3 / 10;
  // strikes[k] holds strike k of every case, left then right.
  std::vector<std::vector<float>> strikes(kStrikes);
  for (int k = 0; k < kStrikes; ++k) {
    kvf_test::HeldClock clock(kvf_test::kFirstSecond + k);
    freshInstance();
    std::thread([&] {
      int program = -1;
      for (const Case& c : cases) {
        if (c.program != program) {
          program = c.program;
          EventBlock<1> change;
          change.add(0, 0xC0, program, 0);
          // The resonator's values glide to the sound's over 90 ms.
          render(kRate / 5, change.get());
        }
        EventBlock<1> on;
        on.add(0, 0x90, c.key, 127);
        left.clear();
        right.clear();
        render(kFrames, on.get());
        strikes[static_cast<size_t>(k)].insert(strikes[static_cast<size_t>(k)].end(), left.begin(),
                                               left.begin() + static_cast<long>(kFrames));
        strikes[static_cast<size_t>(k)].insert(strikes[static_cast<size_t>(k)].end(), right.begin(),
                                               right.begin() + static_cast<long>(kFrames));
        EventBlock<2> off;
        off.add(0, 0x80, c.key, 0);
        off.add(0, 0xB0, 120, 0);
        render(kBlock, off.get());
      }
    }).join();
  }
  std::vector<float> samples;
  for (const std::vector<float>& s : strikes) samples.insert(samples.end(), s.begin(), s.end());
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(" + std::to_string(kStrikes) +
      ", -1, 2, n)\n"
      "def centroid(y):\n"
      "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
      "    return (np.fft.rfftfreq(len(y), 1 / rate) * p).sum() / p.sum()\n"
      "for c in range(x.shape[1]):\n"
      "    r = [centroid(y[:rate // 100]) / centroid(y[rate // 10:3 * rate // 10]) for y in x[:, c].reshape(-1, n)]\n"
      "    print(np.median(r), min(r), max(r))\n";
  std::istringstream in = figuresOf(program, samples);
  std::map<std::string, std::pair<double, int>> lowest;
  for (const Case& c : cases) {
    double median = 0, least = 0, most = 0;
    in >> median >> least >> most;
    std::printf("%-10s key %d: centroid ratio median %.2f (%.2f to %.2f)\n", c.sound, c.key, median, least, most);
    EXPECT_GE(median, 1.5) << c.sound << " key " << c.key;
    auto at = lowest.find(c.sound);
    if (at == lowest.end() || median < at->second.first) lowest[c.sound] = {median, c.key};
  }
  for (const auto& [sound, low] : lowest) std::printf("%-10s lowest median %.2f at key %d\n", sound.c_str(), low.first, low.second);
  EXPECT_TRUE(in);
}

}  // namespace
