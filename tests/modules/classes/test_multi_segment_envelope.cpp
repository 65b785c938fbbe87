#include "modules/classes/multi_segment_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const float RATE = 44100.0f;

struct Seg {
  float level;
  float time;
  int curve;
  bool sustain;
};

// An envelope at 44100 Hz with the given segments.
struct Env : MultiSegmentEnvelope {
  explicit Env(std::initializer_list<Seg> segs) {
    sampleRate = shortRate = RATE;
    for (const Seg& s : segs) {
      addSegment(s.level, s.time, s.curve, s.sustain);
    }
  }

  // Gate on for `frames` samples, one call per sample; the running segments
  // in the order they came.
  std::vector<int> segmentOrder(int frames) {
    std::vector<int> order;
    for (int i = 0; i < frames; ++i) {
      gate(true, 0, 0, 1);
      if (order.empty() || order.back() != current)
        order.push_back(current);
    }
    return order;
  }

  // Gate for `frames` samples, one call per sample; appends every output.
  void run(bool g, int frames, std::vector<float>* out = nullptr, float la = 0, float ta = 0) {
    for (int i = 0; i < frames; ++i) {
      const float v = gate(g, la, ta, 1);
      if (out) {
        out->push_back(v);
      }
    }
  }
};

} // namespace

// Segments (0, 0 s), (1, 0.2 s), (1, 2 s, sustain), (0, 2.2 s) and a gate of 3 s.
TEST(MultiSegmentEnvelope, AttackSustainRelease) {
  Env env({{0, 0, 0, false}, {1, 0.2f, 0, false}, {1, 2, 0, true}, {0, 2.2f, 0, false}});
  std::vector<float> out;
  env.run(true, 1, &out);
  EXPECT_EQ(env.current, 1); // segment 0 is shorter than a sample: skipped
  EXPECT_EQ(env.remaining, 8819); // 8820 samples, one already run
  env.run(true, 3 * 44100 - 1, &out);
  env.run(false, 100000, &out);

  EXPECT_EQ(out[0], 0.0f);
  for (int k = 1; k <= 8820; ++k) {
    ASSERT_NEAR(out[k], k / 8820.0f, 1e-4f) << k;
  }
  // The transition sample shows the level exactly; then the hold at 1 lasts
  // until the gate falls at 3 s.
  for (int k = 8821; k <= 132300; ++k) {
    ASSERT_EQ(out[k], 1.0f) << k;
  }
  // Release: 2.2 s to 0, then idle at 0 (97020 single-precision additions
  // drift by up to a few 1e-4 from the exact line).
  for (int k = 1; k <= 97020; ++k) {
    ASSERT_NEAR(out[132300 + k], 1.0f - k / 97020.0f, 1e-3f) << k;
  }
  EXPECT_EQ(out[132300 + 97021], 0.0f);
  EXPECT_EQ(out.back(), 0.0f);
  EXPECT_EQ(env.current, -1);
}

TEST(MultiSegmentEnvelope, GateOffDuringTheAttackReleasesOnce) {
  Env env({{1, 0.2f, 0, false}, {0.5f, 0.3f, 0, true}, {0, 0.5f, 0, false}});
  env.run(true, 1000);
  const float v = env.value;
  EXPECT_EQ(env.gate(false, 0, 0, 1), v); // the edge starts the release from v
  EXPECT_EQ(env.current, 2);
  EXPECT_EQ(env.increment, -v / 22050);
  EXPECT_EQ(env.remaining, 22049);
  env.gate(false, 0, 0, 1); // a second gate-off call does nothing more
  EXPECT_EQ(env.current, 2);
  EXPECT_EQ(env.remaining, 22048);
  env.run(false, 22050);
  EXPECT_EQ(env.value, 0.0f);
  EXPECT_EQ(env.current, -1);
}

TEST(MultiSegmentEnvelope, FreeRunPlaysEverySegmentForAOneSampleGate) {
  Env env({{1, 0.01f, 0, false}, {0.5f, 0.01f, 0, true}, {0, 0.01f, 0, false}});
  env.freeRun = true;
  std::vector<float> out;
  env.run(true, 1, &out);
  env.run(false, 1500, &out);
  // Each transition sample shows the ended segment's level; a segment started
  // there takes its first step on the next sample.
  EXPECT_EQ(out[442], 1.0f);
  EXPECT_EQ(out[884], 0.5f);
  EXPECT_EQ(out[1326], 0.0f);
  EXPECT_EQ(env.current, -1);
  // Held on, a free-running envelope does not stop at the sustain point either.
  env.run(true, 1500, &out);
  EXPECT_EQ(env.current, -1);
  EXPECT_EQ(env.value, 0.0f);
}

