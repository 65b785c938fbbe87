// The clock step the clocked effects share, and their polynomial sine.
#include <gtest/gtest.h>

#include <vector>

#include "modular/toolkit/record_dsp.h"
#include "modules/classes/tempo_clock.h"
#include "tests/modules/modal/python_oracle.h"

TEST(ClockStep, EdgesSetTheIncrement) {
  const struct {
    int gap;       // samples between rising edges
    float scale;   // clockScale
    float expected;
  } cases[] = {{92, 0.25f, 1.0f / (240.0f * 92.0f * 0.25f)},
               {10, 1.0f, 1.0f / 2400.0f},
               {2, 0.001f, 0.5f}, // capped
               {3, 16.0f, 1.0f / (240.0f * 3.0f * 16.0f)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    TempoClock clock;
    clock.init(44100.0f);
    const float free_increment = clock.increment;
    clock.clockScale = c.scale;
    clock.setExternalSync(true);
    // The first sample starts at phase 0 (a restart is pending from init).
    EXPECT_EQ(tempo_clock_step(clock, 0.0f, 0.0f), 0.0f);
    // The first edge after sync was switched on only restarts the count.
    float in = 0.0f;
    int n = 0;
    auto run_to_edge = [&] {
      for (int k = 0; k < c.gap; ++k, ++n) {
        in = k == c.gap - 1 ? 1.0f : 0.0f;
        tempo_clock_step(clock, in, 0.0f);
      }
    };
    run_to_edge();
    EXPECT_EQ(clock.increment, free_increment);
    run_to_edge();
    EXPECT_FLOAT_EQ(clock.increment, c.expected);
    EXPECT_GE(clock.phase, 0.0f);
    EXPECT_LE(clock.phase, 1.0f);
  }
  // Free running: tempo / 60 cycles a second; the phase wraps above 1.
  TempoClock clock;
  clock.init(1000.0f);
  clock.setTempo(6000.0f); // 100 cycles a second: 0.1 a sample
  std::vector<float> phases;
  for (int k = 0; k < 12; ++k)
    phases.push_back(tempo_clock_step(clock, 0.0f, 0.0f));
  EXPECT_EQ(phases[0], 0.0f);
  EXPECT_NEAR(phases[10], 0.0f, 1e-5); // 1.0000001 wraps, 1.0 exactly may not
  // A reset input restarts only with gateRestart.
  clock.phase = 0.5f;
  tempo_clock_step(clock, 0.0f, 1.0f);
  EXPECT_GT(clock.phase, 0.5f);
  clock.gateRestart = true;
  tempo_clock_step(clock, 0.0f, 0.0f);
  EXPECT_EQ(tempo_clock_step(clock, 0.0f, 1.0f), 0.0f);
}

TEST(ClockStep, SpeedAndSyncRules) {
  TempoClock clock;
  clock.init(44100.0f);
  tempo_clock_follow_sync_index(clock, 24, 90.0f);
  EXPECT_TRUE(clock.externalSync);
  EXPECT_FLOAT_EQ(clock.clockScale, 0.16666667f * 0.25f);
  tempo_clock_follow_sync_index(clock, 0, 90.0f);
  EXPECT_FALSE(clock.externalSync);
  EXPECT_EQ(clock.tempo, 90.0f);
  EXPECT_FLOAT_EQ(clock.increment, 1.5f / 44100.0f);
  // Unsynced, 0 and 25 and more change nothing.
  clock.setTempo(60.0f);
  tempo_clock_follow_sync_index(clock, 30, 90.0f);
  EXPECT_EQ(clock.tempo, 60.0f);
  tempo_clock_follow_speed(clock, 200.0f);
  EXPECT_EQ(clock.tempo, 200.0f);
}

// The one-cycle polynomial sine against numpy's sine.
TEST(ClockStep, PolynomialSineAgainstNumpy) {
  const std::vector<double> oracle = modal_test::python_numbers(
      "import numpy as np\n"
      "x = np.arange(101) / 100\n"
      "for v in np.sin(2 * np.pi * x): print(repr(float(v)))\n");
  ASSERT_EQ(oracle.size(), 101u) << "python3 with numpy is needed";
  for (int k = 0; k <= 100; ++k)
    ASSERT_NEAR(sine_quintic(static_cast<float>(k) / 100.0f), oracle[static_cast<size_t>(k)], 0.016)
        << k;
  for (int k : {0, 25, 50, 75, 100})
    EXPECT_NEAR(sine_quintic(static_cast<float>(k) / 100.0f), oracle[static_cast<size_t>(k)], 2e-4);
}
