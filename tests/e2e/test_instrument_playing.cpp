// The instrument as a musician plays it, through the built engine library:
// every body in tune at every Tone, the damper pedal holding released notes
// and letting them go, full-velocity chords inside the headroom, the bodies
// alike loud, the pitch envelope sweeping the octaves it shows, a harder
// strike brighter, a soft mallet heard up the keyboard, and the top of the
// Damping range ringing freely.
//
// Every figure is taken by numpy from the recorded samples (spectral peak,
// RMS, peak, centroid). The engine's noise is held: the clock it seeds its
// generators from stands still (tests/support/held_clock.h), every case
// plays on a fresh instance, and every note on a thread of its own.
// Levels are measured at Volume -40 dB, far below the output's clipper, and
// stated at the default Volume (-6 dB) by adding 34 dB: the master volume is
// the last gain before the clipper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/command_output.h"
#include "tests/support/held_clock.h"
#include "tests/support/pitch_estimate.h"
#include "tests/support/sanitized_sample.h"

using namespace e2e;
using kvf_test::noteFrequency;

namespace {

constexpr double kToDefaultVolume = 34.0;  // dB from Volume -40 to the default -6


// What numpy answers about renders: one line per render, the figures that
// `measure` (a Python function of the samples and the render's arguments)
// returns, blank-separated. The renders travel in a file: per render its
// length and its arguments' count (int32), its arguments (float64) and its
// samples (float32).
struct Measured {
  std::vector<float> samples;
  std::vector<double> arguments;
};
std::vector<std::vector<double>> numpyMeasures(const std::vector<Measured>& renders,
                                               const std::string& measure) {
  std::vector<std::vector<double>> answers;
  std::string data;
  for (const Measured& r : renders) {
    const int32_t header[2] = {static_cast<int32_t>(r.samples.size()), static_cast<int32_t>(r.arguments.size())};
    data.append(reinterpret_cast<const char*>(header), sizeof header);
    data.append(reinterpret_cast<const char*>(r.arguments.data()), r.arguments.size() * sizeof(double));
    data.append(reinterpret_cast<const char*>(r.samples.data()), r.samples.size() * sizeof(float));
  }
  const std::string program =
      "import sys, numpy as np\n"
      "rate = 44100\n"
      "def decibels(x): return 20 * np.log10(max(x, 1e-30))\n"
      "def rms(x, a, b): return float(np.sqrt(np.mean(x[int(a * rate):int(b * rate)] ** 2)))\n"
      "def spectrum(x, a, b):\n"
      "    seg = x[int(a * rate):int(b * rate)]\n"
      "    size = 1 << 18\n"
      "    return np.abs(np.fft.rfft(seg * np.hanning(len(seg)), size)), np.fft.rfftfreq(size, 1.0 / rate)\n"
      "def strongest(x, a, b, low, high):\n"
      "    m, f = spectrum(x, a, b)\n"
      "    m[(f < low) | (f > high)] = 0\n"
      "    k = int(np.argmax(m))\n"
      "    p, q, r = np.log(m[k - 1:k + 2] + 1e-300)\n"
      "    d = p - 2 * q + r\n"
      "    return (k + (0.5 * (p - r) / d if d != 0 else 0.0)) * (f[1] - f[0]), m[k]\n"
      "def peak_between(x, a, b, low, high): return strongest(x, a, b, low, high)[0]\n"
      "def centroid(x, a, b):\n"
      "    m, f = spectrum(x, a, b)\n"
      "    return float(np.sum(f * m) / np.sum(m))\n" +
      measure +
      "data = open(sys.argv[1], 'rb').read()\n"
      "at = 0\n"
      "while at < len(data):\n"
      "    n, k = np.frombuffer(data, '<i4', 2, at); at += 8\n"
      "    args = np.frombuffer(data, '<f8', k, at); at += 8 * k\n"
      "    x = np.frombuffer(data, '<f4', n, at).astype(np.float64); at += 4 * n\n"
      "    print(' '.join(repr(float(v)) for v in measure(x, *args)))\n";
  const kvf_test::CommandResult result = kvf_test::run_python_on_data(program, data);
  EXPECT_EQ(result.status, 0) << result.out;
  for (std::vector<double>& row : kvf_test::number_rows(result.out)) answers.push_back(std::move(row));
  EXPECT_EQ(answers.size(), renders.size());
  answers.resize(renders.size());
  return answers;
}

class InstrumentPlaying : public PluginLibraryTest {
 protected:
  void TearDown() override {
    if (host.effect()) host.dispatch(effMainsChanged, 0, 0);
  }

