// "balanced_side": a mix whose echo's side signal leans neither channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "modular/module_ports.h"
#include "modules/effects/balanced_side.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSideBlock = 512;
constexpr double kPi = 3.14159265358979323846;

// The four inputs of a stretch (mix left, mix right, dry left, dry right)
// and the two outputs it gave.
struct Signals {
  std::vector<float> in[4];
  std::vector<float> out[2];
};

// A ringing partial, the dry sound in both channels at `left` and `right`,
// with an echo whose side is the partial at `phase` (its mid nothing) and
// a diffuse echo of independent noise in each channel at `diffuse`.
Signals partialWithEcho(double seconds, double phase, float echo, float diffuse, float left = 0.5f,
                        float right = 0.5f) {
  Signals s;
  const size_t n = static_cast<size_t>(seconds * kRate);
  unsigned a = 1, b = 2;
  const auto noise = [](unsigned& seed) {
    seed = seed * 214013u + 2531011u;
    return static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
  };
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const float dry = static_cast<float>(std::sin(2 * kPi * 440 * t));
    const float side = echo * static_cast<float>(std::sin(2 * kPi * 440 * t + phase));
    const float dl = left * dry, dr = right * dry;
    s.in[0].push_back(dl + side + diffuse * noise(a));
    s.in[1].push_back(dr - side + diffuse * noise(b));
    s.in[2].push_back(dl);
    s.in[3].push_back(dr);
  }
  return s;
}

// A parameter message to the module before frame `at` (a block starts
// there).
struct SideMessage {
  size_t at;
  int id;
  float value;
};

// Runs the signals through a fresh module, in blocks of kSideBlock frames or of
// the lengths given, over and over, with the messages given.
void run(Signals& s, const std::vector<int>& blocks = {kSideBlock}, const std::vector<SideMessage>& messages = {}) {
  ModuleRig rig(create_balanced_side("44100 512 room_side"), ModuleRig::all(4), ModuleRig::all(2), kSideBlock);
  size_t next = 0;
  for (size_t done = 0, frames = 0; done < s.in[0].size(); done += frames) {
    frames = std::min<size_t>(blocks[next++ % blocks.size()], s.in[0].size() - done);
    for (const SideMessage& message : messages) {
      if (message.at == done) {
        t_message m = test_message(MSG_VALUE, message.id, message.value);
        rig.module->set_value(rig.module, &m);
      } else if (message.at > done) {
        frames = std::min(frames, message.at - done);
      }
    }
    for (int k = 0; k < 4; ++k) std::memcpy(rig.in(k + 1), s.in[k].data() + done, sizeof(float) * frames);
    rig.run(static_cast<int>(frames));
    for (int k = 0; k < 2; ++k) s.out[k].insert(s.out[k].end(), rig.out(k + 1), rig.out(k + 1) + frames);
  }
}

double energy(const std::vector<float>& x, size_t from) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}
double sideEnergy(const std::vector<float>& l, const std::vector<float>& r, size_t from) {
  double e = 0;
  for (size_t i = from; i < l.size(); ++i) e += 0.25 * (static_cast<double>(l[i]) - r[i]) * (static_cast<double>(l[i]) - r[i]);
  return e;
}
double decibels(double a, double b) { return 10 * std::log10(a / b); }

}  // namespace

