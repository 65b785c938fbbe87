// dist_waveshaper and dist_waveshaper_with_tone: the shaper table against the
// standalone shapers and the 20 Hz high-pass (scipy), the curve text against
// a Python '%g' rewrite, the tone shelves against scipy.signal.freqz, the
// switch, the mix, the multi-effect's settings and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/parameter_list.h"
#include "modular/state_text.h"
#include "modules/classes/class_module_adapter.h"
#include "modules/guitar/effects/dist_waveshaper.h"
#include "tests/modules/guitar/effects/effect_rig.h"
#include "tests/support/command_output.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

using effect_test::set;
template <class T> using Dist = effect_test::EffectRig<T>;

std::vector<float> signal(size_t n, float level = 0.8f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = level * static_cast<float>(std::sin(0.0123 * static_cast<double>(i)) +
                                      0.4 * std::sin(0.31 * static_cast<double>(i)));
  return x;
}

// The 20 Hz first-order high-pass in single precision, as the module runs
// it (b0 1, b1 -1, a0 1 + K, a1 K - 1, 1e-22 in the b0 term).
std::vector<float> highPass(const std::vector<float>& x, float rate = 44100.0f) {
  const float k = 6.2831855f * 20.0f / rate / 2.0f;
  const float a0 = 1.0f + k, a1 = k - 1.0f;
  std::vector<float> y(x.size());
  float x1 = 0, y1 = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    y[i] = ((x[i] + 1e-22f) * 1.0f + x1 * -1.0f - y1 * a1) / a0;
    x1 = x[i];
    y1 = y[i];
  }
  return y;
}

TEST(DistWaveshaper, ParametersAndShaperTable) {
  Dist<DistWaveshaperModule> d;
  const struct {
    int id;
    const char* name;
    int flags;
  } expected[] = {{65535, "on_off", 0}, {1, "shape", 0}, {2, "oversampling", 0}, {3, "pre_gain", 0},
                  {4, "post_gain", 0},  {5, "bias", 0},  {6, "", 21}};
  const t_parameter_node* node = d.rig.module->parameters->first;
  for (const auto& e : expected) {
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parameter->getId(), e.id);
    EXPECT_STREQ(node->parameter->getName(), e.name);
    EXPECT_EQ(node->flags, e.flags);
    node = node->next;
  }
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(d.o->preGain.policy.smooth.steps, 441);
  EXPECT_EQ(d.o->curve.text.capacity() >= 10000u, true);
  // Row 0 is the identity; every other row holds its curve at each rate.
  for (int c = 0; c < 5; ++c)
    EXPECT_NE(dynamic_cast<IdentityWaveshaper*>(d.o->shaper(0, c)), nullptr);
  using Q1 = Asym1Waveshaper<QuastelOversampler4x, 4>;
  using B2 = Asym2Waveshaper<BetterOversampler4x, 4>;
  using P3 = Asym3Waveshaper<Oversampler4x, 4>;
  using D1 = Asym1Waveshaper<Oversampler1x, 1>;
  EXPECT_NE(dynamic_cast<Q1*>(d.o->shaper(1, 3)), nullptr);
  EXPECT_NE(dynamic_cast<B2*>(d.o->shaper(3, 2)), nullptr);
  EXPECT_NE(dynamic_cast<P3*>(d.o->shaper(7, 1)), nullptr);
  EXPECT_NE(dynamic_cast<D1*>(d.o->shaper(6, 4)), nullptr);
  auto* metal = dynamic_cast<Asym1Waveshaper<Oversampler1x, 1>*>(d.o->shaper(4, 0));
  ASSERT_NE(metal, nullptr);
  EXPECT_EQ(metal->lowKnee, -0.15f);
  EXPECT_EQ(metal->highLimit, 1.0f);
  auto* solid = dynamic_cast<Asym2Waveshaper<Oversampler1x, 1>*>(d.o->shaper(3, 0));
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(solid->lowOrder, 1);
  EXPECT_EQ(solid->highOrder, 5);
  EXPECT_EQ(solid->lowLimit, -1.03f);
}

// The curves of the shapes, written out from their formulas.
double asym(double x, double lo, double L, int nLo, double hi, double H, int nHi) {
  if (x < lo)
    return L + (lo - L) / std::pow(1 + (lo - x) / (nLo * (lo - L)), nLo);
  if (x > hi)
    return H - (H - hi) / std::pow(1 + (x - hi) / (nHi * (H - hi)), nHi);
  return x;
}

