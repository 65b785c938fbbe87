// The Tollhart voice modules: noise source, pitch module, custom LFO, stereo
// amp and volume, MIDI modulation source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/simple_synth.h"
#include "modular/sync_input_port.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/classes/tollhart_modules.h"
#include "platform/random15.h"
#include "tests/modules/classes/class_module_test_util.h"
#include "tests/modules/midi/midi_event_test_util.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

constexpr double kPi = 3.14159265358979323846;

using class_test::load;
using class_test::message;

template <class T>
T* object(const ModuleRig& rig) {
  return class_module_object<T>(rig.module);
}

std::vector<float> take(const float* p, int n) { return std::vector<float>(p, p + n); }

// ------------------------------------------------------------ noise source

std::string coefficients(const SmoothedBiquad& s) {
  return "([" + py(s.b0.value) + ", " + py(s.b1.value) + ", " + py(s.b2.value) + "], [" +
         py(s.a0.value) + ", " + py(s.a1.value) + ", " + py(s.a2.value) + "])";
}

TEST(TollhartNoiseSource, OffPassesTheThroughInputExactly) {
  ModuleRig rig(create_tollhart_noise_source("44100 1024 n"));
  rig.fill(1, 1.0f);
  rig.fillNoise(4, 7);
  message(rig.module, 65535, 0.0f);
  rig.run(1024);
  EXPECT_EQ(std::memcmp(rig.out(1), rig.in(4), 1024 * sizeof(float)), 0);
}

TEST(TollhartNoiseSource, GateNeverAboveHalfGivesTheThroughInputOnly) {
  ModuleRig rig(create_tollhart_noise_source("44100 1024 n"));
  rig.fill(1, 0.5f);
  rig.fillNoise(2, 3);
  rig.fillNoise(4, 9);
  for (int b = 0; b < 4; ++b) {
    rig.run(1024);
    ASSERT_EQ(take(rig.out(1), 1024), take(rig.in(4), 1024)) << b;
  }
}

