// Every exported parameter of the instrument reaches the graph: moved from
// its lowest to its highest value, it changes what a struck and released
// note sounds like. A parameter whose target names no module parameter would
// leave the sound as it was. Values that silence a held note leave nothing
// behind once they are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/held_clock.h"

using namespace e2e;

namespace {

class InstrumentParameters : public PluginLibraryTest {
 protected:
  void SetUp() override {
    load();
    switchOn();
  }
  void TearDown() override { host.dispatch(effMainsChanged, 0, 0); }
  // A new instance in the random state of `second`.
  void freshInstanceAt(std::time_t second) {
    const kvf_test::HeldClock clock(second);
    host.dispatch(effMainsChanged, 0, 0);
    host.unload();
    load();
    switchOn();
  }

  // Host index of the parameter with this key; -1 when there is none.
  int indexOf(const std::string& key) const {
    for (size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].key == key) return static_cast<int>(i);
    return -1;
  }

  // The parameters at their defaults except the ones given (normalised
  // values), then one note (middle C unless given) held 0.4 s and released
  // for 0.4 s; the left channel.
  std::vector<float> play(const std::vector<std::pair<int, float>>& settings, int key = 60) {
    host.dispatch(effMainsChanged, 0, 0);
    AEffect* effect = host.effect();
    for (size_t i = 0; i < defaults.size(); ++i)
      effect->setParameter(effect, static_cast<int32_t>(i), defaults[i]);
    for (const auto& s : settings) effect->setParameter(effect, s.first, s.second);
    host.dispatch(effMainsChanged, 0, 1);
    left.clear();
    right.clear();
    render(kRate / 10);  // the smoothed gains reach their values
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(0, 0x90, key, 100);
    render(kRate * 4 / 10, on.get());
    EventBlock<1> off;
    off.add(0, 0x80, key, 0);
    render(kRate * 4 / 10, off.get());
    return left;
  }

  std::vector<ParameterDescription> parameters = productParameters();
  std::vector<float> defaults;
};

// The largest change, in dB, of the level of the strike (first 5 and 20 ms),
// the held note and the release between two renders of play(), for the
// signals and for their first differences (which weigh high partials more).
double levelChange(const std::vector<float>& a, const std::vector<float>& b) {
  auto difference = [](const std::vector<float>& x) {
    std::vector<float> d(x.size(), 0.0f);
    for (size_t i = 1; i < x.size(); ++i) d[i] = x[i] - x[i - 1];
    return d;
  };
  const size_t windows[4][2] = {
      {0, kRate / 200}, {0, kRate / 50}, {kRate / 50, kRate * 4 / 10}, {kRate * 4 / 10, a.size()}};
  double largest = 0.0;
  for (const auto& pair : {std::make_pair(a, b), std::make_pair(difference(a), difference(b))})
    for (const auto& w : windows) {
      const double la = rms(pair.first, w[0], w[1]) + 1e-9;
      const double lb = rms(pair.second, w[0], w[1]) + 1e-9;
      largest = std::max(largest, std::fabs(20.0 * std::log10(la / lb)));
    }
  return largest;
}

TEST_F(InstrumentParameters, EveryParameterChangesTheSound) {
  constexpr int kNoisyStates = 5;
  AEffect* effect = host.effect();  // (until the first instance made afresh)
  const int count = effect->numParams;
  ASSERT_EQ(static_cast<size_t>(count), parameters.size());
  for (int i = 0; i < count; ++i) defaults.push_back(effect->getParameter(effect, i));

  // Renders made alike: without the noise exciter and the mallet's noise,
  // the same; with the noise exciter (seeded by the clock), within about a
  // decibel. (Without its noise the exciter passes the mallet's force on, so
  // the noise mix still adds a signal.)
  const int noiseLevel = indexOf("noise_level"), malletNoise = indexOf("noise");
  ASSERT_GE(noiseLevel, 0);
  ASSERT_GE(malletNoise, 0);
  const std::vector<std::pair<int, float>> quiet{{noiseLevel, 0.0f}, {malletNoise, 0.0f}};
  const std::vector<std::pair<int, float>> noisy{{malletNoise, 0.0f}};
  EXPECT_LT(levelChange(play(quiet), play(quiet)), 0.05);
  const double again = levelChange(play(noisy), play(noisy));
  std::printf("the noisy passage played again: %.2f dB\n", again);
  EXPECT_LT(again, 2.0);

  for (int i = 0; i < count; ++i) {
    const std::string& key = parameters[i].key;
    SCOPED_TRACE(key);
    const bool withNoise = key == "noise_level" || key == "noise_decay";
    std::vector<std::pair<int, float>> low = withNoise ? noisy : quiet, high = low;
    // Variation changes each strike by chance, which may leave a single
    // strike's level as it was (its own test compares strikes).
    if (key == "variation") continue;
    // Some parameters show only with another: the pitch envelope's time
    // and its touch with some pitch envelope, the room's size with some
    // room, the tremolo's rate with some depth; the kettle under the Membrane (the
    // 4th of 8 bodies) struck at its middle, where the plain membrane's
    // lowest mode is strongest (below).
    const std::pair<const char*, const char*> needs[] = {
        {"pitch_env_time", "pitch_env"}, {"glide_touch", "pitch_env"}, {"size", "room"}, {"tremolo_rate", "tremolo_depth"}};
    for (const auto& need : needs) {
      if (key != need.first) continue;
      low.push_back({indexOf(need.second), 1.0f});
      high.push_back({indexOf(need.second), 1.0f});
    }
    if (key == "kettle") {
      for (auto* values : {&low, &high}) {
        values->push_back({indexOf("body"), 3.0f / 7.0f});
        values->push_back({indexOf("position"), 1.0f});
      }
    }
    low.push_back({i, 0.0f});
    high.push_back({i, 1.0f});
    // Width shows in the left channel away from middle C, and Key Decay
    // away from it (middle C keeps Decay's ring).
    const int note = key == "width" || key == "key_decay" ? 36 : 60;
    // The noise burst's own noise makes the noisy passages' change differ
    // from one random state to the next (from 1.75 to 13.7 dB for Noise
    // Level): their figure is the median over instances in kNoisyStates
    // random states. Over 30 sets of states it lay from 5.7 to 10.0 dB for
    // Noise Level and from 9.7 to 11.3 dB for Noise Decay, clear of the
    // limit by 2.7 dB.
    std::vector<double> changes;
    for (int state = 0; state < (withNoise ? kNoisyStates : 1); ++state) {
      if (withNoise) freshInstanceAt(kvf_test::kFirstSecond + state);
      const std::vector<float> a = play(low, note);
      const std::vector<float> b = play(high, note);
      ASSERT_TRUE(allFiniteWithin(a, 4.0f));
      ASSERT_TRUE(allFiniteWithin(b, 4.0f));
      changes.push_back(levelChange(a, b));
    }
    std::sort(changes.begin(), changes.end());
    const double change = changes[changes.size() / 2];
    if (withNoise) std::printf("%-12s level change, median of %d states: %.2f dB\n", key.c_str(), kNoisyStates, change);
    EXPECT_GT(change, withNoise ? 3.0 : 1.0);
  }
}

