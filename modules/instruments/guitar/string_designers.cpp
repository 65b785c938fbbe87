/*
 * Turns string, body and hammer settings into digital filter coefficients, interpolation taps and
 * a few scalar gains, times and pitches. The functions keep no state between calls and write
 * coefficients into arrays the caller owns. Recursive designs are normalised so the leading
 * denominator coefficient is 1; packed arrays hold the numerator first, then the denominator, in
 * rising powers of z^-1. The string loss and force designs pass their pole value through
 * string_filter_prewarp before building coefficients, while the electric loss design uses its
 * value directly.
 */
#include "modules/instruments/guitar/string_designers.h"

#include <cmath>

#include "modular/parameters/parameter_drivers.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Phase in radians of the polynomial c[0] + c[1] z^-1 + ... at w radians per sample. atan2 wraps
// it to one turn.
double argument(const float* c, int order, double w) {
  double re = 0.0, im = 0.0;
  for (int k = 0; k <= order; ++k) {
    re += static_cast<double>(c[k]) * std::cos(k * w);
    im -= static_cast<double>(c[k]) * std::sin(k * w);
  }
  return std::atan2(im, re);
}

// Squared magnitude at 10 kHz, rate fs, of the one-pole with loss pole y.
double magnitude_at_10k(double y, double cos_w) {
  // Scaling the filter by 1 + y leaves y / (p - z^-1), whose squared magnitude is this quotient.
  const double p = 1.0 + y;
  return y * y / (p * p + 1.0 - 2.0 * p * cos_w);
}

}  // namespace

// Delay in samples. Phases are not unwrapped, so w must be low enough to keep each within half a
// turn: a pure z^-4 at w = 0.1 has phase -0.4 and gives 4.
double string_phase_delay(const float* b, const float* a, int order, double w) {
  if (!(w != 0.0))
    return 0.0;
  return -(argument(b, order, w) - argument(a, order, w)) / w;
}

double string_angle(float f, float fs) {
  return 6.283186 * static_cast<double>(f) / static_cast<double>(fs);
}

// Four identical first-order allpasses multiplied out, hence the binomial weights and a numerator
// that mirrors the denominator. The delay at DC is 4k = 4 + half_period * h samples: a product of
// 4 gives k = 2, a = -1/3 and 8 samples. A product of 0 gives a plain four-sample delay.
void string_dispersion_allpass(float h, float half_period, float num[5], float den[5]) {
  const float k = (half_period * h + 4.0f) / 4.0f;
  const float a = (1.0f - k) / (1.0f + k);
  const float a2 = a * a;
  const float a3 = a2 * a;
  const float a4 = a3 * a;
  num[0] = a4;
  num[1] = 4.0f * a3;
  num[2] = 6.0f * a2;
  num[3] = 4.0f * a;
  num[4] = 1.0f;
  den[0] = 1.0f;
  den[1] = 4.0f * a;
  den[2] = 6.0f * a2;
  den[3] = 4.0f * a3;
  den[4] = a4;
}

// Same response as string_dispersion_allpass with h = 0, so the two can be swapped without
// changing the base delay.
void string_four_sample_delay(float num[5], float den[5]) {
  for (int k = 0; k < 5; ++k) {
    num[k] = 0.0f;
    den[k] = 0.0f;
  }
  num[4] = 1.0f;
  den[0] = 1.0f;
}

// Taps that read a five-point line d samples back; they sum to 1. A whole d from 0 to 4 selects
// one tap: d = 2 gives c[2] = 2 * 1 * -1 * -2 / 4 = 1 and zeros elsewhere.
void string_lagrange5(float d, float c[5]) {
  c[0] = (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) / 24.0f;
  c[1] = -d * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) / 6.0f;
  c[2] = d * (d - 1.0f) * (d - 3.0f) * (d - 4.0f) / 4.0f;
  c[3] = -d * (d - 1.0f) * (d - 2.0f) * (d - 4.0f) / 6.0f;
  c[4] = d * (d - 1.0f) * (d - 2.0f) * (d - 3.0f) / 24.0f;
}

