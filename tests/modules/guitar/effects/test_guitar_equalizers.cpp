// magic_eq and pellow_eq: responses against scipy.signal.freqz of their
// designs (written below in single precision from the formulas), the
// deferred redesign of the first and the one-section redesigns of the
// second, the switch, state round trips and bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "modules/guitar/effects/guitar_equalizers.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

using effect_test::load;
using effect_test::set;
using Magic = effect_test::EffectRig<MagicEq>;
using Pellow = effect_test::EffectRig<PellowEq>;

std::vector<float> eq_noise(size_t n, unsigned seed = 5) { return effect_test::noise(n, seed); }

std::vector<float> impulse(size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

// The response at f of an impulse response.
std::complex<double> at(const std::vector<float>& h, double f, double rate) {
  std::complex<double> sum = 0;
  for (size_t n = 0; n < h.size(); ++n)
    sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n) / rate);
  return sum;
}

// Each input line: "magic rate dB order f..." or "pellow rate cut low mid
// midfreq high f...". Prints the complex response at each f.
const char* kOracle = R"(
import sys, numpy as np
from scipy.signal import freqz
f32 = np.float32
COS, SIN, TAN = [lambda x, f=f: f32(f(np.float64(x))) for f in (np.cos, np.sin, np.tan)]
one = f32(1); two = f32(2)
def W(f, rate): return min(f32(2 * np.pi) * f32(f) / f32(rate), f32(0.9 * np.pi))
def low_shelf(w, A, s):
    c = (COS(w))
    return ([A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s)],
            [(A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s])
def high_shelf(w, A, s):
    c = (COS(w))
    return ([A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s)],
            [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s])
def magic(rate, dB, order):
    G = f32(10.0 ** (0.05 * dB)); M = max(G, one)
    if order == 0:
        K1 = (TAN(W(125, rate) / 2)); K2 = (TAN(W(3200, rate) / 2))
        g, m = f32(np.sqrt(G)), f32(np.sqrt(M))
        return [([M + m * K2, m * K2 - M], [1 + m * K2, m * K2 - 1]),
                ([1 + g * K1, g * K1 - 1], [1 + K1 / g, K1 / g - 1])]
    w1, w2 = W(125, rate), W(3200, rate)
    A1, A2 = f32(np.sqrt(G)), f32(np.sqrt(M))
    return [high_shelf(w2, A2, two * f32(np.sqrt(A2)) * (SIN(w2)) / (two * f32(0.707))),
            low_shelf(w1, A1, (SIN(w1)) * f32(np.sqrt(A1)) * f32(1.4144272))]
def pellow(rate, cut, low, mid, midf, high):
    w = f32(2 * np.pi) * f32(cut) / f32(rate)
    if w > f32(0.9 * np.pi): w = f32(0.9 * np.pi)
    w = max(w, f32(0.0018849557))
    c = (COS(w)); al = (SIN(w)) * f32(0.71428573)
    chain = [([(one + c) / two, -(one + c), (one + c) / two], [one + al, -two * c, one - al])]
    w = W(500, rate); A = f32(np.sqrt(f32(low)))
    chain.append(low_shelf(w, A, (SIN(w)) * f32(np.sqrt(A)) * f32(1.6666666)))
    w = W(midf, rate); c = (COS(w)); al = f32(1.25) * (SIN(w)); g = f32(mid)
    chain.append(([one + g * al, -two * c, one - g * al], [one + al, -two * c, one - al]))
    w = W(3000, rate); A = f32(np.sqrt(f32(high)))
    chain.append(high_shelf(w, A, (SIN(w)) * f32(np.sqrt(A)) * f32(1.6666666)))
    return chain
for line in sys.stdin:
    v = line.split()
    if not v: continue
    rate = float(v[1])
    if v[0] == 'magic':
        chain = magic(rate, int(v[2]), int(v[3])); freqs = [float(x) for x in v[4:]]
    else:
        chain = pellow(rate, *[float(x) for x in v[2:7]]); freqs = [float(x) for x in v[7:]]
    h = np.ones(len(freqs), dtype=complex)
    for bb, aa in chain:  # section by section: a product polynomial loses precision
        h = h * freqz(np.array(bb, dtype=float), np.array(aa, dtype=float), worN=freqs, fs=rate)[1]
    print(' '.join('%.10g %.10g' % (z.real, z.imag) for z in h))
)";