// The designs of each filter_type against the cookbook formulas by their
// frequency responses (scipy.signal.freqz).
TEST(TollhartNoiseSource, FilterDesignsFollowTheType) {
  const struct {
    int type;
    float freq, q, width;
    const char* designs; // Python list of (b, a) in series
  } cases[] = {
      {0, 1000.0f, 0.707f, 1.0f, "[lp(1000, 0.707)]"},
      {1, 300.0f, 2.0f, 1.0f, "[hp(300, 2)]"},
      {2, 2000.0f, 3.0f, 1.0f, "[bp(2000, 3)]"},
      // The edges are held within 50..18000 Hz: 18000 and 18000 / 2^4.5.
      {3, 18000.0f, 1.0f, 9.0f, "[lp(18000, 0.707), hp(18000 / 2 ** 4.5, 0.707)]"},
      {3, 1000.0f, 3.0f, 2.0f, "[lp(2000, 0.707), hp(500, 0.707)]"},
      {3, 60.0f, 1.0f, 4.0f, "[lp(240, 0.707), hp(50, 0.707)]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.designs);
    ModuleRig rig(create_tollhart_noise_source("44100 1024 n"));
    message(rig.module, 5, c.freq);
    message(rig.module, 8, c.q);
    message(rig.module, 9, c.width);
    message(rig.module, 4, static_cast<float>(c.type));
    const TollhartNoiseSource* n = object<TollhartNoiseSource>(rig);
    std::string ours = "[" + coefficients(n->filters[0]);
    if (c.type == 3)
      ours += ", " + coefficients(n->filters[1]);
    ours += "]";
    const std::vector<double> r = python_numbers(
        "import math, numpy as np, scipy.signal as ss\n"
        "fs = 44100.0\n"
        "def terms(f, q):\n"
        "    w = 2 * math.pi * f / fs\n"
        "    return math.cos(w), math.sin(w), math.sin(w) / (2 * q)\n"
        "def lp(f, q):\n"
        "    c, s, a = terms(f, q)\n"
        "    return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + a, -2 * c, 1 - a]\n"
        "def hp(f, q):\n"
        "    c, s, a = terms(f, q)\n"
        "    return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + a, -2 * c, 1 - a]\n"
        "def bp(f, q):\n"
        "    c, s, a = terms(f, q)\n"
        "    return [s / 2, 0, -s / 2], [1 + a, -2 * c, 1 - a]\n"
        "ws = np.array([20, 60, 200, 500, 800, 1000, 2000, 5000, 12000, 18000]) * 2 * math.pi / fs\n"
        "def response(sections):\n"
        "    h = np.ones(len(ws), dtype=complex)\n"
        "    for b, a in sections: h = h * ss.freqz(b, a, worN=ws)[1]\n"
        "    return np.abs(h)\n"
        "mine = response(" + ours + "); want = response(" + c.designs + ")\n"
        "print(np.max(np.abs(mine - want) / np.maximum(want, 1e-3)))\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_LT(r[0], 2e-3);
  }
}

// While a modulation depth is not 0 the filter is redesigned, its memory
// cleared, at frame rate/100 and then every rate/100 + 1 frames; once both
// depths are 0 and the scale is back at 1 it is left alone.
TEST(TollhartNoiseSource, RedesignsEveryHundredthOfASecondWhileModulated) {
  ModuleRig rig(create_tollhart_noise_source("44100 1024 n"));
  TollhartNoiseSource* n = object<TollhartNoiseSource>(rig);
  const SmoothedBiquad& f = n->filters[0];
  rig.fill(2, 1.0f); // one octave up at depth 1 (the default)
  const float a1At1000 = f.a1.value;
  // Frames 0..440: no check yet; the memory is full.
  rig.run(441);
  EXPECT_NE(f.x2, 0.0f);
  EXPECT_EQ(f.a1.value, a1At1000);
  // Frame 441: redesigned at 2 kHz, the memory cleared before the frame ran.
  rig.run(1);
  EXPECT_EQ(f.x2, 0.0f);
  EXPECT_EQ(f.y2, 0.0f);
  EXPECT_NE(f.x1, 0.0f);
  EXPECT_NEAR(n->frequencyScale, 2.0f, 1e-3);
  const float a1At2000 = f.a1.value;
  EXPECT_NE(a1At2000, a1At1000);
  // The next check is 442 frames later, at frame 883, even with input 2 held.
  rig.run(441);
  EXPECT_NE(f.x2, 0.0f);
  rig.run(1);
  EXPECT_EQ(f.x2, 0.0f);
  EXPECT_EQ(f.a1.value, a1At2000);
  // Depth 0: the next check brings the scale back to 1 (1000 Hz) ...
  message(rig.module, 6, 0.0f);
  rig.run(442);
  EXPECT_EQ(f.x2, 0.0f);
  EXPECT_EQ(n->frequencyScale, 1.0f);
  EXPECT_EQ(f.a1.value, a1At1000);
  // ... and from then on nothing is redesigned.
  for (int k = 0; k < 3; ++k) {
    rig.run(442);
    EXPECT_NE(f.x2, 0.0f) << k;
  }
  // A filter_freq change still takes effect at once.
  message(rig.module, 5, 2000.0f);
  EXPECT_EQ(f.a1.value, a1At2000);
}

// Defaults, gate from frame 0: low-passed noise whose level rises over 0.2 s
// and falls to silence over the following 2 s (sustain 0). Levels are the
// RMS of 20 ms windows, relative to the window at the peak.
TEST(TollhartNoiseSource, DefaultEnvelopeRisesThenFallsToSilence) {
  kvf_srand(5);
  ModuleRig rig(create_tollhart_noise_source("44100 1024 n"));
  rig.fill(1, 1.0f);
  std::vector<float> out;
  for (int b = 0; b < 110; ++b) { // 2.55 s
    rig.run(1024);
    const std::vector<float> y = take(rig.out(1), 1024);
    out.insert(out.end(), y.begin(), y.end());
  }
  const auto rms = [&](double seconds) {
    const int centre = static_cast<int>(seconds * 44100.0);
    double s = 0.0;
    for (int i = centre - 441; i < centre + 441; ++i)
      s += static_cast<double>(out[i]) * out[i];
    return std::sqrt(s / 882.0);
  };
  const double peak = rms(0.2);
  ASSERT_GT(peak, 1e-3);
  // Straight segments: half way up and down, a quarter on the way down.
  EXPECT_NEAR(rms(0.1) / peak, 0.5, 0.15);
  EXPECT_NEAR(rms(1.2) / peak, 0.5, 0.15);
  EXPECT_NEAR(rms(1.7) / peak, 0.25, 0.08);
  EXPECT_LT(rms(0.02) / peak, 0.2);
  // Silent from 2.2 s on.
  for (size_t i = static_cast<size_t>(2.2 * 44100) + 2; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0.0f) << i;
}

// ------------------------------------------------------------ pitch module

TEST(TollhartPitchModule, TransposeAndFineTuneAddTwelfths) {
  const struct {
    float transpose, fine, octaves;
  } cases[] = {{12, 0, 1.0f}, {-24, 0, -2.0f}, {7, 0.5f, 7.5 / 12}, {0, -0.25f, -0.25 / 12}};
  for (const auto& c : cases) {
    ModuleRig rig(create_tollhart_pitch_module("44100 1024 p"));
    message(rig.module, 5, c.transpose);
    message(rig.module, 4, c.fine);
    rig.fill(2, 0.25f);
    rig.fill(3, -1.5f);
    rig.run(64);
    EXPECT_NEAR(rig.out(1)[63], -1.25f + c.octaves, 1e-6) << c.transpose << " " << c.fine;
  }
}

TEST(TollhartPitchModule, AmountZeroGivesTheSumAndAStillEnvelope) {
  ModuleRig rig(create_tollhart_pitch_module("44100 1024 p"));
  TollhartPitchModule* p = object<TollhartPitchModule>(rig);
  rig.fillNoise(2, 1);
  rig.fillNoise(3, 2);
  for (int i = 0; i < 1024; ++i)
    rig.in(1)[i] = (i / 100) % 2 ? 1.0f : 0.0f; // gates that rise and fall
  rig.run(1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], rig.in(2)[i] + rig.in(3)[i] + 0.0f) << i;
  EXPECT_EQ(p->envelope.current, -1);
  EXPECT_EQ(p->envelope.value, 0.0f);
}

// Amount -0.5: the output drops by 0.5 at the gate frame and returns along
// y_j = B - (B - y0)(1 - k)^j, k = 3.4906588 / (T fs), B = y0 - 1.0313935 y0,
// reaching the plain pitch within trunc(T fs) frames; a held gate does not
// start it again.
TEST(TollhartPitchModule, NegativeAmountDropsAndReturnsOnTheExponentialCurve) {
  const float times[] = {0.5f, 0.01f};
  for (float t : times) {
    SCOPED_TRACE(t);
    ModuleRig rig(create_tollhart_pitch_module("44100 1024 p"));
    message(rig.module, 1, -0.5f);
    message(rig.module, 3, t);
    const float base = 0.75f;
    rig.fill(2, base);
    const float T = object<TollhartPitchModule>(rig)->envTime.value();
    const int N = static_cast<int>(44100.0f * T);
    const double k = 3.4906588f / (44100.0f * T);
    const double y0 = 0.5, B = y0 - 1.0313935 * y0;
    const int gateFrame = 100;
    std::vector<float> out;
    for (int b = 0; b * 1024 < N + 2048; ++b) {
      for (int i = 0; i < 1024; ++i)
        rig.in(1)[i] = b * 1024 + i >= gateFrame ? 1.0f : 0.0f;
      rig.run(1024);
      const std::vector<float> y = take(rig.out(1), 1024);
      out.insert(out.end(), y.begin(), y.end());
    }
    for (int i = 0; i < gateFrame; ++i)
      ASSERT_EQ(out[i], base) << i;
    EXPECT_EQ(out[gateFrame], base - 0.5f);
    double worst = 0.0;
    for (int j = 0; j <= N; ++j) {
      const double y = B - (B - y0) * std::pow(1.0 - k, j);
      worst = std::max(worst, std::fabs((base - out[gateFrame + 1 + j]) - y));
    }
    EXPECT_LT(worst, 5e-5);
    EXPECT_LT(std::fabs(out[gateFrame + 1 + N] - base), 5e-4);
    for (size_t i = gateFrame + N + 2; i < out.size(); ++i)
      ASSERT_EQ(out[i], base) << i;
  }
}

TEST(TollhartPitchModule, LevelModulationAndSignChange) {
  ModuleRig rig(create_tollhart_pitch_module("44100 1024 p"));
  message(rig.module, 1, 0.5f);
  message(rig.module, 2, 1.0f);
  rig.fill(4, 1.0f); // jump 0.5 x 2^1
  rig.in(1)[0] = 0.0f;
  for (int i = 1; i < 1024; ++i)
    rig.in(1)[i] = 1.0f;
  rig.run(1024);
  EXPECT_NEAR(rig.out(1)[1], 1.0f, 1e-4);
  const float before = rig.out(1)[1023];
  ASSERT_GT(before, 0.5f);
  // The sign flips the application, not the envelope's level.
  message(rig.module, 1, -0.5f);
  rig.run(1);
  EXPECT_LT(rig.out(1)[0], 0.0f);
  EXPECT_NEAR(-rig.out(1)[0], before, 1e-3);
}

// ------------------------------------------------------------ custom LFO

TEST(TollhartCustomLfo, WaveformItemsSelectShapeCodesAndRateFactors) {
  const struct {
    int item, code;
    float factor;
  } cases[] = {{0, 2, 1}, {1, 0, 1}, {2, 1, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 2}, {6, 6, 1}};
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
  EXPECT_EQ(l->shape.kind, 2); // sine after creation
  for (const auto& c : cases) {
    message(rig.module, 1, static_cast<float>(c.item));
    EXPECT_EQ(l->shape.kind, c.code) << c.item;
    EXPECT_EQ(l->rateFactor, c.factor) << c.item;
  }
}

TEST(TollhartCustomLfo, WaveValuesOverACycle) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
  // The sine polynomial stays within 0.0153 of sin 2 pi p.
  double worst = 0.0;
  for (int i = 0; i <= 10000; ++i) {
    const double p = i / 10000.0;
    worst = std::max(worst, std::fabs(l->shape.value(static_cast<float>(p)) - std::sin(2 * kPi * p)));
  }
  EXPECT_LT(worst, 0.0153);
  EXPECT_GT(worst, 0.015);
  const struct {
    int item;
    float p, y;
  } cases[] = {{1, 0.49f, -1}, {1, 0.5f, 1}, {2, 0.25f, 0}, {2, 0.5f, 1}, {2, 0.75f, 0},
               {3, 0.25f, -0.5f}, {4, 0.25f, 0.5f}};
  for (const auto& c : cases) {
    message(rig.module, 1, static_cast<float>(c.item));
    EXPECT_NEAR(l->shape.value(c.p), c.y, 1e-6) << c.item << " " << c.p;
  }
  message(rig.module, 1, 6.0f); // random ramp: previous to current
  l->shape.previousRandom = -0.5f;
  l->shape.nextRandom = 0.5f;
  EXPECT_NEAR(l->shape.value(0.25f), -0.25f, 1e-6);
}