// A partial whose echo's side meets it at any phase: each channel's energy
// over the last second (right over left) lies within 0.15 dB of the other's,
// where the echo in step with it had put 5.4 dB between them; the side's
// energy (here a partial's echo 0.15 and a diffuse echo 0.05 beside a
// partial of 0.5) stays within the case's limit of what it was. In
// quadrature the echo leans no channel already and passes as it is.
TEST(BalancedSide, AnEchoAtAnyPhaseLeansNoChannelAndKeepsItsWidth) {
  struct Case {
    double degrees;
    double imbalance_before;  // dB, the inputs' (|right over left|), at least
    double side_least;        // dB, the side's energy after over before, at least
  };
  // In step (0 and 180 degrees) the whole partial's side goes, and only
  // the diffuse part is left to raise, by 4 at most: 0.0117 of side energy
  // becomes 16 x 0.00042, -2.4 dB.
  const Case cases[] = {{0, 5.0, -3.0}, {45, 3.5, -0.5}, {90, 0.0, -0.5}, {135, 3.5, -0.5}, {180, 5.0, -3.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    Signals s = partialWithEcho(2.0, c.degrees * kPi / 180, 0.15f, 0.05f);
    run(s);
    const size_t from = kRate;
    const double before = decibels(energy(s.in[1], from), energy(s.in[0], from));
    const double after = decibels(energy(s.out[1], from), energy(s.out[0], from));
    const double side = decibels(sideEnergy(s.out[0], s.out[1], from), sideEnergy(s.in[0], s.in[1], from));
    std::printf("%3.0f degrees: right over left %+.2f dB before, %+.3f dB after; side %+.2f dB\n", c.degrees, before,
                after, side);
    EXPECT_GE(std::fabs(before), c.imbalance_before);
    EXPECT_LE(std::fabs(after), 0.15);
    EXPECT_GE(side, c.side_least);
    EXPECT_LE(side, 0.5);
    // The mid passes as it is.
    for (size_t i = 0; i < s.out[0].size(); i += 97)
      ASSERT_NEAR(s.out[0][i] + s.out[1][i], s.in[0][i] + s.in[1][i], 1e-6) << i;
  }
}

// The dry sound's own side is the mix's, not the echo's: a partial panned
// 3.5 dB to the left, with a diffuse echo, stays 3.5 dB to the left.
TEST(BalancedSide, TheDrySoundsOwnSideStays) {
  Signals s = partialWithEcho(2.0, 0, 0.0f, 0.05f, 0.6f, 0.4f);
  run(s);
  const double before = decibels(energy(s.in[1], kRate), energy(s.in[0], kRate));
  const double after = decibels(energy(s.out[1], kRate), energy(s.out[0], kRate));
  EXPECT_LT(before, -3.0);
  std::printf("panned: right over left %+.2f dB before, %+.2f dB after\n", before, after);
  EXPECT_NEAR(after, before, 0.1);
}

// How the host's blocks cut the frames changes nothing: the same signals
// in blocks of 512 frames and in blocks of 1, 7, 100, 333 and 16 frames
// give the same bits (the averages moved at each block's end would not).
TEST(BalancedSide, TheBlocksChangeNothing) {
  Signals even = partialWithEcho(0.5, 1.0, 0.15f, 0.05f, 0.6f, 0.4f), cut = even;
  run(even);
  run(cut, {1, 7, 100, 333, 16});
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < even.out[k].size(); ++i) ASSERT_EQ(even.out[k][i], cut.out[k][i]) << k << " " << i;
}

// No echo (the mix is the dry sound) passes the mix to the bit, however
// far apart its channels are; inputs declared to hold 0 give outputs
// declared to hold 0.
TEST(BalancedSide, WithoutAnEchoTheMixPassesToTheBit) {
  Signals s = partialWithEcho(0.5, 0, 0.0f, 0.0f, 0.9f, 0.1f);
  for (size_t i = 0; i < s.in[0].size(); ++i) s.in[1][i] = s.in[3][i] = -0.3f * s.in[0][i] + 1e-3f * (i % 7);
  run(s);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(0, std::memcmp(s.out[k].data(), s.in[k].data(), sizeof(float) * s.in[k].size()));

  ModuleRig rig(create_balanced_side("44100 512 room_side"), ModuleRig::all(4), ModuleRig::all(2), kSideBlock);
  for (int k = 1; k <= 4; ++k) {
    rig.fill(k, 0.0f, kSideBlock);
    module_set_output_held(rig.source, k, kSideBlock);
  }
  rig.run(kSideBlock);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(module_output_held(rig.module, k), kSideBlock);
    for (int i = 0; i < kSideBlock; ++i) ASSERT_EQ(rig.out(k)[i], 0.0f) << k << " " << i;
  }
}

// A sample that is not a number, or one past all measure, in any input
// leaves the module sounding: every later output is finite, and a second
// on the partial stands balanced again (within 0.15 dB).
TEST(BalancedSide, ABrokenSampleLeavesItBalancing) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e30f})
    for (int input = 0; input < 4; ++input) {
      SCOPED_TRACE(::testing::Message() << bad << " at input " << input + 1);
      Signals s = partialWithEcho(2.0, 0.3, 0.15f, 0.05f);
      s.in[input][700] = bad;
      run(s);
      for (int k = 0; k < 2; ++k)
        for (size_t i = 701; i < s.out[k].size(); ++i) ASSERT_TRUE(std::isfinite(s.out[k][i])) << i;
      const double after = decibels(energy(s.out[1], kRate), energy(s.out[0], kRate));
      EXPECT_LE(std::fabs(after), 0.15);
      if (input == 0) std::printf("%g at the mix's left: right over left %+.3f dB after\n", bad, after);
    }
}

// A partial whose dry sound stops at `stop` under its echo, whose side runs
// in step with the echo's own mid (a share of 0.8 of it, where with the
// partial sounding the mid held a share of about 0.1).
Signals partialStoppingUnderItsEcho(double seconds, size_t stop) {
  Signals s = partialWithEcho(seconds, 1.0, 0.08f, 0.02f);
  for (size_t i = 0; i < s.in[0].size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const float echoMid = 0.1f * static_cast<float>(std::sin(2 * kPi * 440 * t + 1.0));
    const float dry = i < stop ? s.in[2][i] : 0.0f;
    s.in[0][i] += echoMid + dry - s.in[2][i];
    s.in[1][i] += echoMid + dry - s.in[3][i];
    s.in[2][i] = s.in[3][i] = dry;
  }
  return s;
}