std::vector<double> oracle(const std::string& lines) {
  return modal_test::python_numbers("import io, sys\nsys.stdin = io.StringIO('''" + lines + "''')\n" +
                                    kOracle);
}

const double kFreqs[] = {20, 60, 125, 500, 1000, 2000, 3200, 8000, 19000};

std::string freqText() {
  std::string s;
  for (double f : kFreqs)
    s += " " + modal_test::py(f);
  return s + "\n";
}

void expectResponse(const std::vector<float>& h, const double* want, double rate, double tolerance = 2e-3) {
  for (size_t i = 0; i < sizeof kFreqs / sizeof kFreqs[0]; ++i) {
    const std::complex<double> w(want[2 * i], want[2 * i + 1]);
    EXPECT_NEAR(std::abs(at(h, kFreqs[i], rate) - w), 0.0, tolerance * std::max(1.0, std::abs(w)))
        << kFreqs[i] << " Hz";
  }
}

TEST(MagicEq, BothOrdersAgainstScipy) {
  const int gains[] = {12, -12, 0, 5};
  std::string lines;
  for (int order = 0; order < 2; ++order)
    for (int dB : gains)
      lines += "magic 44100 " + std::to_string(dB) + " " + std::to_string(order) + freqText();
  const std::vector<double> want = oracle(lines);
  const size_t per = 2 * (sizeof kFreqs / sizeof kFreqs[0]);
  ASSERT_EQ(want.size(), 8 * per) << "python3 with numpy and scipy is needed";
  size_t k = 0;
  for (int order = 0; order < 2; ++order)
    for (int dB : gains) {
      SCOPED_TRACE("dB " + std::to_string(dB) + " order " + std::to_string(order));
      Magic m;
      load(m.rig.module, "dbgain " + std::to_string(dB) + "\norder " + std::to_string(order) + "\n");
      expectResponse(m.run(impulse(16384)), want.data() + per * k++, 44100);
      // The ends of the spectrum: +12 raises both, -12 only the lows, 0
      // leaves both.
      const float G = std::pow(10.0f, 0.05f * static_cast<float>(dB));
      Magic dc, top;
      for (Magic* x : {&dc, &top})
        load(x->rig.module, "dbgain " + std::to_string(dB) + "\norder " + std::to_string(order) + "\n");
      std::vector<float> alternating(30000);
      for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? -1.0f : 1.0f;
      EXPECT_NEAR(dc.run(std::vector<float>(30000, 1.0f)).back(), G, 2e-3f * G);
      EXPECT_NEAR(std::fabs(top.run(alternating).back()), std::max(G, 1.0f), 2e-3f * G);
    }
}

// A new module passes its input from the first block on.
TEST(MagicEq, NewModuleIsTransparent) {
  for (const char* line : {"44100 1024 m", "48000 64 m"}) {
    Magic m(line);
    EXPECT_TRUE(m.o->redesignPending);
    const std::vector<float> x = eq_noise(3000);
    const std::vector<float> y = m.run(x, 64);
    EXPECT_FALSE(m.o->redesignPending);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(y[i], x[i], 1e-4f) << i;
  }
}

TEST(MagicEq, ABurstOfChangesCostsOneRedesignWithTheLastFlag) {
  const std::vector<float> x = eq_noise(2000);
  Magic glide, jump, six;
  load(six.rig.module, "dbgain 6\n");
  six.run(impulse(1));
  for (Magic* m : {&glide, &jump})
    m->run(x);
  const float before = glide.o->shelf[MagicEq::LOW].b0.value;
  // Text then message: the redesign glides from where the shelves stood.
  load(glide.rig.module, "dbgain 3\n");
  set(glide.rig.module, 1, 6.0f);
  EXPECT_EQ(glide.o->shelf[MagicEq::LOW].b0.value, before);
  glide.rig.run(1);
  const BiquadRamp& b0 = glide.o->shelf[MagicEq::LOW].b0;
  EXPECT_EQ(b0.target, six.o->shelf[MagicEq::LOW].b0.value);
  EXPECT_EQ(b0.remaining, 29);
  EXPECT_NEAR(b0.value, before + (b0.target - before) / 30.0f, 1e-6f);
  // Message then text: at once, with cleared memories.
  set(jump.rig.module, 1, 3.0f);
  load(jump.rig.module, "dbgain 6\n");
  jump.rig.in(1)[0] = 0.0f;
  jump.rig.run(1);
  for (const SmoothedBiquad& s : jump.o->shelf) {
    EXPECT_EQ(s.stepsToRest(), 0);
    EXPECT_EQ(s.x2, 0.0f);
  }
  EXPECT_EQ(jump.o->shelf[MagicEq::LOW].b0.value, six.o->shelf[MagicEq::LOW].b0.value);
  // A change of order by message is at once too.
  set(glide.rig.module, 2, 0.0f);
  glide.rig.run(1);
  EXPECT_EQ(glide.o->shelf[MagicEq::HIGH].stepsToRest(), 0);
}

