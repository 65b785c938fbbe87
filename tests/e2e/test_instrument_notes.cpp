// The instrument through the built engine library, as a host plays it: each
// note sounds at its equal-tempered pitch and dies away, notes played over
// each other sound as voices of their own, a long render stays finite, free
// of subnormal samples and falls silent once every voice has died away, and a
// key whose voice slept through its release strikes again.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/pitch_estimate.h"

using namespace e2e;
using kvf_test::cents;
using kvf_test::componentLevel;
using kvf_test::estimateFundamental;
using kvf_test::noteFrequency;

namespace {

class InstrumentNotes : public PluginLibraryTest {
 protected:
  void SetUp() override {
    load();
    switchOn();
  }
  void TearDown() override { host.dispatch(effMainsChanged, 0, 0); }

  // Suspends and resumes the plug-in (which resets the engine) and forgets
  // what was recorded.
  void restart() {
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
    left.clear();
    right.clear();
  }
  size_t seconds(double s) const { return static_cast<size_t>(s * kRate); }
};

TEST_F(InstrumentNotes, EachNoteSoundsAtItsPitchAndDecays) {
  for (int note : {36, 43, 48, 55, 60, 64, 69, 72, 79, 84}) {
    SCOPED_TRACE(note);
    restart();
    EventBlock<1> on;
    on.add(0, 0x90, note, 100);
    render(seconds(0.7), on.get());
    const double f = estimateFundamental(left, seconds(0.1), seconds(0.6), kRate);
    ASSERT_GT(f, 0.0);
    EXPECT_NEAR(cents(f, noteFrequency(note)), 0.0, 3.0) << f << " Hz";
    // Both channels carry the note.
    EXPECT_NEAR(cents(estimateFundamental(right, seconds(0.1), seconds(0.6), kRate), noteFrequency(note)),
                0.0, 3.0);
    // Struck, not sustained: the level falls while the key is held.
    const double early = rms(left, seconds(0.05), seconds(0.15));
    const double late = rms(left, seconds(0.55), seconds(0.65));
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 0.8 * early);
    ASSERT_TRUE(allFiniteWithin(left, 1.0f));
  }
}

TEST_F(InstrumentNotes, OverlappingNotesSoundAsSeparateVoices) {
  const int low = 60, high = 67;
  const double fLow = noteFrequency(low), fHigh = noteFrequency(high);
  // Plays the low note from 0 to 0.6 s and the high one from 0.3 s, either
  // or both, and records 1.2 s.
  auto play = [&](bool withLow, bool withHigh) {
    restart();
    EventBlock<1> first;
    if (withLow) first.add(0, 0x90, low, 100);
    render(seconds(0.3), first.get());
    EventBlock<1> second;
    if (withHigh) second.add(0, 0x90, high, 100);
    render(seconds(0.3), second.get());
    EventBlock<1> release;
    if (withLow) release.add(0, 0x80, low, 0);
    render(seconds(0.6), release.get());
    return left;
  };
  const std::vector<float> both = play(true, true);
  const std::vector<float> lowAlone = play(true, false);
  const std::vector<float> highAlone = play(false, true);
  auto level = [&](const std::vector<float>& x, double f, double from, double to) {
    return componentLevel(x, seconds(from), seconds(to), f, kRate);
  };

  // Each note of the pair sounds as it does alone: the second note neither
  // cuts nor retunes the first, and the release of the first leaves the
  // second ringing.
  for (auto window : {std::make_pair(0.35, 0.5), std::make_pair(0.45, 0.6)}) {
    const double lowSolo = level(lowAlone, fLow, window.first, window.second);
    const double highSolo = level(highAlone, fHigh, window.first, window.second);
    ASSERT_GT(lowSolo, 1e-4);
    ASSERT_GT(highSolo, 1e-4);
    EXPECT_NEAR(level(both, fLow, window.first, window.second) / lowSolo, 1.0, 0.15);
    EXPECT_NEAR(level(both, fHigh, window.first, window.second) / highSolo, 1.0, 0.15);
  }
  const double highSoloLate = level(highAlone, fHigh, 0.75, 0.9);
  EXPECT_NEAR(level(both, fHigh, 0.75, 0.9) / highSoloLate, 1.0, 0.15);
  // Before the second note only the first sounds.
  EXPECT_LT(level(both, fHigh, 0.15, 0.3), 0.02 * level(both, fLow, 0.15, 0.3));
  // The released note is damped well below where its free decay would be.
  EXPECT_LT(level(both, fLow, 0.75, 0.9), 0.05 * level(both, fLow, 0.45, 0.6));
}

TEST_F(InstrumentNotes, ALongRenderStaysFiniteAndFallsSilent) {
  // A 16-note chord over four octaves, held, released, then a long tail.
  EventBlock<16> chord;
  int k = 0;
  for (int octave = 0; octave < 4; ++octave)
    for (int step : {0, 4, 7, 11}) chord.add(k++ * 37, 0x90, 36 + 12 * octave + step, 90 + octave * 8);
  render(seconds(1.5), chord.get());
  EventBlock<16> off;
  k = 0;
  for (int octave = 0; octave < 4; ++octave)
    for (int step : {0, 4, 7, 11}) off.add(k++ * 11, 0x80, 36 + 12 * octave + step, 0);
  render(seconds(20), off.get());

  ASSERT_TRUE(allFiniteWithin(left, 1.0f));
  ASSERT_TRUE(allFiniteWithin(right, 1.0f));
  EXPECT_GT(rms(left, seconds(0.1), seconds(0.5)), 1e-3);
  size_t subnormal = 0;
  for (const std::vector<float>* channel : {&left, &right})
    for (float v : *channel)
      if (v != 0.0f && std::fabs(v) < FLT_MIN) ++subnormal;
  EXPECT_EQ(subnormal, 0u);
  // Once every voice has died away the engine stops them: what is left of
  // the last seconds is the voice mixers' 1e-22 guard, far from the
  // subnormal range and far below hearing.
  for (size_t i = left.size() - seconds(5); i < left.size(); ++i) {
    ASSERT_LE(std::fabs(left[i]), 1e-21f) << i;
    ASSERT_LE(std::fabs(right[i]), 1e-21f) << i;
  }
}

TEST_F(InstrumentNotes, AKeyHeldUntilItsVoiceSleptSoundsAgainWhenStruckAtABlockStart) {
  // Key 60 held for `held` seconds and released; the level of its first 0.4 s.
  auto strike = [&](double held) {
    return strikeLevel(60, seconds(held), seconds(0.5), seconds(0.4));
  };
  const double fresh = strike(0.4);
  ASSERT_GT(fresh, 1e-3);
  // Held until the voice has fallen silent and the engine stopped it: it
  // sleeps through the release, and the next strike on that voice must
  // still strike.
  strike(8.0);
  for (int again = 0; again < 2; ++again)
    EXPECT_NEAR(20.0 * std::log10(strike(0.4) / fresh), 0.0, 1.0) << again;
}

}  // namespace
