// The four-band equaliser ("cordwell_equalizer").
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modules/effects/cordwell_equalizer.h"
#include "tests/modules/effects/band_response.h"
#include "tests/modules/effects/effect_test_util.h"
#include "tests/modules/midi/record_test_util.h"
#include "tests/modules/modal/python_oracle.h"

using namespace effects_test;

namespace {

t_cordwell_equalizer* equalizer_rec(t_module* m) { return reinterpret_cast<t_cordwell_equalizer*>(m); }

// |H| at w of a compatible section's targets.
double section_magnitude(const SmoothedBiquad& s, double w) {
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  const std::complex<double> num = double(s.b0.target) + double(s.b1.target) * z1 + double(s.b2.target) * z2;
  const std::complex<double> den = double(s.a0.target) + double(s.a1.target) * z1 + double(s.a2.target) * z2;
  return std::abs(num / den);
}

// DC gain of a standard band.
double dc_gain(const NormalisedBiquad& b) {
  return (b.b0 + (b.d1 + double(b.b0) * b.a1) + (b.d2 + double(b.b0) * b.a2)) / (1.0 + b.a1 + b.a2);
}

struct Setting {
  float low_gain, low_freq, high_gain, high_freq, mid1_gain, mid1_freq, mid1_q, mid2_gain, mid2_freq, mid2_q;
  std::string text() const {
    std::ostringstream s;
    s << " low_gain " << low_gain << "\n low_freq " << low_freq << "\n high_gain " << high_gain
      << "\n high_freq " << high_freq << "\n mid1_gain " << mid1_gain << "\n mid1_freq " << mid1_freq
      << "\n mid1_Q " << mid1_q << "\n mid2_gain " << mid2_gain << "\n mid2_freq " << mid2_freq
      << "\n mid2_Q " << mid2_q << "\n";
    return s.str();
  }
};

const Setting kSettings[] = {{12, 80, -6, 12000, 6, 1000, 0.7f, -15, 250, 2.8f},
                             {-15, 400, 15, 4000, -9, 9000, 0.175f, 3, 100, 1.3f},
                             {4, 40, 9, 18000, 15, 3000, 2.0f, -4, 6500, 0.5f}};

}  // namespace

// Every standard band at a few gains, frequencies and Qs against
// scipy.signal.freqz of the cookbook shelves (Q 0.7) and peaks written out in
// numpy; the compatible sections against the bilinear first-order shelves
// (scipy.signal.bilinear, pre-warped) and the gain peak.
TEST(CordwellEqualizer, DesignsAgainstScipy) {
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\nfs = 44100.0\n"
        "w = [0.002, 0.02, 0.1, 0.5, 1.5, 2.8]\n"
        "def show(b, a): print(*np.abs(signal.freqz(b, a, worN=w)[1]))\n"
        "def cook(kind, g, f, q):\n"
        "  A = 10 ** (g / 40); x = 2 * np.pi * f / fs; c = np.cos(x); al = np.sin(x) / (2 * q)\n"
        "  k = 2 * np.sqrt(A) * al\n"
        "  if kind == 'low': return ([A*((A+1)-(A-1)*c+k), 2*A*((A-1)-(A+1)*c), A*((A+1)-(A-1)*c-k)],\n"
        "                            [(A+1)+(A-1)*c+k, -2*((A-1)+(A+1)*c), (A+1)+(A-1)*c-k])\n"
        "  if kind == 'high': return ([A*((A+1)+(A-1)*c+k), -2*A*((A-1)+(A+1)*c), A*((A+1)+(A-1)*c-k)],\n"
        "                             [(A+1)-(A-1)*c+k, 2*((A-1)-(A+1)*c), (A+1)-(A-1)*c-k])\n"
        "  return ([1+al*A, -2*c, 1-al*A], [1+al/A, -2*c, 1-al/A])\n"
        "def shelf1(kind, g, f):\n"
        "  G = 10 ** (g / 20); W = 2 * fs * np.tan(np.pi * f / fs); r = np.sqrt(G)\n"
        "  if kind == 'low': return signal.bilinear([1, r * W], [1, W / r], fs)\n"
        "  return signal.bilinear([G, r * W], [1, r * W], fs)\n"
        "def peak1(g, f, q):\n"
        "  G = 10 ** (g / 20); x = 2 * np.pi * f / fs; al = np.sin(x) / (2 * q)\n"
        "  return [1 + G * al, -2 * np.cos(x), 1 - G * al], [1 + al, -2 * np.cos(x), 1 - al]\n"
        "for lg, lf, hg, hf, g1, f1, q1, g2, f2, q2 in [";
  for (const Setting& s : kSettings)
    py << "(" << s.low_gain << "," << s.low_freq << "," << s.high_gain << "," << s.high_freq << ","
       << s.mid1_gain << "," << s.mid1_freq << "," << modal_test::py(s.mid1_q) << "," << s.mid2_gain << ","
       << s.mid2_freq << "," << modal_test::py(s.mid2_q) << "),";
  py << "]:\n"
        "  show(*cook('low', lg, lf, 0.7)); show(*cook('mid', g1, f1, q1)); show(*cook('mid', g2, f2, q2))\n"
        "  show(*cook('high', hg, hf, 0.7))\n"
        "  show(*shelf1('low', lg, lf)); show(*peak1(g1, f1, q1)); show(*peak1(g2, f2, q2))\n"
        "  show(*shelf1('high', hg, hf))\n";
  const std::vector<double> o = modal_test::python_numbers(py.str());
  const size_t probes = std::size(kProbes);
  ASSERT_EQ(o.size(), std::size(kSettings) * 8 * probes) << "python3 with scipy is needed";
  size_t k = 0;
  for (const Setting& s : kSettings) {
    t_module* m = create_cordwell_equalizer("44100 1024 eq");
    RecordGuard guard(m);
    load(m, s.text() + "}");
    TestPorts ports(m, 16);
    m->process(m, 1);
    const t_cordwell_equalizer* r = equalizer_rec(m);
    const NormalisedBiquad* bands[4] = {&r->low, &r->mid1, &r->mid2, &r->high};
    const SmoothedBiquad* sections[4] = {&r->compat_low, &r->compat_mid1, &r->compat_mid2, &r->compat_high};
    for (int b = 0; b < 8; ++b) {
      for (double w : kProbes) {
        const double got = b < 4 ? band_magnitude(*bands[b], w) : section_magnitude(*sections[b - 4], w);
        // Near 0 Hz the float coefficients of the low shelves round most.
        const double tolerance = w < 0.01 ? 2e-3 : 2e-4;
        EXPECT_NEAR(got, o[k], tolerance * std::max(1.0, o[k])) << "band " << b << " w " << w << " low " << s.low_gain;
        ++k;
      }
    }
  }
}

