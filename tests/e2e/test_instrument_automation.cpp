// The instrument automated as a host does it: values set through
// setParameter between notes, just before the block that holds the next
// note. A value set while a voice sleeps is the value its next note plays,
// whether the note comes in the same block as the change or any time later;
// a value set while a voice sounds glides there within the smoothing time.
//
// The engine's chance is held: each instance draws from generators of its
// own (the instance's, and each voice's for its noise burst), seeded from
// the C clock as the instance is made, and the tests hold that clock at one
// second (tests/support/held_clock.h). Two instances made at the same second
// that have played the same notes draw the same, on whichever thread they
// play: their noise exciters, which draw on every frame a voice runs, stand
// at the same place. Where the notes before the one compared cannot be the
// same, or the way a value arrives moves what the noise adds, the figure is
// judged over instances made at several seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/modal/mode_bank.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/every_target.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/recorded_render.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;

namespace {

constexpr int kKey = 60;
constexpr size_t kMeasured = kRate * 3 / 10;  // the first 0.3 s of a note
// The mono part after the voices (mixer and master volume) always runs: a
// value set in the block of a note glides there over 20 ms of it (a ramp of
// 10 ms averaged over 10 ms).
constexpr size_t kMonoGlide = kRate / 50;

double decibels(double level, double reference) {
  if (level == 0.0 && reference == 0.0) return 0.0;  // both silent
  return level > 0.0 && reference > 0.0 ? 20.0 * std::log10(level / reference) : -400.0;
}

double peakFrom(const std::vector<float>& x, size_t from) {
  double peak = 0.0;
  for (size_t i = from; i < x.size(); ++i) peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
  return peak;
}

// The frequency of the strongest component of each render between 30 Hz and
// 10 kHz, by numpy: Hann window, zero-padded FFT of 2^16 points, parabola
// through the log magnitudes around the highest bin. 0 for silence.
std::vector<double> spectralPeaks(const std::vector<std::vector<float>>& renders) {
  std::vector<double> peaks;
  std::string data;
  for (const std::vector<float>& r : renders)
    data.append(reinterpret_cast<const char*>(r.data()), kMeasured * sizeof(float));
  const std::string program =
      "import sys, numpy as np\n"
      "rate, n = 44100, " + std::to_string(kMeasured) + "\n"
      "x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64).reshape(-1, n)\n"
      "size = 1 << 16\n"
      "f = np.fft.rfftfreq(size, 1.0 / rate)\n"
      "band = (f >= 30) & (f <= 10000)\n"
      "for r in x:\n"
      "    m = np.abs(np.fft.rfft(r * np.hanning(n), size))\n"
      "    m[~band] = 0\n"
      "    k = int(np.argmax(m))\n"
      "    if m[k] <= 0:\n"
      "        print(0.0); continue\n"
      "    a, b, c = np.log(m[k - 1:k + 2] + 1e-300)\n"
      "    d = a - 2 * b + c\n"
      "    print(repr((k + (0.5 * (a - c) / d if d != 0 else 0.0)) * rate / size))\n";
  const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
  EXPECT_EQ(result.status, 0) << result.out;
  std::istringstream in(result.out);
  double hz = 0.0;
  while (in >> hz) peaks.push_back(hz);
  EXPECT_EQ(peaks.size(), renders.size());
  return peaks;
}

class InstrumentAutomation : public InstrumentInstanceTest {
 protected:
  void set(int index, float value) { host.effect()->setParameter(host.effect(), index, value); }
  void suspendAndResume() {
    host.dispatch(effMainsChanged, 0, 0);
    host.dispatch(effMainsChanged, 0, 1);
  }

  // The key struck at the defaults and held until its voice has fallen
  // silent and the engine stopped it (a whole block of nothing but the voice
  // mixers' 1e-22 guard), then released; the voice sleeps on.
  void strikeAndLetTheVoiceSleep() {
    EventBlock<1> on;
    on.add(0, 0x90, kKey, 100);
    render(kBlock, on.get());
    bool asleep = false;
    for (int block = 0; block < 30 * kRate / kBlock && !asleep; ++block) {
      const size_t start = left.size();
      render(kBlock);
      asleep = peakFrom(left, start) <= 1e-20 && peakFrom(right, start) <= 1e-20;
    }
    ASSERT_TRUE(asleep) << "the voice never fell silent";
    EventBlock<1> off;
    off.add(0, 0x80, kKey, 0);
    render(kBlock, off.get());
  }