  // A fresh instance with the values named (state text lines key=value,
  // plain values) and the others at their defaults, at Volume -40 dB unless
  // named, switched on and settled.
  void freshInstance(const std::string& values, int version = 2) {
    host.unload();
    load();
    switchOn();
    host.dispatch(effMainsChanged, 0, 0);
    std::string state = "Zelphar 2 state " + std::to_string(version) + "\nvolume=-40\n" + values;
    ASSERT_EQ(host.dispatch(effSetChunk, 0, static_cast<intptr_t>(state.size()), &state[0]),
              static_cast<intptr_t>(state.size()));
    host.dispatch(effMainsChanged, 0, 1);
    render(kRate / 10);
  }

  // The messages played at their times (all in one passage of `seconds`),
  // on a thread of its own; the left channel.
  std::vector<float> play(std::vector<TimedMessage> messages, double seconds) {
    playTimed(std::move(messages), seconds);
    return left;
  }

  // A note of `velocity` struck at 0 and released at `release` seconds.
  static std::vector<TimedMessage> note(int key, int velocity, double release) {
    return {{0.0, 0x90, key, velocity}, {release, 0x80, key, 0}};
  }
  // Root, third, fifth and octave at once.
  static std::vector<TimedMessage> chord(int root, int velocity, double release) {
    std::vector<TimedMessage> all;
    for (int step : {0, 4, 7, 12})
      for (const TimedMessage& m : note(root + step, velocity, release)) all.push_back(m);
    return all;
  }

  kvf_test::HeldClock clock{1700000000};
};

const char* const kBodyNames[] = {"Harmonic", "Beam", "Stiff beam", "Membrane", "Rect. membrane",
                               "Plate", "Closed tube", "Open tube"};

// Every body at Tone -1, 0 and 1 on C2, C4 and C6: its first partial within
// 3 cents of the note (the strongest component within a major third of it
// over 5..300 ms; the noise burst off, whose band would hide the closed
// tube's short ring at C6). Before, the tubes sounded flat by their loop's low-pass
// (closed tube -431, -131, -34 cents at Tone -1, 0, 1; open -216, -67, -17),
// and at Tone 1 a modal body's fundamental on C2 died in 12 ms and held no
// pitch (-117 to +224 cents by body; about -6 cents on C4).
TEST_F(InstrumentPlaying, EveryBodyIsInTuneAtEveryTone) {
  struct Case {
    int body, note;
    double tone;
  };
  std::vector<Case> all;
  for (int body = 1; body <= 8; ++body)
    for (double tone : {-1.0, 0.0, 1.0})
      for (int key : {36, 60, 84}) all.push_back({body, key, tone});
  // Under the sanitizers, every fourth case (the first and the last too).
  const std::vector<Case> cases = kvf_test::sampledForThisBuild(all, 4);
  std::vector<Measured> renders;
  for (const Case& c : cases) {
    freshInstance("body=" + std::to_string(c.body) + "\ntone=" + std::to_string(c.tone) + "\nnoise_level=0\n");
    renders.push_back({play(note(c.note, 100, 0.35), 0.35), {noteFrequency(c.note)}});
  }
  const auto cents = numpyMeasures(
      renders,
      "def measure(x, f):\n"
      "    third = 2 ** (4 / 12)\n"
      "    return [1200 * np.log2(peak_between(x, 0.005, 0.3, f / third, f * third) / f)]\n");
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(testing::Message() << kBodyNames[cases[c].body - 1] << ", Tone " << cases[c].tone << ", note "
                                    << cases[c].note);
    ASSERT_EQ(cents[c].size(), 1u);
    EXPECT_NEAR(cents[c][0], 0.0, 3.0);
    std::printf("%-15s Tone %+.0f note %d: %+.1f cents\n", kBodyNames[cases[c].body - 1], cases[c].tone,
                cases[c].note, cents[c][0]);
  }
}