TEST(MagicEq, OffCopiesButStillRedesigns) {
  Magic m, six;
  load(six.rig.module, "dbgain 6\n");
  six.run(impulse(1));
  m.run(eq_noise(500));
  set(m.rig.module, 65535, 0.0f);
  set(m.rig.module, 1, 6.0f);
  const std::vector<float> x = eq_noise(700, 8);
  EXPECT_EQ(m.run(x), x);
  EXPECT_FALSE(m.o->redesignPending);
  const BiquadRamp& b0 = m.o->shelf[MagicEq::LOW].b0;
  EXPECT_EQ(b0.target, six.o->shelf[MagicEq::LOW].b0.value);
  EXPECT_EQ(b0.remaining, 30); // frozen while off
}

TEST(PellowEq, ResponsesAgainstScipy) {
  const struct {
    unsigned rate;
    float cut, low, mid, midFreq, high;
  } cases[] = {
      {44100, 16, 1, 5.8f, 1000, 1}, {44100, 16, 1, 0.17f, 1000, 1}, {44100, 16, 1, 1, 250, 1},
      {44100, 200, 5.8f, 1, 2500, 0.17f}, {48000, 1000, 0.17f, 2.5f, 120, 5.8f},
      {96000, 16, 1, 1, 250, 1},         {44100, 16, 1, 1, 250, 1},
  };
  std::string lines;
  for (const auto& c : cases) {
    std::ostringstream s;
    s << "pellow " << c.rate << ' ' << c.cut << ' ' << c.low << ' ' << c.mid << ' ' << c.midFreq << ' '
      << c.high << freqText();
    lines += s.str();
  }
  const std::vector<double> want = oracle(lines);
  const size_t per = 2 * (sizeof kFreqs / sizeof kFreqs[0]);
  ASSERT_EQ(want.size(), (sizeof cases / sizeof cases[0]) * per) << "python3 with numpy and scipy is needed";
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(k);
    const std::string line = std::to_string(c.rate) + " 1024 eq";
    Pellow p(line.c_str());
    std::ostringstream state;
    state << "low_cut " << c.cut << "\nlow_gain " << c.low << "\nmid_gain " << c.mid << "\nmid_freq "
          << c.midFreq << "\nhigh_gain " << c.high << "\n";
    load(p.rig.module, state.str());
    const std::vector<float> h = p.run(impulse(c.rate == 96000 ? 65536 : 32768));
    // At 96 kHz the single-precision sample loop of the low cut, whose poles
    // sit close to 1, drifts a little further from the exact response.
    expectResponse(h, want.data() + per * k, c.rate, c.rate == 96000 ? 1e-2 : 2e-3);
    if (c.midFreq == 1000.0f) { // the centre gain is the mid gain
      EXPECT_NEAR(std::abs(at(h, 1000, c.rate)), c.mid, 2e-3 * c.mid);
    }
  }
}

TEST(PellowEq, LowCutLimits) {
  // 16 Hz at 96 kHz sits below the lowest w: raised to 0.0018849557 (28.8 Hz).
  Pellow slow("96000 1024 eq");
  EXPECT_FLOAT_EQ(slow.o->section[0].a1.value, -2.0f * std::cos(0.0018849557f));
  // Above 0.9 pi: the fixed coefficients.
  Pellow fast("1500 1024 eq");
  load(fast.rig.module, "low_cut 1000\n");
  const SmoothedBiquad& s = fast.o->section[0];
  EXPECT_FLOAT_EQ(s.b0.value, 0.02447176f);
  EXPECT_FLOAT_EQ(s.b1.value, -0.04894352f);
  EXPECT_FLOAT_EQ(s.b2.value, 0.02447176f);
  EXPECT_FLOAT_EQ(s.a0.value, 1.2207265f);
  EXPECT_FLOAT_EQ(s.a1.value, 1.902113f);
  EXPECT_FLOAT_EQ(s.a2.value, 0.7792735f);
  for (float v : fast.run(eq_noise(20000)))
    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e3f);
}