TEST(MultiSegmentEnvelope, SegmentsLandExactlyOnTheirLevels) {
  // Linear, 0.5 s: 22050 samples.
  Env lin({{0.75f, 0.5f, 0, false}});
  std::vector<float> out;
  lin.run(true, 1, &out);
  EXPECT_EQ(lin.remaining, 22049); // 22050 samples, one already run
  lin.run(true, 22051, &out);
  EXPECT_EQ(out[22051], 0.75f);

  // Exponential, 0.1 s from 0 to 1: x += k (A - x) with k = 3.4906588 / 4410
  // and the aim A = 1.0313935, so x_n = A (1 - (1 - k)^n).
  Env ex({{1, 0.1f, 1, false}});
  out.clear();
  ex.run(true, 4412, &out);
  const double k = 3.4906588 / 4410, A = 1.0313935;
  for (int n = 1; n <= 4410; ++n) {
    ASSERT_NEAR(out[n], A * (1 - std::pow(1 - k, n)), 2e-5) << n;
  }
  EXPECT_NEAR(out[4410], 1.0f, 1e-4f); // next to the target after the planned samples
  EXPECT_NE(out[4410], 1.0f);
  EXPECT_EQ(out[4411], 1.0f); // and exactly on it when the segment ends
}

TEST(MultiSegmentEnvelope, RetriggerGlidesToTheStartLevel) {
  const std::initializer_list<Seg> segs = {
      {1, 0.01f, 0, false}, {0.2f, 0.1f, 0, true}, {0, 0.5f, 0, false}};
  // Without retrigger, a gate-on while releasing restarts from the present level.
  Env plain(segs);
  plain.run(true, 5000);
  plain.run(false, 100);
  float v = plain.value;
  EXPECT_EQ(plain.gate(true, 0, 0, 1), v);
  EXPECT_EQ(plain.current, 0);
  EXPECT_EQ(plain.increment, (1 - v) / 441);

  Env re(segs);
  re.retrigger = true;
  re.retriggerTime = 0.001f;
  re.run(true, 5000);
  re.run(false, 100);
  v = re.value;
  std::vector<float> out;
  re.run(true, 1, &out);
  EXPECT_TRUE(re.retriggering);
  EXPECT_EQ(re.current, -1);
  EXPECT_EQ(re.remaining, 43); // 44 samples, one already run
  EXPECT_EQ(re.increment, -v / 44);
  re.run(true, 50, &out);
  EXPECT_EQ(out[0], v);
  EXPECT_EQ(out[45], 0.0f); // the glide's end shows the start level exactly
  EXPECT_GT(out[46], 0.0f); // then the first segment rises
  EXPECT_FALSE(re.retriggering);
  EXPECT_EQ(re.current, 0);

  // Idle at (almost) 0 there is nothing to glide: the first segment starts.
  Env idle(segs);
  idle.retrigger = true;
  idle.retriggerTime = 0.001f;
  idle.startLevel = 0.25f;
  EXPECT_EQ(idle.gate(true, 0, 0, 1), 0.25f);
  EXPECT_EQ(idle.current, 0);
  EXPECT_FALSE(idle.retriggering);
}

TEST(MultiSegmentEnvelope, LevelAndTimeModulation) {
  struct Case {
    float amount;
    float levelFactor;
    int samples; // of a 0.2 s segment
  };
  // Whole amounts are exact; 2^0.5 comes from the polynomial (within 0.08 %).
  const Case cases[] = {{0, 1, 8820}, {1, 2, 4410}, {-2, 0.25f, 35280}, {0.5f, 1.41421356f, 6237}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    Env env({{0.5f, 0.2f, 0, false}});
    env.setSegmentLevelMod(0, 1);
    env.setSegmentTimeMod(0, 1);
    env.gate(true, c.amount, c.amount, 0);
    EXPECT_NEAR(env.target, 0.5f * c.levelFactor, 0.5f * c.levelFactor * 8e-4f);
    EXPECT_NEAR(env.remaining, c.samples, c.samples * 8e-4);
    if (c.amount == std::floor(c.amount)) {
      EXPECT_EQ(env.target, 0.5f * c.levelFactor);
      EXPECT_EQ(env.remaining, c.samples);
    }
  }
}