  // The key struck at frame 0 of the next block, after `settings` were set
  // before that block; the left channel's first kMeasured frames. It is
  // played on a thread of its own.
  std::vector<float> strike(const std::vector<std::pair<int, float>>& settings = {}) {
    for (const auto& s : settings) set(s.first, s.second);
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(0, 0x90, kKey, 100);
    std::thread([&] { render(kMeasured, on.get()); }).join();
    return left;
  }

  // The host index of the parameter with `key`; -1 when there is none.
  int indexOf(const std::string& key) const {
    for (size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].key == key) return static_cast<int>(i);
    return -1;
  }

  // The recorded passages on the instruction set chosen now.
  void playsTheAutomationPassagesAsRecorded(const std::string& target);
  void playsTheBodyChangesAsRecorded(const std::string& target);

  kvf_test::HeldClock clock{1700000000};
  std::vector<ParameterDescription> parameters = productParameters();
};

// Every parameter at its lowest and highest value, set while the voice of a
// key sleeps, some time before the key strikes again: the strike sounds as
// it does where the value was there from the start (set while the engine was
// switched off, after the same notes): the same level over its first 0.3 s
// within 0.05 dB (where the strike is nearly all noise, the median over
// several random states within 0.2 or 0.75 dB), and the same strongest
// component. Before, a voice woken before its queued reset started from
// the values it slept with: Decay 0 rang 17 dB too loud and Tone 1 9 dB,
// for up to 0.3 s after the change.
TEST_F(InstrumentAutomation, AValueSetWhileTheVoiceSleptIsTheValueItsNextNotePlays) {
  freshInstance();
  ASSERT_EQ(static_cast<size_t>(host.effect()->numParams), parameters.size());
  // From the change to the note: the same block, the next one, and about
  // 50 ms, 200 ms and 1 s.
  const struct Wait {
    const char* name;
    int blocks;
  } waits[] = {{"same block", 0}, {"one block", 1}, {"50 ms", 4}, {"200 ms", 17}, {"1 s", 86}};

  struct Case {
    std::string name;
    size_t from;  // the frame the comparison starts at
    double difference;
    double tolerance;
  };
  // The reference's switch-off clears the mallet's noise filter, which the
  // woken voice keeps (it replays the draws of its last stretches): with
  // the contact noise of the defaults, that alone moves a note by up to
  // 0.05 dB (Stiffness 1, over 49 random states). So each exciter's noise
  // (the mallet's contact noise, the burst) is held out of both runs of the
  // parameters that do not shape it.
  const int malletNoise = indexOf("noise"), malletMix = indexOf("mallet_mix"), noiseLevel = indexOf("noise_level"),
            noiseDecay = indexOf("noise_decay"), noiseMix = indexOf("noise_mix");
  ASSERT_TRUE(malletNoise >= 0 && malletMix >= 0 && noiseLevel >= 0 && noiseDecay >= 0 && noiseMix >= 0);
  auto freshFor = [&](int p) {
    freshInstance();
    if (p != malletNoise && p != malletMix) set(malletNoise, 0.0f);
    if (p != noiseLevel && p != noiseDecay && p != noiseMix) set(noiseLevel, 0.0f);
  };
  constexpr int kStates = 5;
  std::vector<Case> cases;
  std::vector<std::vector<float>> renders;  // each case's note, then its reference
  for (int p = 0; p < static_cast<int>(parameters.size()); ++p) {
    // The stage's effects after the voices run by clocks of their own (the
    // tremolo's phase, the room's echo fading in, each strike's chance), so
    // that a note does not repeat another's: theirs are checked in
    // test_instrument_stage.cpp.
    const std::string& key = parameters[p].key;
    if (key == "room" || key == "tremolo_depth" || key == "variation") continue;
    // Under the sanitizers, every third parameter.
    if (!kvf_test::runsInThisBuild(static_cast<size_t>(p), parameters.size(), 3)) continue;
    for (float value : {0.0f, 1.0f}) {
      const std::string name = parameters[p].key + " = " + (value == 0.0f ? "0" : "1");
      SCOPED_TRACE(name);
      // Where the strike is nearly all noise, the reference's switch-off
      // alone moves the note: with the mallet's Noise at its top, by
      // clearing the mallet's noise filter; with the burst's Noise Level at
      // its top, by leaving the burst's gain at the level its voice last
      // played, from which the next note glides to the new level over its
      // first millisecond (the woken voice starts at the new level). How
      // much depends on the noise drawn: up to 1.5 dB (Noise) and 0.24 dB
      // (Noise Level) over 395 random states. So these two cases are judged
      // by the median over kStates instances, each made at a second of its
      // own; every other case is judged in one.
      const bool allNoise = (key == "noise" || key == "noise_level") && value == 1.0f;
      const int states = allNoise ? kStates : 1;
      std::vector<std::vector<double>> differences(std::size(waits));
      for (int state = 0; state < states; ++state) {
        SCOPED_TRACE("state " + std::to_string(state));
        const kvf_test::HeldClock clock(kvf_test::kFirstSecond + state);
        // The reference: the same note, the value set while switched off.
        freshFor(p);
        strikeAndLetTheVoiceSleep();
        host.dispatch(effMainsChanged, 0, 0);
        set(p, value);
        host.dispatch(effMainsChanged, 0, 1);
        render(kRate);
        const std::vector<float> reference = strike();
        for (size_t w = 0; w < std::size(waits); ++w) {
          const Wait& wait = waits[w];
          SCOPED_TRACE(wait.name);
          freshFor(p);
          strikeAndLetTheVoiceSleep();
          std::vector<float> again;
          if (wait.blocks == 0) {
            again = strike({{p, value}});
          } else {
            set(p, value);
            render(static_cast<size_t>(wait.blocks) * kBlock);
            again = strike();
          }
          ASSERT_TRUE(allFiniteWithin(again, 4.0f));
          // Where the mono glide still runs into the note, from its end.
          const size_t waited = static_cast<size_t>(wait.blocks) * kBlock;
          const size_t from = waited < kMonoGlide ? kMonoGlide - waited : 0;
          differences[w].push_back(decibels(rms(again, from, kMeasured), rms(reference, from, kMeasured)));
          if (state > 0) continue;
          // The medians over 79 sets of states: Noise within 0.45 dB, Noise
          // Level within 0.10 dB; every other case, in one state, within
          // 0.011 dB over 49 states. The limits clear them by 0.3, 0.1 and
          // 0.039 dB.
          cases.push_back({name + ", " + wait.name, from, 0.0, allNoise ? (key == "noise" ? 0.75 : 0.2) : 0.05});
          // The strongest component of the same stretch.
          renders.push_back(again);
          renders.push_back(reference);
          for (size_t k = renders.size() - 2; k < renders.size(); ++k)
            std::fill(renders[k].begin(), renders[k].begin() + static_cast<long>(from), 0.0f);
        }
      }
      for (size_t w = 0; w < std::size(waits); ++w) {
        std::vector<double>& d = differences[w];
        std::sort(d.begin(), d.end());
        cases[cases.size() - std::size(waits) + w].difference = d[d.size() / 2];
        if (states > 1)
          std::printf("%s, %s: median %+.3f dB over %d states (%+.3f to %+.3f)\n", name.c_str(), waits[w].name,
                      d[d.size() / 2], states, d.front(), d.back());
      }
    }
  }

  const std::vector<double> peaks = spectralPeaks(renders);
  ASSERT_EQ(peaks.size(), 2 * cases.size());
  double worst = 0.0;
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].name);
    EXPECT_NEAR(cases[c].difference, 0.0, cases[c].tolerance);
    worst = std::max(worst, std::fabs(cases[c].difference));
    const double again = peaks[2 * c], reference = peaks[2 * c + 1];
    if (reference == 0.0) {
      EXPECT_EQ(again, 0.0);
    } else {
      EXPECT_NEAR(1200.0 * std::log2(again / reference), 0.0, 5.0) << again << " Hz against " << reference;
    }
  }
  std::printf("largest level difference %.3f dB over %zu cases\n", worst, cases.size());
}