TEST(TollhartCustomLfo, RateModulationIsCappedAtTenCyclesASecond) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
  message(rig.module, 2, 10.0f);
  rig.fill(3, 2.0f);
  l->phase = 0.0f;
  rig.run(1);
  EXPECT_EQ(l->phase, 10.0f / 44100.0f);
  // Down-modulation is not capped: 2^-1 of 10 Hz.
  rig.fill(3, -1.0f);
  l->phase = 0.0f;
  rig.run(1);
  EXPECT_NEAR(l->phase, 5.0 / 44100.0, 1e-9);
}

TEST(TollhartCustomLfo, SampleAndHoldAtTwoHertzChangesFourTimesASecond) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  message(rig.module, 1, 5.0f);
  int changes = 0;
  float last = 0.0f;
  const int blocks = 431; // 10.0 s
  for (int b = 0; b < blocks; ++b) {
    rig.run(1024);
    for (int i = 0; i < 1024; ++i) {
      const float y = rig.out(1)[i];
      if (b + i > 0 && y != last)
        ++changes;
      last = y;
    }
  }
  EXPECT_NEAR(changes, 40, 1);
}

TEST(TollhartCustomLfo, OffGivesZeros) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  message(rig.module, 65535, 0.0f);
  std::fill(rig.out(1), rig.out(1) + 1024, 7.0f);
  rig.run(1024);
  for (int i = 0; i < 1024; ++i)
    ASSERT_EQ(rig.out(1)[i], 0.0f) << i;
}