TEST(MultiSegmentEnvelope, LoopRepeatsWhileTheGateIsOn) {
  Env env({{1, 0.01f, 0, false}, {0.5f, 0.01f, 0, false}, {0.8f, 0.01f, 0, false}, {0, 0.01f, 0, false}});
  env.setLoop(1, 3);
  EXPECT_EQ(env.segmentOrder(441 * 7), (std::vector<int>{0, 1, 2, 1, 2, 1, 2}));
  env.gate(false, 0, 0, 1);
  EXPECT_EQ(env.current, 3); // the release starts at loopEnd
  env.run(false, 441);
  EXPECT_EQ(env.value, 0.0f);
  EXPECT_EQ(env.current, -1);

  // A loop to the end of the list repeats segments 1 .. 3; the release goes
  // to the last segment, which may already be running.
  Env toEnd({{1, 0.01f, 0, false}, {0.5f, 0.01f, 0, false}, {0.8f, 0.01f, 0, false}, {0.2f, 0.01f, 0, false}});
  toEnd.setLoop(1, 4);
  EXPECT_EQ(toEnd.segmentOrder(441 * 8), (std::vector<int>{0, 1, 2, 3, 1, 2, 3, 1}));
  toEnd.gate(false, 0, 0, 1);
  EXPECT_EQ(toEnd.current, 3);
  toEnd.run(false, 442);
  EXPECT_EQ(toEnd.value, 0.2f);
  EXPECT_EQ(toEnd.current, -1);

  // A short segment at the loop end is stepped over back to the loop start
  // while the gate is on; a release there goes on to the next long segment.
  Env shortEnd({{1, 0.01f, 0, false}, {0.5f, 0.01f, 0, false}, {0.8f, 0, 0, false}, {0, 0.01f, 0, false}});
  shortEnd.setLoop(0, 2);
  EXPECT_EQ(shortEnd.segmentOrder(441 * 5), (std::vector<int>{0, 1, 0, 1, 0}));
  shortEnd.gate(false, 0, 0, 1);
  EXPECT_EQ(shortEnd.current, 3);
}

TEST(MultiSegmentEnvelope, SetupValidation) {
  MultiSegmentEnvelope env;
  EXPECT_FALSE(env.addSegment(1, -0.1f, 0, false));
  EXPECT_FALSE(env.addSegment(1, NAN, 0, false));
  EXPECT_TRUE(env.addSegment(1, 0, 0, false));
  EXPECT_TRUE(env.addSegment(1, 0.1f, 0, true));
  EXPECT_TRUE(env.addSegment(0.5f, 0.1f, 0, true)); // the first sustain wins
  EXPECT_TRUE(env.addSegment(0, 0.1f, 0, false));
  ASSERT_EQ(env.segments.size(), 4u);
  EXPECT_EQ(env.sustainIndex, 1);
  EXPECT_FALSE(env.segments[2].sustain);

  const int loops[][4] = {// start, end, expected start, expected end
                          {0, 4, 0, 4}, {1, 3, 1, 3}, {-1, -1, -1, -1}, {-2, 2, -1, -1},
                          {1, 5, -1, -1}, {2, 2, 2, 2}};
  for (const auto& l : loops) {
    env.setLoop(l[0], l[1]);
    EXPECT_EQ(env.loopStart, l[2]) << l[0] << " " << l[1];
    EXPECT_EQ(env.loopEnd, l[3]) << l[0] << " " << l[1];
  }
  // Setters ignore indexes beyond the list.
  env.setSegmentTime(4, 1);
  env.setSegmentLevel(100, 1);
  env.setSegmentCurve(4, 1);
  env.setSegmentLevelMod(4, 1);
  env.setSegmentTimeMod(UINT_MAX, 1);
  EXPECT_EQ(env.segments.size(), 4u);
}

