// direct_sync_lfo: rate, waves, the phase wrap, restarts at a gate, clock
// measurement, random draws and the silent path, by hand-computed numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/direct_sync_lfo.h"
#include "platform/random15.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

double poly(double g) {
  return -48.754105 * std::pow(g, 5) + 121.88526 * std::pow(g, 4) - 85.31969 * std::pow(g, 3) +
         6.094263 * g * g + 6.094263 * g;
}

struct Lfo {
  ModuleRig rig{createModule<DirectSyncLFO>("44100 1024 lfo")};
  DirectSyncLFO* o = class_module_object<DirectSyncLFO>(rig.module);

  void set(int id, float value) {
    t_message m = test_message(MSG_VALUE, id, value);
    rig.module->set_value(rig.module, &m);
  }
  std::vector<float> run(int frames) {
    rig.run(frames);
    return std::vector<float>(rig.out(1), rig.out(1) + frames);
  }
};

TEST(DirectSyncLfo, ParametersAndDefaults) {
  Lfo l;
  const char* names[] = {"On", "Gain", "Waveshape", "PulseWidth", "LfoSync", "LfoRate",
                         "ResetOnGate", "Dephase", "QR1Compatibility"};
  const float values[] = {1, 1, 0, 0.5f, 0, 120, 0, 0, 0};
  const t_parameter_node* node = l.rig.module->parameters->first;
  for (int k = 0; k < 9; ++k, node = node->next) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), k + 1);
    EXPECT_STREQ(node->parameter->getName(), names[k]);
    EXPECT_EQ(node->parameter->getValue(), values[k]) << names[k];
  }
  EXPECT_EQ(l.o->on.smooth.steps, 2205);
  EXPECT_EQ(l.o->lfoSync.max, 24.0f);
  EXPECT_EQ(l.o->gateInput, 3);
  EXPECT_EQ(l.rig.module->n_inputs, 3);
  EXPECT_EQ(l.o->shape, DirectSyncLFO::kSine);
}

TEST(DirectSyncLfo, DefaultIsA2HzSineStartingAtPhaseZero) {
  Lfo l;
  std::vector<float> out = l.run(1024);
  for (int b = 0; b < 21; ++b) {
    const std::vector<float> more = l.run(1024);
    out.insert(out.end(), more.begin(), more.end());
  }
  // The phase accumulates in single precision and wraps above 1.
  const float inc = 120.0f * 0.016666668f / 44100.0f;
  EXPECT_EQ(l.o->clock.increment, inc);
  float g = 0.0f;
  for (size_t n = 0; n < out.size(); ++n) {
    ASSERT_NEAR(out[n], poly(g), 3e-5) << n;
    g += inc;
    if (g > 1.0f)
      g -= 1.0f;
  }
  EXPECT_EQ(out[0], 0.0f);
}

TEST(DirectSyncLfo, PhaseOfExactlyOneIsUsedOnce) {
  Lfo l;
  l.set(3, 5.0f); // the skewed triangle: 1 at 0, -1 at 0.5, back up; -3 at exactly 1
  l.o->clock.increment = 0.25f;
  const std::vector<float> out = l.run(10);
  const float expected[] = {1, 0, -1, 0, -3, 0, -1, 0, -3, 0};
  for (int n = 0; n < 10; ++n)
    EXPECT_FLOAT_EQ(out[static_cast<size_t>(n)], expected[n]) << n;
  // The sine there is the polynomial's value at 1, about 0.
  l.set(3, 0.0f);
  const std::vector<float> sine = l.run(4);
  EXPECT_NEAR(sine[2], poly(1.0), 3e-6);
}

TEST(DirectSyncLfo, TriangleStaysFiniteAtFullPulseWidth) {
  Lfo l;
  l.set(3, 1.0f);
  const struct {
    float width, phase, value;
  } cases[] = {{0.5f, 0.25f, 0.0f}, {0.5f, 0.75f, 0.0f}, {0.5f, 1.0f, -1.0f},
               {0.2f, 0.1f, 0.0f},  {0.2f, 0.6f, 0.0f},  {1.0f, 0.5f, 0.0f},
               {1.0f, 1.0f, 1.0f},  {0.0f, 0.0f, 1.0f},  {0.0f, 1.0f, -1.0f}};
  for (const auto& c : cases) {
    l.set(4, c.width);
    EXPECT_NEAR(l.o->wave(c.phase), c.value, 1e-6f) << c.width << " " << c.phase;
  }
  // Through the module: width 1 with the phase stepping onto exactly 1.
  l.set(4, 1.0f);
  l.o->clock.increment = 0.25f;
  l.o->clock.restartPending = true;
  for (float y : l.run(9))
    EXPECT_TRUE(std::isfinite(y));
}