// The clock object comes through control kind 8 (which answers false); with
// sync on the increment is tempo / (fs x 240 x D[k]) and a transport start
// restarts the phase at "phase".
TEST(TollhartCustomLfo, SyncFollowsTheTransport) {
  DSPTransport transport{false, 0.0, 120.0};
  KvfSyncInputPort port;
  port.transport = &transport;
  for (bool synced : {false, true}) {
    SCOPED_TRACE(synced);
    transport.tempo = 120.0;
    port.advance(1024, 44100.0f);
    ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
    TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
    EXPECT_EQ(rig.module->query(rig.module, CTRL_HOST_SYNC), 1);
    EXPECT_EQ(rig.module->query(rig.module, CTRL_MIDI_IN), 0);
    EXPECT_EQ(rig.module->control(rig.module, CTRL_HOST_SYNC, static_cast<void*>(&port)), 0);
    message(rig.module, 4, 12.0f); // "1/4": D = 0.25
    message(rig.module, 7, 0.25f);
    if (synced) {
      message(rig.module, 3, 1.0f);
      EXPECT_FLOAT_EQ(l->increment, 120.0f / (44100.0f * 240.0f * 0.25f));
    } else {
      EXPECT_FLOAT_EQ(l->increment, l->rate.value() / 44100.0f);
    }
    transport.playing = false;
    port.advance(1024, 44100.0f);
    rig.run(1000);
    const float running = l->phase;
    transport.playing = true;
    transport.tempo = 90.0;
    port.advance(1024, 44100.0f);
    rig.run(1);
    if (synced) {
      // Restarted at 0.25, then one step at the new tempo.
      EXPECT_FLOAT_EQ(l->phase, 0.25f + 90.0f / (44100.0f * 240.0f * 0.25f));
    } else {
      EXPECT_FLOAT_EQ(l->phase, running + l->rate.value() / 44100.0f);
    }
  }
}

