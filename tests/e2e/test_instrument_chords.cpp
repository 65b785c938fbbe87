// Chords through the plug-in's entry point: no strike takes level from
// another, so a chord carries the energy of its notes struck apart (their
// power sum), and a note struck with others (an accent over a soft chord,
// after a drag's or a ruff's grace notes, in a chord spread by hand) sounds
// as it does alone. Each factory sound is loaded as a state, dry (no room,
// tremolo or strike's chance) with its damper at its most, and its strikes
// follow one another on one thread: each case is let go with All Sound Off
// and struck again from silence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_strike_rig.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The sound dry (no room, tremolo or strike's chance), 20 dB down: every
// chord far inside the output stage's linear range.
class InstrumentChords : public StrikeRig {
 protected:
  void use(const std::string& sound) {
    StrikeRig::use(sound, {{"room", 0.0}, {"tremolo_depth", 0.0}, {"variation", 0.0}}, 20);
  }
  std::vector<float> play(const std::vector<Strike>& strikes, size_t frames) {
    StrikeRig::play(strikes, frames);
    return mid();
  }
};

double energy(const std::vector<float>& x) {
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return sum;
}

// The energy of the narrow band at `hz` over `frames` frames from `from`:
// the squared magnitude of the Hann-windowed transform there (its main
// lobe is 4 / (frames / rate) Hz wide: 20 Hz over 200 ms).
double bandEnergy(const std::vector<float>& x, size_t from, size_t frames, double hz) {
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < frames && from + i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(frames));
    const double phase = 2 * kPi * hz * static_cast<double>(i) / kRate;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
  }
  return re * re + im * im;
}

double keyHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

size_t ms(double t) { return static_cast<size_t>(std::lround(t * kRate / 1000.0)); }

// Chords of 2, 3, 4 and 8 notes (a fifth; a triad; the triad with its
// octave; eight across two hands) at velocity 100 on bars, plates, drums
// and a block: the chord's energy over its first 300 ms lies within 1 dB
// of the sum of its notes' energies, each struck alone. With the strikes
// sharing one force (past two notes within 30 ms each sounded at
// (2 / n)^0.5), three notes lay 1.7 to 1.8 dB under their sum, four 2.6 to
// 3.2 and eight 5.7 to 6.2, an eight-note chord no louder than two notes.
// The drums' noise draws anew at every strike, so each case is the mean
// energy of two strikes; over 12 random states the chords lay from -0.6
// to +0.5 dB of their sums.
TEST_F(InstrumentChords, AChordCarriesThePowerSumOfItsNotes) {
  constexpr int kStrikes = 2;
  constexpr size_t kFrames = kRate * 3 / 10;
  const std::map<int, std::vector<int>> shapes = {
      {2, {0, 7}}, {3, {0, 4, 7}}, {4, {0, 4, 7, 12}}, {8, {-12, -5, 0, 4, 7, 12, 16, 19}}};
  const std::vector<std::pair<std::string, int>> sounds = kvf_test::sampledForThisBuild(
      std::vector<std::pair<std::string, int>>{{"Marimba", 60}, {"Vibraphone", 65}, {"Bell Plate", 60},
                                               {"Tom", 48}, {"Electronic Tom", 60}, {"Wood Block", 72}},
      3);
  for (const auto& [sound, root] : sounds) {
    ASSERT_NO_FATAL_FAILURE(use(sound));
    auto mean = [&](const std::vector<Strike>& strikes) {
      double sum = 0.0;
      for (int k = 0; k < kStrikes; ++k) sum += energy(play(strikes, kFrames));
      return sum / kStrikes;
    };
    std::map<int, double> alone;
    for (int step : shapes.at(8)) alone[root + step] = mean({{root + step, 100}});
    std::printf("%-15s on %d:", sound.c_str(), root);
    for (const auto& [count, shape] : shapes) {
      std::vector<Strike> chord;
      double sum = 0.0;
      for (int step : shape) {
        chord.push_back({root + step, 100});
        sum += alone[root + step];
      }
      const double against = 10 * std::log10(mean(chord) / sum);
      std::printf("  %d notes %+.1f dB (their sum %+.1f dB over the root)", count, against,
                  10 * std::log10(sum / alone[root]));
      EXPECT_NEAR(against, 0.0, 1.0) << sound << ", " << count << " notes against their power sum";
    }
    std::printf("\n");
  }
}

// A note struck with others sounds as it does alone (its fundamental's
// narrow band over 200 ms from its strike, within 0.5 dB), on the Marimba
// and the Vibraphone: C5 at velocity 127 over a soft triad (C4, E4, G4 at
// 50) struck with it; C5 after a drag (B4 twice at 50, 24 and 12 ms
// before) and after a ruff (G4, A4, B4 at 50, 27, 18 and 9 ms before); and
// each note of a chord spread by hand (C4, E4, G4, C5 at 100, 8 ms apart)
// against itself alone at its frame. With the strikes sharing one force
// the accent lay 3.0 dB under itself alone, after the drag 1.8 and after
// the ruff 3.0, and the spread chord's notes 0.0, 0.0, -1.8 and -3.0 dB in
// the order struck. The bars' notes draw no noise: every state gives the
// same figures, within 0.01 dB of themselves alone.
TEST_F(InstrumentChords, ANoteStruckWithOthersSoundsAsItDoesAlone) {
  constexpr size_t kFrames = kRate * 4 / 10, kBand = kRate / 5;
  const size_t at = ms(40);  // the main note's frame, after the grace notes
  struct Case {
    const char* name;
    std::vector<Strike> with;  // the main note last
  };
  const std::vector<Case> accents = {
      {"accent over a soft triad", {{60, 50, at}, {64, 50, at}, {67, 50, at}, {72, 127, at}}},
      {"drag", {{71, 50, at - ms(24)}, {71, 50, at - ms(12)}, {72, 127, at}}},
      {"ruff", {{67, 50, at - ms(27)}, {69, 50, at - ms(18)}, {71, 50, at - ms(9)}, {72, 127, at}}},
  };
  const std::vector<Strike> spread = {{60, 100, at}, {64, 100, at + ms(8)}, {67, 100, at + ms(16)}, {72, 100, at + ms(24)}};
  for (const char* sound : {"Marimba", "Vibraphone"}) {
    ASSERT_NO_FATAL_FAILURE(use(sound));
    auto level = [&](const std::vector<float>& x, const Strike& s) { return bandEnergy(x, s.frame, kBand, keyHz(s.key)); };
    for (const Case& c : accents) {
      const Strike& main = c.with.back();
      const double against = 10 * std::log10(level(play(c.with, kFrames), main) / level(play({main}, kFrames), main));
      std::printf("%-10s %-24s the accent %+.2f dB against itself alone\n", sound, c.name, against);
      EXPECT_NEAR(against, 0.0, 0.5) << sound << ", " << c.name;
    }
    const std::vector<float> chord = play(spread, kFrames);
    std::printf("%-10s chord spread 8 ms apart:", sound);
    for (const Strike& s : spread) {
      const double against = 10 * std::log10(level(chord, s) / level(play({s}, kFrames), s));
      std::printf(" %+.2f", against);
      EXPECT_NEAR(against, 0.0, 0.5) << sound << ", the spread chord's key " << s.key;
    }
    std::printf(" dB against each note alone\n");
  }
}

}  // namespace