// The damper pedal (controller 64), with a Decay of 4 s so that a note
// still rings where it is measured. Under the pedal a key released at 0.2 s
// rings as a held key does; when the pedal lifts at 1 s, the note it held is
// damped as a released key is: 20 dB or more below the held key 0.3 s later.
// Before, a key released under the pedal fell as fast as without it (34 dB
// below the held key 0.2 to 0.7 s after its release).
TEST_F(InstrumentPlaying, TheSustainPedalHoldsReleasedNotesUntilItLifts) {
  const std::string values = "decay=4\n";
  const std::vector<TimedMessage> held = {{0.0, 0x90, 60, 100}, {1.9, 0x80, 60, 0}};
  const std::vector<TimedMessage> pedalled = {{0.0, 0xB0, 64, 127}, {0.0, 0x90, 60, 100}, {0.2, 0x80, 60, 0},
                                       {1.0, 0xB0, 64, 0}};
  std::vector<Measured> renders;
  for (const auto& passage : {held, pedalled}) {
    freshInstance(values);
    renders.push_back({play(passage, 1.5), {}});
  }
  // The level of the held key, the released key under the pedal, and their
  // levels 0.3 s after the pedal lifts.
  const auto levels = numpyMeasures(renders,
                                    "def measure(x):\n"
                                    "    return [decibels(rms(x, 0.4, 0.9)), decibels(rms(x, 1.28, 1.33))]\n");
  ASSERT_EQ(levels[0].size(), 2u);
  ASSERT_EQ(levels[1].size(), 2u);
  ASSERT_GT(levels[0][0], -80.0);
  EXPECT_NEAR(levels[1][0], levels[0][0], 3.0) << "under the pedal";
  EXPECT_LT(levels[1][1], levels[0][1] - 20.0) << "0.3 s after the pedal lifts";
  std::printf("held %.1f dB, released under the pedal %.1f dB; 0.3 s after the lift %.1f against %.1f dB\n",
              levels[0][0], levels[1][0], levels[1][1], levels[0][1]);
}

// With the pedal down, a key struck again strikes anew, once and at its
// note, and 8 notes more than the voices, each released under the pedal,
// still all sound: the last ones take over the oldest voices and sound as
// they do alone.
TEST_F(InstrumentPlaying, WithThePedalDownNotesAreStruckAgainAndVoicesStolen) {
  // Middle C struck, released under the pedal and struck again at 0.4 s
  // (Decay 4 s); the same without the second strike; and struck once. The
  // voice rings alike until the second strike (nothing strikes early), and
  // what the second strike adds (the difference of the two passages) sounds
  // as the first strike does.
  const std::string values = "decay=4\n";
  const std::vector<TimedMessage> ring = {{0.0, 0xB0, 64, 127}, {0.0, 0x90, 60, 100}, {0.1, 0x80, 60, 0}};
  std::vector<TimedMessage> twice = ring;
  twice.push_back({0.4, 0x90, 60, 100});
  twice.push_back({0.5, 0x80, 60, 0});
  freshInstance(values);
  const std::vector<float> again = play(twice, 0.6);
  freshInstance(values);
  const std::vector<float> once = play(ring, 0.6);
  std::vector<float> added(again.size());
  for (size_t i = 0; i < again.size(); ++i) added[i] = again[i] - once[i];
  // Keys from C2 up in whole tones, 8 more than the voices, 50 ms apart,
  // each released 20 ms after its strike, all under the pedal (at the
  // default Decay); the last measured from its strike against it alone: the
  // frequency and level of its partial (the others' partials near it ring
  // on, within a couple of decibels). Both play without the mallet's
  // contact noise and the noise burst (Noise -4, Noise Level 0), so that
  // nothing drawn at random tells the two apart: with them, the last note
  // drew after another history of notes than alone and lay -1.8..+1.2 dB
  // from itself alone over 24 random states; without, -42.5 dB against
  // -42.5 in every state.
  const int keys = productVoices() + 8;
  ASSERT_LE(36 + 2 * (keys - 1), 127);
  const int top = 36 + 2 * (keys - 1);
  std::vector<TimedMessage> run = {{0.0, 0xB0, 64, 127}};
  for (int k = 0; k < keys; ++k) {
    run.push_back({0.05 * k, 0x90, 36 + 2 * k, 100});
    run.push_back({0.05 * k + 0.02, 0x80, 36 + 2 * k, 0});
  }
  const std::string noiseless = "noise=-4\nnoise_level=0\n";
  freshInstance(noiseless);
  std::vector<float> stolen = play(run, 0.05 * (keys - 1) + 0.3);
  stolen.erase(stolen.begin(), stolen.begin() + static_cast<long>(0.05 * (keys - 1) * kRate));
  freshInstance(noiseless);
  const std::vector<float> last = play({{0.0, 0x90, top, 100}}, 0.3);

  // Levels (dB) of [a, a + 0.1 s), or the frequency and level of the
  // strongest partial within a semitone of a (Hz, above 1000).
  const auto figures = numpyMeasures(
      {{again, {0.3}}, {once, {0.3}}, {added, {0.4}}, {once, {0.0}}, {stolen, {noteFrequency(top)}},
       {last, {noteFrequency(top)}}},
      "def measure(x, a):\n"
      "    if a > 1000:\n"
      "        f, m = strongest(x, 0.0, 0.2, a / 2 ** (1 / 12), a * 2 ** (1 / 12))\n"
      "        return [decibels(m), f]\n"
      "    return [decibels(rms(x, a, a + 0.1 - 1.0 / rate))]\n");
  ASSERT_EQ(figures.size(), 6u);
  ASSERT_GT(figures[3][0], -80.0);
  EXPECT_NEAR(figures[0][0], figures[1][0], 0.1) << "before the second strike";
  EXPECT_NEAR(figures[2][0], figures[3][0], 1.0) << "the second strike against the first";
  // Stolen: the newest note at its pitch and its level alone.
  ASSERT_EQ(figures[4].size(), 2u);
  ASSERT_EQ(figures[5].size(), 2u);
  EXPECT_NEAR(1200.0 * std::log2(figures[4][1] / noteFrequency(top)), 0.0, 5.0);
  EXPECT_NEAR(figures[4][0], figures[5][0], 2.0) << "the newest note against itself alone";
  std::printf("struck again: %.1f dB against %.1f before it, what it adds %.1f against the first strike %.1f;"
              " the stolen voice's note %.1f dB against %.1f alone\n",
              figures[0][0], figures[1][0], figures[2][0], figures[3][0], figures[4][0], figures[5][0]);
}

