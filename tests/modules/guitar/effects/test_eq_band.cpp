// eq_band: every type and order against scipy.signal.freqz of the cookbook
// cascade (written below from the chain table, the Q transforms and the
// design limits), the glides and jumps of the coefficients, the switch, the
// frequency text and what a settings list or a state load reports, and bad
// values.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/guitar/effects/eq_band.h"
#include "tests/modular/test_parameter_list_support.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

using effect_test::load;
using effect_test::set;
using Band = effect_test::EffectRig<EqBand>;

std::vector<float> noise(size_t n, unsigned seed = 3) { return effect_test::noise(n, seed); }

struct ResponseCase {
  int rate, type, order;
  float coarse, fine, q;
  int dB;
};

std::string caseText(const ResponseCase& c) {
  std::ostringstream s;
  s << c.rate << ' ' << c.type << ' ' << c.order << ' ' << c.coarse << ' ' << c.fine << ' '
    << c.q << ' ' << c.dB;
  return s.str();
}

// The cascade of each case, designed in single precision as the band is,
// evaluated by freqz in double precision.
const char* kBandOracle = R"(
import sys, numpy as np
from scipy.signal import freqz
f32 = np.float32
COS, SIN, TAN = [lambda x, f=f: f32(f(np.float64(x))) for f in (np.cos, np.sin, np.tan)]
def cascade(rate, typ, order, coarse, fine, q, dB):
    f = f32(coarse) * f32(fine); sr = f32(rate); q = f32(q)
    G = f32(10.0 ** (0.05 * dB)); A = f32(np.sqrt(G))
    if typ in (3, 4, 5):
        if order == 2: q = f32(np.sqrt(q)) if typ == 4 else f32(float(q) ** 1.189207)
        elif order == 3: q = f32(np.sqrt(q))
        elif order == 4: q = f32(float(q) ** float(f32(0.33333334)))
        elif order == 5: q = f32(np.sqrt(np.sqrt(float(q))))
    w = f32(2 * np.pi) * f / sr
    def so(kind):
        ww = w
        if kind in ('lp', 'bp', 'hp'):
            ww = min(max(ww, f32(0.0006 * np.pi)), f32(0.9 * np.pi))
            al = (SIN(ww)) / (f32(2) * min(q, f32(100)))
        else:
            al = (SIN(ww)) / (f32(2) * q)
        c = (COS(ww)); one = f32(1); two = f32(2); s = two * f32(np.sqrt(A)) * al
        if kind == 'lp': return [(one - c) / two, one - c, (one - c) / two], [one + al, -two * c, one - al]
        if kind == 'hp': return [(one + c) / two, -(one + c), (one + c) / two], [one + al, -two * c, one - al]
        if kind == 'bp': return [(SIN(ww)) / two, 0, -(SIN(ww)) / two], [one + al, -two * c, one - al]
        if kind == 'pk': return [one + al * A, -two * c, one - al * A], [one + al / A, -two * c, one - al / A]
        if kind == 'ls': return ([A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s)],
                                 [(A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s])
        return ([A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s)],
                [(A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s])
    t = (TAN(w / 2))
    if typ == 0: return [([1 + A * t, A * t - 1], [1 + t / A, t / A - 1]) if order == 0 else so('ls')]
    if typ == 1: return [so('pk')]
    if typ == 2: return [([G + A * t, A * t - G], [1 + A * t, A * t - 1]) if order == 0 else so('hs')]
    count = [1, 1, 2, 2, 3, 4][order]
    kind = {3: 'lp', 4: 'bp', 5: 'hp'}[typ]
    chain = []
    if typ != 4 and order in (0, 2):
        if typ == 3:
            wc = f32(2 * np.pi) * min(f, f32(7000)) / sr
            chain.append(([wc], [1, wc - 1]))
        else:
            chain.append(([1, -1], [1 + w / 2, w / 2 - 1]))
        count -= 1
    return chain + [so(kind)] * count
for line in sys.stdin:
    v = line.split()
    if not v: continue
    rate = int(v[0]); freqs = [float(x) for x in v[7:]]
    h = np.ones(len(freqs), dtype=complex)
    for bb, aa in cascade(rate, int(v[1]), int(v[2]), float(v[3]), float(v[4]), float(v[5]), int(v[6])):
        h = h * freqz(np.array(bb, dtype=float), np.array(aa, dtype=float), worN=freqs, fs=rate)[1]
    print(' '.join('%.10g %.10g' % (z.real, z.imag) for z in h))
)";

