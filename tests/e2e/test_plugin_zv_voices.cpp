// The built engine library plays zv_mallet into zv_resonator per voice from
// a graph script of its own install folder: each MIDI note rings at the
// body's pitch law, decays while held and is damped on release.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/e2e_voice_rig.h"

using namespace e2e;

namespace {

// One voice per note: the gate strikes the mallet, lifts the damper and
// marks the onset; the pitch drives the body with frequency_mod 1 (position
// 64), decay at position 100 and a damped decay far shorter (position 30).
// `type` is the body type (position of parameter 60).
std::string zvGraphScript(const std::string& marker, int type) {
  return voiceGraphScript(4, "zv_mallet and zv_resonator per voice.", R"(
  lib.addPoly('mallet', 'zv_mallet')
  lib.connect('cv', 1, 'mallet', 1)

  lib.addPoly('resonator', 'zv_resonator')
  lib.setOldSchoolValue(3, 64)
  lib.setOldSchoolValue(20, 100)
  lib.setOldSchoolValue(23, 30)
  lib.setOldSchoolValue(60, )" + std::to_string(type) + R"()
  lib.connect('cv', 1, 'resonator', 1)      -- damper
  lib.connect('mallet', 1, 'resonator', 2)  -- force
  lib.connect('cv', 2, 'resonator', 3)      -- pitch
  lib.connect('cv', 1, 'resonator', 6)      -- gate
)", "resonator", marker);
}

// The body's pitch law: p = frequency + frequency_mod x pitch input, with
// frequency 0, frequency_mod 1 and the input (note - 60) / 12.
double bodyPitch(int note) { return (note - 60) / 12.0; }

double toneAmplitude(const std::vector<float>& x, size_t start, size_t length, double f) {
  return e2e::toneAmplitude(x, start, hannWindow(length), f);
}

// Cents from f of the strongest component within 60 cents of it.
double peakCents(const std::vector<float>& x, size_t start, size_t length, double f) {
  double best = 0.0, at = 0.0;
  auto scan = [&](double from, double to, double step) {
    for (double c = from; c <= to + 1e-9; c += step) {
      const double a = toneAmplitude(x, start, length, f * std::pow(2.0, c / 1200.0));
      if (a > best) {
        best = a;
        at = c;
      }
    }
  };
  scan(-60.0, 60.0, 2.0);
  const double centre = at;
  scan(centre - 2.0, centre + 2.0, 0.1);
  return at;
}

class PluginZvVoices : public ScriptedGraphTest {
 protected:
  void play(int type) {
    writeScripts(zvGraphScript(graphMarker(), type));
    load();
    switchOn();
    ASSERT_TRUE(graphBuilt()) << "the graph script did not run to its end";
  }

  // Holds the note for 0.8 s, then releases it for 0.4 s; answers where the
  // note began.
  size_t note(int n) {
    const size_t start = left.size();
    EventBlock<1> on;
    on.add(0, 0x90, n, 100);
    render(kRate * 8 / 10, on.get());
    EventBlock<1> off;
    off.add(0, 0x80, n, 0);
    render(kRate * 4 / 10, off.get());
    return start;
  }
};

TEST_F(PluginZvVoices, HarmonicBodySoundsAtItsPitchLaw) {
  play(0);
  for (int n : {55, 60, 67}) {
    SCOPED_TRACE(n);
    const size_t start = note(n);
    const double f = 261.62 * std::pow(2.0, bodyPitch(n));
    const size_t window = 16384;
    EXPECT_NEAR(peakCents(left, start + kRate / 20, window, f), 0.0, 3.0);
    // Decaying while held, damped on release.
    const double early = toneAmplitude(left, start + kRate / 20, 8192, f);
    const double late = toneAmplitude(left, start + kRate * 6 / 10, 8192, f);
    const double released = toneAmplitude(left, start + kRate * 9 / 10, 8192, f);
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 0.9 * early);
    EXPECT_GT(late, 0.2 * early);
    EXPECT_LT(released, 0.01 * late);
  }
  EXPECT_TRUE(allFiniteWithin(left, 1.0f));
  EXPECT_EQ(left, right);
}

// The tube of type 7: its fundamental lies below 261.62 x 2^p by the delay
// that the interpolation (0.75 sample per line) and the open end's radiation
// filter add to the loop of 2 N samples.
TEST_F(PluginZvVoices, TubeBodySoundsNearItsPitchLaw) {
  play(7);
  for (int n : {57, 60}) {
    SCOPED_TRACE(n);
    const size_t start = note(n);
    const double p = bodyPitch(n);
    const double nominal = 261.62 * std::pow(2.0, p);
    const double lineLength = kRate / (523.24 * std::pow(2.0, p));
    const double d = 344.0 / (0.02 * kRate), b = 1.0, e = (d + b) * b, g = 1.0 / (1.0 + e);
    const double c0 = g * ((d - b) * b - 1), c1 = g * (1 - e), c2 = g * (b * (b - d) - 1);
    const double filterDelay = c2 / (c1 + c2) - c0 / (1 + c0);
    const double expected = kRate / (2 * (lineLength + 0.75) + filterDelay);
    const double cents = peakCents(left, start + kRate / 20, 16384, nominal);
    EXPECT_NEAR(cents, 1200.0 * std::log2(expected / nominal), 8.0);
    EXPECT_LT(cents, -10.0);
    const double early = toneAmplitude(left, start + kRate / 20, 8192, nominal * std::pow(2.0, cents / 1200));
    const double released = toneAmplitude(left, start + kRate * 9 / 10, 8192, nominal * std::pow(2.0, cents / 1200));
    EXPECT_GT(early, 1e-4);
    EXPECT_LT(released, 0.01 * early);
  }
}

}  // namespace
