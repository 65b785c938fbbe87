// The asymmetric waveshaper curves by hand-computed values, and the three 4x
// oversamplers against scipy and a numpy rewrite of the interpolation and
// decimation in single precision.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modules/classes/waveshapers.h"
#include "tests/support/command_output.h"

namespace {

Asym1Curve asym1(float lowKnee, float highKnee, float lowLimit, float highLimit) {
  Asym1Curve c;
  c.lowKnee = lowKnee;
  c.highKnee = highKnee;
  c.lowLimit = lowLimit;
  c.highLimit = highLimit;
  return c;
}

TEST(WaveshaperCurves, Asym1KneesAndLimits) {
  const Asym1Curve c = asym1(-0.5f, 0.5f, -1.0f, 1.0f);
  // At x = 1: g = 0.5 / 1.5 + 1 = 4/3 and y = 1 - 0.5 / g^3 = 1 - 27/128.
  const struct {
    float x, y;
  } cases[] = {{0.25f, 0.25f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.0f, 0.0f},
               {1.0f, 1.0f - 27.0f / 128.0f}, {-1.0f, -1.0f + 27.0f / 128.0f}};
  for (const auto& k : cases)
    EXPECT_FLOAT_EQ(c(k.x), k.y) << k.x;
  // Towards the limits without reaching them, rising all the way.
  float last = c(0.5f);
  for (float x = 0.6f; x < 20.0f; x *= 1.3f) {
    const float y = c(x);
    EXPECT_GT(y, last) << x;
    EXPECT_LT(y, 1.0f) << x;
    EXPECT_GT(-c(-x), last - 1e-6f) << x; // the same shape below (symmetric limits)
    EXPECT_GT(c(-x), -1.0f) << x;
    last = y;
  }
  EXPECT_GT(c(20.0f), 0.999f);
  // Slope 1 on both sides of each knee.
  const float h = 1e-3f;
  EXPECT_NEAR((c(0.5f + h) - c(0.5f)) / h, 1.0f, 3e-3f);
  EXPECT_NEAR((c(-0.5f) - c(-0.5f - h)) / h, 1.0f, 3e-3f);
}

TEST(WaveshaperCurves, Asym2WithOrdersThreeIsAsym1AndOtherOrdersKeepTheKnee) {
  Asym2Curve c2;
  c2.lowKnee = -0.3f;
  c2.highKnee = 0.6f;
  c2.lowLimit = -0.9f;
  c2.highLimit = 1.2f;
  c2.lowOrder = 3;
  c2.highOrder = 3;
  const Asym1Curve c1 = asym1(-0.3f, 0.6f, -0.9f, 1.2f);
  for (float x = -5.0f; x <= 5.0f; x += 0.01f)
    EXPECT_NEAR(c2(x), c1(x), 2e-7f * (1.0f + std::fabs(c1(x)))) << x;
  // Order 1 below: y = lowLimit + (lowKnee - lowLimit) / u with u = 1 + (lowKnee - x) / 0.6.
  // Order 5 above: y = highLimit - 0.6 / g^5 with g = 1 + (x - highKnee) / 3.
  c2.lowOrder = 1;
  c2.highOrder = 5;
  EXPECT_FLOAT_EQ(c2(-0.9f), -0.9f + 0.6f / 2.0f);
  EXPECT_FLOAT_EQ(c2(3.6f), 1.2f - 0.6f / 32.0f);
  EXPECT_FLOAT_EQ(c2(0.6f), 0.6f);
  EXPECT_FLOAT_EQ(c2(-0.3f), -0.3f);
}

TEST(WaveshaperCurves, Asym3PolynomialClipper) {
  Asym3Curve c;
  c.lowOrder = 2;
  c.highOrder = 2;
  EXPECT_FLOAT_EQ(c(1.0f), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c(2.0f), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c(-0.5f), -0.5f + 0.125f / 3.0f);
  EXPECT_FLOAT_EQ(c(-1.0f), -2.0f / 3.0f);
  EXPECT_FLOAT_EQ(c(-7.0f), -2.0f / 3.0f);
  EXPECT_EQ(c(0.0f), 0.0f);
  c.lowOrder = 1;
  c.highOrder = 4;
  EXPECT_FLOAT_EQ(c(0.5f), 0.5f - 0.03125f / 5.0f);
  EXPECT_FLOAT_EQ(c(3.0f), 0.8f);
  EXPECT_FLOAT_EQ(c(-3.0f), -0.5f);
}

TEST(Waveshaper1x, AppliesTheCurveSampleBySample) {
  Asym3Waveshaper<Oversampler1x, 1> s;
  s.lowOrder = 2;
  s.highOrder = 2;
  const float in[4] = {2.0f, -0.5f, 0.0f, 1.0f};
  float out[4];
  s.process(in, out, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(out[i], s(in[i]));
  // In place.
  float io[4] = {2.0f, -0.5f, 0.0f, 1.0f};
  s.process(io, io, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(io[i], out[i]);
}

// The three 4x filter sets, each with the curve wide enough to stay linear.
struct FourTimes {
  const char* name;
  std::unique_ptr<Waveshaper> shaper;
  const float (*phase)[7];
  const float* decimation;
  int taps;
  float scale;
  float settles; // what a constant 1 settles at, to four places
  float decimationSum;
};

template <class O, class T> FourTimes fourTimes(const char* name, float settles, float sum) {
  auto* s = new Asym1Waveshaper<O, 4>();
  s->lowKnee = -100.0f;
  s->highKnee = 100.0f;
  s->lowLimit = -200.0f;
  s->highLimit = 200.0f;
  return {name, std::unique_ptr<Waveshaper>(s), T::kPhase, T::kDecimation, T::kTaps, T::kInputScale,
          settles, sum};
}

std::vector<FourTimes> allFourTimes() {
  std::vector<FourTimes> v;
  v.push_back(fourTimes<Oversampler4x, Oversampler4xTables>("plain", 1.0000f, 1.0f));
  v.push_back(fourTimes<BetterOversampler4x, BetterOversampler4xTables>("better", 1.0003f, 1.0000f));
  v.push_back(fourTimes<QuastelOversampler4x, QuastelOversampler4xTables>("quastel", 1.0102f, 1.0196f));
  return v;
}

std::string pythonList(const float* v, int n) {
  std::ostringstream s;
  s.precision(9);
  s << "[";
  for (int i = 0; i < n; ++i)
    s << (i ? "," : "") << v[i];
  s << "]";
  return s.str();
}

std::vector<double> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x)
    v.push_back(x);
  return v;
}

#ifdef KVF_PYTHON
// scipy: the DC gain of the decimator and of the four phase filters, and the
// level a constant settles at (the phase sums weighted by the decimator's
// taps of each phase); the stop band of the decimator beyond the original
// Nyquist frequency; then a numpy float32 rewrite of the whole chain run on
// the input given as argument.
const char* kOracle = R"(
import sys, numpy as np, scipy.signal as ss
P = np.array(PHASE, dtype=np.float32); D = np.array(DECIM, dtype=np.float32)
scale = np.float32(SCALE); taps = len(D)
dc = abs(ss.freqz(D.astype(np.float64), worN=[0.0])[1][0])
phase_dc = [abs(ss.freqz(P[p].astype(np.float64), worN=[0.0])[1][0]) for p in range(4)]
settle = float(scale) * sum(phase_dc[3 - r] * sum(D[r::4].astype(np.float64)) for r in range(4))
w, h = ss.freqz(D.astype(np.float64), worN=np.linspace(0.3 * np.pi, np.pi, 200))
stop = 20 * np.log10(max(abs(h)))
x = np.array([float(t) for t in sys.argv[1].split(',')], dtype=np.float32)
hist = [np.float32(0)] * 6; delay = [np.float32(0)] * (taps - 4); out = []
for v in x:
    xs = [scale * v] + hist
    u = []
    for p in range(4):
        s = P[p][0] * xs[0]
        for k in range(1, 7):
            s = np.float32(s + P[p][k] * xs[k])
        u.append(s)
    hist = xs[:6]
    d = [u[3], u[2], u[1], u[0]] + delay
    y = D[0] * d[0]
    for j in range(1, taps):
        y = np.float32(y + D[j] * d[j])
    delay = d[:taps - 4]
    out.append(y)
print(dc, settle, stop, *phase_dc)
print(' '.join(repr(float(y)) for y in out))
)";