std::vector<std::complex<double>> moduleResponse(const ResponseCase& c, const std::vector<double>& freqs) {
  const std::string line = std::to_string(c.rate) + " 1024 band";
  Band b(line.c_str());
  std::ostringstream state;
  state << "type " << c.type << "\norder " << c.order << "\nfreq_coarse " << c.coarse
        << "\nfreq_fine " << c.fine << "\nq " << c.q << "\ndbgain " << c.dB << "\n";
  load(b.rig.module, state.str());
  std::vector<float> x(32768, 0.0f);
  x[0] = 1.0f;
  const std::vector<float> h = b.run(x);
  std::vector<std::complex<double>> out;
  for (double f : freqs) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < h.size(); ++n)
      sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * M_PI * f * static_cast<double>(n) / c.rate);
    out.push_back(sum);
  }
  return out;
}

TEST(EqBand, EveryTypeAndOrderAgainstTheScipyCascade) {
  std::vector<ResponseCase> cases;
  for (int t = 0; t < EqBand::TYPE_COUNT; ++t)
    for (int o = 0; o < EqBand::ORDER_COUNT; ++o)
      cases.push_back({44100, t, o, 1000.0f, 1.0f, 2.0f, 6});
  // The limits: above 0.45 fs, below 0.0003 fs, the one-pole at 7000 Hz,
  // other rates, wide and narrow bands, cuts.
  const ResponseCase limits[] = {
      {32000, 3, 1, 18000, 1.03f, 0.707f, 0}, {32000, 4, 3, 18000, 1.0f, 3.0f, 0},
      {32000, 5, 5, 18000, 1.0f, 0.707f, 0},  {44100, 3, 3, 10, 0.97f, 0.707f, 0},
      {44100, 5, 1, 10, 1.0f, 2.0f, 0},       {44100, 4, 0, 10, 1.0f, 0.5f, 0},
      {44100, 3, 0, 18000, 1.0f, 5.0f, 0},    {44100, 3, 2, 18000, 1.0f, 0.707f, 0},
      {48000, 1, 3, 250, 1.02f, 0.3f, -12},   {48000, 0, 1, 120, 1.0f, 0.707f, 18},
      {48000, 2, 4, 5000, 0.98f, 1.5f, -18},  {48000, 0, 0, 300, 1.0f, 0.707f, -7},
      {44100, 4, 5, 700, 1.0f, 0.025f, 0},    {44100, 3, 5, 2500, 1.0f, 19.0f, 0},
  };
  cases.insert(cases.end(), std::begin(limits), std::end(limits));
  std::string input;
  std::vector<std::vector<double>> freqs;
  for (const ResponseCase& c : cases) {
    const std::vector<double> f = {30, 200, 900, 1000, 1100, 3000, 9000, 0.45 * c.rate};
    freqs.push_back(f);
    input += caseText(c);
    for (double v : f)
      input += " " + modal_test::py(v);
    input += "\n";
  }
  const std::vector<double> want = modal_test::python_numbers(
      "import io, sys\nsys.stdin = io.StringIO('''" + input + "''')\n" + kBandOracle);
  ASSERT_EQ(want.size(), cases.size() * 16) << "python3 with numpy and scipy is needed";
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(caseText(cases[k]));
    const auto got = moduleResponse(cases[k], freqs[k]);
    for (size_t i = 0; i < got.size(); ++i) {
      const std::complex<double> h(want[16 * k + 2 * i], want[16 * k + 2 * i + 1]);
      EXPECT_NEAR(std::abs(got[i] - h), 0.0, 2e-3 * std::max(1.0, std::abs(h))) << freqs[k][i] << " Hz";
    }
  }
}

TEST(EqBand, FirstOrderShelvesAndPassTypesIgnoringGain) {
  // +18 dB: G = 7.943 at one end of the spectrum and 1 at the other.
  const float G = 7.9432821f;
  const struct {
    int type;
    float dc, nyquist;
  } shelves[] = {{0, G, 1.0f}, {2, 1.0f, G}};
  for (const auto& s : shelves) {
    SCOPED_TRACE(s.type);
    std::vector<float> dc(20000, 1.0f), alternating(20000);
    for (size_t i = 0; i < alternating.size(); ++i)
      alternating[i] = i % 2 ? -1.0f : 1.0f;
    Band a, b;
    const std::string state = "type " + std::to_string(s.type) + "\norder 0\ndbgain 18\n";
    load(a.rig.module, state);
    load(b.rig.module, state);
    EXPECT_NEAR(a.run(dc).back(), s.dc, 1e-4f * s.dc);
    EXPECT_NEAR(std::fabs(b.run(alternating).back()), s.nyquist, 1e-4f * s.nyquist);
  }
  // "dbgain" reaches no pass type.
  const std::vector<float> x = noise(5000);
  for (int t = 3; t <= 5; ++t) {
    SCOPED_TRACE(t);
    Band cut, boost;
    load(cut.rig.module, "type " + std::to_string(t) + "\norder 3\ndbgain -18\n");
    load(boost.rig.module, "type " + std::to_string(t) + "\norder 3\ndbgain 18\n");
    EXPECT_EQ(cut.run(x), boost.run(x));
  }
}