TEST(TollhartCustomLfo, SyncWithoutAClockKeepsTheRate) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
  message(rig.module, 2, 4.0f);
  message(rig.module, 3, 1.0f);
  rig.run(16);
  EXPECT_FLOAT_EQ(l->increment, 4.0f / 44100.0f);
  // With sync on a rate change is ignored.
  message(rig.module, 2, 8.0f);
  EXPECT_FLOAT_EQ(l->increment, 4.0f / 44100.0f);
}

TEST(TollhartCustomLfo, PhaseParameterAndRetrigger) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 l"));
  TollhartCustomLfoModule* l = object<TollhartCustomLfoModule>(rig);
  rig.run(1000);
  const float running = l->phase;
  message(rig.module, 7, 0.25f);
  EXPECT_FLOAT_EQ(l->phase, running + 0.25f);
  message(rig.module, 7, 0.0f);
  EXPECT_FLOAT_EQ(l->phase, running);
  // A rising gate restarts at "phase" and draws a new random value.
  message(rig.module, 7, 0.5f);
  const float current = l->shape.nextRandom;
  rig.fill(1, 1.0f);
  rig.run(1);
  const float step = l->rate.value() / 44100.0f;
  EXPECT_FLOAT_EQ(l->phase, 0.5f + step);
  EXPECT_EQ(l->shape.previousRandom, current);
  // ... but not with retrig off.
  message(rig.module, 8, 0.0f);
  rig.fill(1, 0.0f);
  rig.run(1);
  const float free = l->phase;
  rig.fill(1, 1.0f);
  rig.run(1);
  EXPECT_FLOAT_EQ(l->phase, free + step);
}