TEST(PellowEq, EachChangeRedesignsOnlyItsSection) {
  Pellow p;
  p.run(eq_noise(3000));
  // From text: that section jumps and only its memory clears.
  load(p.rig.module, "mid_gain 2\n");
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.o->section[k].stepsToRest(), 0) << k;
    EXPECT_EQ(p.o->section[k].x1 == 0.0f, k == 2) << k;
  }
  // By message: that section glides over 30 samples, the others rest.
  set(p.rig.module, 5, 3.0f);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(p.o->section[k].stepsToRest(), k == 3 ? 30 : 0) << k;
  EXPECT_NE(p.o->section[3].x1, 0.0f);
  p.run(eq_noise(20));
  EXPECT_EQ(p.o->section[3].stepsToRest(), 10);
  // Off: a copy that moves nothing.
  set(p.rig.module, 65535, 0.0f);
  const std::vector<float> x = eq_noise(100, 4);
  EXPECT_EQ(p.run(x), x);
  EXPECT_EQ(p.o->section[3].stepsToRest(), 10);
}

// Saved and loaded into a fresh module, each renders what the original does;
// values no control gives keep the parameters in range and the output finite.
template <class Rig> void roundTripAndBadValues(const std::vector<std::pair<int, float>>& messages,
                                                const std::vector<std::string>& badStates) {
  Rig a, b;
  for (const auto& m : messages)
    set(a.rig.module, m.first, m.second);
  a.run(std::vector<float>(44100, 0.0f));
  std::ostringstream saved;
  a.rig.module->save(a.rig.module, saved, "");
  load(b.rig.module, saved.str());
  const std::vector<float> x = eq_noise(4000);
  const std::vector<float> ya = a.run(x), yb = b.run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(ya[i], yb[i], 1e-5f) << i;
  for (const std::string& state : badStates) {
    SCOPED_TRACE(state);
    Rig c;
    load(c.rig.module, state);
    t_message wild[] = {test_message(MSG_POSITION_INT, 1, 900), test_message(MSG_POSITION_FLOAT, 2, -1e9f),
                        test_message(MSG_VALUE, 3, 1e30f), test_message(MSG_VALUE, 4, -1e30f),
                        test_message(MSG_VALUE, 5, 1e30f), test_message(MSG_POSITION_INT, 65535, -9)};
    for (t_message& m : wild) {
      c.rig.module->set_value(c.rig.module, &m);
      for (float v : c.run(eq_noise(600)))
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e3f);
    }
    for (t_parameter_node* n = c.rig.module->parameters->first; n; n = n->next) {
      const Parameter* p = n->parameter;
      EXPECT_TRUE(std::isfinite(p->getValue())) << p->getName();
    }
  }
}

TEST(MagicEq, StateRoundTripAndBadValues) {
  roundTripAndBadValues<Magic>({{1, -5.0f}, {2, 0.0f}},
                               {"dbgain nan\norder 9\non_off 4\n", "dbgain 1e30\norder -3\n"});
  Magic m;
  load(m.rig.module, "dbgain 1e30\norder -3\n");
  set(m.rig.module, 1, -1e9f);
  m.run(eq_noise(10));
  EXPECT_EQ(m.o->dbGain.value, -12);
  EXPECT_EQ(m.o->order.value(), 0.0f);
}

TEST(PellowEq, StateRoundTripAndBadValues) {
  roundTripAndBadValues<Pellow>({{1, 80.0f}, {2, 2.0f}, {3, 0.5f}, {4, 700.0f}, {5, 3.0f}},
                                {"low_cut nan\nlow_gain inf\nmid_gain 1e30\nmid_freq -5\nhigh_gain 0\n",
                                 "low_cut 1e9\nmid_freq 1e9\non_off 7\n"});
  Pellow p;
  load(p.rig.module, "low_cut 1e9\nlow_gain 1e30\nmid_gain -1\nmid_freq 1e9\nhigh_gain 0\n");
  EXPECT_FLOAT_EQ(p.o->lowCut.value(), 1000.0f);
  EXPECT_FLOAT_EQ(p.o->lowGain.value(), 5.8f);
  EXPECT_FLOAT_EQ(p.o->midGain.value(), 0.17f);
  EXPECT_FLOAT_EQ(p.o->midFreq.value(), 2500.0f);
  EXPECT_FLOAT_EQ(p.o->highGain.value(), 0.17f);
}

} // namespace