// A value set while a voice sounds reaches it by a glide: Decay moved from
// 1 s to 50 ms 0.2 s into a held note neither cuts the note nor jumps to the
// new rate, and by the end of the resonator's smoothing time (400 control
// steps, about 0.1 s) the note dies away as fast as one struck with 50 ms
// from the start.
TEST_F(InstrumentAutomation, ARunningVoiceGlidesToAValueSetWhileItSounds) {
  const int decay = indexOf("decay");
  ASSERT_GE(decay, 0);
  // Decay runs exponentially from 0.005 s to 100 s.
  const float shortDecay = static_cast<float>(std::log(0.05 / 0.005) / std::log(100.0 / 0.005));
  const size_t change = 17 * kBlock;  // about 0.2 s in
  // The note held 0.5 s; the Decay set before it (or not) and, when asked,
  // set to 50 ms at `change`.
  auto play = [&](bool shortFromTheStart, bool changeWhileSounding) {
    freshInstance();
    if (shortFromTheStart) set(decay, shortDecay);
    render(kRate);
    left.clear();
    EventBlock<1> on;
    on.add(0, 0x90, kKey, 100);
    render(change, on.get());
    if (changeWhileSounding) set(decay, shortDecay);
    render(kRate / 2 - change);
    return left;
  };
  const std::vector<float> unchanged = play(false, false);
  const std::vector<float> changed = play(false, true);
  const std::vector<float> shortAll = play(true, false);
  auto window = [&](const std::vector<float>& x, double fromMs, double toMs) {
    return rms(x, change + static_cast<size_t>(fromMs * kRate / 1000),
               change + static_cast<size_t>(toMs * kRate / 1000));
  };
  // The first 5 ms after the change sound as without it: no cut, no jump.
  EXPECT_NEAR(decibels(window(changed, 0, 5), window(unchanged, 0, 5)), 0.0, 0.5);
  // The fall in dB from one 10 ms window to the next, `at` ms after the
  // change. A 50 ms decay falls about 12 dB a window all along; the glide
  // starts at the unchanged note's rate (about 1 dB) ...
  auto fall = [&](const std::vector<float>& x, double at) {
    return decibels(window(x, at + 10, at + 20), window(x, at, at + 10));
  };
  const double target = fall(shortAll, 0);
  ASSERT_LT(target, -8.0);
  EXPECT_GT(fall(changed, 0), 0.25 * target);
  // ... falls away from the unchanged note as it moves ...
  EXPECT_LT(decibels(window(changed, 60, 80), window(unchanged, 60, 80)), -3.0);
  // ... and from the end of the smoothing time on falls at the target's rate.
  for (double at : {110.0, 130.0}) EXPECT_NEAR(fall(changed, at), target, 1.0) << at;
}