std::string replace(std::string text, const std::string& key, const std::string& value) {
  text.replace(text.find(key), key.size(), value);
  return text;
}

TEST(Waveshaper4x, TablesAgainstScipyAndTheChainAgainstNumpy) {
  // A test signal inside the linear range: a chirp with a step.
  std::vector<float> input(300);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = 0.8f * static_cast<float>(std::sin(0.0004 * static_cast<double>(i * i))) +
               (i >= 150 ? 0.3f : 0.0f);
  std::ostringstream arg;
  arg.precision(9);
  for (size_t i = 0; i < input.size(); ++i)
    arg << (i ? "," : "") << input[i];

  for (FourTimes& f : allFourTimes()) {
    SCOPED_TRACE(f.name);
    std::string phase = "[";
    for (int p = 0; p < 4; ++p)
      phase += (p ? "," : "") + pythonList(f.phase[p], 7);
    phase += "]";
    std::string program = replace(kOracle, "PHASE", phase);
    program = replace(program, "DECIM", pythonList(f.decimation, f.taps));
    program = replace(program, "SCALE", std::to_string(f.scale));
    const kvf_test::CommandResult r = kvf_test::run_python(program, arg.str());
    ASSERT_TRUE(r.ran);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    const std::vector<double> head = numbers(first);
    const std::vector<double> expected = numbers(r.out.substr(r.out.find('\n') + 1));
    ASSERT_EQ(head.size(), 7u);
    ASSERT_EQ(expected.size(), input.size());

    // The decimator's sum and the settled level, as the tables promise them.
    EXPECT_NEAR(head[0], f.decimationSum, 5e-5);
    EXPECT_NEAR(head[1], f.settles, 5e-5);
    // Every phase filter passes DC at about 1 (after the input scale; the
    // better set's phases spread from 0.93 to 1.03).
    for (int p = 0; p < 4; ++p)
      EXPECT_NEAR(head[3 + p] * f.scale, 1.0, 0.08) << "phase " << p;
    // The decimator stops what lies above the original band.
    EXPECT_LT(head[2], -20.0);

    // The chain itself, run twice over the signal cut into uneven blocks.
    std::vector<float> out(input.size());
    f.shaper->reset();
    f.shaper->process(input.data(), out.data(), 7);
    f.shaper->process(input.data() + 7, out.data() + 7, static_cast<int>(input.size()) - 7);
    for (size_t i = 0; i < input.size(); ++i)
      ASSERT_NEAR(out[i], expected[i], 1e-6 * (1.0 + std::fabs(expected[i]))) << "sample " << i;

    // A constant 1 settles where scipy says.
    std::vector<float> ones(64, 1.0f), settled(64);
    f.shaper->process(ones.data(), settled.data(), 64);
    EXPECT_NEAR(settled[63], head[1], 2e-6);
  }
}
#endif