TEST(MultiSegmentEnvelope, FindReleaseSegment) {
  struct Case {
    const char* name;
    std::vector<float> times; // one segment per time
    int sustain;
    int loopStart, loopEnd;
    int expected;
  };
  const float S = 0.0f, L = 0.1f; // short and long times
  const Case cases[] = {
      {"no segments", {}, -1, -1, -1, -1},
      {"after the sustain", {L, L, L}, 0, -1, -1, 1},
      {"sustain is the last", {L, L}, 1, -1, -1, -1},
      {"no sustain: the last", {L, L, L}, -1, -1, -1, 2},
      {"short: next long one", {L, L, S, L}, 1, -1, -1, 3},
      {"short: back to a long one", {L, L, L, S}, -1, -1, -1, 2},
      {"short, none above the sustain", {L, L, S, S}, 1, -1, -1, 2},
      {"loop end", {L, L, L, L}, -1, 1, 3, 3},
      {"loop end is the count", {L, L, L, L}, 1, 0, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiSegmentEnvelope env;
    for (size_t i = 0; i < c.times.size(); ++i) {
      env.addSegment(0, c.times[i], 0, static_cast<int>(i) == c.sustain);
    }
    env.setLoop(c.loopStart, c.loopEnd);
    EXPECT_EQ(env.findReleaseSegment(), c.expected);
  }
}

TEST(MultiSegmentEnvelope, ReleaseWithoutAReleaseSegment) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop);
    Env env({{1, 0.01f, 0, false}, {0.3f, 0.01f, 0, true}});
    env.stopWithoutRelease = stop;
    env.run(true, 200);
    const float v = env.value;
    env.gate(false, 0, 0, 1);
    EXPECT_EQ(env.current, -1);
    EXPECT_EQ(env.value, stop ? v : 0.3f); // stops where it stands / jumps to the last level
    env.run(false, 10);
    EXPECT_EQ(env.value, stop ? v : 0.3f);
  }
}

TEST(MultiSegmentEnvelope, ShortSustainSegmentIsHeldAndReleased) {
  Env env({{1, 0.001f, 0, false}, {0.5f, 0, 0, true}, {0, 0.001f, 0, false}});
  std::vector<float> out;
  env.run(true, 200, &out);
  EXPECT_EQ(out[45], 0.5f); // the transition into the short sustain takes its level at once
  EXPECT_EQ(env.current, 1);
  EXPECT_EQ(env.value, 0.5f);
  env.gate(false, 0, 0, 1);
  EXPECT_EQ(env.current, 2);
  env.run(false, 100);
  EXPECT_EQ(env.value, 0.0f);
}

TEST(MultiSegmentEnvelope, EditsReplanTheRunningSegment) {
  Env env({{1, 1, 0, false}, {0, 1, 1, false}});
  env.run(true, 11025); // a quarter of the way
  EXPECT_NEAR(env.value, 0.25f, 1e-4f);
  // 1 s becomes 0.5 s: 0.25 s are left, the ramp ends on the same level.
  env.setSegmentTime(0, 0.5f);
  EXPECT_NEAR(env.remaining, 11025, 1);
  EXPECT_EQ(env.duration, 0.5f);
  const int left = env.remaining;
  env.run(true, left);
  EXPECT_NEAR(env.value, 1.0f, 2e-4f);
  env.run(true, 1);
  EXPECT_EQ(env.value, 1.0f);
  EXPECT_EQ(env.current, 1);

  // Shortening below the time already spent ends the segment at once.
  env.run(true, 22050);
  env.setSegmentTime(1, 0.25f);
  EXPECT_EQ(env.remaining, 0);
  EXPECT_EQ(env.value, 0.0f);

  // A new level of the running segment keeps its remaining time.
  Env lvl({{1, 1, 0, false}, {0, 1, 0, false}});
  lvl.run(true, 22050);
  lvl.setSegmentLevel(0, 2);
  EXPECT_NEAR(lvl.remaining, 22050, 1);
  EXPECT_NEAR(lvl.increment, (2 - lvl.value) / lvl.remaining, 1e-9f);
  lvl.run(true, lvl.remaining + 1);
  EXPECT_EQ(lvl.value, 2.0f);
  // An edit of a segment that is not running only changes the segment.
  lvl.setSegmentLevel(0, 3);
  EXPECT_EQ(lvl.target, 0.0f);
  EXPECT_EQ(lvl.segments[0].level, 3.0f);

  // While held at the sustain point, a new sustain level applies at once.
  Env hold({{1, 0.01f, 0, false}, {0.5f, 0.01f, 0, true}});
  hold.run(true, 2000);
  hold.setSegmentLevel(1, 0.7f);
  EXPECT_EQ(hold.value, 0.7f);
  hold.run(true, 10);
  EXPECT_EQ(hold.value, 0.7f);
}