TEST(DirectSyncLfo, RisingGateRestartsAtDephaseOnTheFirstFrameOfTheRun) {
  for (float resetOnGate : {1.0f, 0.0f}) {
    SCOPED_TRACE(resetOnGate);
    Lfo l;
    l.set(3, 5.0f);
    l.set(7, resetOnGate);
    l.set(8, 0.3f); // the phase moves with it: 0 + 0.3 - 0
    l.o->clock.increment = 0.01f;
    l.run(100); // restart to 0.3 on frame 0, then 99 steps
    EXPECT_NEAR(l.o->clock.phase, 0.3f + 0.99f - 1.0f, 1e-5f);
    for (int i = 0; i < 64; ++i)
      l.rig.in(3)[i] = i >= 40 ? 0.5f : 0.49f;
    const std::vector<float> out = l.run(64);
    if (resetOnGate > 0.0f) {
      EXPECT_FLOAT_EQ(out[40], l.o->slopeDown * 0.3f + l.o->offsetDown);
      EXPECT_NEAR(l.o->clock.phase, 0.3f + 23 * 0.01f, 1e-5f);
    } else {
      EXPECT_NEAR(l.o->clock.phase, 0.29f + 64 * 0.01f, 1e-4f);
    }
  }
}

TEST(DirectSyncLfo, DephaseShiftsTheRunningPhase) {
  Lfo l;
  l.o->clock.phase = 0.9f;
  l.set(8, 0.4f);
  EXPECT_NEAR(l.o->clock.phase, 0.3f, 1e-6f);
  EXPECT_EQ(l.o->clock.startPhase, 0.4f);
  l.set(8, 0.0f);
  EXPECT_NEAR(l.o->clock.phase, 0.9f, 1e-6f);
}