double shapeCurve(int row, double x) {
  switch (row) {
  case 0: return x;
  case 1: return asym(x, -0.5, -1, 3, 0.35, 0.97, 3);
  case 2: return asym(x, -0.4, -0.85, 3, 0.8, 1, 3);
  case 3: return asym(x, -0.8, -1.03, 1, 0.8, 0.96, 5);
  case 4: return asym(x, -0.15, -1, 3, 0.15, 1, 3);
  case 5: return asym(x, -0.9, -1, 1, 0.55, 1, 5);
  case 6: return asym(x, -0.01, -0.2, 3, 0.4, 1, 3);
  default:
    if (x > 1) return 0.5;
    if (x > 0) return x - x * x / 2;
    if (x < -1) return -7.0 / 8;
    return x + std::pow(-x, 8) / 8;
  }
}

TEST(DistWaveshaper, EveryCellIsItsShaperFollowedByTheHighPass) {
  const std::vector<float> x = signal(3000, 1.3f);
  for (int row = 0; row < 8; ++row) {
    // The 1x column is the curve itself.
    {
      Dist<DistWaveshaperModule> d;
      std::vector<float> y(x.size());
      d.o->shaper(row, 0)->process(x.data(), y.data(), static_cast<int>(x.size()));
      for (size_t i = 0; i < x.size(); i += 3)
        ASSERT_NEAR(y[i], shapeCurve(row, x[i]), 2e-6 * (1 + std::fabs(y[i]))) << row << " " << i;
    }
    for (int column = 0; column < 4; ++column) {
      SCOPED_TRACE(row * 10 + column);
      Dist<DistWaveshaperModule> d;
      set(d.rig.module, 1, static_cast<float>(row));
      set(d.rig.module, 2, static_cast<float>(column));
      const std::vector<float> out = d.run(x, 700);
      // The same curve and oversampler, standalone.
      Dist<DistWaveshaperModule> fresh;
      std::vector<float> shaped(x.size());
      fresh.o->shaper(row, column)->process(x.data(), shaped.data(), static_cast<int>(x.size()));
      const std::vector<float> expected = highPass(shaped);
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << i;
    }
  }
}

#ifdef KVF_PYTHON
TEST(DistWaveshaper, NothingIsTheScipyHighPassAtEveryOversampling) {
  const std::vector<float> x = signal(2000);
  std::ostringstream arg;
  arg.precision(9);
  for (size_t i = 0; i < x.size(); ++i)
    arg << (i ? "," : "") << x[i];
  const kvf_test::CommandResult r = kvf_test::run_python(R"(
import sys, numpy as np, scipy.signal as ss
x = np.array([float(t) for t in sys.argv[1].split(',')], dtype=np.float32)
K = np.float32(np.float32(np.float32(6.2831855) * np.float32(20.0)) / np.float32(44100.0)) / np.float32(2.0)
b = np.array([1.0, -1.0], dtype=np.float32); a = np.array([1 + K, K - 1], dtype=np.float32)
print(' '.join(repr(float(v)) for v in ss.lfilter(b, a, x).astype(np.float32)))
)",
                                                         arg.str());
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::vector<double> expected;
  for (double v; in >> v;)
    expected.push_back(v);
  ASSERT_EQ(expected.size(), x.size());
  for (int column = 0; column < 4; ++column) {
    Dist<DistWaveshaperModule> d;
    set(d.rig.module, 2, static_cast<float>(column));
    const std::vector<float> out = d.run(x);
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], 2e-6) << column << " " << i;
  }
}

// The text of "Nothing" at bias 0, written by Python from the description.
TEST(DistWaveshaper, CurveTextOfNothingMatchesAPythonRewrite) {
  Dist<DistWaveshaperModule> d;
  set(d.rig.module, 1, 1.0f);
  set(d.rig.module, 1, 0.0f);
  const kvf_test::CommandResult r = kvf_test::run_python(R"(
import numpy as np
g = lambda v: '%g' % float(v)
x = [np.float32(0.08) * np.float32(k) for k in range(-50, 51)]
t = 'a -4 2 4 -2 m -4 ' + g(0) + ' l 4 ' + g(0) + ' m ' + g(0) + ' 2 l ' + g(0) + ' -2 '
t += 'm ' + g(x[0]) + ' ' + g(x[0]) + ' '
for v in x[1:]:
    t += 'l ' + g(v) + ' ' + g(v) + ' '
t += ' e'
print(t, end='')
)");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(d.o->curve.text, r.out);
  EXPECT_EQ(d.o->curve.text.size(), 1290u);
  EXPECT_EQ(d.o->curve.text.substr(d.o->curve.text.size() - 8), "l 4 4  e");
}
#endif