// A value that a voice reads once per note, at its strike (Velocity: the
// velocity curve's weights and the strike's exponents), holds for the very
// next note whether its voice rang or slept: a chord of held keys struck
// again in the block that Velocity changed before plays as the same chord
// struck again with the Velocity changed 0.2 s earlier. Before, a ringing
// voice glided to the new value over 10 ms and struck with the old one
// (the chord's relative RMS difference 0.4 to 5), while a sleeping one
// took the new value as it woke.
TEST_F(InstrumentAutomation, AValueReadAtTheStrikeHoldsForTheNextNoteOfARingingVoice) {
  const int velocity = indexOf("velocity"), room = indexOf("room"), variation = indexOf("variation");
  const int noiseLevel = indexOf("noise_level");
  ASSERT_GE(noiseLevel, 0);
  ASSERT_GE(velocity, 0);
  ASSERT_GE(room, 0);
  ASSERT_GE(variation, 0);
  const int keys[] = {48, 60, 72};
  const size_t early = 2 * kBlock, strikeAt = 30 * kBlock + 37, after = kRate / 10;
  // The chord at key velocity `touch` from frame 0, held; Velocity `from`,
  // set to `to` before the block `at` starts; the chord struck again at
  // strikeAt. The left channel from strikeAt on.
  auto play = [&](float from, float to, int touch, size_t at) {
    freshInstance();
    set(room, 0.0f);  // the room's echo runs by a clock of its own
    set(variation, 0.0f);
    // The noise burst's tail, times the velocity curve, drives the ringing
    // chord for as long as it lasts: without it, the Velocity changed early
    // changes nothing the chord plays before it is struck again.
    set(noiseLevel, 0.0f);
    set(velocity, from);
    suspendAndResume();
    std::thread([&] {
      left.clear();
      EventBlock<3> on;
      for (int key : keys) on.add(0, 0x90, key, touch);
      render(at, on.get());
      set(velocity, to);
      const size_t before = strikeAt / kBlock * kBlock;
      render(before - at);
      EventBlock<3> again;
      for (int key : keys) again.add(static_cast<int32_t>(strikeAt - before), 0x90, key, touch);
      render(strikeAt - before + after, again.get());
    }).join();
    return std::vector<float>(left.begin() + static_cast<std::ptrdiff_t>(strikeAt), left.end());
  };
  const struct Case {
    float from, to;
    int touch;
  } cases[] = {{0.0f, 1.0f, 40}, {1.0f, 0.0f, 40}, {0.0f, 1.0f, 110}, {1.0f / 3.0f, 2.0f / 3.0f, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from * 3) + " to " + std::to_string(c.to * 3) + " at velocity " +
                 std::to_string(c.touch));
    const std::vector<float> changedBefore = play(c.from, c.to, c.touch, strikeAt / kBlock * kBlock);
    const std::vector<float> changedEarly = play(c.from, c.to, c.touch, early);
    const std::vector<float> unchanged = play(c.from, c.from, c.touch, early);
    ASSERT_EQ(changedBefore.size(), changedEarly.size());
    ASSERT_TRUE(allFiniteWithin(changedBefore, 4.0f));
    double difference = 0.0, level = 0.0;
    for (size_t i = 0; i < changedEarly.size(); ++i) {
      const double d = static_cast<double>(changedBefore[i]) - changedEarly[i];
      difference += d * d;
      level += static_cast<double>(changedEarly[i]) * changedEarly[i];
    }
    // Within 1e-5 relative RMS (before: 0.4 to 5): the mallet's own sound
    // leaves a last tail that the velocity curve scales too.
    EXPECT_LE(std::sqrt(difference / level), 1e-5);
    // The change is heard: the chord struck with the old Velocity differs.
    EXPECT_GT(std::fabs(decibels(rms(changedEarly, 0, after), rms(unchanged, 0, after))), 0.5);
  }
}

