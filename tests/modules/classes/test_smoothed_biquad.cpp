#include "modules/classes/smoothed_biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/command_output.h"

namespace {

const double PI = 3.14159265358979323846;

// Runs a Python 3 script with numpy and scipy and returns what it prints.
std::string runPython(const std::string& script) { return kvf_test::run_python(script).out; }

// The textbook second-order designs (audio EQ cookbook) in double precision,
// with this filter's limits on w and Q, and the polynomial 2^x of the Exp forms.
const char* ORACLE_PRELUDE = R"(
import math
import scipy.signal as ss
def fe2(x):
    n = math.floor(x); t = 0.6931471805599453 * (x - n)
    return (1 + t + t * t * (0.5 + 0.200064 * t)) * 2.0 ** n
def limw(w):
    return 0.9 * math.pi if w > 0.9 * math.pi else max(w, 0.0006 * math.pi)
def lp(w, q):
    w = limw(w); q = min(q, 100.0); c = math.cos(w); al = math.sin(w) / (2 * q)
    return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + al, -2 * c, 1 - al]
def bp(w, q):
    w = limw(w); q = min(q, 100.0); c = math.cos(w); s = math.sin(w); al = s / (2 * q)
    return [s / 2, 0.0, -s / 2], [1 + al, -2 * c, 1 - al]
def hp(w, q):
    w = limw(w); q = min(q, 100.0); c = math.cos(w); al = math.sin(w) / (2 * q)
    return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + al, -2 * c, 1 - al]
def peak(w, g, q):
    A = math.sqrt(g); c = math.cos(w); al = math.sin(w) / (2 * q)
    return [1 + al * A, -2 * c, 1 - al * A], [1 + al / A, -2 * c, 1 - al / A]
def shelf(w, g, q):
    A = math.sqrt(g); c = math.cos(w); al = math.sin(w) / (2 * q); s = 2 * math.sqrt(A) * al
    return ([A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
             A * ((A + 1) + (A - 1) * c - s)],
            [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s])
def onepole(w):
    return [1.0, -1.0], [1 + w / 2, w / 2 - 1]
def show(ba, ws):
    _, h = ss.freqz(ba[0], ba[1], worN=ws)
    print(' '.join('%.12g' % abs(x) for x in h))
)";

// Test frequencies: whole numbers of periods in MEASURE samples.
const int MEASURE = 4410;
const int CYCLES[] = {5, 50, 100, 300, 700, 1500, 2100};

std::vector<double> testFrequencies() {
  std::vector<double> ws;
  for (int k : CYCLES) {
    ws.push_back(2.0 * PI * k / MEASURE);
  }
  return ws;
}

double coefficientResponse(const SmoothedBiquad& f, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> num = double(f.b0.value) + double(f.b1.value) * z1 + double(f.b2.value) * z2;
  const std::complex<double> den = double(f.a0.value) + double(f.a1.value) * z1 + double(f.a2.value) * z2;
  return std::abs(num / den);
}

// Steady-state gain of the running filter for a sine at w radians per sample.
double measuredResponse(const SmoothedBiquad& designed, double w, bool firstOrder) {
  SmoothedBiquad f = designed;
  const int settle = 20000;
  double s = 0.0, c = 0.0;
  for (int i = 0; i < settle + MEASURE; ++i) {
    const float x = static_cast<float>(std::sin(w * i));
    const float y = firstOrder ? f.filterFirstOrder(x) : f.filter(x);
    if (i >= settle) {
      s += y * std::sin(w * i);
      c += y * std::cos(w * i);
    }
  }
  return 2.0 / MEASURE * std::sqrt(s * s + c * c);
}

struct OracleCase {
  const char* name;
  float sampleRate;
  std::function<void(SmoothedBiquad&)> design; // leaves the coefficients on their targets
  std::string python;                          // (b, a) of the same design
  bool firstOrder;
  // Relative tolerance of the response. At the 0.0006 pi floor, 1 - cos w in
  // single precision keeps only a few digits (w^2 / 2 is 1.8e-6), so the
  // section's gain there is about 1 % off the double-precision design.
  double tolerance = 2e-4;
};