// Full-velocity chords (root, third, fifth, octave) on C2, C4 and C6 peak at
// -3 dBFS or below before the clipper, and middle C at velocity 100 is about
// as loud on every body: within 3 dB of the bodies' median over its first
// 100 ms, the median -24 dBFS or louder. Before, a C2 chord reached +15.2
// dBFS (rectangular membrane; +9.6 the harmonic body), a C4 chord +5.6, and
// the tubes were 10 and 13 dB quieter than the median (-32.2 and -35.4
// against -22.5).
TEST_F(InstrumentPlaying, ChordsKeepTheirHeadroomAndTheBodiesSoundAlikeLoud) {
  std::vector<Measured> renders;
  for (int body = 1; body <= 8; ++body) {
    const std::string values = "body=" + std::to_string(body) + "\n";
    for (int root : {36, 60, 84}) {
      freshInstance(values);
      renders.push_back({play(chord(root, 127, 0.4), 0.5), {1.0}});
    }
    freshInstance(values);
    renders.push_back({play(note(60, 100, 0.3), 0.3), {0.0}});
  }
  const auto figures = numpyMeasures(renders,
                                     "def measure(x, chord):\n"
                                     "    if chord: return [decibels(np.max(np.abs(x))) + " +
                                         std::to_string(kToDefaultVolume) +
                                         "]\n"
                                         "    return [decibels(rms(x, 0.0, 0.1)) + " +
                                         std::to_string(kToDefaultVolume) + "]\n");
  std::vector<double> loudness;
  for (int body = 1; body <= 8; ++body) {
    SCOPED_TRACE(kBodyNames[body - 1]);
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(figures[(body - 1) * 4 + r].size(), 1u);
      EXPECT_LE(figures[(body - 1) * 4 + r][0], -3.0) << "chord on " << (r == 0 ? "C2" : r == 1 ? "C4" : "C6");
    }
    ASSERT_EQ(figures[(body - 1) * 4 + 3].size(), 1u);
    loudness.push_back(figures[(body - 1) * 4 + 3][0]);
    std::printf("%-15s chords %+.1f %+.1f %+.1f dBFS, middle C %.1f dBFS\n", kBodyNames[body - 1],
                figures[(body - 1) * 4][0], figures[(body - 1) * 4 + 1][0], figures[(body - 1) * 4 + 2][0],
                loudness.back());
  }
  std::vector<double> sorted = loudness;
  std::sort(sorted.begin(), sorted.end());
  const double median = 0.5 * (sorted[3] + sorted[4]);
  EXPECT_GE(median, -24.0);
  std::printf("median %.1f dBFS\n", median);
  for (int body = 1; body <= 8; ++body)
    EXPECT_NEAR(loudness[body - 1], median, 3.0) << kBodyNames[body - 1];
}

