// The output stage through the plug-in's entry point: what a player strikes
// at each factory sound's own Volume, a single note, a chord, a double
// trigger, against what leaves the instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_strike_rig.h"
#include "tests/support/held_clock.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

double dbfs(float peak) { return 20 * std::log10(std::max(peak, 1e-30f)); }

// The limiter's threshold, and where the soft clipper after it starts to
// bend.
const double kThresholdDb = -4.0, kBendDb = 20 * std::log10(0.7);

// The keys of a chord: root, third, fifth and octave, in one hand or in
// two an octave apart (the middle key struck twice), at velocity v.
std::vector<Strike> chord(int root, int hands, int velocity = 127) {
  std::vector<Strike> keys;
  for (int hand = 0; hand < hands; ++hand)
    for (int step : {0, 4, 7, 12}) keys.push_back({root + 12 * hand + step, velocity});
  return keys;
}

// `count` strikes cycling through the keys at `rate` strikes a second.
std::vector<Strike> roll(const std::vector<int>& keys, double rate, int count) {
  std::vector<Strike> strikes;
  for (int k = 0; k < count; ++k)
    strikes.push_back({keys[static_cast<size_t>(k) % keys.size()], 127, static_cast<size_t>(k * kRate / rate)});
  return strikes;
}

class InstrumentOutputStage : public StrikeRig {
 protected:
  // Both channels of `times` plays of the strikes, one after another in
  // one instance, `quieter` dB under the sound's own Volume.
  std::vector<float> plays(const std::string& sound, const std::map<std::string, double>& values, double quieter,
                           const std::vector<Strike>& strikes, size_t frames, int times) {
    std::vector<float> all;
    use(sound, values, quieter);
    for (int k = 0; k < times; ++k) {
      play(strikes, frames);
      all.insert(all.end(), left.begin(), left.end());
      all.insert(all.end(), right.begin(), right.end());
    }
    return all;
  }
};

// The loudest single strikes, at velocity 127 as each sound is set (its
// room, Width and Variation), 20 dB down and measured back up: their peak
// on either channel over the first 200 ms stays at -7 dBFS or below, 3 dB
// under the output limiter's threshold (-4 dBFS), which a single note then
// never reaches. The cases are the keys
// where a sweep of 300 strikes on every key found each sound's loudest, and
// the Electronic Tom's top keys, where its noise burst, at the top of its
// filter's band (0.46 of the rate), rang its highest modes as its pitch
// glided down through them: with its Noise Level at 0.3 its C8 peaked from
// -12.7 to -0.4 dBFS over 300 strikes and its B7 and A8 reached -1.9 and
// -3.0; at 0.06 its loudest key over 300 strikes lay at -10.8 dBFS, in two
// sweeps (its strikes at velocity 40 and 100 keep their level at every key,
// and at 127 its middle C sounds 0.6 dB softer). Over 300 strikes the others'
// loudest lay at -9.9 (Wood Block A#6) to -10.7 dBFS (Tubular Bell G1).
// Over 9 random states the cases here lay at -9.2 dBFS at the most (the
// Wood Block), the Electronic Tom's at -10.4.
TEST_F(InstrumentOutputStage, TheLoudestSingleStrikesLieWellUnderTheLimiter) {
  struct Case {
    const char* sound;
    int key;
    int strikes;
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Electronic Tom", 107, 300}, {"Electronic Tom", 108, 300}, {"Electronic Tom", 117, 300},
                        {"Electronic Tom", 121, 100}, {"Wood Block", 97, 100}, {"Tubular Bell", 31, 100},
                        {"Frame Drum", 36, 100}, {"Timpani", 95, 100}},
      3);
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(use(c.sound, {}, 20));
    float worst = 0.0f;
    for (int k = 0; k < c.strikes; ++k) {
      play({{c.key, 127}}, kRate / 5);
      worst = std::max(worst, peak());
    }
    const double figure = dbfs(worst) + 20;
    std::printf("%-15s key %d: loudest of %d strikes %.1f dBFS\n", c.sound, c.key, c.strikes, figure);
    EXPECT_LE(figure, -7.0) << c.sound << " key " << c.key;
  }
}

}  // namespace