// Automation lanes as a host plays them, set before every block of a
// passage in which a key strikes every 6 blocks and is released 4 blocks
// later, going round 8 keys: Tone from its lowest value to its highest,
// Decay from 60 ms to 1.9 s, and every parameter wobbling a little about its
// default. The left channel of each passage stays within 1e-6 relative RMS
// of its recording (tests/data/automation_passages_render.f32, little-endian
// floats, the passages one after another in that order), made in the
// random state of the first second, held exactly (recorded again when the
// instance's chance stopped following the thread that plays it: these
// passages play on another thread than the one that made the instance;
// and when Noise Click joined the parameters that wobble, which moved the
// third passage by 0.021 relative RMS, the first two the same to the bit;
// and when the resonator's tilt level came to weigh the noise burst against
// the pulse, its gain following the wobbling Strength, Noise Level and
// Noise Decay: 0.00065 relative RMS in the third passage, the first two
// the same to the bit; and when its looks came to go on while a long pulse
// or burst had more than a tenth of its energy still to come: 4.7e-05
// relative RMS in the third passage, the first two the same to the bit;
// and when the looks came to set a soft pulse's push apart, the foresight
// to sum the modes' outputs of it in step, and the contact noise to be
// filtered as the mallet filters it: 6.9e-05 in the third passage, the
// first two the same to the bit).
// On every instruction set this processor runs: where it has no fused
// multiply-adds the resonator's sines and powers may round otherwise in
// their last place (tests/modules/modal/test_kvf_resonator_dsp.cpp).
// KVF_RECORD_REFERENCE=FILE writes the file from the build under test.
TEST_F(InstrumentAutomation, RampedAndWobblingParametersPlayAsRecorded) {
  on_every_target([&](const std::string& target) { playsTheAutomationPassagesAsRecorded(target); });
}