TEST(DistWaveshaper, CurveTextOfTheShapesAndWhatRebuildsIt) {
  Dist<DistWaveshaperModule> d;
  EXPECT_EQ(d.o->curve.text.substr(0, 44), "a -4 2 4 -2 m -4 0 l 4 0 m 0 2 l 0 -2 m -4 -");
  set(d.rig.module, 1, 1.0f); // American
  const std::string american = d.o->curve.text;
  EXPECT_NE(american.find("m 0 2 l 0 -2 m -4 -0.9865 l -3.92 -0.985831 "), std::string::npos);
  EXPECT_EQ(american.substr(american.size() - 15), "l 4 0.946151  e");
  // Neither the oversampling nor the input gain redraws.
  d.o->curve.text = "untouched";
  set(d.rig.module, 2, 3.0f);
  set(d.rig.module, 3, 100.0f);
  EXPECT_EQ(d.o->curve.text, "untouched");
  // The bias moves both guides: the vertical one to B, the horizontal one to
  // the curve's value there (the linear middle: B itself).
  set(d.rig.module, 5, 0.05f);
  EXPECT_EQ(d.o->curve.text.substr(0, 44), "a -4 2 4 -2 m -4 0.05 l 4 0.05 m 0.05 2 l 0.");
  // Quastel Tube: flat beyond +-1.
  set(d.rig.module, 1, 7.0f);
  std::istringstream in(d.o->curve.text);
  std::string word;
  std::vector<double> xs, ys;
  for (int k = 0; k < 17; ++k)
    in >> word; // the frame and both guides
  while (in >> word && word != "e") {
    double x = 0, y = 0;
    in >> x >> y;
    xs.push_back(x);
    ys.push_back(y);
  }
  ASSERT_EQ(xs.size(), 101u);
  for (size_t k = 0; k < xs.size(); ++k) {
    if (xs[k] <= -1.0) {
      EXPECT_EQ(ys[k], -0.875) << xs[k];
    }
    if (xs[k] >= 1.0) {
      EXPECT_EQ(ys[k], 0.5) << xs[k];
    }
  }
}

TEST(DistWaveshaper, OffCopiesAndFreezesTheGlides) {
  Dist<DistWaveshaperModule> d;
  set(d.rig.module, 1, 4.0f);
  set(d.rig.module, 3, 8.0f); // a glide begins
  set(d.rig.module, 65535, 0.0f);
  const std::vector<float> x = signal(1500);
  const std::vector<float> y = d.run(x);
  EXPECT_EQ(y, x);
  EXPECT_EQ(d.o->preGain.policy.smooth.remaining, 441);
  // The tone version still runs tone and mix on the copy.
  Dist<DistWaveshaperWithToneModule> t;
  set(t.rig.module, 65535, 0.0f);
  set(t.rig.module, 100, 0.316228f);
  set(t.rig.module, 101, 0.5f);
  const std::vector<float> z = t.run(x);
  EXPECT_NE(z, x);
  Dist<DistWaveshaperWithToneModule> ref;
  set(ref.rig.module, 65535, 0.0f);
  EXPECT_EQ(ref.run(x), x); // tone 1, mix 1: nothing but the copy
}

TEST(DistWaveshaper, ConstantInputDecaysToZeroWhateverTheBias) {
  for (float bias : {-0.1f, 0.0f, 0.07f}) {
    Dist<DistWaveshaperModule> d;
    set(d.rig.module, 1, 2.0f);
    set(d.rig.module, 2, 3.0f);
    set(d.rig.module, 5, bias);
    const std::vector<float> y = d.run(std::vector<float>(44100 * 2, 0.3f));
    EXPECT_LT(std::fabs(y.back()), 1e-4f) << bias;
  }
}