TEST(TollhartCustomLfo, RetrigOffGivesTheVoiceCopiesTheMastersPhase) {
  ModuleRig rig(create_tollhart_custom_lfo("44100 1024 master"));
  t_module* copies[2] = {create_tollhart_custom_lfo("44100 1024 v1"),
                         create_tollhart_custom_lfo("44100 1024 v2")};
  for (t_module* c : copies)
    module_enslave(rig.module, c);
  TollhartCustomLfoModule* master = object<TollhartCustomLfoModule>(rig);
  master->phase = 0.375f;
  for (t_module* c : copies)
    class_module_object<TollhartCustomLfoModule>(c)->phase = 0.125f;
  message(rig.module, 8, 0.0f);
  for (t_module* c : copies)
    EXPECT_EQ(class_module_object<TollhartCustomLfoModule>(c)->phase, 0.375f);
  module_free_slaves(rig.module);
  for (t_module* c : copies)
    module_free_tree(c);
}

// ------------------------------------------------------------ stereo amp

TEST(TollhartStereoAmp, PanAndBalanceInput) {
  const struct {
    float pan, balance, left, right;
  } cases[] = {{0.5f, 0, 0.5f, 1}, {-0.5f, 0, 1, 0.5f}, {0, 2, 0, 1}, {0, -2, 1, 0}, {0.25f, 0.25f, 0.5f, 1}};
  for (const auto& c : cases) {
    ModuleRig rig(createModule<TollhartStereoAmp>("44100 1024 a"));
    load(rig.module, "pan " + std::to_string(c.pan) + "\ngain 0.8");
    rig.fill(1, 1.0f);
    rig.fill(2, 1.0f);
    rig.fill(3, c.balance);
    rig.run(1024);
    EXPECT_NEAR(rig.out(1)[1023], 0.8f * c.left, 1e-6) << c.pan << " " << c.balance;
    EXPECT_NEAR(rig.out(2)[1023], 0.8f * c.right, 1e-6) << c.pan << " " << c.balance;
  }
}

// A message glides over fs / 500 frames (88 at 44.1 kHz), a state load
// applies at once; a balance input that moves during a glide is read again
// only when the glide has ended.
TEST(TollhartStereoAmp, GlidesAndWhenTheBalanceIsRead) {
  ModuleRig rig(createModule<TollhartStereoAmp>("44100 1024 a"));
  rig.fill(1, 1.0f);
  rig.fill(2, 1.0f);
  message(rig.module, 1, 0.5f);
  rig.run(100);
  for (int i = 0; i < 88; ++i)
    ASSERT_NEAR(rig.out(1)[i], 1.0 - 0.5 * i / 88.0, 1e-5) << i;
  EXPECT_EQ(rig.out(1)[88], 0.5f);
  EXPECT_EQ(rig.out(2)[99], 0.5f);
  load(rig.module, "gain 2");
  rig.run(1);
  EXPECT_EQ(rig.out(1)[0], 2.0f);

  // Balance +1 for 10 frames: the left glides to 0 over 88 frames whatever the
  // input does meanwhile; at frame 88 the input (now 0) is read again.
  ModuleRig b(createModule<TollhartStereoAmp>("44100 1024 b"));
  b.fill(1, 1.0f);
  b.fill(2, 1.0f);
  b.fill(3, 0.0f);
  std::fill(b.in(3), b.in(3) + 10, 1.0f);
  b.run(300);
  EXPECT_NEAR(b.out(1)[87], 1.0 / 88.0, 1e-5);
  EXPECT_EQ(b.out(1)[88], 0.0f);
  EXPECT_NEAR(b.out(1)[89], 1.0 / 88.0, 1e-5);
  EXPECT_EQ(b.out(1)[176], 1.0f);
  EXPECT_EQ(b.out(2)[50], 1.0f);
}