// A reset during a retrigger glide must not leave the glide flag behind: the
// envelope would otherwise start its first segment by itself, gate off.
TEST(MultiSegmentEnvelope, ResetStopsEverything) {
  Env env({{1, 0.01f, 0, false}, {0, 0.5f, 0, false}});
  env.retrigger = true;
  env.retriggerTime = 0.01f;
  env.run(true, 300);
  env.run(false, 1);
  env.run(true, 10); // gliding back to 0
  ASSERT_TRUE(env.retriggering);
  env.reset();
  env.run(false, 1000);
  EXPECT_EQ(env.current, -1);
  EXPECT_EQ(env.value, 0.0f);
}

// Exponential segments of one to three samples: the per-sample factor would
// be 3.49 / n > 1 and throw the value far beyond the move (to -2.6 for a
// one-sample fall from 1 to 0). The factor is held at 1, so such a segment
// stays between its start and its aim point.
TEST(MultiSegmentEnvelope, VeryShortExponentialSegmentsDoNotOvershoot) {
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Env env({{1, 0.01f, 0, false}, {0, (n + 0.5f) / RATE, 1, false}});
    std::vector<float> out;
    env.run(true, 445 + n + 2, &out);
    for (size_t k = 442; k < out.size(); ++k) {
      EXPECT_GE(out[k], -0.0313935f - 1e-6f) << k;
      EXPECT_LE(out[k], 1.0f) << k;
    }
    EXPECT_EQ(out.back(), 0.0f);
  }
}

TEST(MultiSegmentEnvelope, DegenerateInputsStayFinite) {
  // No segments: gates do nothing.
  MultiSegmentEnvelope none;
  EXPECT_EQ(none.gate(true, 0, 0, 10), 0.0f);
  EXPECT_EQ(none.gate(false, 0, 0, 10), 0.0f);
  EXPECT_EQ(none.current, -1);

  // A huge time or modulation is clamped to the longest count, not overflowed.
  Env huge({{1, 1e30f, 0, false}});
  huge.gate(true, 0, 0, 3);
  EXPECT_EQ(huge.remaining, INT_MAX - 3);
  EXPECT_TRUE(std::isfinite(huge.value));
  Env fast({{1, 0.1f, 0, false}});
  fast.setSegmentTimeMod(0, 1);
  fast.gate(true, 0, 1000, 1); // 2^-1000: shorter than a sample
  EXPECT_EQ(fast.value, 1.0f);

  // Zero rate: every segment takes its level at once; edits do not divide by 0.
  Env zero({{1, 0.1f, 0, false}, {0.5f, 0.1f, 1, true}});
  zero.sampleRate = 0;
  zero.run(true, 3);
  EXPECT_EQ(zero.value, 0.5f);
  zero.setSegmentTime(1, 0.2f);
  zero.setSegmentLevel(1, 0.6f);
  EXPECT_EQ(zero.value, 0.6f);
  EXPECT_EQ(zero.remaining, 0);
}

