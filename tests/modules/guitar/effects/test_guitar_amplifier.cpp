// guitar_amplifier: parameter values, the section designs against
// scipy.signal.freqz, glides by mode, what a channel change and reset clear,
// the switch, silence, long blocks and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/guitar/effects/guitar_amplifier.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/support/command_output.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using effect_test::set;

struct Amp : effect_test::EffectRig<GuitarAmplifierModule> {
  explicit Amp(const char* line = "44100 1024 amp", int capacity = 1024)
      : EffectRig(line, capacity) {}
};

std::vector<float> guitar(size_t n, float level = 0.3f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = level * static_cast<float>(std::sin(2 * M_PI * 196.0 * static_cast<double>(i) / 44100.0) *
                                      std::exp(-static_cast<double>(i % 22050) / 8000.0));
  return x;
}

TEST(GuitarAmplifier, ParametersAndPunchPositions) {
  Amp a;
  const char* names[] = {"OnOff", "Channel", "Channel1Bite", "Channel1Drive", "Channel1Punch",
                         "Channel1Level", "Channel2Drive", "Channel2Growl", "Channel2Level",
                         "EqLow", "EqHigh"};
  const int ids[] = {65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const float defaults[] = {1, 0, 1, 0, -10, 0, 20, 0, 0, 0, 0};
  const t_parameter_node* node = a.rig.module->parameters->first;
  for (int k = 0; k < 11; ++k, node = node->next) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), ids[k]);
    EXPECT_STREQ(node->parameter->getName(), names[k]);
    EXPECT_EQ(node->parameter->getValue(), defaults[k]) << names[k];
  }
  EXPECT_EQ(a.o->drive2Gain.value, 10.0f);
  EXPECT_EQ(a.o->drive1Gain.steps, 44);
  const struct {
    int position;
    int dB;
  } cases[] = {{0, -12}, {1, -11}, {64, 0}, {127, 12}};
  for (const auto& c : cases) {
    set(a.rig.module, 4, static_cast<float>(c.position), MSG_POSITION_INT);
    EXPECT_EQ(a.o->punch.value, c.dB) << c.position;
  }
  Amp b("48000 1024 amp");
  EXPECT_EQ(b.o->level2Gain.steps, 48);
}

#ifdef KVF_PYTHON
// Each designed section's gains at chosen frequencies, from its coefficients
// through scipy.signal.freqz, against the gains the design promises.
TEST(GuitarAmplifier, SectionDesignsAgainstScipy) {
  Amp a;
  set(a.rig.module, 7, -12.0f);
  set(a.rig.module, 4, 9.0f);
  set(a.rig.module, 9, 6.0f);
  set(a.rig.module, 10, -15.0f);
  // The designs as the sections glide to them (only the running channel's
  // sections step, so the targets are what counts).
  struct Probe {
    const char* name;
    const SmoothedBiquad* s;
    double f;        // Hz
    double expected; // |H| there
  };
  const double g12 = std::pow(10.0, -12.0 / 20);
  const Probe probes[] = {
      {"punch at 700 Hz", &a.o->punchPeak, 700, std::pow(10.0, 9.0 / 20)},
      {"punch far away", &a.o->punchPeak, 20, 1.0},
      {"growl low at 0 Hz", &a.o->growlLowShelf, 0, g12},
      {"growl low at 125 Hz", &a.o->growlLowShelf, 125, std::sqrt(g12)},
      {"growl high at 0 Hz", &a.o->growlHighShelf, 0, 1.0},
      {"growl high at fs/2", &a.o->growlHighShelf, 22050, 1.0},
      {"eq low at 0 Hz", &a.o->eqLowShelf, 0, std::pow(10.0, 6.0 / 20)},
      {"eq low at fs/2", &a.o->eqLowShelf, 22050, 1.0},
      {"eq high at fs/2", &a.o->eqHighShelf, 22050, std::pow(10.0, -15.0 / 20)},
      {"eq high at 3200 Hz", &a.o->eqHighShelf, 3200, std::pow(10.0, -7.5 / 20)},
      {"bass peak at 125 Hz", &a.o->ch2BassPeak, 125, std::pow(10.0, 15.0 / 20)},
      {"bite shelf at fs/2", &a.o->biteShelf, 22050, std::sqrt(2.0)},
      {"bite shelf at 0 Hz", &a.o->biteShelf, 0, 1.0},
      {"ch2 high-pass at fs/2", &a.o->ch2InputHighpass, 22050, 1.0},
  };
  std::ostringstream program;
  program.precision(9);
  program << "import numpy as np, scipy.signal as ss\n";
  for (const Probe& p : probes) {
    program << "print(abs(ss.freqz([" << p.s->b0.target << "," << p.s->b1.target << ","
            << p.s->b2.target << "],[" << p.s->a0.target << "," << p.s->a1.target << ","
            << p.s->a2.target << "], worN=[2*np.pi*" << p.f << "/44100.0])[1][0]))\n";
  }
  const kvf_test::CommandResult r = kvf_test::run_python(program.str());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  for (const Probe& p : probes) {
    double got = 0;
    in >> got;
    EXPECT_NEAR(20 * std::log10(got), 20 * std::log10(p.expected), 0.02) << p.name;
  }
  // Growl at +12 dB raises both shelves; EQ at 0 dB is flat to the bit.
  set(a.rig.module, 7, 12.0f, MSG_VALUE);
  set(a.rig.module, 9, 0.0f);
  const SmoothedBiquad& h = a.o->growlHighShelf;
  EXPECT_NEAR((h.b0.target - h.b1.target) / (h.a0.target - h.a1.target), std::pow(10.0, 0.6), 1e-3);
  EXPECT_EQ(a.o->eqLowShelf.b0.target, a.o->eqLowShelf.a0.target);
  EXPECT_EQ(a.o->eqLowShelf.b1.target, a.o->eqLowShelf.a1.target);
  set(a.rig.module, 7, -12.0f);
  EXPECT_EQ(h.b0.target, h.a0.target);
  EXPECT_EQ(h.b1.target, h.a1.target);
}
#endif

