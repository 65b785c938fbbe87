// The struck metal and the timpani as a percussionist hears them, through
// the plug-in's entry point: each factory sound chosen by a program change
// and played as shipped (its room, Width and Variation), each channel
// measured on its own by numpy, each strike by a fresh instance made in
// another random state (the clock held at another second, so that a run
// repeats): Variation, the contact's noise and the burst drawn anew.
// tools/struck_metal_figures.py sweeps the same figures with the noise free.
#include <gtest/gtest.h>

#include <cstdio>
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

constexpr int kTubularBell = 6, kGong = 7, kBellPlate = 8, kTimpani = 9;  // program numbers

class StruckMetal : public InstrumentInstanceTest {
 protected:
  // `strikes` strikes of `key` at `velocity` on factory sound `program`,
  // each held for `frames` from 200 ms after the program change, strike k
  // by an instance made (and played) with the clock held at kFirstSecond +
  // k: each strike another random state of Variation, the contact's noise
  // and the burst. Each strike's left and right channels appended to `all`,
  // one after the other.
  void play(std::vector<float>& all, int program, int key, int velocity, int strikes, size_t frames) {
    for (int k = 0; k < strikes; ++k) {
      kvf_test::HeldClock clock(kvf_test::kFirstSecond + k);
      freshInstance();
      std::thread([&] {
        EventBlock<1> change;
        change.add(0, 0xC0, program, 0);
        // The resonator's values glide to the sound's over 90 ms.
        render(kRate / 5, change.get());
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
// as loud as each partial below the key (1 and 2, of a free tube's ratios
// 1 : 2.76 : 5.40 : 8.93 : 13.34 : 18.64), and the strike note stays within
// 10 cents of the key, in every strike: over 303 random states, 6.2 to
// 10.1 dB over them and within 0.8 cents. Before, partial 2 stood 6 to 14
// dB above them.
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
      std::printf("Tubular Bell key %d, strike %d %s: strike partials %+.1f dB over those below, strike note %+.1f ct\n",
                  key, k / 2, k % 2 ? "right" : "left", margin, cents);
      EXPECT_GE(margin, 0.0) << "key " << key << " strike " << k / 2 << (k % 2 ? " right" : " left");
      EXPECT_NEAR(cents, 0.0, 10.0) << "key " << key;
    }
  }
  EXPECT_TRUE(in);
}

// The Gong is an opera gong, whose pitch glides after the strike (the
// larger of the pair down, the smaller up: Fletcher & Rossing, The Physics
// of Musical Instruments, 2nd ed., ch. 20, on Chinese opera gongs): at C3
// and C4 its lowest partial moves 50 cents or more from 80 ms to 1 s, and
// ends on its note within 10 cents (at 1.4 s); over its first 0.5 s the
// 2..6 kHz band lies within 33 dB of the 50..500 Hz band, and the strike
// is brighter than the ring (spectral centroid of the first 10 ms over
// that of 100..300 ms, above 1); each channel of three strikes, each in
// another random state. Variation (the beater's hardness among its
// values) moves the highs: over 303 states they lie 27.4 to 31.5 dB down
// at C3 (more than 30 dB in 7 states), 1.5 dB inside the limit; the glide
// 97 to 104 cents, the end within 0.6 cents, the strike 1.95 to 3.5 times
// the ring's centroid.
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
      EXPECT_GE(highs, -33.0);
      EXPECT_GT(brighter, 1.0);
    }
  }
  EXPECT_TRUE(in);
}

// A stick's contact: struck hard (velocity 127), the first 10 ms is
// brighter than the ring, its spectral centroid at least 1.5 times that of
// 100..300 ms, on the Gong and the Bell Plate at both ends of their ranges
// and on the Timpani at its low end (D2; at C4 the contact the headroom
// leaves reaches 1.2 to 2.5), as on the bars (whose ratios are 2.3 to 4.9). A mallet's
// contact is short and its force's spectrum reaches far above the modes
// that ring on (Fletcher & Rossing, The Physics of Musical Instruments,
// 2nd ed., ch. 18, on mallets and sticks). Variation (the mallet's
// hardness among its values) and the contact's noise move the figure from
// strike to strike, so each case holds the median of seven strikes, each
// in another random state, and both channels: over 303
// states a single Timpani D2 strike gives 1.11 to 4.8 (under 1.5 in one
// state of 22), the median of seven 1.70 or more over 297 sets of seven,
// 0.2 above the limit; the Gong and the Bell Plate's strikes give 2.06 or
// more. Before: 0.7 to 1.3.
TEST_F(StruckMetal, AStickStrikesBrighterThanTheRing) {
  struct Row {
    const char* sound;
    int program, key;
  };
  // Under the sanitizers, every other case.
  const std::vector<Row> rows = kvf_test::sampledForThisBuild(
      std::vector<Row>{{"Timpani", kTimpani, 38}, {"Gong", kGong, 48}, {"Gong", kGong, 72},
                       {"Bell Plate", kBellPlate, 48}, {"Bell Plate", kBellPlate, 84}},
      2);
  constexpr int kStrikes = 7;
  constexpr size_t kFrames = kRate * 3 / 10;
  std::vector<float> all;
  for (const Row& row : rows) play(all, row.program, row.key, 127, kStrikes, kFrames);
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kFrames) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, " + std::to_string(2 * kStrikes) + ", n)\n"
      "def centroid(y):\n"
      "    p = np.abs(np.fft.rfft(y * np.hanning(len(y)))) ** 2\n"
      "    return (np.fft.rfftfreq(len(y), 1 / rate) * p).sum() / p.sum()\n"
      "for case in x:\n"
      "    r = [centroid(y[:rate // 100]) / centroid(y[rate // 10:3 * rate // 10]) for y in case]\n"
      "    print(np.median(r), min(r), max(r))\n";
  std::istringstream in = figuresOf(program, all);
  for (const Row& row : rows) {
    double median = 0, least = 0, most = 0;
    in >> median >> least >> most;
    std::printf("%-10s key %d: centroid ratio median %.2f (%.2f to %.2f)\n", row.sound, row.key, median, least, most);
    EXPECT_GE(median, 1.5) << row.sound << " key " << row.key;
  }
  EXPECT_TRUE(in);
}

}  // namespace