void InstrumentAutomation::playsTheAutomationPassagesAsRecorded(const std::string& target) {
  const kvf_test::HeldClock recorded{kvf_test::kFirstSecond, kvf_test::ClockShift::kExactly};
  constexpr int kBlocks = 80;
  const int tone = indexOf("tone"), decay = indexOf("decay");
  ASSERT_GE(tone, 0);
  ASSERT_GE(decay, 0);
  static const int keys[8] = {48, 60, 67, 72, 76, 55, 64, 81};
  const char* const names[3] = {"Tone ramp", "Decay ramp", "every parameter"};
  std::vector<float> all;
  for (int passage = 0; passage < 3; ++passage) {
    freshInstance();
    std::vector<float> defaults;
    for (size_t i = 0; i < parameters.size(); ++i)
      defaults.push_back(host.effect()->getParameter(host.effect(), static_cast<int>(i)));
    std::thread([&] {
      for (int b = 0; b < kBlocks; ++b) {
        const float t = static_cast<float>(b) / (kBlocks - 1);
        if (passage == 0) set(tone, t);
        if (passage == 1) set(decay, 0.25f + 0.35f * t);
        if (passage == 2) {
          for (size_t i = 0; i < defaults.size(); ++i) {
            const float v = defaults[i] + 0.01f * std::sin(0.05f * static_cast<float>(b) + static_cast<float>(i));
            set(static_cast<int>(i), std::min(std::max(v, 0.0f), 1.0f));
          }
        }
        EventBlock<2> events;
        if (b % 6 == 4) events.add(100, 0x80, keys[(b / 6) % 8], 0);
        if (b % 6 == 0) events.add(0, 0x90, keys[(b / 6) % 8], static_cast<unsigned char>(70 + 7 * (b / 6) % 50));
        render(kBlock, events.numEvents ? events.get() : nullptr);
      }
    }).join();
    ASSERT_EQ(left.size(), static_cast<size_t>(kBlocks * kBlock));
    all.insert(all.end(), left.begin(), left.end());
  }
  std::vector<float> want;
  if (!read_recorded_render(all, "tests/data/automation_passages_render.f32", &want)) GTEST_SKIP();
  const size_t n = static_cast<size_t>(kBlocks * kBlock);
  for (size_t passage = 0; passage < 3; ++passage) {
    const RecordedDifference d = recorded_difference(all, want, passage * n, (passage + 1) * n);
    ASSERT_GT(d.energy, 0.0) << names[passage];
    EXPECT_LE(d.relative, 1e-6) << names[passage];
    std::printf("%s, %s: relative difference %.3g\n", target.c_str(), names[passage], d.relative);
  }
}