void settle(SmoothedBiquad& f) {
  for (int i = 0; i < 30; ++i) {
    f.step();
  }
}

} // namespace

TEST(SmoothedBiquad, DesignsMatchTheCookbookResponse) {
  const std::vector<OracleCase> cases = {
      {"lowpass 1 kHz", 44100, [](SmoothedBiquad& f) { f.setLowpass(1000, 0.707f, true); },
       "lp(2 * math.pi * 1000 / 44100, 0.707)", false},
      {"bandpass 2.5 kHz", 44100, [](SmoothedBiquad& f) { f.setBandpass(2500, 4, true); },
       "bp(2 * math.pi * 2500 / 44100, 4)", false},
      {"highpass 200 Hz", 48000, [](SmoothedBiquad& f) { f.setHighpass(200, 2, true); },
       "hp(2 * math.pi * 200 / 48000, 2)", false},
      {"lowpass 1 Hz at the floor", 44100, [](SmoothedBiquad& f) { f.setLowpass(1, 0.707f, true); },
       "lp(0.0006 * math.pi, 0.707)", false, 1.5e-2},
      {"highpass above 0.9 pi", 44100, [](SmoothedBiquad& f) { f.setHighpass(30000, 0.8f, true); },
       "hp(0.9 * math.pi, 0.8)", false},
      {"bandpass Q 500", 44100, [](SmoothedBiquad& f) { f.setBandpass(3000, 500, true); },
       "bp(2 * math.pi * 3000 / 44100, 100)", false},
      {"lowpassExp", 44100,
       [](SmoothedBiquad& f) {
         f.setLowpassExp(0.1f, 2, 1, -1);
         settle(f);
       },
       "lp(0.1 * 4, 1 * 0.5)", false},
      {"bandpassExp fractional", 44100,
       [](SmoothedBiquad& f) {
         f.setBandpassExp(0.3f, 0.5f, 2, 0.25f);
         settle(f);
       },
       "bp(0.3 * fe2(0.5), 2 * fe2(0.25))", false},
      {"highpassExp", 44100,
       [](SmoothedBiquad& f) {
         f.setHighpassExp(1, -3, 0.9f, 0);
         settle(f);
       },
       "hp(1 * 0.125, 0.9)", false},
      {"peak", 44100,
       [](SmoothedBiquad& f) {
         f.setPeak(0.5f, 4, 1.5f);
         settle(f);
       },
       "peak(0.5, 4, 1.5)", false},
      {"shelf", 44100,
       [](SmoothedBiquad& f) {
         f.setShelf(0.8f, 0.25f, 0.7f);
         settle(f);
       },
       "shelf(0.8, 0.25, 0.7)", false},
      {"one-pole highpass", 48000, [](SmoothedBiquad& f) { f.setOnePoleHighpass(100, true); },
       "onepole(2 * math.pi * 100 / 48000)", true},
  };
  const std::vector<double> ws = testFrequencies();
  std::ostringstream script;
  script << ORACLE_PRELUDE << "ws = [";
  script.precision(17);
  for (double w : ws) {
    script << w << ", ";
  }
  script << "]\n";
  for (const OracleCase& c : cases) {
    script << "show(" << c.python << ", ws)\n";
  }
  std::istringstream out(runPython(script.str()));
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmoothedBiquad f;
    f.prepare(c.sampleRate);
    c.design(f);
    for (size_t k = 0; k < ws.size(); ++k) {
      double expected = -1.0;
      ASSERT_TRUE(out >> expected) << "no oracle output";
      SCOPED_TRACE(ws[k]);
      EXPECT_NEAR(coefficientResponse(f, ws[k]), expected, c.tolerance * expected + 2e-6);
      EXPECT_NEAR(measuredResponse(f, ws[k], c.firstOrder), expected,
                  (c.tolerance + 2e-3) * expected + 2e-5);
    }
  }
}