// Pitch Env at +-1 and +-0.5 octave (and the steps between) sweeps from the
// octaves shown, at full velocity (a softer strike starts nearer the note):
// the strongest component within 0.4 octave of where the fundamental should
// start, over the first 2..30 ms of C5 with a glide of 2 s, lies within 0.1
// octave of it. Before, +1 started 0.62 octave up, -0.5 0.84 octave down,
// and -1 collapsed towards a near-DC thump.
TEST_F(InstrumentPlaying, PitchEnvSweepsTheOctavesItShows) {
  const int key = 72;
  std::vector<double> settings = {-1.0, -0.75, -0.5, -0.25, 0.25, 0.5, 0.75, 1.0};
  std::vector<Measured> renders;
  for (double octaves : settings) {
    freshInstance("pitch_env=" + std::to_string(octaves) + "\npitch_env_time=2\n");
    renders.push_back({play(note(key, 127, 0.2), 0.1), {noteFrequency(key) * std::pow(2.0, octaves)}});
  }
  const auto start = numpyMeasures(renders,
                                   "def measure(x, f):\n"
                                   "    return [np.log2(peak_between(x, 0.002, 0.03, f / 2 ** 0.4, f * 2 ** 0.4) / f)]\n");
  for (size_t s = 0; s < settings.size(); ++s) {
    SCOPED_TRACE(settings[s]);
    ASSERT_EQ(start[s].size(), 1u);
    EXPECT_NEAR(start[s][0], 0.0, 0.1) << "octaves from where the sweep should start";
    std::printf("Pitch Env %+.2f: starts %+.3f octave from it\n", settings[s], start[s][0]);
  }
}