namespace {

// gateValues (and gate over a stretch) gives what one gate call per sample
// gives, value for value and state for state, through sustain holds, loops,
// free runs, retrigger glides and idle stretches, whatever the stretch
// lengths.
TEST(MultiSegmentEnvelope, GateValuesMatchOneCallPerSample) {
  struct Setup {
    const char* name;
    bool loop, freeRun, retrigger, stopWithoutRelease;
    float levelMod, timeMod;
  };
  const Setup setups[] = {{"plain", false, false, false, false, 0.0f, 0.0f},
                          {"loop", true, false, false, false, 0.0f, 0.0f},
                          {"free run", false, true, false, false, 0.0f, 0.0f},
                          {"retrigger", false, false, true, false, 0.0f, 0.0f},
                          {"modulated", false, false, false, false, 0.5f, -0.7f},
                          {"modulated loop", true, false, false, false, -0.3f, 0.4f},
                          {"stop without release", false, false, false, true, 0.0f, 0.0f}};
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    auto make = [&] {
      Env e({{0.0f, 0.0f, 0, false},
             {1.0f, 0.002f, 0, false},
             {0.6f, 0.003f, 1, !s.stopWithoutRelease},
             {0.2f, 0.001f, 1, false},
             {0.0f, 0.004f, 1, false}});
      if (s.loop) e.setLoop(1, 4);
      e.freeRun = s.freeRun;
      e.retrigger = s.retrigger;
      e.retriggerTime = 0.001f;
      e.stopWithoutRelease = s.stopWithoutRelease;
      e.setSegmentLevelMod(1, 0.8f);
      e.setSegmentTimeMod(2, 1.5f);
      return e;
    };
    Env single = make(), stretched = make(), blocks = make();
    // Gate runs of varied lengths, cut into stretches of varied lengths.
    const int runs[] = {300, 1, 700, 45, 2, 900, 133, 17, 1200};
    const int cuts[] = {1, 7, 64, 3, 256, 1000};
    bool g = true;
    int cut = 0;
    for (int length : runs) {
      std::vector<float> expected(length), got(length);
      for (int i = 0; i < length; ++i) expected[i] = single.gate(g, s.levelMod, s.timeMod, 1);
      for (int done = 0; done < length;) {
        const int n = std::min(cuts[cut++ % 6], length - done);
        stretched.gateValues(g, s.levelMod, s.timeMod, got.data() + done, n);
        // A gate call over the stretch returns its first value and leaves
        // the state the samples leave.
        EXPECT_EQ(blocks.gate(g, s.levelMod, s.timeMod, n), got[done]);
        done += n;
      }
      for (int i = 0; i < length; ++i) ASSERT_EQ(expected[i], got[i]) << length << " " << i;
      EXPECT_EQ(single.value, stretched.value);
      EXPECT_EQ(single.current, stretched.current);
      EXPECT_EQ(single.remaining, stretched.remaining);
      EXPECT_EQ(single.previousGate, stretched.previousGate);
      EXPECT_EQ(single.releasePending, stretched.releasePending);
      EXPECT_EQ(single.value, blocks.value);
      EXPECT_EQ(single.current, blocks.current);
      EXPECT_EQ(single.remaining, blocks.remaining);
      g = !g;
    }
  }
}

// Runs of a segment's steps against the recursion one sample at a time, to
// the bit: a run whose first step gives back its value holds it, so the
// cases are those where that happens (a linear segment between equal
// levels, an increment below the value's resolution, an exponential segment
// that has settled) and those where it must not (a zero of the other sign
// that the first step turns into +0, a moving segment).
TEST(MultiSegmentEnvelope, RunsMatchTheStepRecursionToTheBit) {
  struct Case {
    const char* name;
    bool linear;
    float value, increment, asymptote, factor, decay;
  } cases[] = {
      {"equal levels", true, 0.6f, 0.0f, 0, 0, 0},
      {"minus zero", true, -0.0f, 0.0f, 0, 0, 0},
      {"below resolution", true, 1e8f, 1.0f, 0, 0, 0},
      {"moving", true, 0.0f, 1e-3f, 0, 0, 0},
      {"settling", false, 0.0f, 0, 0.5f, 0.01f, -0.99f},
      {"settled", false, 0.5f, 0, 0.5f, 0.01f, -0.99f},
      {"toward zero", false, 1.0f, 0, 0.0f, 0.02f, -0.98f},
  };
  auto bits = [](float v) {
    unsigned u;
    std::memcpy(&u, &v, sizeof u);
    return u;
  };
  const int chunks[] = {1, 64, 7, 300, 1000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiSegmentEnvelope run, step;
    run.current = 0;
    run.linear = c.linear;
    run.value = c.value;
    run.increment = c.increment;
    run.asymptote = c.asymptote;
    run.factor = c.factor;
    run.decay = c.decay;
    run.remaining = 20000;
    step = run;
    int done = 0;
    for (int k = 0; done < 20000; ++k) {
      const int n = std::min(chunks[k % 5], 20000 - done);
      std::vector<float> got(static_cast<size_t>(n)), none(0);
      if (k % 2 == 0) {
        run.runSteps(n, got.data());
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(bits(got[static_cast<size_t>(i)]), bits(step.value)) << done + i;
          step.stepSample();
        }
      } else {
        run.runSteps(n, nullptr);
        for (int i = 0; i < n; ++i) step.stepSample();
      }
      done += n;
      ASSERT_EQ(bits(run.value), bits(step.value)) << done;
      ASSERT_EQ(run.remaining, step.remaining);
    }
  }
}