// A small sine through each channel comes out as the product of the
// channel's sections (scipy.signal.freqz of their coefficients), its fixed
// gains, the linear responses of its two 4x shaper stages (built from the
// oversampler's tables) and the shapers' slopes at their operating points
// (1 - 0.017 for the soft stages at the 0.017 bias, 1 in the clipper's
// linear middle).
TEST(GuitarAmplifier, SmallSignalResponseIsTheProductOfItsParts) {
  const double freqs[] = {20, 50, 100, 200, 500, 1000, 2000, 4000, 8000};
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    Amp probe;
    set(probe.rig.module, 1, static_cast<float>(ch));
    // The sections before the first shaper stage come first: the test
    // level is scaled by their response so that the first stage always sees
    // the same small swing, well above the rounding of its 0.017 bias.
    std::vector<const SmoothedBiquad*> sections;
    size_t before = 0;
    double fixed = 0.983 * 0.983;
    if (ch == 0) {
      sections = {&probe.o->biteHighpass, &probe.o->biteOnePole, &probe.o->biteShelf,
                  &probe.o->punchPeak,    &probe.o->stage1DcBlock, &probe.o->powerDcBlock,
                  &probe.o->eqLowShelf,   &probe.o->eqHighShelf};
      before = 4;
    } else {
      sections = {&probe.o->ch2InputHighpass, &probe.o->ch2DcBlock,  &probe.o->growlLowShelf,
                  &probe.o->growlHighShelf,   &probe.o->ch2BassPeak, &probe.o->eqLowShelf,
                  &probe.o->eqHighShelf,      &probe.o->powerDcBlock};
      before = 1;
      fixed *= 0.316228 * 10.0 * 10.0; // input pad, the extra 20 dB, the default 20 dB drive
    }
    std::ostringstream program;
    program.precision(9);
    program << "import numpy as np, scipy.signal as ss\n"
            << "P = np.array(" << "[[" ;
    const float(&P)[4][7] = QuastelOversampler4xTables::kPhase;
    for (int p = 0; p < 4; ++p) {
      for (int k = 0; k < 7; ++k)
        program << P[p][k] << (k < 6 ? "," : "");
      program << (p < 3 ? "],[" : "]]");
    }
    program << ")\nD = np.array([";
    for (int j = 0; j < 28; ++j)
      program << QuastelOversampler4xTables::kDecimation[j] << (j < 27 ? "," : "");
    program << "])\n"
            // The 4x chain in the linear range is an FIR at the base rate:
            // h[m + k] += 4 D[4m + r] P[3 - r][k].
            << "h = np.zeros(7 + 7)\n"
            << "for m in range(7):\n"
            << "    for r in range(4):\n"
            << "        for k in range(7):\n"
            << "            h[m + k] += 4 * D[4 * m + r] * P[3 - r][k]\n"
            << "w = 2 * np.pi * np.array([";
    for (double f : freqs)
      program << f << ",";
    program << "]) / 44100.0\nH = abs(ss.freqz(h, worN=w)[1]) ** 2 * " << fixed << "\n"
            << "pre = np.ones(len(w))\n";
    for (size_t k = 0; k < sections.size(); ++k) {
      const SmoothedBiquad* q = sections[k];
      program << "g = abs(ss.freqz([" << q->b0.target << "," << q->b1.target << ","
              << q->b2.target << "],[" << q->a0.target << "," << q->a1.target << ","
              << q->a2.target << "], worN=w)[1])\nH = H * g\n";
      if (k < before)
        program << "pre = pre * g\n";
    }
    program << "print(' '.join(repr(float(v)) for v in H))\n"
            << "print(' '.join(repr(float(v)) for v in pre))\n";
    const kvf_test::CommandResult r = kvf_test::run_python(program.str());
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    std::vector<double> expectedGain(std::size(freqs)), preGain(std::size(freqs));
    for (double& g : expectedGain)
      in >> g;
    for (double& g : preGain)
      in >> g;
    for (size_t fi = 0; fi < std::size(freqs); ++fi) {
      const double f = freqs[fi], expected = expectedGain[fi];
      Amp a;
      set(a.rig.module, 1, static_cast<float>(ch));
      const size_t n = 2 * 44100;
      const double amplitude = std::fmin(1e-4 / preGain[fi], 0.05) * (ch == 0 ? 1.0 : 0.1);
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * f * static_cast<double>(i) / 44100.0));
      const std::vector<float> y = a.run(x);
      double c = 0, s = 0;
      const size_t from = n / 2;
      for (size_t i = from; i < n; ++i) {
        const double ph = 2 * M_PI * f * static_cast<double>(i) / 44100.0;
        c += y[i] * std::cos(ph);
        s += y[i] * std::sin(ph);
      }
      const double level = 2 * std::hypot(c, s) / static_cast<double>(n - from) / amplitude;
      EXPECT_NEAR(20 * std::log10(level), 20 * std::log10(expected), 0.2) << f << " Hz";
    }
  }
}