// A new band is designed from its defaults: a flat peak (b equals a) that
// passes the input, and the text shows the band frequency.
TEST(EqBand, NewBandPassesItsInput) {
  Band b;
  const SmoothedBiquad& s = b.o->section[0];
  EXPECT_EQ(s.b0.value, s.a0.value);
  EXPECT_EQ(s.b1.value, s.a1.value);
  EXPECT_EQ(s.b2.value, s.a2.value);
  EXPECT_EQ(b.o->frequencyText.text, "1000 Hz");
  const std::vector<float> x = noise(3000);
  const std::vector<float> y = b.run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(y[i], x[i], 1e-5f) << i;
}

TEST(EqBand, MessagesGlideInEqualStepsOverAFortiethOfASecond) {
  for (const unsigned rate : {44100u, 48000u}) {
    SCOPED_TRACE(rate);
    const int length = static_cast<int>(rate / 40);
    const std::string line = std::to_string(rate) + " 1024 band";
    Band b(line.c_str()), target(line.c_str());
    load(target.rig.module, "dbgain 6\n");
    b.run(noise(700));
    set(b.rig.module, 1, 6.0f);
    SmoothedBiquad& s = b.o->section[0];
    BiquadRamp* ramps[6] = {&s.b0, &s.b1, &s.b2, &s.a0, &s.a1, &s.a2};
    const SmoothedBiquad& t = target.o->section[0];
    const BiquadRamp* landed[6] = {&t.b0, &t.b1, &t.b2, &t.a0, &t.a1, &t.a2};
    float previous[6], step[6];
    for (int r = 0; r < 6; ++r) {
      EXPECT_EQ(ramps[r]->target, landed[r]->value) << r;
      previous[r] = ramps[r]->value;
      step[r] = (ramps[r]->target - previous[r]) / static_cast<float>(length);
    }
    EXPECT_NE(step[0], 0.0f); // b0 and b2 move; b1 and a1 do not
    EXPECT_EQ(s.b1.remaining, 0);
    EXPECT_EQ(s.b0.remaining, length);
    const std::vector<float> x = noise(static_cast<size_t>(length), 9);
    for (int k = 1; k <= length; ++k) {
      b.rig.in(1)[0] = x[static_cast<size_t>(k - 1)];
      b.rig.run(1);
      for (int r = 0; r < 6; ++r) {
        if (k < length)
          ASSERT_NEAR(ramps[r]->value - previous[r], step[r], 3e-7f) << r << " " << k;
        else
          ASSERT_EQ(ramps[r]->value, ramps[r]->target) << r;
        previous[r] = ramps[r]->value;
      }
    }
    EXPECT_EQ(s.stepsToRest(), 0);
    // The memory was kept through the glide.
    EXPECT_NE(s.x1, 0.0f);
  }
}

TEST(EqBand, TextChangesTypeAndOrderJumpAndClearTheMemory) {
  const std::vector<float> x = noise(2000);
  struct Change {
    const char* what;
    bool byMessage;
    int id;
    float value;
  } changes[] = {{"dbgain from text", false, 1, 6}, {"q from text", false, 4, 3},
                 {"type by message", true, 5, 4},   {"order by message", true, 6, 3}};
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    Band b;
    load(b.rig.module, "type 3\norder 5\n"); // low-pass "ordre 8": all four sections run
    b.run(x);
    if (c.byMessage) {
      set(b.rig.module, c.id, c.value);
    } else {
      const char* names[] = {"", "dbgain", "", "", "q"};
      load(b.rig.module, std::string(names[c.id]) + " " + std::to_string(c.value) + "\n");
    }
    const int designed = b.o->type.value() >= 3 ? 4 : 1;
    for (int k = 0; k < designed; ++k) {
      const SmoothedBiquad& s = b.o->section[k];
      EXPECT_EQ(s.stepsToRest(), 0) << k;
      EXPECT_EQ(s.x1, 0.0f);
      EXPECT_EQ(s.x2, 0.0f);
      EXPECT_EQ(s.y1, 0.0f);
      EXPECT_EQ(s.y2, 0.0f);
    }
  }
}

