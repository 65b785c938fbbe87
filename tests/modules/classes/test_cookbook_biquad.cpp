// The equalisers' cookbook band against scipy.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <vector>

#include "modules/classes/cookbook_biquad.h"
#include "tests/modules/modal/python_oracle.h"

namespace {

struct BiquadCase {
  int shape;
  double gain, freq, q, rate;
};

const BiquadCase kBiquadCases[] = {
    {kCookbookLowShelf, 12.0, 80.0, 0.7, 44100.0},   {kCookbookLowShelf, -15.0, 400.0, 0.7, 48000.0},
    {kCookbookHighPass, 0.0, 50.0, 0.8, 44100.0},    {kCookbookPeak, 6.0, 1000.0, 2.8, 44100.0},
    {kCookbookPeak, -15.0, 9000.0, 0.175, 44100.0},  {kCookbookLowPass, 0.0, 18000.0, 0.7, 44100.0},
    {kCookbookHighShelf, 9.0, 12000.0, 0.7, 44100.0}, {kCookbookHighShelf, -6.0, 4000.0, 1.5, 96000.0},
};
constexpr int kImpulse = 48;
const double kProbes[] = {0.003, 0.02, 0.1, 0.5, 1.5, 3.0};

}  // namespace

// Each shape's impulse response through process() and its magnitude response
// from the stored coefficients, against scipy's lfilter and freqz of the
// cookbook formulas written out in numpy.
TEST(CookbookBiquad, ShapesAgainstScipy) {
  std::ostringstream py;
  py << "import numpy as np\nfrom scipy import signal\n"
        "def design(s, g, f, q, fs):\n"
        "  A = 10 ** (g / 40); w = 2 * np.pi * f / fs; c, sn = np.cos(w), np.sin(w)\n"
        "  al = sn / (2 * q); k = 2 * np.sqrt(A) * al\n"
        "  if s == 1: return ([A*((A+1)-(A-1)*c+k), 2*A*((A-1)-(A+1)*c), A*((A+1)-(A-1)*c-k)],\n"
        "                     [(A+1)+(A-1)*c+k, -2*((A-1)+(A+1)*c), (A+1)+(A-1)*c-k])\n"
        "  if s == 2: return ([(1+c)/2, -(1+c), (1+c)/2], [1+al, -2*c, 1-al])\n"
        "  if s == 3: return ([1+al*A, -2*c, 1-al*A], [1+al/A, -2*c, 1-al/A])\n"
        "  if s == 4: return ([(1-c)/2, 1-c, (1-c)/2], [1+al, -2*c, 1-al])\n"
        "  return ([A*((A+1)+(A-1)*c+k), -2*A*((A-1)+(A+1)*c), A*((A+1)+(A-1)*c-k)],\n"
        "          [(A+1)-(A-1)*c+k, 2*((A-1)-(A+1)*c), (A+1)-(A-1)*c-k])\n"
        "imp = np.zeros(" << kImpulse << "); imp[0] = 1\n"
        "for s, g, f, q, fs in [";
  for (const BiquadCase& c : kBiquadCases)
    py << "(" << c.shape << "," << modal_test::py(c.gain) << "," << modal_test::py(c.freq) << ","
       << modal_test::py(c.q) << "," << modal_test::py(c.rate) << "),";
  py << "]:\n"
        "  b, a = design(s, g, f, q, fs)\n"
        "  print(*signal.lfilter(b, a, imp))\n"
        "  print(*np.abs(signal.freqz(b, a, worN=[0.003, 0.02, 0.1, 0.5, 1.5, 3.0])[1]))\n";
  const std::vector<double> oracle = modal_test::python_numbers(py.str());
  const size_t per_case = kImpulse + std::size(kProbes);
  ASSERT_EQ(oracle.size(), std::size(kBiquadCases) * per_case) << "python3 with scipy is needed";
  size_t k = 0;
  for (const BiquadCase& c : kBiquadCases) {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << " f " << c.freq << " g " << c.gain);
    NormalisedBiquad band;
    band.design(c.shape, c.gain, c.freq, c.q, c.rate);
    for (int n = 0; n < kImpulse; ++n, ++k)
      EXPECT_NEAR(band.process(n == 0 ? 1.0f : 0.0f), oracle[k], 2e-5 * std::max(1.0, std::fabs(oracle[k])))
          << n;
    // The transfer function the stored weights stand for.
    const double b1 = band.d1 + static_cast<double>(band.b0) * band.a1;
    const double b2 = band.d2 + static_cast<double>(band.b0) * band.a2;
    for (double w : kProbes) {
      const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
      const double mag = std::abs((double(band.b0) + b1 * z1 + b2 * z2) / (1.0 + double(band.a1) * z1 + double(band.a2) * z2));
      // Near 0 Hz, with poles close to 1, the response feels the float
      // rounding of the coefficients most.
      const double tolerance = w < 0.01 ? 1e-2 : 2e-4;
      EXPECT_NEAR(mag, oracle[k], tolerance * std::max(1.0, oracle[k])) << w;
      ++k;
    }
  }
}

