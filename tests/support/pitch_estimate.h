// Fundamental frequency of a recorded note from its normalised
// autocorrelation: each lag's sum is divided by the energies of the two
// overlapping parts, so a decaying note does not pull the peak towards
// shorter lags.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace kvf_test {

// Frequency in Hz of x[from, to) at `rate`, searched between lowHz and
// highHz; 0 when no period is found.
inline double estimateFundamental(const std::vector<float>& x, size_t from, size_t to, double rate,
                                  double lowHz = 30.0, double highHz = 3000.0) {
  if (to > x.size()) to = x.size();
  if (to <= from + 4) return 0.0;
  const size_t n = to - from;
  std::vector<double> s(n);
  double mean = 0.0;
  for (size_t i = 0; i < n; ++i) mean += x[from + i];
  mean /= static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) s[i] = x[from + i] - mean;
  std::vector<double> energy(n + 1, 0.0);  // energy[i]: sum of s[0..i)
  for (size_t i = 0; i < n; ++i) energy[i + 1] = energy[i] + s[i] * s[i];

  const size_t lo = static_cast<size_t>(rate / highHz);
  const size_t hi = static_cast<size_t>(rate / lowHz) + 2;
  if (lo < 1 || hi + 2 >= n) return 0.0;
  std::vector<double> r(hi + 2, 0.0);
  for (size_t lag = lo; lag < hi + 2; ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < n; ++i) sum += s[i] * s[i + lag];
    const double e = std::sqrt(energy[n - lag] * (energy[n] - energy[lag]));
    r[lag] = e > 0.0 ? sum / e : 0.0;
  }
  // Past the first zero crossing, the first lag within 90 % of the highest
  // value, then up to its local maximum.
  size_t start = lo;
  while (start < hi && r[start] > 0.0) ++start;
  double best = 0.0;
  for (size_t lag = start; lag < hi; ++lag) best = std::fmax(best, r[lag]);
  if (best <= 0.0) return 0.0;
  size_t k = start;
  while (k < hi && r[k] < 0.9 * best) ++k;
  while (k + 1 < hi + 1 && r[k + 1] > r[k]) ++k;
  const double a = r[k - 1], b = r[k], c = r[k + 1];
  const double denominator = a - 2.0 * b + c;
  const double shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
  return rate / (static_cast<double>(k) + shift);
}

// Frequency in Hz of a steady periodic signal x[from, to) from the times of
// its rising crossings of the level halfway between its mean and its
// highest value, interpolated between samples; a crossing counts again only
// after the signal has fallen below the mean. The first and last crossings
// span whole periods, so the result is exact to a few parts per million on
// clean waves of any shape (sine, pulse, sawtooth, impulse train); 0 with
// fewer than two crossings.
inline double crossingFrequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  if (to > x.size()) to = x.size();
  if (to <= from + 2) return 0.0;
  double mean = 0.0, top = x[from];
  for (size_t i = from; i < to; ++i) {
    mean += x[i];
    top = std::fmax(top, x[i]);
  }
  mean /= static_cast<double>(to - from);
  const double level = 0.5 * (mean + top);
  double first = -1.0, last = -1.0;
  size_t count = 0;
  bool armed = false;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i] < mean) armed = true;
    if (armed && x[i - 1] < level && x[i] >= level) {
      const double t = static_cast<double>(i - 1) + (level - x[i - 1]) / (x[i] - x[i - 1]);
      if (count == 0) first = t;
      last = t;
      ++count;
      armed = false;
    }
  }
  return count < 2 ? 0.0 : rate * static_cast<double>(count - 1) / (last - first);
}

// Equal-tempered frequency of a MIDI note (A4 = note 69 = 440 Hz).
inline double noteFrequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

inline double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

// Amplitude of the component at `hz` in x[from, to) (Goertzel, Hann window).
inline double componentLevel(const std::vector<float>& x, size_t from, size_t to, double hz,
                             double rate) {
  const double pi = 3.141592653589793;
  if (to > x.size()) to = x.size();
  if (to <= from + 1) return 0.0;
  const size_t n = to - from;
  double re = 0.0, im = 0.0, windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
    const double phase = 2.0 * pi * hz * static_cast<double>(i) / rate;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
    windowSum += w;
  }
  return 2.0 * std::hypot(re, im) / windowSum;
}

// Frequency in Hz of the strongest component of x[from, to) between lowHz
// and highHz: Hann-windowed DFT magnitudes on a grid of half a bin, refined
// on a grid of a sixteenth of a bin around the best point, then a parabola
// through the log magnitudes of the best fine point and its neighbours.
inline double spectralPeak(const std::vector<float>& x, size_t from, size_t to, double rate,
                           double lowHz, double highHz) {
  const double pi = 3.141592653589793;
  if (to > x.size()) to = x.size();
  if (to <= from + 16 || highHz <= lowHz) return 0.0;
  const size_t n = to - from;
  std::vector<double> windowed(n);
  for (size_t i = 0; i < n; ++i)
    windowed[i] = (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1))) *
                  x[from + i];
  const auto magnitude = [&](double hz) {
    // e^(-jwi) by rotation, renormalised now and then.
    const double w = 2.0 * pi * hz / rate;
    const double cr = std::cos(w), ci = -std::sin(w);
    double pr = 1.0, pi_ = 0.0, re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
      re += windowed[i] * pr;
      im += windowed[i] * pi_;
      const double r = pr * cr - pi_ * ci;
      pi_ = pr * ci + pi_ * cr;
      pr = r;
      if ((i & 1023) == 1023) {
        const double norm = std::hypot(pr, pi_);
        pr /= norm;
        pi_ /= norm;
      }
    }
    return std::log(std::hypot(re, im) + 1e-300);
  };
  const double bin = rate / static_cast<double>(n);
  double best = lowHz, bestLevel = -1e300;
  for (double hz = lowHz; hz <= highHz; hz += bin / 2.0) {
    const double level = magnitude(hz);
    if (level > bestLevel) {
      bestLevel = level;
      best = hz;
    }
  }
  const double step = bin / 16.0;
  double centre = best;
  bestLevel = -1e300;
  for (int k = -8; k <= 8; ++k) {
    const double level = magnitude(best + k * step);
    if (level > bestLevel) {
      bestLevel = level;
      centre = best + k * step;
    }
  }
  const double a = magnitude(centre - step), c = magnitude(centre + step);
  const double denominator = a - 2.0 * bestLevel + c;
  return centre + (denominator != 0.0 ? 0.5 * (a - c) / denominator * step : 0.0);
}

}  // namespace kvf_test
