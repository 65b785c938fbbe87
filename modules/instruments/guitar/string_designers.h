// Coefficient designers of the plucked-string waveguides (the acoustic
// string in its two editions, the electric string) and of the soundboard:
// each a plain function of its inputs, with no module record behind it, so
// that every model that needs a design calls the same one and the tests can
// hold each against an independent response.
#pragma once

// Phase delay in samples, -(arg N - arg D) / w, of the filter
// sum(b[k] z^-k) / sum(a[k] z^-k) (k = 0 .. order) at w radians per sample,
// each argument taken as its principal value.
double string_phase_delay(const float* b, const float* a, int order, double w);

// The same angle the models use for the string frequency f at rate fs:
// 6.283186 f / fs.
double string_angle(float f, float fs);

// Fourth-order dispersion all-pass of inharmonicity h at half period P: four
// equal first-order all-passes (a + z^-1) / (1 + a z^-1) with
// k = (P h + 4) / 4 and a = (1 - k) / (1 + k). num = {a^4, 4a^3, 6a^2, 4a, 1},
// den = {1, 4a, 6a^2, 4a^3, a^4}; h = 0 is a pure delay of four samples.
void string_dispersion_allpass(float h, float half_period, float num[5], float den[5]);

// The pure four-sample delay: num {0, 0, 0, 0, 1}, den {1, 0, 0, 0, 0}.
void string_four_sample_delay(float num[5], float den[5]);

// Fourth-order Lagrange fractional-delay weights c0..c4 for the delay d
// (c0 weights the newest sample).
void string_lagrange5(float d, float c[5]);

// The same weights as the electric string forms them: each product of
// factors times the single-precision 1/24, 1/6 or 1/4
// ((d - 1)(d - 2)(d - 3)(d - 4) x 0.041666668, (2 - d) d (d - 3)(d - 4) x
// 0.16666667, d (d - 1)(d - 3)(d - 4) x 0.25, (1 - d) d (d - 2)(d - 4) x
// 0.16666667, d (d - 1)(d - 2)(d - 3) x 0.041666668), which can differ from
// the quotients in the last bit.
void string_lagrange5_reciprocal(float d, float c[5]);

// A designer of five Lagrange weights for a delay d.
typedef void (*StringLagrangeDesign)(float d, float c[5]);

// Second-order (three-tap) fractional-delay weights for d:
// {(d - 2)(d - 1)/2, (2 - d) d, d (d - 1)/2}.
void string_lagrange3(float d, float c[3]);

// One-pole low-pass by the tangent rule at fc Hz (limited to 0.4 fs when
// limit is set): t = tan(3.14159 fc / fs), b0 = b1 = t / (t + 1),
// a0 = 1, a1 = (t - 1) / (t + 1). coeffs = {b0, b1, a0, a1}.
void string_tangent_one_pole(float fc, float fs, bool limit, float coeffs[4]);

// One damped Newton step on the loss pole x of the one-pole
// b0 = x / (1 + x), a1 = -1 / (1 + x), so that at rate fs its squared
// magnitude at 10 kHz is what it would be at 44.1 kHz.
float string_filter_prewarp(float x, float fs);

// The frequency-dependent loss one-pole of the acoustic string: broadband
// loop gain g = exp(-delta0 N / fs) with N = floor(fs / (2 f_open)), and the
// loss Gamma warped to the rate. coeffs = {b0, b1, a0, a1}.
void string_loss_one_pole(float gamma, float delta0, float f_open, float fs, float coeffs[4]);

// The loss one-pole of the electric string: gain g = exp(-delta0 N / fs) at
// 0 Hz (N = floor(fs / (2 f_open))) and W = 2 pi Gamma (ratio f_open) K / fs,
// K = 1 + (Gamma - 1000)^2 x 6.648199e-7; b0 = g W / (1 + W), b1 = 0,
// a0 = 1, a1 = -1 / (1 + W). The fretted filter takes the ratio 0.012135922,
// the open one 0.018203883.
void string_electric_loss_one_pole(float gamma, float delta0, float f_open, float fs, float cutoff_ratio,
                                   float coeffs[4]);

