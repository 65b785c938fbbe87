// Where a struck string_machine note sounds, worked out from the string's
// tuning formulas in the frequency domain: the loop of rail A (N samples),
// rail B through the five-tap fractional read, the dispersion all-pass and
// the loss low-pass, closed by the two reflections of gain -g each. A
// freely ringing note decays at the pole of 1 - g^2 H(z) next to its
// fundamental, so that pole's angle is the frequency a spectrum shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>

namespace sm_test {

// The engine's fast 2^x: (1 + t + t^2 (0.5 + 0.200064 t)) 2^floor(x) with
// t = (x - floor(x)) ln 2.
inline double fast2(double x) {
  const double n = std::floor(x), t = (x - n) * std::log(2.0);
  return (1.0 + t + t * t * (0.5 + 0.200064 * t)) * std::pow(2.0, n);
}

// The string parameters the tuning depends on (their plain values).
struct TuningSettings {
  double cutoff = 5000.0;
  double cutoffKbd = 0.01f;
  double inharmonicity = 0.02f;
  double decayUp = 1.0;
  double decayKbd = 0.1f;
};

// Frequency in Hz of the loop's pole nearest the fundamental for a note
// started at `octaves` from the reference (pitch and key alike).
inline double loopFrequency(double octaves, double rate, const TuningSettings& s = TuningSettings()) {
  typedef std::complex<double> C;
  const double pi = 3.141592653589793;
  const double twiceReference = static_cast<double>(523.24f);
  const double p = fast2(octaves);
  // The filters at the key and the delay the tuning gives them at w0: the
  // analog one-pole's phase delay, the centre of the fractional read, and
  // the all-pass's phase delay.
  const double w0 = p * 1643.8055828763172 / rate;
  const double wc = 6.2832 * s.cutoff * fast2(s.cutoffKbd * octaves) / rate;
  const double b = wc / (wc + 2.0), a1 = (wc - 2.0) / (wc + 2.0);
  const double d = s.inharmonicity / p + 1.0, a = (1.0 - d) / (1.0 + d);
  const double df =
      std::atan(w0 / wc) / w0 + 2.5 - 2.0 * std::atan(a * std::sin(w0) / (1.0 + a * std::cos(w0))) / w0;
  const double half = rate / (p * twiceReference) - df / 2.0;
  const int n = static_cast<int>(std::max(half, 4.0));
  const double x = 2.0 * std::max(half - n, 0.0);
  const double k = std::floor(x), mu = 1.5 - k + x;
  const double c[5] = {(mu - 1) * (mu - 2) * (mu - 3) * (mu - 4) / 24.0, -mu * (mu - 2) * (mu - 3) * (mu - 4) / 6.0,
                       mu * (mu - 1) * (mu - 3) * (mu - 4) / 4.0, -mu * (mu - 1) * (mu - 2) * (mu - 4) / 6.0,
                       mu * (mu - 1) * (mu - 2) * (mu - 3) / 24.0};
  const double g = static_cast<float>(std::pow(10.0, -0.015 / (fast2((1.0 + s.decayKbd) * octaves) * s.decayUp)));
  const int whole = 2 * n + static_cast<int>(k);  // samples before the first tap

  const auto f = [&](C z) {
    const C zi = 1.0 / z;
    C taps = 0.0;
    for (int i = 4; i >= 0; --i)
      taps = taps * zi + c[i];
    const C h = std::pow(zi, whole) * taps * (a + zi) / (1.0 + a * zi) * b * (1.0 + zi) / (1.0 + a1 * zi);
    return 1.0 - g * g * h;
  };
  // Newton's method from the frequency the loop is tuned to.
  C z = std::polar(1.0, 2.0 * pi * 261.62 * p / rate);
  for (int i = 0; i < 40; ++i) {
    const double step = 1e-7;
    const C slope = (f(z + step) - f(z)) / step;
    z -= f(z) / slope;
  }
  return std::arg(z) * rate / (2.0 * pi);
}

}  // namespace sm_test