TEST(EqBand, SectionsOutsideTheChainKeepTheirRamps) {
  Band b;
  load(b.rig.module, "type 3\norder 1\n"); // low-pass "ordre 2": section 1 only
  b.run(noise(1000));
  set(b.rig.module, 2, 2000.0f);
  for (const SmoothedBiquad& s : b.o->section)
    EXPECT_EQ(s.b0.remaining, 1102);
  b.run(noise(500));
  EXPECT_EQ(b.o->section[0].b0.remaining, 602);
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(b.o->section[k].b0.remaining, 1102) << k;
    EXPECT_EQ(b.o->section[k].x1, 0.0f) << k;
  }
}

TEST(EqBand, ResetChangesNothingAndOffCopiesAndFreezes) {
  const std::vector<float> x = noise(6000);
  const std::vector<float> first(x.begin(), x.begin() + 2000), second(x.begin() + 2000, x.end());
  Band a, twin, paused;
  for (Band* b : {&a, &twin, &paused}) {
    load(b->rig.module, "type 4\norder 5\nq 4\n");
    set(b->rig.module, 2, 500.0f); // gliding when the block ends
    b->run(first, 700);
  }
  a.rig.module->reset(a.rig.module);
  EXPECT_EQ(a.run(second), twin.run(second));

  set(paused.rig.module, 65535, 0.0f);
  const SmoothedBiquad before = paused.o->section[2];
  EXPECT_EQ(paused.run(noise(3000, 11)), noise(3000, 11));
  const SmoothedBiquad& after = paused.o->section[2];
  EXPECT_EQ(after.b0.value, before.b0.value);
  EXPECT_EQ(after.b0.remaining, before.b0.remaining);
  EXPECT_EQ(after.y1, before.y1);
  set(paused.rig.module, 65535, 1.0f);
  Band resumed;
  load(resumed.rig.module, "type 4\norder 5\nq 4\n");
  set(resumed.rig.module, 2, 500.0f);
  resumed.run(first, 700);
  EXPECT_EQ(paused.run(second), resumed.run(second));
  // Zero frames change nothing.
  paused.rig.run(0);
  EXPECT_EQ(paused.o->section[0].x1, resumed.o->section[0].x1);
}

TEST(EqBand, FrequencyText) {
  const struct {
    const char* state;
    const char* text;
  } cases[] = {{"freq_coarse 1000\nfreq_fine 1\n", "1000 Hz"},
               {"freq_coarse 10\nfreq_fine 0.97\n", "9 Hz"},
               {"freq_coarse 18000\nfreq_fine 1.03\n", "18540 Hz"},
               {"freq_coarse 440\ntype 3\n", "440 Hz"}};
  for (const auto& c : cases) {
    Band b;
    load(b.rig.module, c.state);
    EXPECT_EQ(b.o->frequencyText.text, c.text) << c.state;
  }
  // A change of q alone writes it again.
  Band b;
  b.o->frequencyText.text = "stale";
  set(b.rig.module, 4, 3.0f);
  EXPECT_EQ(b.o->frequencyText.text, "1000 Hz");
  // Parameter 7 takes no message, no state line, and is not saved.
  t_message text = test_message(MSG_POSITION_FLOAT, 7, 5.0f);
  b.rig.module->set_value(b.rig.module, &text);
  load(b.rig.module, " 4242\n");
  EXPECT_EQ(b.o->frequencyText.text, "1000 Hz");
  std::ostringstream saved;
  b.rig.module->save(b.rig.module, saved, "");
  EXPECT_EQ(saved.str().find("Hz"), std::string::npos);
  EXPECT_NE(saved.str().find("freq_coarse"), std::string::npos);
}