TEST(Waveshaper4x, ResetClearsTheMemoryAndDelaysAFewSamples) {
  for (FourTimes& f : allFourTimes()) {
    SCOPED_TRACE(f.name);
    std::vector<float> noise(200), out(200);
    for (size_t i = 0; i < noise.size(); ++i)
      noise[i] = static_cast<float>(std::sin(1.7 * static_cast<double>(i)));
    f.shaper->process(noise.data(), out.data(), 200);
    f.shaper->reset();
    std::vector<float> zeros(100, 0.0f);
    f.shaper->process(zeros.data(), out.data(), 100);
    for (int i = 0; i < 100; ++i)
      ASSERT_EQ(out[static_cast<size_t>(i)], 0.0f) << i;
    // An impulse comes out a few input samples later: the peak of the
    // response lies between 2 and 6 samples after it.
    std::vector<float> impulse(16, 0.0f);
    impulse[0] = 1.0f;
    f.shaper->process(impulse.data(), out.data(), 16);
    int peak = 0;
    for (int i = 1; i < 16; ++i)
      if (std::fabs(out[static_cast<size_t>(i)]) > std::fabs(out[static_cast<size_t>(peak)]))
        peak = i;
    EXPECT_GE(peak, 2);
    EXPECT_LE(peak, 6);
  }
}

// Beyond the knees the 4x shaper limits as the curve does, and stays finite.
TEST(Waveshaper4x, ShapesLoudSignalsWithinTheLimits) {
  Asym1Waveshaper<Oversampler4x, 4> s;
  s.lowKnee = -0.5f;
  s.highKnee = 0.5f;
  s.lowLimit = -1.0f;
  s.highLimit = 1.0f;
  std::vector<float> in(512), out(512);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = 20.0f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  s.process(in.data(), out.data(), 512);
  float top = 0.0f;
  for (float y : out) {
    ASSERT_TRUE(std::isfinite(y));
    top = std::fmax(top, std::fabs(y));
  }
  // The decimator's ripple may overshoot the limit a little, never by much.
  EXPECT_GT(top, 0.95f);
  EXPECT_LT(top, 1.1f);
}

} // namespace
