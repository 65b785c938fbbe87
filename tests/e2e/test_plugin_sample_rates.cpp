// The built engine library under the sample-rate calls a host can make: a
// rate the engine does not run at (8 kHz to 384 kHz) is refused and the
// engine goes on at the rate it has, no rate call makes it sound without a
// note, and after any sequence of rate calls a note plays as it does in a
// fresh instance at the same rate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/refused_sample_rates.h"

using namespace e2e;
using kvf_test::cents;
using kvf_test::estimateFundamental;

namespace {

// A played note: its level (RMS of the left channel from 0.1 s to 0.5 s) and
// its fundamental (from 0.1 s to 0.2 s).
struct HeardNote {
  double level = 0.0;
  double pitch = 0.0;
};

class PluginSampleRates : public PluginLibraryTest {
 protected:
  // A new instance switched on at the rate, as switchOn does at 44.1 kHz.
  void openAt(float rate) {
    host.unload();
    load();
    host.dispatch(effOpen);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    host.dispatch(effSetBlockSize, 0, kBlock);
    host.dispatch(effMainsChanged, 0, 1);
  }
  // Switched off, the rate, switched on again: how hosts change rates.
  void switchRate(float rate) {
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
    host.dispatch(effMainsChanged, 0, 1);
  }
  // A quarter second without a note, which must be silent, then note 60 for
  // half a second analysed at the rate; the note is released and cut off
  // before the next rate call.
  HeardNote silenceThenNote(int rate) {
    left.clear();
    right.clear();
    render(static_cast<size_t>(rate / 4));
    for (size_t i = 0; i < left.size(); ++i) {
      EXPECT_LT(std::fabs(left[i]), 1e-6f) << "without a note, at " << i;
      if (std::fabs(left[i]) >= 1e-6f) break;
    }
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(0, 0x90, 60, 100);
    render(static_cast<size_t>(rate / 2), on.get());
    EXPECT_TRUE(allFiniteWithin(left, 1.0f));
    EXPECT_TRUE(allFiniteWithin(right, 1.0f));
    HeardNote note;
    note.level = rms(left, static_cast<size_t>(rate / 10), static_cast<size_t>(rate / 2));
    // A tenth of a second and a narrow search keep this quick at 384 kHz.
    note.pitch = estimateFundamental(left, static_cast<size_t>(rate / 10),
                                     static_cast<size_t>(rate / 5), rate, 150.0, 1000.0);
    EventBlock<2> off;
    off.add(0, 0x80, 60, 0);
    off.add(1, 0xB0, 123, 0);
    render(kBlock, off.get());
    return note;
  }
  // The note as a fresh instance at the rate plays it.
  HeardNote freshNote(int rate) {
    openAt(static_cast<float>(rate));
    return silenceThenNote(rate);
  }
};

void expectSameNote(const HeardNote& heard, const HeardNote& fresh) {
  ASSERT_GT(fresh.level, 1e-3);
  ASSERT_GT(heard.level, 0.0);
  EXPECT_NEAR(20.0 * std::log10(heard.level / fresh.level), 0.0, 1.0)
      << heard.level << " against " << fresh.level;
  ASSERT_GT(heard.pitch, 0.0);
  EXPECT_NEAR(cents(heard.pitch, fresh.pitch), 0.0, 3.0) << heard.pitch << " Hz";
}

}  // namespace

// Each refused rate leaves the engine at 48 kHz, where it was; 44.1 kHz after
// it plays as a fresh instance at 44.1 kHz.
TEST_F(PluginSampleRates, ARefusedRateChangesNothingAndTheNextRateIsTaken) {
  const HeardNote fresh48 = freshNote(48000);
  const HeardNote fresh44 = freshNote(44100);
  for (float refused : kvf_test::kRefusedSampleRates) {
    SCOPED_TRACE(refused);
    openAt(48000.0f);
    switchRate(refused);
    expectSameNote(silenceThenNote(48000), fresh48);
    switchRate(44100.0f);
    expectSameNote(silenceThenNote(44100), fresh44);
  }
  host.dispatch(effMainsChanged, 0, 0);
}

// Rates the engine runs at, both ends of the range included, one after the
// other, again at the same rate and between refused ones.
TEST_F(PluginSampleRates, AfterAnySequenceOfRatesANotePlaysAsInAFreshInstance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float call;
    int engineRate;  // the rate the engine runs at after the call
  } steps[] = {{96000.0f, 96000}, {nan, 96000},  {44100.0f, 44100},  {44100.0f, 44100},
               {0.0f, 44100},     {384000.0f, 384000}, {8000.0f, 8000}, {1e9f, 8000},
               {48000.0f, 48000}};
  std::map<int, HeardNote> fresh;
  for (int rate : {96000, 44100, 384000, 8000, 48000}) fresh[rate] = freshNote(rate);
  openAt(44100.0f);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.call);
    switchRate(step.call);
    expectSameNote(silenceThenNote(step.engineRate), fresh[step.engineRate]);
  }
  host.dispatch(effMainsChanged, 0, 0);
}