TEST(EqBand, TheTextReachesTheGuiAfterALoadOrASettingsList) {
  Band b;
  RecordingGuiWriter writer;
  b.rig.module->gui_writer = &writer;
  b.rig.module->save_flag = 1;
  load(b.rig.module, "freq_coarse 500\n");
  bool seen = false;
  for (const auto& r : writer.reports)
    if (r.id == 7) {
      EXPECT_EQ(r.call, 's');
      EXPECT_EQ(r.text, "500 Hz");
      seen = true;
    }
  EXPECT_TRUE(seen);

  // A settings list: each value from its text with mode 1 (a jump that
  // clears the memory), then only the text parameter is reported.
  writer.reports.clear();
  b.run(noise(500));
  EXPECT_EQ(module_apply_settings(b.rig.module, {{"freq_coarse", "2000"}, {"dbgain", "-3"}}), 1);
  EXPECT_EQ(b.o->section[0].x1, 0.0f);
  EXPECT_EQ(b.o->section[0].stepsToRest(), 0);
  EXPECT_EQ(b.o->dbGain.value, -3);
  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(writer.reports[0].id, 7);
  EXPECT_EQ(writer.reports[0].text, "2000 Hz");
  // A name without a parameter answers 0; the others still apply.
  EXPECT_EQ(module_apply_settings(b.rig.module, {{"nothing", "1"}, {"q", "2"}}), 0);
  EXPECT_FLOAT_EQ(b.o->q.value(), 2.0f);
  // Unsaved: nothing is reported.
  writer.reports.clear();
  b.rig.module->save_flag = 0;
  EXPECT_EQ(module_apply_settings(b.rig.module, {{"q", "1"}}), 1);
  EXPECT_TRUE(writer.reports.empty());
  b.rig.module->gui_writer = nullptr;
}

TEST(EqBand, StateRoundTripAndBadValues) {
  Band a, b;
  set(a.rig.module, 5, 0.0f);
  set(a.rig.module, 6, 1.0f);
  set(a.rig.module, 1, -7.0f);
  set(a.rig.module, 2, 321.0f);
  set(a.rig.module, 3, 1.01f);
  set(a.rig.module, 4, 2.5f);
  a.run(std::vector<float>(44100, 0.0f));
  std::ostringstream saved;
  a.rig.module->save(a.rig.module, saved, "");
  load(b.rig.module, saved.str());
  const std::vector<float> x = noise(4000);
  const std::vector<float> ya = a.run(x), yb = b.run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_NEAR(ya[i], yb[i], 1e-5f) << i;

  // Values no control gives: the parameters end up in range and the output
  // stays finite.
  const char* states[] = {"freq_coarse nan\nq inf\ndbgain 1e30\ntype 99\norder -5\n",
                          "freq_coarse 1e30\nfreq_fine -4\nq 0\non_off 9\n",
                          "freq_coarse -1\nfreq_fine 1e9\nq -1\ntype -1\norder 77\n"};
  for (const char* state : states) {
    SCOPED_TRACE(state);
    Band c;
    load(c.rig.module, state);
    t_message messages[] = {test_message(MSG_POSITION_INT, 5, 900), test_message(MSG_POSITION_FLOAT, 2, -1e9f),
                            test_message(MSG_VALUE, 4, 1e30f), test_message(MSG_POSITION_INT, 6, -40),
                            test_message(MSG_VALUE, 1, -1e9f)};
    for (t_message& m : messages) {
      c.rig.module->set_value(c.rig.module, &m);
      for (float v : c.run(noise(600)))
        ASSERT_TRUE(std::isfinite(v));
      const EqBand& o = *c.o;
      EXPECT_TRUE(o.freqCoarse.value() >= 10.0f && o.freqCoarse.value() <= 18000.0f);
      EXPECT_TRUE(o.freqFine.value() >= 0.97f && o.freqFine.value() <= 1.03f);
      EXPECT_TRUE(o.q.value() >= 0.025f && o.q.value() <= 19.0f);
      EXPECT_TRUE(o.dbGain.value >= -18 && o.dbGain.value <= 18);
      EXPECT_TRUE(o.type.value() >= 0 && o.type.value() <= 5);
      EXPECT_TRUE(o.order.value() >= 0 && o.order.value() <= 5);
    }
  }
  // Low creation rates keep every design stable.
  for (const char* line : {"8000 64 b", "1000 64 b", "30 64 b"}) {
    for (int t = 0; t < EqBand::TYPE_COUNT; ++t) {
      SCOPED_TRACE(std::string(line) + " type " + std::to_string(t));
      Band c(line);
      load(c.rig.module, "type " + std::to_string(t) + "\norder 0\nfreq_coarse 18000\ndbgain 18\n");
      for (float v : c.run(noise(20000)))
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e4f);
      set(c.rig.module, 6, 3.0f);
      for (float v : c.run(noise(20000)))
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 1e4f);
    }
  }
}

} // namespace