// The plectrum force one-pole of the acoustic string at fc Hz (gain 1 at
// 0 Hz), prewarped like the loss filter. coeffs = {b0, b1, a0, a1}.
void string_force_one_pole(float fc, float fs, float coeffs[4]);

// Third-order loss of three first-order shelving sections at 200, 2000 and
// 10000 Hz. Section i has gain 1 at 0 Hz and g_i^2 at fs / 2, with
// e_i = exp(-loss f_i / fs), g1 = e1, g2 = e2 / g1^2, g3 = e3 / (g1^2 g2^2);
// the cascade is scaled by gain. num = {b0..b3}, den = {1, a1, a2, a3}.
// section_gains, when given, receives g1..g3.
void string_shelving_loss(float loss, float gain, float fs, float num[4], float den[4],
                          float section_gains[3] = nullptr);

// An angle in radians per sample held at 0.9 pi (0.45 of the rate) at
// most: a peak above half the rate (a body mode at a rate of a few hundred
// Hz) would have sin w < 0 and a pole outside the unit circle.
inline double string_held_angle(double w) { return w < 2.827433388230814 ? w : 2.827433388230814; }

// Peaking section of peak gain g and quality q at w radians per sample,
// normalised to a0 = 1: {b0, b1, b2, 1, a1, a2}.
void string_body_peak(double w, double g, double q, double coeffs[6]);

// The same with alpha A and alpha / A given directly.
void string_body_peak_fixed(double w, double alpha_a, double alpha_over_a, double coeffs[6]);

// Second-order low-pass with Q 0.5 at fc Hz (limited to 0.4 fs): the
// hammer-on pulse shaper. coeffs = {b0, b1, b2, 1, a1, a2}.
void string_hammer_lowpass(float fc, float fs, float coeffs[6]);

// Body size factor of a size index: {0.8, 0.9, 1.0, 1.05, 1.1}, 1.0 outside.
float string_body_size_factor(int index);

// sqrt(2) cos(x pi/2) and sqrt(2) sin(x pi/2) with the constants the gains
// have always used (pi/2 = 1.57079637, sqrt(2) = 1.41421354).
float equal_power_gain_cos(float x);
float equal_power_gain_sin(float x);

// 12 cos^4 x and 12 (sin x cos x)^2.
float mode_weight_cos4(float x);
float mode_weight_sin2cos2(float x);

// Rate c = 7 pi / (seconds x fs) of a junction ramp that closes to e^-7pi
// within the given time; a time that would give c above 1 (0, negative,
// tiny, not a number) gives 1.
double string_ramp_rate(float seconds, float fs);

// Whole samples of a switching or muting time, counted down per sample: 0
// for a time at or below 0 or not a number, INT_MAX at most (a plain time of
// -4.4e34 or 1e30 has no int, and the count must not pass INT_MIN).
int string_countdown(float seconds, float fs);

// The broadband loss delta0 (per second) as the loss designs take it: at
// least 0. A negative one (a plain value, a position far below the range)
// would give the loop a gain above 1 and the string would grow without end.
inline float string_held_delta0(float delta0) { return delta0 > 0.0f ? delta0 : 0.0f; }

// The muting impedance as the fret junction takes it: above `floor` as it
// always was (0.01 when it is not), and at most 1e9, where the reflection
// -z / (z + 2) is already -1 in single precision; an infinite one (a
// position far above the range on its exponential curve) would give the
// junction 0 / 0.
inline float string_held_z_mute(float z, float floor) {
  if (!(z > floor))
    return 0.01f;
  return z < 1e9f ? z : 1e9f;
}

// A gain that sends a wave back into the loop (the nut's reflection, the
// palm's re-injection) as the loop takes it: within -1 .. 1, at most the
// whole wave; a larger one makes the loop gain exceed 1.
inline float string_held_loop_gain(float gain) {
  if (gain > 1.0f)
    return 1.0f;
  return gain < -1.0f ? -1.0f : gain;
}

// 261.625 Hz moved by semitones (exact power).
float string_open_frequency(float semitones);

// 261.625 Hz times the exact power 2^octaves.
float string_octave_frequency(float octaves);