// At each sound's own Volume nothing a player strikes leaves above the
// soft clipper's bend (20 log10 0.7 = -3.1 dBFS): the limiter holds every
// peak at -4 dBFS. The cases are the worst of tools/headroom_sweep.cpp
// (four-note chords on every root, eight across each range, 20 random
// states, before the limiter): the Frame Drum's eight-note chord on E1 at
// +3.8 dBFS, the Wood Block's on A#5 at +0.6, the Tom's on G1 at +0.4, the
// Bell Plate's on C3 at -0.3, the Struck String's on C2 at -0.9, the
// Electronic Tom's C8 struck twice 5 ms apart at +3.0 (a pad's double
// trigger), four notes at velocity 100 with Tilt at +2 on the Bell Plate
// and the Marimba (+16 and more before it: Tilt +2 lifts a bar's high
// partials 20 dB), and others of the sounds whose chords passed the bend:
// the Frame Drum's four-note chord on B1, the Steel Pan's eight on C4, the
// Gong's on C3. Each in 3 random states of 4 strikes; without the limiter
// the clipper bent every one of them.
TEST_F(InstrumentOutputStage, NothingLeavesPastTheClippersBend) {
  struct Case {
    const char* sound;
    std::vector<Strike> strikes;
    std::map<std::string, double> values;
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Frame Drum", chord(28, 2), {}},
                        {"Wood Block", chord(82, 2), {}},
                        {"Tom", chord(31, 2), {}},
                        {"Bell Plate", chord(48, 2), {}},
                        {"Struck String", chord(36, 2), {}},
                        {"Electronic Tom", {{108, 127}, {108, 127, 220}}, {}},
                        {"Bell Plate", chord(60, 1, 100), {{"tilt", 2.0}}},
                        {"Marimba", chord(60, 1, 100), {{"tilt", 2.0}}},
                        {"Frame Drum", chord(35, 1), {}},
                        {"Steel Pan", chord(60, 2), {}},
                        {"Gong", chord(48, 2), {}}},
      3);
  double worst = -100.0;
  for (const Case& c : cases) {
    for (int state = 0; state < 3; ++state) {
      const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 11 * state);
      float most = 0.0f;
      for (float v : plays(c.sound, c.values, 0, c.strikes, kRate * 3 / 10, 4)) most = std::max(most, std::fabs(v));
      const double figure = dbfs(most);
      std::printf("%-15s %zu keys%s, state %d: %.2f dBFS at the output\n", c.sound, c.strikes.size(),
                  c.values.empty() ? "" : ", Tilt +2", state, figure);
      EXPECT_LE(figure, kBendDb) << c.sound;
      worst = std::max(worst, figure);
    }
  }
  EXPECT_LE(worst, kThresholdDb + 0.001);
}

// A single note, however hard it is struck, and a fast roll pass the
// output stage untouched: at the sound's own Volume they are what the same
// strikes give 20 dB down, times 10, to float rounding (1e-5 of the peak),
// in one random state for both. The loudest single strikes of the sounds
// (the Electronic Tom's top keys, 100 strikes each; its C8 reached -0.4 dBFS
// before its burst came down, and the clipper bent it), and rolls at
// velocity 127 that ring on under their next strikes: one key of the Tom
// 16 times a second, two hands on the Marimba 20, a chord of four on the
// Vibraphone broken 24 times a second, their peaks -10.8, -12.8 and -8.5
// dBFS at the most, so the limiter never moves between strikes (no
// pumping).
TEST_F(InstrumentOutputStage, ASingleNoteAndARollPassUntouched) {
  struct Case {
    const char* sound;
    std::vector<Strike> strikes;
    size_t frames;
    int times;
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Electronic Tom", {{108, 127}}, kRate / 5, 100},
                        {"Electronic Tom", {{107, 127}}, kRate / 5, 100},
                        {"Wood Block", {{97, 127}}, kRate / 5, 20},
                        {"Tubular Bell", {{31, 127}}, kRate / 5, 20},
                        {"Tom", roll({48}, 16, 24), kRate * 3 / 2, 2},
                        {"Marimba", roll({60, 72}, 20, 30), kRate * 3 / 2, 2},
                        {"Vibraphone", roll({60, 64, 67, 72}, 24, 36), kRate * 3 / 2, 2}},
      3);
  for (const Case& c : cases) {
    const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 7);
    const std::vector<float> loud = plays(c.sound, {}, 0, c.strikes, c.frames, c.times);
    const std::vector<float> quiet = plays(c.sound, {}, 20, c.strikes, c.frames, c.times);
    ASSERT_EQ(loud.size(), quiet.size());
    float peak = 0.0f, apart = 0.0f;
    for (size_t i = 0; i < loud.size(); ++i) {
      peak = std::max(peak, std::fabs(loud[i]));
      apart = std::max(apart, std::fabs(loud[i] - 10.0f * quiet[i]));
    }
    std::printf("%-15s %zu strikes x %d: peak %.1f dBFS, apart %.2g of it\n", c.sound, c.strikes.size(), c.times,
                dbfs(peak), apart / peak);
    EXPECT_LE(apart, 1e-5f * peak) << c.sound;
    EXPECT_LE(dbfs(peak), kThresholdDb - 3.0) << c.sound;
  }
}