// All gains 0 pass the input exactly; rms_on and soft_knee_on change
// nothing; low_gain 0 -> 15 by message reaches +15 dB at 0 Hz after 4000
// samples (400 ticks of 10), by a load at once.
TEST(CordwellEqualizer, UnitySwitchesWithoutEffectAndGlides) {
  const std::vector<float> x = noise(4000);
  std::vector<float> outputs[2];
  for (int k = 0; k < 2; ++k) {
    t_module* m = create_cordwell_equalizer("44100 1024 eq");
    RecordGuard guard(m);
    TestPorts ports(m, 4000);
    fill(ports.in(1), x);
    if (k == 1)
      load(m, " rms_on 1\n soft_knee_on 1\n}");
    m->process(m, 4000);
    if (k == 0) {
      EXPECT_EQ(ports.out(1), x);
    }
    EXPECT_EQ(equalizer_rec(m)->low.b0, 1.0f);
    EXPECT_EQ(equalizer_rec(m)->mid1.d1, 0.0f);
    EXPECT_EQ(equalizer_rec(m)->high.d2, 0.0f);
    EXPECT_EQ(equalizer_rec(m)->rms_cached, k);
    load(m, " low_gain 9\n mid1_gain -4\n high_gain 3\n}");
    m->process(m, 4000);
    outputs[k] = ports.out(1);
  }
  EXPECT_EQ(outputs[0], outputs[1]);

  t_module* m = create_cordwell_equalizer("44100 1024 eq");
  RecordGuard guard(m);
  TestPorts ports(m, 4000);
  m->process(m, 1);
  send(m, CORDWELL_EQ_LOW_GAIN, 15.0f, MSG_VALUE);
  m->process(m, 1); // the block's first sample is the last tick's ninth
  m->process(m, 3990);
  EXPECT_LT(dc_gain(equalizer_rec(m)->low), std::pow(10.0, 0.75) - 0.01);
  EXPECT_LT(equalizer_rec(m)->smoothed[kEqLowGain].value(), 15.0f);
  m->process(m, 10);
  EXPECT_EQ(equalizer_rec(m)->smoothed[kEqLowGain].value(), 15.0f);
  EXPECT_NEAR(dc_gain(equalizer_rec(m)->low), std::pow(10.0, 0.75), 6e-3); // within 0.01 dB

  t_module* loaded = create_cordwell_equalizer("44100 1024 eq");
  RecordGuard guard_loaded(loaded);
  TestPorts loaded_ports(loaded, 16);
  loaded->process(loaded, 5);
  load(loaded, " low_gain 15\n}");
  loaded->process(loaded, 1);
  EXPECT_NEAR(dc_gain(equalizer_rec(loaded)->low), std::pow(10.0, 0.75), 6e-3);
}