// The largest misfit of the output's side over frames [from, to) to the
// input's side less a fixed share of the mid, times a fixed gain (the
// least-squares pair, by the normal equations over the two).
double misfitOfFixedShares(const Signals& s, size_t from, size_t to) {
  double aa = 0, ab = 0, bb = 0, ay = 0, by = 0;
  std::vector<double> side, mid, out;
  for (size_t i = from; i < to; ++i) {
    side.push_back(0.5 * ((s.in[0][i] - s.in[2][i]) - (s.in[1][i] - s.in[3][i])));
    mid.push_back(0.5 * (static_cast<double>(s.in[0][i]) + s.in[1][i]));
    out.push_back(0.5 * (static_cast<double>(s.out[0][i]) - s.out[1][i]) -
                  0.5 * (static_cast<double>(s.in[2][i]) - s.in[3][i]));
  }
  for (size_t i = 0; i < side.size(); ++i) {
    aa += side[i] * side[i], ab += side[i] * mid[i], bb += mid[i] * mid[i];
    ay += side[i] * out[i], by += mid[i] * out[i];
  }
  const double det = aa * bb - ab * ab, g = (ay * bb - by * ab) / det, gw = (by * aa - ay * ab) / det;
  double worst = 0;
  for (size_t i = 0; i < side.size(); ++i) worst = std::max(worst, std::fabs(out[i] - (g * side[i] + gw * mid[i])));
  return worst;
}

// A new body (type or quality) under a ringing note: its fade leaves the
// echo bare, and from the change w and g stand still for the fade and two
// follow times (30 ms: the output's side is the input's less a fixed share
// of the mid, times a fixed gain, to 1e-6, where following the averages it
// misfits by 1e-2), then glide to the averages' own over four follow times
// (40 ms) with no step, from where the output is the one the averages give
// to the bit (they kept running). Without a change (a damper's release) w follows at
// once; the value it already had, or a change that finds no echo or an
// echo ringing on its own (the dry sound gone), holds nothing; and how the
// blocks cut the frames changes nothing.
TEST(BalancedSide, ANewBodyHoldsTheSharesThroughItsFade) {
  const size_t stop = kRate / 2, hold = kRate * 30 / 1000, glide = kRate * 40 / 1000;
  const Signals stopping = partialStoppingUnderItsEcho(1.0, stop);
  Signals followed = stopping;
  run(followed);

  struct Case {
    const char* what;
    std::vector<SideMessage> messages;
    bool holds;
  };
  const Case cases[] = {
      {"type", {{stop, 1, 52}}, true},
      {"quality", {{stop, 2, 3}}, true},
      {"type, in odd blocks", {{stop, 1, 52}}, true},
      {"the value it had", {{stop, 1, 0}}, false},
      {"before any echo", {{0, 1, 52}}, false},
      {"over a bare echo", {{stop + kRate / 4, 1, 52}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signals s = stopping;
    run(s, std::string(c.what).find("odd") != std::string::npos ? std::vector<int>{1, 7, 100, 333, 16} : std::vector<int>{kSideBlock},
        c.messages);
    const double misfit = misfitOfFixedShares(s, stop, stop + hold);
    std::printf("%-20s: misfit of fixed shares over the hold %.2g (following %.2g)\n", c.what, misfit,
                misfitOfFixedShares(followed, stop, stop + hold));
    // Alike to the bit before the change, and after the glide.
    for (int k = 0; k < 2; ++k) {
      for (size_t i = 0; i < stop; ++i) ASSERT_EQ(s.out[k][i], followed.out[k][i]) << k << " " << i;
      for (size_t i = c.holds ? stop + hold + glide : stop; i < s.out[k].size(); ++i)
        ASSERT_EQ(s.out[k][i], followed.out[k][i]) << k << " " << i;
    }
    if (!c.holds) continue;
    EXPECT_LT(misfit, 1e-6);
    EXPECT_GT(misfitOfFixedShares(followed, stop, stop + hold), 1e-3);
    // The glide starts where the hold ended (the output's difference from
    // the averages' over its first 2 ms within 20 % of the hold's last 2 ms)
    // and comes down to them (its last 2 ms under a third of its first:
    // 0.29 here, the averages still moving).
    const auto apart = [&](size_t from, size_t frames) {
      double e = 0;
      for (size_t i = from; i < from + frames; ++i) e += std::pow(s.out[0][i] - followed.out[0][i], 2);
      return std::sqrt(e / frames);
    };
    const size_t ms2 = kRate / 500, start = stop + hold;
    std::printf("  apart: %.3g at the hold's end, %.3g / %.3g at the glide's start / end\n", apart(start - ms2, ms2),
                apart(start, ms2), apart(start + glide - ms2, ms2));
    EXPECT_GT(apart(start - ms2, ms2), 1e-3);
    EXPECT_NEAR(apart(start, ms2) / apart(start - ms2, ms2), 1.0, 0.2);
    EXPECT_LT(apart(start + glide - ms2, ms2), apart(start, ms2) / 3);
  }
}