TEST(SmoothedBiquad, AboveNinetyPercentOfNyquistUsesTheFixedConstants) {
  SmoothedBiquad f;
  f.prepare(44100);
  f.setLowpass(22050, 0.5f, false);
  EXPECT_EQ(f.b0.target, 0.97552824f);
  EXPECT_EQ(f.b1.target, 1.9510565f);
  EXPECT_EQ(f.b2.target, 0.97552824f);
  EXPECT_EQ(f.a1.target, 1.9021130f);
  EXPECT_EQ(f.a0.target, 1.0f + 0.30901703f / 1.0f);
  EXPECT_EQ(f.a2.target, 1.0f - 0.30901703f / 1.0f);

  f.setBandpass(40000, 2, false);
  EXPECT_EQ(f.b0.target, 0.15450852f);
  EXPECT_EQ(f.b1.target, 0.0f);
  EXPECT_EQ(f.b2.target, -0.15450852f);

  f.setHighpassExp(3.0f, 0, 1, 0);
  EXPECT_EQ(f.b0.target, 0.024471760f);
  EXPECT_EQ(f.b1.target, -0.048943520f);
  EXPECT_EQ(f.a1.target, 1.9021130f);

  // Just below the limit the design is computed, and close to the constants.
  f.setLowpassExp(2.8274f, 0, 1, 0);
  EXPECT_NE(f.b0.target, 0.97552824f);
  EXPECT_NEAR(f.b0.target, 0.97552824f, 1e-4f);
}

TEST(SmoothedBiquad, FloorAndQCap) {
  SmoothedBiquad low, floor, q500, q100, q99;
  for (SmoothedBiquad* f : {&low, &floor, &q500, &q100, &q99}) {
    f->prepare(44100);
  }
  low.setLowpass(1, 0.7f, true);
  floor.setLowpassExp(0.0018849557f, 0, 0.7f, 0); // 0.0006 pi, about 13.2 Hz
  for (int i = 0; i < 30; ++i) {
    floor.step();
  }
  EXPECT_EQ(low.b0.value, floor.b0.value);
  EXPECT_EQ(low.a0.value, floor.a0.value);
  EXPECT_EQ(low.a1.value, floor.a1.value);
  EXPECT_NEAR(0.0018849557 * 44100 / (2 * PI), 13.2, 0.05);

  q500.setHighpass(5000, 500, true);
  q100.setHighpass(5000, 100, true);
  q99.setHighpass(5000, 99, true);
  for (BiquadRamp SmoothedBiquad::*r : {&SmoothedBiquad::b0, &SmoothedBiquad::b1, &SmoothedBiquad::b2,
                                        &SmoothedBiquad::a0, &SmoothedBiquad::a1, &SmoothedBiquad::a2}) {
    EXPECT_EQ((q500.*r).value, (q100.*r).value);
  }
  EXPECT_NE(q99.a0.value, q100.a0.value);
}