TEST(GuitarAmplifier, MessagesGlideLoadsJumpAndClear) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    const std::string line = std::to_string(rate) + " 1024 amp";
    Amp a(line.c_str());
    a.run(guitar(3000));
    set(a.rig.module, 3, 12.0f); // a message: mode 2
    const float target = std::pow(10.0f, 0.6f);
    const int steps = rate / 1000;
    EXPECT_EQ(a.o->drive1Gain.remaining, steps);
    a.run(guitar(static_cast<size_t>(steps) - 1));
    EXPECT_NE(a.o->drive1Gain.value, target);
    a.run(guitar(1));
    EXPECT_EQ(a.o->drive1Gain.value, target);
    // A redesign glides over 30 samples and keeps the memory.
    const float memory = a.o->punchPeak.y1;
    set(a.rig.module, 4, 6.0f);
    EXPECT_EQ(a.o->punchPeak.b0.remaining, 30);
    EXPECT_EQ(a.o->punchPeak.y1, memory);
    a.run(guitar(30));
    EXPECT_EQ(a.o->punchPeak.b0.remaining, 0);
    // From state text (mode 1): at once, and the redesigned section cleared.
    std::istringstream state("Channel1Punch -3\nChannel1Level 6\n}\n");
    a.rig.module->load(a.rig.module, state);
    EXPECT_EQ(a.o->punchPeak.b0.remaining, 0);
    EXPECT_EQ(a.o->punchPeak.x1, 0.0f);
    EXPECT_EQ(a.o->punchPeak.y1, 0.0f);
    EXPECT_EQ(a.o->level1Gain.value, std::pow(10.0f, 0.3f));
    EXPECT_EQ(a.o->level1Gain.remaining, 0);
  }
}