TEST(DirectSyncLfo, ClockPulsesSetTheIncrement) {
  const float* table = get_sync_division_table();
  const struct {
    int index;
    int spacing;   // samples between pulses
    float scale;   // clockScale forced after the switch (0: the table's)
  } cases[] = {{1, 100, 0}, {7, 441, 0}, {12, 2000, 0}, {24, 3, 0}, {24, 2, 0.001f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    Lfo l;
    l.set(5, static_cast<float>(c.index));
    EXPECT_TRUE(l.o->clock.externalSync);
    EXPECT_TRUE(l.o->clock.firstClock);
    EXPECT_EQ(l.o->clock.clockScale, 0.25f * table[c.index]);
    if (c.scale > 0.0f)
      l.o->clock.clockScale = c.scale;
    const float freeIncrement = l.o->clock.increment;
    // One-sample pulses at frames 5, 5 + p and 5 + 2p.
    const int frames = 5 + 2 * c.spacing + 1;
    std::vector<float> pulses(static_cast<size_t>(frames), 0.0f);
    for (int k = 0; k < 3; ++k)
      pulses[static_cast<size_t>(5 + k * c.spacing)] = 1.0f;
    int done = 0;
    auto runTo = [&](int end) {
      while (done < end) {
        const int n = end - done < 1024 ? end - done : 1024;
        for (int i = 0; i < n; ++i)
          l.rig.in(1)[i] = pulses[static_cast<size_t>(done + i)];
        l.rig.run(n);
        done += n;
      }
    };
    // The first pulse only clears the count.
    runTo(6);
    EXPECT_EQ(l.o->clock.increment, freeIncrement);
    EXPECT_FALSE(l.o->clock.firstClock);
    EXPECT_EQ(l.o->clock.clockCount, 0);
    runTo(frames);
    const float expected =
        1.0f / (240.0f * static_cast<float>(c.spacing) * l.o->clock.clockScale);
    EXPECT_EQ(l.o->clock.increment, expected < 0.5f ? expected : 0.5f);
    if (c.scale > 0.0f) {
      EXPECT_EQ(l.o->clock.increment, 0.5f);
    }
  }
  // Back to free running: the rate in cycles per minute.
  Lfo l;
  l.set(5, 3.0f);
  l.set(5, 0.0f);
  l.set(6, 60.0f);
  EXPECT_FALSE(l.o->clock.externalSync);
  EXPECT_FLOAT_EQ(l.o->clock.increment, 60.0f * 0.016666668f / 44100.0f);
}

TEST(DirectSyncLfo, Qr1CompatibilityActsAtTheNextWaveshapeChange) {
  Lfo l;
  l.set(3, 2.0f);
  EXPECT_EQ(l.o->shape, DirectSyncLFO::kSquare);
  l.set(9, 1.0f);
  EXPECT_EQ(l.o->shape, DirectSyncLFO::kSquare);
  l.set(3, 1.6f); // rounds to 2 again, a new value all the same
  EXPECT_EQ(l.o->shape, DirectSyncLFO::kSquareInverted);
  EXPECT_EQ(l.o->wave(0.1f), 1.0f);
  const struct {
    float waveshape;
    int code;
  } cases[] = {{0, 2}, {1.4f, 1}, {3, 7}, {4, 8}, {5, 9}, {6, 9}, {0.49f, 2}};
  for (const auto& c : cases) {
    l.set(3, c.waveshape);
    EXPECT_EQ(l.o->shape, c.code) << c.waveshape;
  }
}

TEST(DirectSyncLfo, RandomLevelsAreDrawnAtWrapsAndRestarts) {
  kvf_srand(11);
  uint32_t state = kvf_rand_state();
  auto level = [&state]() { return static_cast<float>(kvf_rand_step(state)) / 16384.0f - 1.0f; };
  Lfo l; // draws two levels
  const float d1 = level(), d2 = level(), e1 = level(), e2 = level(), e3 = level();
  EXPECT_EQ(l.o->randomBefore, d1);
  EXPECT_EQ(l.o->randomNow, d2);
  l.set(3, 3.0f); // stepped random
  l.o->clock.increment = 0.3f;
  // Phases 0 (the pending restart), .3, .6, .9, .2 (wrap), .5, .8, .1 (wrap).
  const std::vector<float> out = l.run(8);
  const float expected[] = {d2, d2, d2, d2, e1, e1, e1, e2};
  for (int n = 0; n < 8; ++n)
    EXPECT_EQ(out[static_cast<size_t>(n)], expected[n]) << n;
  // Smooth random between the two latest levels, at phase 0.4.
  l.set(3, 4.0f);
  EXPECT_NEAR(l.run(1)[0], e2 * 0.4f + 0.6f * e1, 1e-6f);
  // A restart back to the start phase draws as well.
  l.o->clock.restartPending = true;
  l.run(1);
  EXPECT_EQ(l.o->randomBefore, e2);
  EXPECT_EQ(l.o->randomNow, e3);
  EXPECT_EQ(kvf_rand_state(), state);
}

TEST(DirectSyncLfo, SilentLevelSkipsTheWaveButTheClockRuns) {
  kvf_srand(3);
  Lfo l;
  l.set(3, 3.0f);
  l.set(1, 0.0f); // "On" glides to 0 over 2205 samples
  l.run(1024);
  l.run(1024);
  EXPECT_EQ(l.run(1024)[1023], 0.0f);
  ASSERT_EQ(l.o->on.smooth.remaining, 0);
  const uint32_t state = kvf_rand_state();
  const float lastPhase = l.o->lastPhase;
  const float phase = l.o->clock.phase;
  const std::vector<float> out = l.run(1000);
  for (float y : out)
    ASSERT_EQ(y, 0.0f);
  EXPECT_EQ(kvf_rand_state(), state);
  EXPECT_EQ(l.o->lastPhase, lastPhase);
  EXPECT_NEAR(l.o->clock.phase, std::fmod(phase + 1000.0f * l.o->clock.increment, 1.0f), 1e-4f);
  // Gain at rest at 0 likewise.
  {
    Lfo g;
    g.set(3, 4.0f);
    g.set(2, 0.0f);
    for (int b = 0; b < 3; ++b)
      g.run(1024);
    const uint32_t before = kvf_rand_state();
    const float p0 = g.o->clock.phase;
    for (float y : g.run(1024))
      ASSERT_EQ(y, 0.0f);
    EXPECT_EQ(kvf_rand_state(), before);
    EXPECT_NE(g.o->clock.phase, p0);
  }
  // On gliding back multiplies frame by frame.
  l.set(3, 0.0f);
  l.o->clock.increment = 0.0f;
  l.o->clock.phase = 0.25f;
  l.set(1, 1.0f);
  l.set(2, 0.5f);
  const std::vector<float> glide = l.run(3);
  const float w = static_cast<float>(poly(0.25));
  EXPECT_FLOAT_EQ(glide[0], 0.0f);
  EXPECT_NEAR(glide[1], w * (1.0f / 2205.0f) * (1.0f - 0.5f / 2205.0f), 1e-9f);
  l.o->snapRamps();
  EXPECT_TRUE(l.o->clock.restartPending);
  EXPECT_EQ(l.o->on.smooth.value, 1.0f);
  EXPECT_EQ(l.o->gain.smooth.value, 0.5f);
}

} // namespace