// Tilt leans the partials about the note's loudness: on every modal body
// (the kettle among them), at C2, C4 and C6, a note at Tilt -1 and +1
// keeps within 3 dB of its loudness at Tilt 0 (the RMS of its first
// 100 ms), at -2 and +2 within 6.5 dB, and its spectral centroid over that time rises with every step
// of Tilt at C4 (by 2 % or more), the Rectangular membrane's (whose own lean
// is -1.5) from -2 to -1 too. Tilt 0 is the body's own lean. The strike is
// the default one (its noise burst and contact noise held by the clock),
// the keys struck one after another on one instance and damped at once.
// The strike's chance moves the level at the ends of the range: over 105
// random states Tilt +1 and -1 kept within 1.1 dB, +2 and -2 within 5.4
// (the Stiff beam's C2 at +2, from 0.2 dB in other states); the
// centroid's least step 2.9 %. Before,
// +2 took 10 to 45 dB away (the resonator held the 20th partial's level),
// and Tilt -2 and -1 leaned the Rectangular membrane alike (both past the
// resonator's end).
TEST_F(InstrumentPlaying, TiltLeansThePartialsAtTheSameLoudness) {
  struct Body {
    const char* name;
    const char* values;
  };
  const Body bodies[] = {{"Harmonic", "body=1\n"},       {"Beam", "body=2\n"},
                         {"Stiff beam", "body=3\n"},     {"Kettle", "body=4\nkettle=2\n"},
                         {"Rect. membrane", "body=5\n"}, {"Plate", "body=6\n"}};
  const int keys[] = {36, 60, 84};
  const double tilts[] = {-2, -1, 0, 1, 2};
  std::vector<TimedMessage> passage;
  for (size_t k = 0; k < std::size(keys); ++k) {
    for (const TimedMessage& m : note(keys[k], 100, 0.15)) passage.push_back({m.at + 0.5 * k, m.status, m.data1, m.data2});
  }
  // Under the sanitizers, every third body (the first and the last too).
  const std::vector<Body> sampled =
      kvf_test::sampledForThisBuild(std::vector<Body>(std::begin(bodies), std::end(bodies)), 3);
  std::vector<Measured> renders;
  for (const Body& body : sampled) {
    for (double tilt : tilts) {
      freshInstance(std::string(body.values) + "tilt=" + std::to_string(tilt) + "\ndamping=0.001\n", 5);
      renders.push_back({play(passage, 1.5), {}});
    }
  }
  const auto found = numpyMeasures(renders,
                                   "def measure(x):\n"
                                   "    return [decibels(rms(x, 0.5 * k, 0.5 * k + 0.1)) for k in range(3)] + [centroid(x, 0.5, 0.6)]\n");
  for (size_t b = 0; b < sampled.size(); ++b) {
    SCOPED_TRACE(sampled[b].name);
    const std::vector<double>& flat = found[b * std::size(tilts) + 2];
    ASSERT_EQ(flat.size(), 4u);
    for (size_t t = 0; t < std::size(tilts); ++t) {
      const std::vector<double>& row = found[b * std::size(tilts) + t];
      ASSERT_EQ(row.size(), 4u);
      std::printf("%-14s Tilt %+.0f: C2 %+5.1f, C4 %+5.1f, C6 %+5.1f dB against Tilt 0; centroid at C4 %5.0f Hz\n",
                  sampled[b].name, tilts[t], row[0] - flat[0], row[1] - flat[1], row[2] - flat[2], row[3]);
      const double within = std::fabs(tilts[t]) > 1 ? 6.5 : 3.0;
      for (size_t k = 0; k < std::size(keys); ++k) {
        EXPECT_NEAR(row[k], flat[k], within) << "Tilt " << tilts[t] << " key " << keys[k];
      }
      if (t > 0) {
        EXPECT_GT(row[3], 1.02 * found[b * std::size(tilts) + t - 1][3]) << "Tilt " << tilts[t];
      }
    }
  }
}

// A state saved with a Tilt before Tilt leaned about the loudness (version
// 4) plays as it did: at C4 a Rectangular membrane at Tilt -1 and a Beam at
// Tilt +1 sound within 1 dB of the levels they had then (-23.6 and -46.3
// dBFS at the default Volume, measured on the library before; the noise
// off): the Volume takes back the gain that the resonator's tilt level,
// foreseen from the mallet's pulse at velocity 100, gives middle C (0.1
// and 0.7 dB off; the level itself follows the whole strike), and the
// state saved after the load is of the present version, its
// Tilt the one that leans as the old one did (-2 on the membrane, whose own
// lean is -1.5; 1.333 on the Beam, +1 of the resonator's lean, which Tilt 2
// takes to 1.5). Without the conversion the Beam stood 22 dB louder.
TEST_F(InstrumentPlaying, AStateSavedWithATiltKeepsItsLevel) {
  struct Case {
    const char* values;
    double level;
    const char* tilt;
  } cases[] = {{"body=5\ntilt=-1\n", -23.6, "tilt=-2\n"}, {"body=2\ntilt=1\n", -46.3, "tilt=1.333"}};
  // A Volume the lean's level can be taken from (the Beam's +22 dB would
  // take -40 past the range's end, -60, which is silence).
  constexpr double kVolume = -20;
  std::vector<Measured> renders;
  for (const Case& c : cases) {
    freshInstance(std::string(c.values) + "noise_level=0\nnoise=-4\nvolume=" + std::to_string(kVolume) + "\n", 4);
    void* data = nullptr;
    const intptr_t size = host.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    const std::string saved(static_cast<const char*>(data), static_cast<size_t>(size));
    EXPECT_EQ(saved.rfind("Zelphar 2 state 5\n", 0), 0u) << saved;
    EXPECT_NE(saved.find(std::string("\n") + c.tilt), std::string::npos) << saved;
    renders.push_back({play(note(60, 100, 0.3), 0.2), {}});
  }
  const auto level = numpyMeasures(renders, "def measure(x):\n    return [decibels(rms(x, 0, 0.1))]\n");
  for (size_t k = 0; k < std::size(cases); ++k) {
    ASSERT_EQ(level[k].size(), 1u);
    const double dbfs = level[k][0] + (-6 - kVolume);
    std::printf("version 4 %s: %.2f dBFS at the default Volume, was %.1f\n", cases[k].values, dbfs, cases[k].level);
    EXPECT_NEAR(dbfs, cases[k].level, 1.0) << cases[k].values;
  }
}