// The limiter gives back what it takes: on the eight-note chords it limits
// most, its gain (each millisecond's level against the same chord's 20 dB
// down, times 10) lies within 0.5 dB of 1 from 50 ms after the chord's last
// sample past the threshold on, and the chord's energy over 50-500 ms lies
// within 1 dB of the same chord unlimited. Over 9 random states the
// deepest reductions lay from 1.5 to 3.9 dB, the gain came back within
// 0.5 dB 19 to 37 ms after the last sample past the threshold (-0.12 dB at
// the most from 50 ms after it) and the energy lay within 0.25 dB (the
// Struck String's, whose chord on C2 beats past the threshold until
// 61 ms).
TEST_F(InstrumentOutputStage, TheLimiterGivesBackWhatItTakes) {
  struct Case {
    const char* sound;
    int root;
  };
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(
      std::vector<Case>{{"Wood Block", 82}, {"Struck String", 36}, {"Steel Pan", 60}, {"Bell Plate", 48}, {"Gong", 48}},
      3);
  const float threshold = static_cast<float>(std::pow(10.0, kThresholdDb / 20));
  constexpr size_t kFrames = kRate * 6 / 10, kMs = kRate / 1000;
  for (const Case& c : cases) {
    const kvf_test::HeldClock clock(kvf_test::kFirstSecond + 3);
    const std::vector<float> y = plays(c.sound, {}, 0, chord(c.root, 2), kFrames, 1);
    const std::vector<float> u10 = plays(c.sound, {}, 20, chord(c.root, 2), kFrames, 1);
    std::vector<float> u(u10.size());
    for (size_t i = 0; i < u.size(); ++i) u[i] = 10.0f * u10[i];
    // The channels one after the other: the frames of both.
    auto energy = [&](const std::vector<float>& x, size_t from, size_t to) {
      double sum = 0.0;
      for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[ch * kFrames + i]) * x[ch * kFrames + i];
      return sum;
    };
    size_t last = 0;
    for (size_t ch = 0; ch < 2; ++ch)
      for (size_t i = 0; i < kFrames; ++i)
        if (std::fabs(u[ch * kFrames + i]) > threshold) last = std::max(last, i);
    double deepest = 0.0, farthest = 0.0;
    size_t back = 0;  // the first millisecond from which the gain stays within 0.5 dB
    for (size_t at = 0; at + kMs <= kFrames; at += kMs) {
      const double gain = 10 * std::log10(energy(y, at, at + kMs) / energy(u, at, at + kMs));
      deepest = std::min(deepest, gain);
      if (at >= last + 50 * kMs) farthest = std::min(farthest, gain);
      if (gain < -0.5) back = at + kMs;
    }
    const double held = 10 * std::log10(energy(y, 50 * kMs, 500 * kMs) / energy(u, 50 * kMs, 500 * kMs));
    std::printf("%-15s eight notes on %d: deepest %.1f dB, last past the threshold at %.1f ms, within 0.5 dB "
                "%.0f ms after it, from 50 ms after it %.2f dB at the most, energy 50-500 ms %+.2f dB\n",
                c.sound, c.root, deepest, last / 44.1, (static_cast<double>(back) - last) / 44.1, farthest, held);
    EXPECT_LT(deepest, -1.0) << c.sound << ": the limiter acted";
    EXPECT_GE(farthest, -0.5) << c.sound;
    EXPECT_NEAR(held, 0.0, 1.0) << c.sound;
  }
}
