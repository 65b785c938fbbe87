#include "modules/classes/tempo_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A clock whose every byte is garbage before init.
TempoClock dirtyClock() {
  TempoClock c;
  std::memset(&c, 0x5A, sizeof c);
  c.gateRestart = c.firstClock = c.externalSync = true;
  return c;
}

TEST(TempoClock, InitSetsEveryField) {
  for (float rate : {48000.0f, 44100.0f, 96000.0f}) {
    TempoClock c = dirtyClock();
    c.init(rate);
    EXPECT_EQ(c.sampleRate, rate);
    EXPECT_EQ(c.phase, 0.0f);
    EXPECT_EQ(c.startPhase, 0.0f);
    EXPECT_EQ(c.tempo, 120.0f);
    EXPECT_EQ(c.clockScale, 1.0f);
    EXPECT_FALSE(c.gateRestart);
    EXPECT_EQ(c.lastGate, 0.0f);
    EXPECT_TRUE(c.restartPending);
    EXPECT_FALSE(c.firstClock);
    EXPECT_FALSE(c.externalSync);
    EXPECT_EQ(c.lastClock, 0.0f);
    EXPECT_EQ(c.clockCount, 0);
    // One cycle per beat: 2 cycles per second at 120 BPM.
    EXPECT_EQ(c.increment, 2.0f / rate) << rate;
  }
}

TEST(TempoClock, IncrementFollowsTheTempoUpToHalfTheRate) {
  struct Case {
    float rate;
    float bpm;
  };
  for (const Case k : {Case{44100, 60}, Case{44100, 90}, Case{48000, 137.5f}, Case{44100, 0.5f},
                       Case{48000, 1440000}, Case{44100, 1322999}}) {
    TempoClock c;
    c.init(k.rate);
    c.setTempo(k.bpm);
    EXPECT_EQ(c.tempo, k.bpm);
    const double expected = std::min(k.bpm / 60.0, k.rate / 2.0) / k.rate;
    EXPECT_NEAR(c.increment, expected, expected * 1e-6) << k.bpm;
  }
  // Above rate * 30 BPM the clock runs at half the sample rate.
  for (float bpm : {44100.0f * 30.0f + 1000.0f, 1e9f, std::numeric_limits<float>::infinity()}) {
    TempoClock c;
    c.init(44100.0f);
    c.setTempo(bpm);
    EXPECT_EQ(c.increment, 0.5f) << bpm;
  }
}

TEST(TempoClock, NegativeOrNaNTempoStandsStill) {
  for (float bpm : {-10.0f, -0.001f, std::nanf("")}) {
    TempoClock c;
    c.init(44100.0f);
    c.setTempo(bpm);
    EXPECT_EQ(c.tempo, 0.0f);
    EXPECT_EQ(c.increment, 0.0f);
  }
}

TEST(TempoClock, NoRateNoMotion) {
  TempoClock c;
  c.init(0.0f);
  EXPECT_EQ(c.increment, 0.0f);
  c.setTempo(90.0f);
  EXPECT_EQ(c.increment, 0.0f);
}

TEST(TempoClock, ExternalSyncStartsTheCountOnceAndFreezesTheIncrement) {
  TempoClock c;
  c.init(48000.0f);
  c.clockCount = 17;
  c.setExternalSync(true);
  EXPECT_TRUE(c.externalSync);
  EXPECT_TRUE(c.firstClock);
  EXPECT_EQ(c.clockCount, 0);

  // The owner measures a pulse and sets its own increment.
  c.firstClock = false;
  c.clockCount = 300;
  c.increment = 0.001f;
  c.setExternalSync(true);
  EXPECT_FALSE(c.firstClock);
  EXPECT_EQ(c.clockCount, 300);

  c.setTempo(90.0f);
  EXPECT_EQ(c.tempo, 90.0f);
  EXPECT_EQ(c.increment, 0.001f);

  // Back to internal: the flag goes, the owner sets the tempo again.
  c.setExternalSync(false);
  EXPECT_FALSE(c.externalSync);
  EXPECT_EQ(c.increment, 0.001f);
  c.setTempo(90.0f);
  EXPECT_FLOAT_EQ(c.increment, 1.5f / 48000.0f);
  // Switching on again starts a new count.
  c.setExternalSync(true);
  EXPECT_TRUE(c.firstClock);
  EXPECT_EQ(c.clockCount, 0);
}

} // namespace
