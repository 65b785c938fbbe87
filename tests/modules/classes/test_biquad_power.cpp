#include "modules/classes/biquad_power.h"

#include <gtest/gtest.h>

#include <cmath>

#include "modules/instruments/exciters/mallet_filters.h"

namespace {

struct Section {
  const char* name;
  float num[3], den[3];
};

// The sum of the squares of the section's impulse response, run in long
// double until it has died, and the mean of |H|^2 over a turn (Parseval):
// two ways that share nothing with the closed form.
long double summed(const Section& s) {
  long double y1 = 0, y2 = 0, sum = 0;
  for (long n = 0; n < 20000000; ++n) {
    const long double y = (n == 0 ? 1.0L : 0.0L) - s.den[1] * y1 - s.den[2] * y2;
    const long double out = s.num[0] * y + s.num[1] * y1 + s.num[2] * y2;
    sum += out * out;
    y2 = y1;
    y1 = y;
    if (n > 1000 && std::fabs(y) + std::fabs(y2) < 1e-30L * (1 + std::fabs(sum))) break;
  }
  return sum;
}

double averaged(const Section& s) {
  const int steps = 1 << 20;
  double sum = 0;
  for (int k = 0; k < steps; ++k) {
    const double w = 3.14159265358979323846 * (k + 0.5) / steps;
    sum += kvf_biquad_power(s.num[0], s.num[1], s.num[2], s.den[1], s.den[2], std::cos(w), std::sin(w));
  }
  return sum / steps;
}

}  // namespace

// The energy of a section's impulse response: the mallet's force pulse
// from the softest cut-off (whose poles lie within 0.0015 of 1, where a
// difference of squares in the closed form would lose its digits) to the
// top, its contact noise's high-pass, a resonant peak; a section whose
// pole lies on or outside the unit circle has none.
TEST(BiquadPower, TheImpulseResponsesEnergyInClosedForm) {
  std::vector<Section> sections;
  for (float f : {10.0f, 500.0f, 20000.0f}) {
    Section s{"force pulse", {}, {}};
    kvf_mallet_filter_coeffs_1(f, 44100, mallet_variant_kvf, s.num, s.den);
    sections.push_back(s);
  }
  Section noise{"contact high-pass", {}, {}};
  kvf_mallet_filter_coeffs_2(kvf_mallet_contact_cutoff, kvf_mallet_contact_q, 44100, noise.num, noise.den);
  sections.push_back(noise);
  sections.push_back(Section{"resonant peak", {0.1f, 0, -0.1f}, {1, -1.8f, 0.95f}});
  for (const Section& s : sections) {
    SCOPED_TRACE(s.name);
    const double energy = kvf_biquad_energy(s.num[0], s.num[1], s.num[2], s.den[1], s.den[2]);
    EXPECT_NEAR(energy / static_cast<double>(summed(s)), 1.0, 1e-9) << energy;
    EXPECT_NEAR(energy / averaged(s), 1.0, 1e-4) << energy;
  }
  EXPECT_EQ(kvf_biquad_energy(1, 0, 0, 0, 1), 0.0);      // poles on the circle
  EXPECT_EQ(kvf_biquad_energy(1, 0, 0, -2.1, 1.1), 0.0);  // one outside
  EXPECT_EQ(kvf_biquad_energy(1, 0, 0, 2.1, 1.1), 0.0);
}