// A harder strike is brighter: the spectral centroid of middle C's first
// 20 ms at velocity 127 is at least 1.2 times that at velocity 40 (1.33 to
// 1.75 over 105 random states). Before, the two were alike (722 and 723
// Hz): velocity changed only the level.
TEST_F(InstrumentPlaying, AHarderStrikeIsBrighter) {
  std::vector<Measured> renders;
  for (int velocity : {40, 127}) {
    freshInstance("");
    renders.push_back({play(note(60, velocity, 0.1), 0.05), {}});
  }
  const auto centroid = numpyMeasures(renders, "def measure(x):\n    return [centroid(x, 0.0, 0.02)]\n");
  ASSERT_EQ(centroid[0].size(), 1u);
  ASSERT_EQ(centroid[1].size(), 1u);
  EXPECT_GE(centroid[1][0], 1.2 * centroid[0][0]) << centroid[1][0] << " Hz against " << centroid[0][0];
  std::printf("centroid %.0f Hz at velocity 127, %.0f Hz at 40: %.2f times\n", centroid[1][0], centroid[0][0],
              centroid[1][0] / centroid[0][0]);
}

// A soft mallet (Stiffness 100) is heard up the keyboard: the peak levels of
// C2, C3, C4, C5, C6 and C7 at velocity 100 lie within 18 dB. Before, the
// mallet's hardness was one cut-off for every key and the peaks spread over
// 27.5 dB, C6 and C7 the lowest.
TEST_F(InstrumentPlaying, ASoftMalletIsHeardUpTheKeyboard) {
  std::vector<Measured> renders;
  for (int key : {36, 48, 60, 72, 84, 96}) {
    freshInstance("stiffness=100\n");
    renders.push_back({play(note(key, 100, 0.3), 0.3), {}});
  }
  const auto peaks = numpyMeasures(renders, "def measure(x):\n    return [decibels(np.max(np.abs(x)))]\n");
  double lowest = 1e9, highest = -1e9;
  for (const auto& p : peaks) {
    ASSERT_EQ(p.size(), 1u);
    lowest = std::min(lowest, p[0]);
    highest = std::max(highest, p[0]);
  }
  EXPECT_LE(highest - lowest, 18.0);
  std::printf("peaks C2..C7:");
  for (const auto& p : peaks) std::printf(" %.1f", p[0] + kToDefaultVolume);
  std::printf(" dBFS, spread %.1f dB\n", highest - lowest);
}

// The top of the Damping range (0.9 as the host stores it, and 1) rings
// freely: a key released at 0.2 s rings as a held key does (within 0.1 dB
// from 0.3 to 0.6 s after). Before, 0.9, stored as a float just below the
// resonator's 0.9, still shortened the release (-0.7 dB there); 0.5 damps
// (-6 dB) and stays so.
TEST_F(InstrumentPlaying, TheTopOfTheDampingRangeRingsFreely) {
  struct Case {
    double damping, lowest, highest;  // dB of released against held
  };
  const Case cases[] = {{0.9, -0.1, 0.1}, {1.0, -0.1, 0.1}, {0.5, -100.0, -3.0}};
  std::vector<Measured> renders;
  for (const Case& c : cases)
    for (double release : {0.2, 0.9}) {
      freshInstance("decay=4\ndamping=" + std::to_string(c.damping) + "\n");
      renders.push_back({play(note(60, 100, release), 0.8), {}});
    }
  const auto levels = numpyMeasures(renders, "def measure(x):\n    return [decibels(rms(x, 0.5, 0.8))]\n");
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    SCOPED_TRACE(cases[c].damping);
    ASSERT_EQ(levels[2 * c].size(), 1u);
    ASSERT_EQ(levels[2 * c + 1].size(), 1u);
    const double released = levels[2 * c][0] - levels[2 * c + 1][0];
    EXPECT_GE(released, cases[c].lowest);
    EXPECT_LE(released, cases[c].highest);
    std::printf("Damping %.1f: released against held %+.2f dB\n", cases[c].damping, released);
  }
}

}  // namespace