// A block longer than the scratch runs as pieces: 4096 frames equal four
// blocks of 1024.
TEST(DistWaveshaper, LongBlocksEqualShortOnes) {
  ModuleRig longRig(createModule<DistWaveshaperWithToneModule>("44100 1024 a"), {1}, {1}, 4096);
  Dist<DistWaveshaperWithToneModule> shortOne;
  for (t_module* m : {longRig.module, shortOne.rig.module}) {
    set(m, 1, 7.0f);
    set(m, 2, 3.0f);
    set(m, 100, 2.0f);
  }
  const std::vector<float> x = signal(4096, 2.0f);
  std::copy(x.begin(), x.end(), longRig.in(1));
  longRig.run(4096);
  const std::vector<float> y = shortOne.run(x);
  for (size_t i = 0; i < x.size(); ++i)
    ASSERT_EQ(longRig.out(1)[i], y[i]) << i;
}

#ifdef KVF_PYTHON
TEST(DistWaveshaperWithTone, ShelvesAgainstScipy) {
  const float tones[] = {3.16228f, 0.316228f, 1.0f};
  const double freqs[] = {40, 200, 1000, 3000, 12000};
  for (float tone : tones) {
    SCOPED_TRACE(tone);
    std::ostringstream program;
    program << R"(
import numpy as np, scipy.signal as ss
fs = 44100.0; t = )" << tone << R"(
K = np.pi * 20 / fs
hp = ([1, -1], [1 + K, K - 1])
s = np.sqrt(1 / t); k = np.tan(np.pi * 200 / fs)
low = ([1 + s * k, s * k - 1], [1 + k / s, k / s - 1])
u = np.sqrt(t); k = np.tan(np.pi * 3000 / fs)
high = ([t + u * k, u * k - t], [1 + u * k, u * k - 1])
w = 2 * np.pi * np.array([40, 200, 1000, 3000, 12000]) / fs
h = ss.freqz(*hp, worN=w)[1]
if t > 1: h = h * ss.freqz(*low, worN=w)[1]
if t < 1: h = h * ss.freqz(*high, worN=w)[1]
print(' '.join(repr(float(v)) for v in abs(h)))
)";
    const kvf_test::CommandResult r = kvf_test::run_python(program.str());
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    for (double f : freqs) {
      double expected = 0;
      in >> expected;
      Dist<DistWaveshaperWithToneModule> d;
      set(d.rig.module, 100, tone);
      const size_t n = 44100;
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i)
        x[i] = 0.1f * static_cast<float>(std::sin(2 * M_PI * f * static_cast<double>(i) / 44100.0));
      const std::vector<float> y = d.run(x);
      // Amplitude over the second half, by correlation.
      double c = 0, s = 0;
      for (size_t i = n / 2; i < n; ++i) {
        const double ph = 2 * M_PI * f * static_cast<double>(i) / 44100.0;
        c += y[i] * std::cos(ph);
        s += y[i] * std::sin(ph);
      }
      const double level = 2 * std::hypot(c, s) / static_cast<double>(n / 2) / 0.1;
      EXPECT_NEAR(level, expected, 2e-3 * expected) << f;
    }
  }
}
#endif

TEST(DistWaveshaperWithTone, ToneGlidesOnMessagesAndJumpsOnLoad) {
  Dist<DistWaveshaperWithToneModule> d;
  EXPECT_EQ(d.o->tone.value(), 1.0f);
  EXPECT_EQ(d.o->lowShelf.b0.remaining, 0); // designed at once during init
  set(d.rig.module, 100, 2.0f);
  EXPECT_EQ(d.o->lowShelf.b0.remaining, 30);
  EXPECT_EQ(d.o->highShelf.a1.remaining, 30);
  d.o->lowShelf.x1 = 0.5f;
  std::istringstream state("tone 0.5\n}\n");
  d.rig.module->load(d.rig.module, state);
  EXPECT_EQ(d.o->tone.value(), 0.5f);
  EXPECT_EQ(d.o->lowShelf.b0.remaining, 0);
  EXPECT_EQ(d.o->lowShelf.x1, 0.0f);
  EXPECT_EQ(d.o->highShelf.b0.value, 0.5f + std::sqrt(0.5f) * std::tan(3.14159265f * 3000.0f / 44100.0f));
}