// cw1_compat 1 takes the compatible sections from the next block; switched
// off there, the output stays filtered for 4000 samples, then copies. A
// reset clears both memories and keeps the compatible coefficients.
TEST(CordwellEqualizer, CompatibleDesignSwitchAndReset) {
  t_module* m = create_cordwell_equalizer("44100 1024 eq");
  RecordGuard guard(m);
  TestPorts ports(m, 8000);
  fill(ports.in(1), noise(8000));
  load(m, " low_gain 10\n mid2_gain -8\n}");
  m->process(m, 500);
  const float standard_state = equalizer_rec(m)->low.w1;
  EXPECT_NE(standard_state, 0.0f);
  EXPECT_EQ(equalizer_rec(m)->x1, 0.0f);
  send(m, CORDWELL_EQ_CW1_COMPAT, 1);
  m->process(m, 500);
  EXPECT_EQ(equalizer_rec(m)->low.w1, standard_state);
  EXPECT_EQ(equalizer_rec(m)->x1, ports.in(1)[499] + 1e-22f);
  // The compatible sections glided to their designs in the first 30 samples.
  EXPECT_EQ(equalizer_rec(m)->compat_low.b0.remaining, 0);
  EXPECT_EQ(equalizer_rec(m)->compat_low.b0.value, equalizer_rec(m)->compat_low.b0.target);

  send(m, CORDWELL_EQ_ON_OFF, 0);
  m->process(m, 8000);
  const std::vector<float>& in = ports.in(1);
  const std::vector<float>& out = ports.out(1);
  int filtered = 0;
  for (int i = 0; i < 3980; ++i)
    filtered += out[static_cast<size_t>(i)] != in[static_cast<size_t>(i)];
  EXPECT_EQ(filtered, 3980);
  for (size_t i = 4000; i < 8000; ++i)
    ASSERT_EQ(out[i], in[i]) << i;

  const SmoothedBiquad before = equalizer_rec(m)->compat_mid2;
  m->reset(m);
  const t_cordwell_equalizer* r = equalizer_rec(m);
  for (float v : {r->x1, r->low1, r->low2, r->mid1_1, r->mid1_2, r->mid2_1, r->mid2_2, r->high1,
                  r->low.w1, r->low.w2, r->mid1.w1, r->mid2.w2, r->high.w1})
    EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(r->compat_mid2.b0.value, before.b0.value);
  EXPECT_EQ(r->compat_mid2.a1.target, before.a1.target);
  EXPECT_TRUE(r->jump);
  EXPECT_TRUE(r->first_block);
}

// Bad creation lines create nothing; bad state texts leave every value in
// range; at 8 kHz, with band frequencies above half the rate, both designs
// stay stable.
TEST(CordwellEqualizer, BadInput) {
  for (const char* line : bad_creation_lines())
    EXPECT_EQ(create_cordwell_equalizer(line), nullptr) << line;
  for (const char* text : {" low_gain nan\n high_freq inf\n}", " mid1_Q garbage\n mid2_freq\n}",
                           " low_gain 99\n mid1_Q 0\n high_freq 1e9\n low_freq -5\n}", " cw1_compat 1\n mid2_Q"}) {
    SCOPED_TRACE(text);
    t_module* m = create_cordwell_equalizer("44100 1024 e");
    RecordGuard guard(m);
    load(m, text);
    ASSERT_TRUE(std::isfinite(noise_peak(m, 1)));  // every sample of a block of noise
    EXPECT_LE(equalizer_rec(m)->smoothed[kEqLowGain].value(), 15.0f);
    EXPECT_GE(equalizer_rec(m)->smoothed[kEqMid1Q].value(), 0.175f);
    EXPECT_LE(equalizer_rec(m)->smoothed[kEqHighFreq].value(), 18000.0f);
  }
  for (int compat = 0; compat < 2; ++compat) {
    t_module* m = create_cordwell_equalizer("8000 1024 e");
    RecordGuard guard(m);
    load(m, " high_gain 15\n high_freq 18000\n mid1_freq 10000\n mid1_gain 15\n mid1_Q 2.8\n cw1_compat " +
                std::to_string(compat) + "\n}");
    const float peak = noise_peak(m, 40);
    EXPECT_LT(peak, 100.0f) << compat;
  }
}