// A key held until its voice sleeps, struck again (or a held voice stolen by
// another key) at frame 300 of a block with no note-off between: whatever
// the host sent meanwhile, the voice strikes once, at the note's frame.
// Frames 0..299 of that block stay silent, and the note sounds as it does
// on an instance that had the value from the start. Before, a value set
// while the voice sounded, set while it slept, or merely sent again
// unchanged made the woken voice forget the key it held: its mallet struck
// at frame 0 with the old note, up to a block early (peaks of 0.03 to 0.48).
TEST_F(InstrumentAutomation, AHeldKeyStruckAgainStrikesOnlyAtItsNote) {
  constexpr int kNoteFrame = 300;
  constexpr int kStealKeys = 16;  // the voices: a 17th key steals one
  const struct Target {
    const char* key;
    float value;  // a position away from the default
  } targets[] = {{"strength", 0.9f},    {"velocity", 0.8f},    {"stiffness", 0.3f},
                 {"noise", 0.1f},       {"noise_level", 0.5f}, {"noise_decay", 0.8f}};
  enum Way { whileSounding, afterSleep, unchanged, steal };
  const char* const wayNames[] = {"set while sounding", "set after the voice slept",
                                  "sent again unchanged", "a held voice stolen"};
  auto indexOf = [&](const char* key) {
    for (size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].key == key) return static_cast<int>(i);
    ADD_FAILURE() << "no parameter " << key;
    return 0;
  };

  const int noiseLevel = indexOf("noise_level"), noiseDecay = indexOf("noise_decay"),
            malletNoise = indexOf("noise");
  // Keys struck at frame 0 and held until every voice has fallen silent and
  // the engine stopped it; `during` runs before each block with its number.
  auto holdUntilAsleep = [&](const std::vector<int>& keys, const std::function<void(int)>& during) {
    EventBlock<kStealKeys> on;
    for (int key : keys) on.add(0, 0x90, key, 100);
    during(0);
    render(kBlock, on.get());
    for (int block = 1; block < 40 * kRate / kBlock; ++block) {
      during(block);
      const size_t start = left.size();
      render(kBlock);
      if (block > 8 && peakFrom(left, start) <= 1e-20 && peakFrom(right, start) <= 1e-20) return;
    }
    ADD_FAILURE() << "the voices never fell silent";
  };
  // The block of the new note, on a thread of its own: the left channel from
  // its first frame, kNoteFrame + kMeasured frames.
  auto noteBlock = [&](int key) {
    left.clear();
    right.clear();
    EventBlock<1> on;
    on.add(kNoteFrame, 0x90, key, 100);
    render(kNoteFrame + kMeasured, on.get());
    return left;
  };
  // One run: a fresh instance (the value set before anything when
  // `fromTheStart`), keys held until asleep (the value set or sent on the
  // way when not), then the note. A value below 0 sends the one held.
  auto play = [&](int p, float value, Way way, bool fromTheStart) {
    freshInstance();
    // The noise of each exciter, which the two instances draw at other
    // places when their first notes differ, held out of the notes of the
    // parameters that do not shape it.
    if (p != noiseLevel && p != noiseDecay) set(noiseLevel, 0.0f);
    if (p != malletNoise) set(malletNoise, 0.0f);
    if (fromTheStart && value >= 0.0f) set(p, value);
    render(kBlock);
    std::vector<int> keys{kKey};
    if (way == steal) {
      keys.clear();
      for (int k = 0; k < kStealKeys; ++k) keys.push_back(48 + k);
    }
    const float now = host.effect()->getParameter(host.effect(), p);
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    std::string state(static_cast<const char*>(data), static_cast<size_t>(size));
    holdUntilAsleep(keys, [&](int block) {
      if (fromTheStart) return;
      if ((way == whileSounding || way == steal) && block == 3) set(p, value);
      // The state the host holds, then the position it reads back, sent
      // again as they are (a flat automation lane). The way back from a
      // position to an exponential parameter's value lands a hair away
      // from the value it came from: before, that alone woke the mallet as
      // if struck.
      if (way == unchanged && block == 3) {
        ASSERT_EQ(host.dispatch(effSetChunk, 0, size, &state[0]), size);
      }
      if (way == unchanged && block == 4) set(p, now);
    });
    if (way == afterSleep && !fromTheStart) {
      set(p, value);
      render(4 * kBlock);
    } else {
      render(4 * kBlock);
    }
    return noteBlock(way == steal ? 48 + kStealKeys : keys.front());
  };

  // The noise a voice adds to its ringing (the mallet's contact noise, from
  // the instance's generator, and the burst, from the voice's own) is drawn
  // on every frame the voice runs. Where the target shapes that noise, the
  // first notes of the two runs differ in it, so in some random states one
  // voice falls silent a block later than the other, and the generators
  // stand at other places at the judged note: two realisations of the
  // noise, whose levels lay up to 0.98 dB apart for Noise Level (0.06 dB
  // for Noise Decay, 0.03 dB for Noise) over 395 random states. Those
  // notes are judged by the median over kStates instances, each pair made
  // at a second of its own; the others draw the same in both runs (their
  // noise held out, or the same first notes) and are judged in one.
  constexpr int kStates = 5;
  const Way ways[] = {whileSounding, afterSleep, unchanged, steal};
  double worstLevel = 0.0;
  size_t index = 0;
  for (const Target& t : targets) {
    const int p = indexOf(t.key);
    const bool shapesTheNoise = p == malletNoise || p == noiseLevel || p == noiseDecay;
    for (Way way : ways) {
      // Under the sanitizers, every third case.
      if (!kvf_test::runsInThisBuild(index++, std::size(targets) * std::size(ways), 3)) continue;
      SCOPED_TRACE(std::string(t.key) + ", " + wayNames[way]);
      const float value = way == unchanged ? -1.0f : t.value;
      const int states = shapesTheNoise && way != unchanged ? kStates : 1;
      std::vector<double> levels;
      for (int state = 0; state < states; ++state) {
        SCOPED_TRACE("state " + std::to_string(state));
        // Both runs' instances made at one held second, each playing on a
        // thread of its own as a host's audio thread.
        const kvf_test::HeldClock clock(kvf_test::kFirstSecond + state);
        std::vector<float> again, reference;
        std::thread([&] { again = play(p, value, way, false); }).join();
        std::thread([&] { reference = play(p, value, way, true); }).join();
        ASSERT_EQ(again.size(), static_cast<size_t>(kNoteFrame) + kMeasured);
        double early = 0.0;
        for (int i = 0; i < kNoteFrame; ++i) early = std::max(early, static_cast<double>(std::fabs(again[i])));
        EXPECT_LE(early, 1e-4);
        levels.push_back(decibels(rms(again, kNoteFrame, again.size()),
                                  rms(reference, kNoteFrame, reference.size())));
        std::printf("%-12s %-26s state %d: peak before the note %.3g, level %+.4f dB\n", t.key, wayNames[way],
                    state, early, levels.back());
      }
      std::sort(levels.begin(), levels.end());
      const double level = levels[levels.size() / 2];
      if (states > 1) std::printf("%-12s %-26s median level %+.4f dB\n", t.key, wayNames[way], level);
      worstLevel = std::max(worstLevel, std::fabs(level));
      // Medians over 79 sets of states: Noise Level from -0.29 to +0.37 dB,
      // Noise within 0.015 dB, Noise Decay within 0.025 dB: the limits
      // clear them by 0.23 and 0.025 dB. (Noise Level's value moves the
      // note less than its noise does: the note at the default level lay
      // from -0.38 to +0.33 dB from the reference over 25 states. What its
      // note is judged for is a strike missing, doubled or out of place.)
      EXPECT_NEAR(level, 0.0, p == noiseLevel ? 0.6 : 0.05);
    }
  }
  std::printf("largest level difference of the notes %.3f dB\n", worstLevel);
}