TEST(SmoothedBiquad, RampOfThirtyStepsLandsExactlyOnItsTargets) {
  SmoothedBiquad f;
  f.prepare(44100);
  f.setBandpass(1234.5f, 3.3f, false);
  BiquadRamp SmoothedBiquad::*ramps[] = {&SmoothedBiquad::b0, &SmoothedBiquad::b1, &SmoothedBiquad::b2,
                                         &SmoothedBiquad::a0, &SmoothedBiquad::a1, &SmoothedBiquad::a2};
  // Each ramp moves by (target - start) / 30 per step.
  float start[6], expected[6];
  for (int k = 0; k < 6; ++k) {
    start[k] = expected[k] = (f.*ramps[k]).value;
    EXPECT_EQ((f.*ramps[k]).remaining, k == 1 ? 0 : 30) << k; // b1 stays 0
  }
  for (int s = 1; s <= 30; ++s) {
    f.step();
    for (int k = 0; k < 6; ++k) {
      const BiquadRamp& r = f.*ramps[k];
      if (s < 30 && k != 1) {
        expected[k] = expected[k] + (r.target - start[k]) / 30;
        EXPECT_EQ(r.value, expected[k]) << k << " step " << s;
        EXPECT_EQ(r.remaining, 30 - s);
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ((f.*ramps[k]).value, (f.*ramps[k]).target) << k;
    EXPECT_EQ((f.*ramps[k]).remaining, 0);
  }
  // A second design with the same values leaves every ramp at rest; a new one
  // starts from wherever the values stand.
  f.setBandpass(1234.5f, 3.3f, false);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ((f.*ramps[k]).remaining, 0) << k;
  }
  f.setBandpass(2000, 3.3f, false);
  for (int i = 0; i < 10; ++i) {
    f.step();
  }
  const float midway = f.b0.value;
  f.setBandpass(500, 3.3f, false);
  EXPECT_EQ(f.b0.value, midway);
  EXPECT_EQ(f.b0.remaining, 30);
  EXPECT_EQ(f.b0.increment, (f.b0.target - midway) / 30);
}

TEST(SmoothedBiquad, ImmediateJumpsAndClearsTheMemory) {
  SmoothedBiquad f;
  f.prepare(44100);
  f.setLowpass(500, 0.7f, true);
  for (int i = 0; i < 100; ++i) {
    f.filter(i % 7 == 0 ? 1.0f : -0.3f);
  }
  EXPECT_NE(f.y1, 0.0f);
  f.setLowpass(2000, 0.7f, true);
  for (const BiquadRamp* r : {&f.b0, &f.b1, &f.b2, &f.a0, &f.a1, &f.a2, &f.gain}) {
    EXPECT_EQ(r->value, r->target);
    EXPECT_EQ(r->remaining, 0);
  }
  EXPECT_EQ(f.x1, 0.0f);
  EXPECT_EQ(f.x2, 0.0f);
  EXPECT_EQ(f.y1, 0.0f);
  EXPECT_EQ(f.y2, 0.0f);
}

TEST(SmoothedBiquad, StartingStateOutputsZerosUntilDesigned) {
  SmoothedBiquad f; // default-made section equals prepare(44100)
  EXPECT_EQ(f.a0.value, 0.1f);
  EXPECT_EQ(f.gain.value, 1.0f);
  EXPECT_EQ(f.filter(1.0f), 0.0f);
  // The first design glides up from the starting values.
  f.setLowpass(1000, 0.7f, false);
  EXPECT_EQ(f.a0.increment, (f.a0.target - 0.1f) / 30);
  EXPECT_EQ(f.gain.remaining, 0); // already 1
}

TEST(SmoothedBiquad, PeakWithGainOneIsFlatAndShelfLeavesTheGainRamp) {
  SmoothedBiquad f;
  f.prepare(44100);
  f.setPeak(0.7f, 1, 2);
  EXPECT_EQ(f.b0.target, f.a0.target);
  EXPECT_EQ(f.b1.target, f.a1.target);
  EXPECT_EQ(f.b2.target, f.a2.target);
  for (int i = 0; i < 30; ++i) {
    f.step();
  }
  for (int i = 0; i < 200; ++i) {
    const float x = std::sin(0.3f * i);
    EXPECT_NEAR(f.filter(x), x, 1e-6f);
  }

  f.gain.value = f.gain.target = 0.5f;
  f.setShelf(0.4f, 2, 0.7f);
  EXPECT_EQ(f.gain.target, 0.5f);
  EXPECT_EQ(f.gain.remaining, 0);
  f.setPeak(0.4f, 2, 0.7f);
  EXPECT_EQ(f.gain.target, 1.0f);
}

TEST(SmoothedBiquad, OnePoleRetiresTheSecondOrderTerms) {
  SmoothedBiquad f;
  f.prepare(44100, 441, 30);
  f.setLowpass(1000, 1, true);
  f.setOnePoleHighpass(50, false);
  EXPECT_EQ(f.b2.value, 0.0f);
  EXPECT_EQ(f.b2.target, 0.0f);
  EXPECT_EQ(f.a2.value, 0.0f);
  EXPECT_EQ(f.a2.remaining, 0);
  EXPECT_EQ(f.b2.length, 30);
  EXPECT_EQ(f.a2.length, 30);
  EXPECT_EQ(f.b0.remaining, 441); // the others glide over their own length
  const float w = 6.2831855f * 50 / 44100;
  EXPECT_EQ(f.a0.target, 1 + w / 2);
  EXPECT_EQ(f.a1.target, w / 2 - 1);
}

TEST(SmoothedBiquad, InputOffsetKeepsTheRecursionOutOfDenormals) {
  SmoothedBiquad f;
  f.prepare(44100);
  f.setLowpass(20, 10, true); // slowly decaying resonance
  f.filter(1.0f);
  float smallest = 1.0f;
  for (int i = 0; i < 1000000; ++i) {
    const float y = std::fabs(f.filter(0.0f));
    ASSERT_TRUE(y == 0.0f || std::isnormal(y)) << i;
    if (y < smallest) {
      smallest = y;
    }
  }
  EXPECT_LT(smallest, 1e-20f); // the ring died out, to about the offset's level
}

// Inputs a design cannot run with leave the section exactly as it was, instead
// of infinite or NaN coefficients that would poison the memory for good; a ramp
// length below 1 takes new values at once instead of dividing by zero.
TEST(SmoothedBiquad, BadDesignInputsLeaveTheSectionUnchanged) {
  const std::vector<std::pair<const char*, std::function<void(SmoothedBiquad&)>>> bad = {
      {"lowpass Q 0", [](SmoothedBiquad& f) { f.setLowpass(1000, 0, false); }},
      {"bandpass Q negative", [](SmoothedBiquad& f) { f.setBandpass(1000, -1, true); }},
      {"highpass NaN frequency", [](SmoothedBiquad& f) { f.setHighpass(NAN, 1, true); }},
      {"lowpassExp Q underflows to 0", [](SmoothedBiquad& f) { f.setLowpassExp(0.1f, 0, 1, -300); }},
      {"bandpassExp denormal Q", [](SmoothedBiquad& f) { f.setBandpassExp(0.1f, 0, 1e-40f, 0); }},
      {"peak gain 0", [](SmoothedBiquad& f) { f.setPeak(0.5f, 0, 1); }},
      {"peak Q 0", [](SmoothedBiquad& f) { f.setPeak(0.5f, 2, 0); }},
      {"shelf gain negative", [](SmoothedBiquad& f) { f.setShelf(0.5f, -2, 1); }},
      {"shelf NaN w", [](SmoothedBiquad& f) { f.setShelf(NAN, 2, 1); }},
      {"one-pole a0 not positive", [](SmoothedBiquad& f) { f.setOnePoleHighpass(-20000, true); }},
      {"one-pole NaN", [](SmoothedBiquad& f) { f.setOnePoleHighpass(NAN, true); }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    SmoothedBiquad f;
    f.prepare(44100);
    f.setLowpass(800, 0.7f, false);
    for (int i = 0; i < 5; ++i) {
      f.filter(1.0f);
    }
    SmoothedBiquad before = f;
    c.second(f);
    EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
  }

  SmoothedBiquad f;
  f.prepare(44100, 0, 0);
  f.setHighpass(300, 0.7f, false);
  EXPECT_EQ(f.b0.value, f.b0.target);
  EXPECT_EQ(f.a0.remaining, 0);
  EXPECT_TRUE(std::isfinite(f.filter(1.0f)));
  f.setOnePoleHighpass(20, false);
  EXPECT_EQ(f.a1.value, 6.2831855f * 20 / 44100 / 2 - 1);
}