// 0 dB shelves and peaks, the flat shape and unknown shapes pass the input;
// bad numbers leave the band flat; a frequency above 0.45 x rate is held
// there, so a band at 8 kHz meant for 18 kHz stays stable.
TEST(CookbookBiquad, UnityFlatGuardsAndTheFrequencyLimit) {
  for (int shape : {int(kCookbookLowShelf), int(kCookbookPeak), int(kCookbookHighShelf), int(kCookbookFlat), 9, -1}) {
    NormalisedBiquad band;
    band.design(shape, 0.0, 1000.0, 0.7, 44100.0);
    EXPECT_NEAR(band.b0, 1.0f, 1e-6) << shape;
    EXPECT_NEAR(band.d1, 0.0f, 1e-6) << shape;
    EXPECT_NEAR(band.d2, 0.0f, 1e-6) << shape;
  }
  NormalisedBiquad band;
  band.design(kCookbookPeak, 6.0, 1000.0, 1.0, 44100.0);
  band.set({1.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(band.b0, 1.0f);
  EXPECT_EQ(band.a1, 0.0f);
  band.design(kCookbookPeak, 6.0, std::nan(""), 1.0, 44100.0);
  EXPECT_EQ(band.b0, 1.0f);

  const CookbookCoefficients held = cookbook_coefficients(kCookbookLowPass, 0, 18000, 0.7, 8000);
  const CookbookCoefficients at = cookbook_coefficients(kCookbookLowPass, 0, 3600, 0.7, 8000);
  EXPECT_EQ(held.b0, at.b0);
  EXPECT_EQ(held.a1, at.a1);
  for (int shape = 1; shape <= 5; ++shape) {
    NormalisedBiquad b;
    b.design(shape, 15.0, 18000.0, 0.175, 8000.0);
    // Both poles inside the unit circle.
    EXPECT_LT(std::fabs(b.a2), 1.0f) << shape;
    EXPECT_LT(std::fabs(b.a1), 1.0f + b.a2) << shape;
    float peak = 0.0f;
    for (int n = 0; n < 20000; ++n)
      peak = std::max(peak, std::fabs(b.process(n % 7 == 0 ? 1.0f : -0.3f)));
    EXPECT_TRUE(std::isfinite(peak) && peak < 100.0f) << shape;
  }
}

// The smoother: a jump takes the value with the given length; a glide moves
// in equal steps; moved() tells the design tick what changed.
TEST(CookbookBiquad, DesignSmoother) {
  DesignSmoother s;
  s.retarget(3.0f, true);
  EXPECT_EQ(s.value(), 3.0f);
  EXPECT_EQ(s.ramp.steps, 400);
  EXPECT_TRUE(s.moved());
  s.used();
  EXPECT_FALSE(s.moved());
  s.retarget(7.0f, false);
  EXPECT_EQ(s.ramp.remaining, 400);
  EXPECT_EQ(s.step(), 3.01f);
  for (int i = 1; i < 400; ++i)
    s.step();
  EXPECT_EQ(s.value(), 7.0f);
  s.retarget(7.0f, false);
  EXPECT_EQ(s.ramp.remaining, 0);
}