TEST(TollhartStereoVolume, EachBlockAppliesItsStartGain) {
  ModuleRig rig(createModule<TollhartStereoVolumeModule>("44100 1024 v"));
  EXPECT_EQ(object<TollhartStereoVolumeModule>(rig)->gain.getSmoothVar(0)->steps, 44);
  rig.fill(1, 1.0f);
  rig.fill(2, -1.0f);
  message(rig.module, 1, 0.0f);
  rig.run(22);
  for (int i = 0; i < 22; ++i) {
    ASSERT_EQ(rig.out(1)[i], 1.0f);
    ASSERT_EQ(rig.out(2)[i], -1.0f);
  }
  rig.run(22);
  for (int i = 0; i < 22; ++i)
    ASSERT_NEAR(rig.out(1)[i], 0.5f, 1e-6);
  rig.run(8);
  EXPECT_EQ(rig.out(2)[7], 0.0f);
}

// ------------------------------------------------------ MIDI modulation source

class MidiModulationSource : public ::testing::Test {
protected:
  MidiModulationSource() : rig(createModule<TollhartMidiModulationSource>("44100 1024 s")) {}

  // One block with these events on input 1.
  void run(const std::vector<Ev>& events, int frames = 256) {
    MidiEventList* list = module_input_events(rig.module, 1);
    ASSERT_NE(list, nullptr);
    fill_list(*list, events);
    rig.run(frames);
  }
  float out(int k, int i) const { return rig.out(k)[i]; }

  ModuleRig rig;
};

TEST_F(MidiModulationSource, ValuesOfBendWheelAndPressure) {
  const struct {
    Ev event;
    int output;
    float value;
  } cases[] = {{{0, 0xE0, 0, 64}, 1, 0.0f},          {{0, 0xE3, 127, 127}, 1, 1.0f},
               {{0, 0xE0, 0, 0}, 1, -1.0f},          {{0, 0xE0, 0, 32}, 1, -0.5f},
               {{0, 0xB5, 1, 127}, 2, 127 * 0.007874016f}, {{0, 0xB0, 1, 0}, 2, 0.0f},
               {{0, 0xDF, 64, 0}, 3, 64 * 0.007874016f}};
  for (const auto& c : cases) {
    run({c.event});
    EXPECT_EQ(out(c.output, 0), c.value) << c.event;
    EXPECT_EQ(out(c.output, 255), c.value) << c.event;
  }
  EXPECT_EQ(127 * 0.007874016f, 1.0f);
}

TEST_F(MidiModulationSource, OtherControllersLeaveTheWheelAlone) {
  run({{0, 0xB0, 1, 64}});
  const float wheel = out(2, 0);
  run({{3, 0xB0, 7, 100}, {5, 0xB0, 64, 127}, {9, 0x90, 60, 100}});
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(out(2, i), wheel) << i;
}

TEST_F(MidiModulationSource, BendsStepAtTheirFrames) {
  run({{0, 0xE0, 0, 96}}); // +0.5
  const float previous = out(1, 0);
  run({{10, 0xE0, 0, 0}, {200, 0xE0, 0, 64}});
  for (int i = 0; i < 256; ++i) {
    const float want = i < 10 ? previous : (i < 200 ? -1.0f : 0.0f);
    ASSERT_EQ(out(1, i), want) << i;
  }
  // The next block holds the last value everywhere.
  run({});
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(out(1, i), 0.0f) << i;
}

// A graph reset zeroes the signal buffers: the outputs show the stored values
// again in the next block.
TEST_F(MidiModulationSource, ResetRewritesTheHeldValues) {
  run({{0, 0xE0, 0, 0}, {0, 0xB0, 1, 127}, {0, 0xD0, 127, 0}});
  run({});
  for (int k = 1; k <= 3; ++k)
    std::fill(rig.out(k), rig.out(k) + 1024, 0.0f);
  rig.module->reset(rig.module);
  run({});
  EXPECT_EQ(out(1, 100), -1.0f);
  EXPECT_EQ(out(2, 100), 1.0f);
  EXPECT_EQ(out(3, 100), 1.0f);
}

TEST_F(MidiModulationSource, DataBytesAreSevenBit) {
  run({{0, 0xE0, 0xFF, 0xFF}, {0, 0xB0, 0x81, 0xFF}});
  EXPECT_EQ(out(1, 0), 1.0f);
  EXPECT_EQ(out(2, 0), 1.0f);
}

} // namespace