// Type and Modes set through setParameter between chords of four keys,
// every body at two of its mode counts; at each change some voices still
// ring and others sleep. The left channel is its recording's
// (tests/data/body_changes_render.f32, little-endian floats): away from
// the changes, the recording made while every voice still generated its
// own mode set; in the 20 ms after each, the ringing chord fading out over
// 10 ms and the body's level trim turning over 20 ms. Recorded in the random
// state of the first second, held exactly (and recorded again when the
// instance's chance stopped following the thread that plays it). On every
// instruction set this processor runs: those with fused multiply-adds
// compute what the recording's set computed; the others may round the
// resonator's sines and powers otherwise in their last place, within 1e-6
// relative RMS of the recording.
// KVF_RECORD_REFERENCE=FILE writes the file from the build under test.
TEST_F(InstrumentAutomation, BodyChangesBetweenChordsPlayAsRecorded) {
  on_every_target([&](const std::string& target) { playsTheBodyChangesAsRecorded(target); });
}

void InstrumentAutomation::playsTheBodyChangesAsRecorded(const std::string& target) {
  const kvf_test::HeldClock recorded{kvf_test::kFirstSecond, kvf_test::ClockShift::kExactly};
  constexpr int kChords = 16, kBlocksPerChord = 6;
  const int type = indexOf("body"), modes = indexOf("modes");
  ASSERT_GE(type, 0);
  ASSERT_GE(modes, 0);
  freshInstance();
  std::thread([&] {
    for (int c = 0; c < kChords; ++c) {
      // Bodies 1..8 twice, each at two neighbouring counts (4, 17, 31, 71).
      set(type, static_cast<float>(c % 8) / 7);
      set(modes, static_cast<float>((c + c / 8) % 4) / 3);
      const int root = 48 + 5 * (c % 4);
      EventBlock<4> on, off;
      for (int k : {0, 4, 7, 11}) {
        on.add(37, 0x90, root + k, 90 + c);
        off.add(100, 0x80, root + k, 0);
      }
      render(kBlock, on.get());
      render(2 * kBlock);
      render(kBlock, off.get());
      render((kBlocksPerChord - 4) * kBlock);
    }
  }).join();
  ASSERT_EQ(left.size(), static_cast<size_t>(kChords * kBlocksPerChord * kBlock));
  std::vector<float> want;
  if (!read_recorded_render(left, "tests/data/body_changes_render.f32", &want)) GTEST_SKIP();
  const RecordedDifference d = recorded_difference(left, want, 0, left.size());
  ASSERT_GT(d.energy, 0.0);
  // A sleeping voice's side signal is cleared with its sound and no longer
  // adds its denormal guard to the voices' sum: within 1e-20 relative RMS
  // of the recording where the resonator's kernels fuse (4e-25 measured).
  if (target_fuses(target))
    EXPECT_LE(d.relative, 1e-20);
  else
    EXPECT_LE(d.relative, 1e-6);
  std::printf("%s: relative difference %.3g\n", target.c_str(), d.relative);
}

}  // namespace