TEST(DistWaveshaperWithTone, MixCrossfadesToTheDryInput) {
  const std::vector<float> x = signal(2048, 1.5f);
  Dist<DistWaveshaperWithToneModule> d;
  set(d.rig.module, 1, 4.0f);
  set(d.rig.module, 101, 0.0f);
  EXPECT_EQ(d.o->mix.policy.smooth.steps, 441);
  d.run(std::vector<float>(512, 0.0f));
  EXPECT_EQ(d.run(x), x);
  // Mix 1 at rest: bit for bit the path without a mix stage.
  Dist<DistWaveshaperWithToneModule> wet;
  Dist<DistWaveshaperModule> plain;
  for (t_module* m : {wet.rig.module, plain.rig.module}) {
    set(m, 1, 4.0f);
    set(m, 2, 3.0f);
  }
  EXPECT_EQ(wet.run(x), plain.run(x));
}

// The multi-effect's three distortions: bounded, DC-free output.
TEST(DistWaveshaperWithTone, MultiEffectSettingsGiveBoundedOutput) {
  for (int shape : {7, 4, 3}) {
    SCOPED_TRACE(shape);
    Dist<DistWaveshaperWithToneModule> d;
    std::ostringstream text;
    text << "shape " << shape << "\ntone 1\npre_gain 1\npost_gain 1\nbias 0\noversampling 3\n}\n";
    std::istringstream state(text.str());
    d.rig.module->load(d.rig.module, state);
    EXPECT_EQ(d.o->oversampling.value(), 3.0f);
    std::vector<float> x(44100 * 2);
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = 3.0f * static_cast<float>(std::sin(2 * M_PI * 110 * static_cast<double>(i) / 44100.0)) + 0.5f;
    const std::vector<float> y = d.run(x);
    double mean = 0;
    float top = 0;
    for (size_t i = 44100; i < y.size(); ++i) {
      mean += y[i];
      top = std::fmax(top, std::fabs(y[i]));
    }
    mean /= 44100.0;
    EXPECT_LT(top, 2.5f);
    EXPECT_GT(top, 0.3f);
    EXPECT_LT(std::fabs(mean), 0.01);
  }
}

TEST(DistWaveshaper, BadInputKeepsParametersInRangeAndOutputFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const char* line : {"", "0 1024 d", "abc 1024 d", "-5 x d", "1 1024 d", "4000 1024 d"}) {
    SCOPED_TRACE(line);
    Dist<DistWaveshaperWithToneModule> d(line);
    std::istringstream state(
        "pre_gain nan\npost_gain inf\nbias 5\ntone 1e30\nmix -3\nshape 99\noversampling -4\n}\n");
    d.rig.module->load(d.rig.module, state);
    for (int id : {3, 4, 5, 100, 101, 1, 2})
      for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
        set(d.rig.module, id, v);
        t_message m = test_message(MSG_POSITION_INT, id, 1000.0f);
        d.rig.module->set_value(d.rig.module, &m);
      }
    set(d.rig.module, 999, 1.0f);
    EXPECT_GE(d.o->preGain.currentValue(), 0.5f);
    EXPECT_LE(d.o->preGain.currentValue(), 4096.0f);
    EXPECT_LE(d.o->bias.value(), 0.1f);
    EXPECT_GE(d.o->bias.value(), -0.1f);
    EXPECT_LE(d.o->tone.value(), 3.16228f);
    EXPECT_GE(d.o->mix.currentValue(), 0.0f);
    for (float y : d.run(signal(3000, 4.0f)))
      ASSERT_TRUE(std::isfinite(y));
  }
}

TEST(DistWaveshaper, ResetSnapsGlidesAndClearsEveryShaper) {
  Dist<DistWaveshaperWithToneModule> d;
  set(d.rig.module, 2, 3.0f);
  set(d.rig.module, 1, 7.0f);
  set(d.rig.module, 100, 2.0f);
  d.run(signal(600));
  set(d.rig.module, 101, 0.3f);
  set(d.rig.module, 4, 2.0f);
  d.rig.module->reset(d.rig.module);
  EXPECT_EQ(d.o->postGain.policy.smooth.remaining, 0);
  EXPECT_EQ(d.o->postGain.currentValue(), 2.0f);
  EXPECT_GT(d.o->mix.policy.smooth.remaining, 0); // the mix glide is left alone
  EXPECT_EQ(d.o->dcBlocker.x1, 0.0f);
  EXPECT_EQ(d.o->lowShelf.y1, 0.0f);
  // After reset, zeros in give zeros out of every shaper.
  std::vector<float> zeros(64, 0.0f), out(64, 1.0f);
  d.o->shaper(7, 3)->process(zeros.data(), out.data(), 64);
  for (float y : out)
    ASSERT_EQ(y, 0.0f);
}

} // namespace