// Every parameter at its lowest value (Tilt at its own: the lowest
// Transpose, Octave and Fine sound key 60 near C0, whose partials Tone -3
// lets ring for seconds, and at the body's own lean the note rings on just
// under the voice's sleep threshold; at Tilt -2 the resonator's tilt level
// keeps the strike's first 100 ms by its low partials, whose ring then
// stands 3 dB higher, just over it, so that the voice never sleeps and
// the Volume brought back from its lowest rises through what it still
// sounds rather than landing at once: the next note 11 dB down) makes a
// strike that dies away while its
// key is held: the voice falls silent and sleeps through the release. Once
// the defaults are back, the same key (the same voice) sounds as the first
// note of a fresh instance, whether they come back as values or as a state,
// and after a suspend and resume.
TEST_F(InstrumentParameters, TheDefaultsRestoredAfterEveryParameterAtZeroSoundAsFresh) {
  AEffect* effect = host.effect();
  for (int i = 0; i < effect->numParams; ++i) defaults.push_back(effect->getParameter(effect, i));
  void* data = nullptr;
  const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
  ASSERT_GT(size, 0);
  const std::string state(static_cast<const char*>(data), static_cast<size_t>(size));
  int tilt = -1;
  const std::vector<ParameterDescription> described = productParameters();
  for (size_t i = 0; i < described.size(); ++i)
    if (described[i].key == "tilt") tilt = static_cast<int>(i);
  ASSERT_GE(tilt, 0);

  // Key 60 held for `held` seconds and released for 0.5 s; the level of its
  // first 0.4 s.
  auto strike = [&](double held) {
    return strikeLevel(60, static_cast<size_t>(held * kRate), kRate / 2, kRate * 4 / 10);
  };
  render(kRate / 10);
  const double fresh = strike(0.4);
  ASSERT_GT(fresh, 1e-3);

  struct Way {
    const char* name;
    bool chunk, suspend;
  };
  for (const Way& way : {Way{"values", false, false}, Way{"state", true, false},
                         Way{"state, then suspend and resume", true, true}}) {
    SCOPED_TRACE(way.name);
    // From the defaults' return to the note: none (they come just before
    // its block), 50, 100 and 200 ms. Before, a voice woken before the
    // reset queued for it started from the values it slept with: -15 dB at
    // once, -13 dB up to 200 ms.
    for (int waitMs : {0, 50, 100, 200}) {
      SCOPED_TRACE(waitMs);
      for (int i = 0; i < effect->numParams; ++i) effect->setParameter(effect, i, i == tilt ? defaults[i] : 0.0f);
      render(kRate / 10);
      strike(2.0);
      if (way.chunk) {
        std::string copy = state;
        ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(copy.size()), &copy[0]),
                  static_cast<intptr_t>(copy.size()));
      } else {
        for (size_t i = 0; i < defaults.size(); ++i)
          effect->setParameter(effect, static_cast<int32_t>(i), defaults[i]);
      }
      if (way.suspend) {
        host.dispatch(effMainsChanged, 0, 0);
        host.dispatch(effMainsChanged, 0, 1);
      }
      render(static_cast<size_t>(waitMs) * kRate / 1000);
      const double level = strike(0.4);
      EXPECT_NEAR(20.0 * std::log10(level / fresh), 0.0, 1.0) << level << " against " << fresh;
    }
  }
}

}  // namespace