TEST(GuitarAmplifier, ChannelChangeClearsExactlyTheListedSections) {
  Amp a;
  set(a.rig.module, 1, 1.0f);
  a.run(guitar(4000));
  set(a.rig.module, 1, 0.0f);
  a.run(guitar(4000)); // every section of both channels has a memory now
  const float dc2 = a.o->ch2DcBlock.y1, power = a.o->powerDcBlock.y1;
  const float shaper = a.o->ch2PreShaper.inputHistory[0];
  const float bite = a.o->biteHighpass.y1;
  ASSERT_NE(a.o->ch2InputHighpass.y1, 0.0f);
  set(a.rig.module, 1, 1.0f);
  for (const SmoothedBiquad* s : {&a.o->ch2InputHighpass, &a.o->growlLowShelf, &a.o->growlHighShelf,
                                  &a.o->ch2BassPeak, &a.o->eqLowShelf, &a.o->eqHighShelf}) {
    EXPECT_EQ(s->x1, 0.0f);
    EXPECT_EQ(s->y1, 0.0f);
  }
  EXPECT_EQ(a.o->ch2DcBlock.y1, dc2);
  EXPECT_EQ(a.o->powerDcBlock.y1, power);
  EXPECT_EQ(a.o->ch2PreShaper.inputHistory[0], shaper);
  EXPECT_EQ(a.o->biteHighpass.y1, bite); // the channel left behind keeps its state
  // n = 0 changes nothing.
  const float before = a.o->eqLowShelf.y1;
  a.rig.run(0);
  EXPECT_EQ(a.o->eqLowShelf.y1, before);
}

TEST(GuitarAmplifier, OffCopiesAndSilenceSettlesToZero) {
  Amp a;
  const std::vector<float> x = guitar(3000);
  a.run(x);
  set(a.rig.module, 65535, 0.0f);
  EXPECT_EQ(a.run(x), x);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    Amp s;
    set(s.rig.module, 1, static_cast<float>(ch));
    const std::vector<float> y = s.run(std::vector<float>(44100 * 2, 0.0f));
    float early = 0;
    for (size_t i = 0; i < 2000; ++i)
      early = std::fmax(early, std::fabs(y[i]));
    EXPECT_GT(early, 1e-4f); // the 0.017 biases make a small transient
    EXPECT_LT(std::fabs(y.back()), 1e-4f);
  }
}

TEST(GuitarAmplifier, LongBlocksEqualShortOnesInBothChannels) {
  for (int ch = 0; ch < 2; ++ch) {
    Amp big("44100 1024 a", 4096), small;
    for (t_module* m : {big.rig.module, small.rig.module}) {
      set(m, 1, static_cast<float>(ch));
      set(m, 7, 5.0f);
    }
    const std::vector<float> x = guitar(8192, 0.8f);
    EXPECT_EQ(big.run(x, 4096), small.run(x, 1024)) << ch;
  }
}

TEST(GuitarAmplifier, BadInputStaysInRangeAndFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const char* line : {"", "0 1024 a", "junk 1024 a", "1000 1024 a", "4000 1024 a"}) {
    SCOPED_TRACE(line);
    Amp a(line);
    std::istringstream state("Channel1Drive 1e9\nChannel2Drive -5000\nEqLow 99\nChannel 7\n}\n");
    a.rig.module->load(a.rig.module, state);
    for (int id = 1; id <= 10; ++id)
      for (float v : {nan, 1e30f, -1e30f}) {
        set(a.rig.module, id, v);
        set(a.rig.module, id, 500.0f, MSG_POSITION_INT);
      }
    EXPECT_LE(a.o->drive1.value, 30);
    EXPECT_GE(a.o->drive2.value, 0);
    EXPECT_LE(a.o->eqLow.value, 18);
    for (int ch = 0; ch < 2; ++ch) {
      set(a.rig.module, 1, static_cast<float>(ch));
      for (float y : a.run(guitar(5000, 3.0f)))
        ASSERT_TRUE(std::isfinite(y));
    }
  }
}

} // namespace