// An owner that takes the gate's edge alone (takeEdge), then
// runs a stretch's plain steps itself through stepper() and tookSteps()
// when they stay in one segment, or else calls gateValues for it: the same
// values and state as gateValues over every stretch.
TEST(MultiSegmentEnvelope, EdgeAloneThenOwnStepsMatchGateValues) {
  for (bool freeRun : {false, true}) {
    SCOPED_TRACE(freeRun ? "free run" : "held");
    auto make = [&] {
      Env e({{0.0f, 0.0f, 0, false},
             {1.0f, 0.002f, 0, false},
             {0.6f, 0.003f, 1, true},
             {0.0f, 0.004f, 1, false}});
      e.freeRun = freeRun;
      return e;
    };
    Env plain = make(), own = make();
    const int runs[] = {300, 1, 700, 45, 2, 150};
    const int cuts[] = {1, 7, 64, 3, 44};
    bool g = true;
    int cut = 0, stepped = 0;
    for (int length : runs) {
      for (int done = 0; done < length;) {
        const int n = std::min(cuts[cut++ % 5], length - done);
        std::vector<float> want(static_cast<size_t>(n)), got(static_cast<size_t>(n));
        plain.gateValues(g, 0, 0, want.data(), n);
        own.takeEdge(g, 0, 0);
        if (own.remaining >= n) {
          const MultiSegmentEnvelope::Stepper step = own.stepper();
          float v = own.value;
          for (int i = 0; i < n; ++i) {
            got[static_cast<size_t>(i)] = v;
            v = step.next(v);
          }
          own.tookSteps(n, v);
          ++stepped;
        } else {
          own.gateValues(g, 0, 0, got.data(), n);
        }
        for (int i = 0; i < n; ++i) ASSERT_EQ(want[static_cast<size_t>(i)], got[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(plain.value, own.value);
        ASSERT_EQ(plain.current, own.current);
        ASSERT_EQ(plain.remaining, own.remaining);
        ASSERT_EQ(plain.releasePending, own.releasePending);
        done += n;
      }
      g = !g;
    }
    EXPECT_GT(stepped, 20);
  }
}

// Two envelopes of different curves run together against each run on its
// own: the same states after every call, over gate runs cut into calls of
// varied lengths (segment ends, holds and sustains fall inside calls).
TEST(MultiSegmentEnvelope, TwoRunTogetherAsEachAlone) {
  for (bool freeRun : {false, true}) {
    SCOPED_TRACE(freeRun ? "free run" : "held");
    auto make = [&](int curve, float hold) {
      Env e({{0.0f, 0.0f, curve, false},
             {1.0f, 0.001f, curve, false},
             {1.0f, hold, curve, false},
             {0.4f, 0.005f, 1 - curve, true},
             {0.0f, 0.003f, curve, false}});
      e.freeRun = freeRun;
      return e;
    };
    Env a = make(0, 0.002f), b = make(1, 0.0005f), a2 = a, b2 = b;
    const int runs[] = {500, 3, 90, 700, 1, 250};
    const int cuts[] = {64, 1, 300, 7, 44};
    bool g = true;
    int cut = 0;
    for (int length : runs) {
      for (int done = 0; done < length;) {
        const int n = std::min(cuts[cut++ % 5], length - done);
        a.gate(g, 0.3f, -0.2f, n);
        b.gate(g, 0.3f, -0.2f, n);
        MultiSegmentEnvelope::gateTogether(a2, b2, g, 0.3f, -0.2f, n);
        for (const auto& p : {std::make_pair(&a, &a2), std::make_pair(&b, &b2)}) {
          ASSERT_EQ(p.first->value, p.second->value) << done;
          ASSERT_EQ(p.first->current, p.second->current) << done;
          ASSERT_EQ(p.first->remaining, p.second->remaining) << done;
          ASSERT_EQ(p.first->releasePending, p.second->releasePending) << done;
        }
        done += n;
      }
      g = !g;
    }
  }
}

}  // namespace