// Same polynomials as string_lagrange5, with rounded reciprocals in place of divisions, so the
// last bits may differ.
void string_lagrange5_reciprocal(float d, float c[5]) {
  c[0] = (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) * 0.041666668f;
  c[1] = (2.0f - d) * d * (d - 3.0f) * (d - 4.0f) * 0.16666667f;
  c[2] = d * (d - 1.0f) * (d - 3.0f) * (d - 4.0f) * 0.25f;
  c[3] = (1.0f - d) * d * (d - 2.0f) * (d - 4.0f) * 0.16666667f;
  c[4] = d * (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * 0.041666668f;
}

// Three-point version: d = 0.5 gives 0.375, 0.75 and -0.125.
void string_lagrange3(float d, float c[3]) {
  c[0] = (d - 2.0f) * (d - 1.0f) / 2.0f;
  c[1] = (2.0f - d) * d;
  c[2] = d * (d - 1.0f) / 2.0f;
}

void string_tangent_one_pole(float fc, float fs, bool limit, float coeffs[4]) {
  // The tangent blows up at half the rate and turns negative beyond it, so without the limit the
  // caller must keep fc below that.
  if (limit && fc > 0.4f * fs)
    fc = 0.4f * fs;
  const double t = std::tan(3.14159 * static_cast<double>(fc) / static_cast<double>(fs));
  coeffs[0] = static_cast<float>(t / (t + 1.0));
  coeffs[1] = coeffs[0];
  coeffs[2] = 1.0f;
  coeffs[3] = static_cast<float>((t - 1.0) / (t + 1.0));
}

float string_filter_prewarp(float x, float fs) {
  const double xd = x;
  const double cos_w = std::cos(62831.8 / static_cast<double>(fs));
  // x rescaled to 44100 Hz; target is then the squared 10 kHz magnitude of the same filter at that
  // rate.
  const double a = xd * fs * 2.2675737e-05;
  const double target = a * a / ((1.0 + a) * (1.0 + a) + 1.0 - 0.29104084 * (1.0 + a));
  const double h = 62.831802 / static_cast<double>(fs);
  const double slope = (magnitude_at_10k(xd + h, cos_w) - magnitude_at_10k(xd - h, cos_w)) / (2.0 * h);
  // A single shortened Newton step towards the target, using the centred difference as slope. At
  // 44100 Hz the target already matches, so x barely moves.
  const double step = 0.8333333 * (target - magnitude_at_10k(xd, cos_w)) / slope;
  // A flat or undefined slope (a pole far outside the useful range) leaves
  // the pole as it is rather than sending it to infinity. So does a step
  // that would take x to 0 or below: below 20 kHz the rate has no 10 kHz
  // to match, and such a step (11025 Hz gives one) would put the pole
  // -1 / (1 + x) outside the unit circle.
  if (!std::isfinite(step) || !(xd + step > 0.0))
    return x;
  return static_cast<float>(xd + step);
}

void string_loss_one_pole(float gamma, float delta0, float f_open, float fs, float coeffs[4]) {
  // Half the open string's period in whole samples; g is the decay over that time and becomes the
  // filter's DC gain.
  const float n = std::floor(fs / (2.0f * f_open));
  const double g = std::exp(-static_cast<double>(delta0) * n / fs);
  const float x = gamma * 62.831802f * 44100.0f / fs;
  const float f = 0.15915507f * fs * x;
  // The correction is 1 at 1000 Hz and grows with the square of the distance: gamma = 0.01 gives f
  // = 4410 and a factor of about 1.32.
  const float xw = string_filter_prewarp(x * (1.0f + (f - 1000.0f) * (f - 1000.0f) * 2.770083e-8f), fs);
  coeffs[0] = static_cast<float>(g) * xw / (1.0f + xw);
  coeffs[1] = 0.0f;
  coeffs[2] = 1.0f;
  coeffs[3] = -1.0f / (1.0f + xw);
}

void string_electric_loss_one_pole(float gamma, float delta0, float f_open, float fs, float cutoff_ratio,
                                   float coeffs[4]) {
  const double t = 1.0 / static_cast<double>(fs);
  const double n = std::floor(static_cast<double>(fs) / (2.0 * f_open));
  const float g = static_cast<float>(std::exp(-static_cast<double>(delta0) * t * n));
  const double excess = static_cast<double>(gamma) - 1000.0;
  // Neutral at gamma = 1000; gamma = 2000 gives about 1.66.
  const float k = static_cast<float>(1.0 + excess * excess * 6.648199e-7);
  const float w = static_cast<float>(6.2831855 * gamma * (static_cast<double>(cutoff_ratio) * f_open) * t * k);
  coeffs[0] = g * w / (1.0f + w);
  coeffs[1] = 0.0f;
  coeffs[2] = 1.0f;
  coeffs[3] = -1.0f / (1.0f + w);
}

// Unity gain at DC, since the numerator equals 1 plus the pole coefficient.
void string_force_one_pole(float fc, float fs, float coeffs[4]) {
  const float x = (6.28318f * fc / fs) * (1.0f + (fc - 1000.0f) * (fc - 1000.0f) * 2.770083e-8f);
  const float xw = string_filter_prewarp(x, fs);
  coeffs[0] = xw / (1.0f + xw);
  coeffs[1] = 0.0f;
  coeffs[2] = 1.0f;
  coeffs[3] = -1.0f / (1.0f + xw);
}

void string_shelving_loss(float loss, float gain, float fs, float num[4], float den[4],
                          float section_gains[3]) {
  static const double kFrequencies[3] = {200.0, 2000.0, 10000.0};
  double t[3], e[3];
  for (int i = 0; i < 3; ++i) {
    // A corner at or above half the rate (a rate below 20 kHz) turns the
    // shelf unstable: such corners are held just below it.
    const double f = kFrequencies[i] < 0.45 * fs ? kFrequencies[i] : 0.45 * fs;
    t[i] = std::tan(kPi * f / fs);
    e[i] = std::exp(-static_cast<double>(loss) * f / fs);
  }
  double g[3];
  // A section has gain 1 at DC, g at its corner and g * g far above it. Later gains therefore
  // divide out the squares already applied by lower shelves: targets 0.99 and 0.95 give g[1] =
  // 0.95 / 0.9801, about 0.969.
  g[0] = e[0];
  g[1] = e[1] / (g[0] * g[0]);
  g[2] = e[2] / (g[1] * g[1] * g[0] * g[0]);
  double A[3], B[3], P[3];
  for (int i = 0; i < 3; ++i) {
    const double k = 1.0 / (1.0 + t[i] * g[i]);
    A[i] = (t[i] + g[i]) * g[i] * k;
    B[i] = (t[i] - g[i]) * g[i] * k;
    P[i] = (t[i] * g[i] - 1.0) * k;
    if (section_gains)
      section_gains[i] = static_cast<float>(g[i]);
  }
  const double gd = gain;
  // Middle coefficient of the first two sections' product, reused while multiplying in the third.
  const double cross = A[1] * B[0] + B[1] * A[0];
  num[0] = static_cast<float>(A[0] * A[1] * A[2] * gd);
  num[1] = static_cast<float>((A[2] * cross + A[1] * A[0] * B[2]) * gd);
  num[2] = static_cast<float>((A[2] * B[1] * B[0] + B[2] * cross) * gd);
  num[3] = static_cast<float>(B[1] * B[0] * B[2] * gd);
  den[0] = 1.0f;
  den[1] = static_cast<float>(P[2] + P[1] + P[0]);
  den[2] = static_cast<float>((P[1] + P[0]) * P[2] + P[1] * P[0]);
  den[3] = static_cast<float>(P[2] * P[1] * P[0]);
}

// Gain at w is alpha_a / alpha_over_a, and 1 at DC and half the rate.
void string_body_peak_fixed(double w, double alpha_a, double alpha_over_a, double coeffs[6]) {
  const double n = 1.0 / (1.0 + alpha_over_a);
  const double c = std::cos(w);
  coeffs[0] = (1.0 + alpha_a) * n;
  coeffs[1] = -2.0 * c * n;
  coeffs[2] = (1.0 - alpha_a) * n;
  coeffs[3] = 1.0;
  coeffs[4] = -2.0 * c * n;
  coeffs[5] = (1.0 - alpha_over_a) * n;
}

void string_body_peak(double w, double g, double q, double coeffs[6]) {
  // A gain or Q at or below 0 (a plain value sent to the hidden body values)
  // has no peaking section; the smallest positive ones keep the loop stable.
  if (!(g > 1e-6))
    g = 1e-6;
  if (!(q > 1e-3))
    q = 1e-3;
  const double alpha = std::sin(w) / (2.0 * q);
  // The square root makes the ratio of the two alphas equal g, so g is the linear peak gain.
  const double a = std::sqrt(g);
  string_body_peak_fixed(w, alpha * a, alpha / a, coeffs);
}

void string_hammer_lowpass(float fc, float fs, float coeffs[6]) {
  if (fc > 0.4f * fs)
    fc = 0.4f * fs;
  const double w = 6.283185307179586 * fc / fs;
  const double s = std::sin(w), c = std::cos(w);
  // Using sin(w) itself as the damping term puts both poles at c / (1 + s), so there is no
  // resonance; DC gain is 1.
  const double k = 1.0 / (1.0 + s);
  coeffs[0] = static_cast<float>(0.5 * (1.0 - c) * k);
  coeffs[1] = static_cast<float>((1.0 - c) * k);
  coeffs[2] = coeffs[0];
  coeffs[3] = 1.0f;
  coeffs[4] = static_cast<float>(-2.0 * c * k);
  coeffs[5] = static_cast<float>((1.0 - s) * k);
}

float string_body_size_factor(int index) {
  static const float kFactors[5] = {0.8f, 0.9f, 1.0f, 1.05f, 1.1f};
  return index >= 0 && index <= 4 ? kFactors[index] : 1.0f;
}

// With the sine twin, the squares sum to 2 for any x; at x = 0.5 both gains are 1.
float equal_power_gain_cos(float x) { return 1.41421354f * std::cos(x * 1.57079637f); }
float equal_power_gain_sin(float x) { return 1.41421354f * std::sin(x * 1.57079637f); }

float mode_weight_cos4(float x) {
  const float c = std::cos(x);
  return 12.0f * c * c * c * c;
}

float mode_weight_sin2cos2(float x) {
  const float sc = std::sin(x) * std::cos(x);
  return 12.0f * sc * sc;
}

int string_countdown(float seconds, float fs) {
  const float n = std::floor(seconds * fs);
  // Zero, negative and NaN lengths give 0.
  return n > 0.0f ? parameter_trunc_int(n) : 0;
}

double string_ramp_rate(float seconds, float fs) {
  const double c = 21.991148575128552 / (static_cast<double>(seconds) * static_cast<double>(fs));
  // Zero or negative times, and ramps shorter than about 22 samples, fall back to 1.
  return c > 0.0 && c <= 1.0 ? c : 1.0;
}

float string_octave_frequency(float octaves) {
  return static_cast<float>(261.625 * std::pow(2.0, static_cast<double>(octaves)));
}

// Semitones relative to 261.625 Hz: -12 gives 130.8125.
float string_open_frequency(float semitones) {
  return static_cast<float>(261.625 * std::pow(2.0, static_cast<double>(semitones) / 12.0));
}
