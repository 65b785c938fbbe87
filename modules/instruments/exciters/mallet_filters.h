// Filter designs and strike laws of the mallet exciters kvf_mallet and
// zv_mallet: a two-pole low-pass that shapes the force pulse, a two-pole
// high-pass that colours the noise, and the noise share of a strike.
#pragma once

// The two editions of the mallet.
enum MalletVariant { mallet_variant_kvf = 0, mallet_variant_zv = 1 };

// Largest angle a design uses: that of 21 kHz at 44.1 kHz.
constexpr float kMalletMaxAngle = 2.9919932f;

// Force filter: two-pole low-pass with Q 0.5 at f Hz and rate Hz whose gain
// keeps the pulse height independent of f: num = {b0, b1, b2},
// den = {1, a1, a2}.
void kvf_mallet_filter_coeffs_1(float f, float rate, MalletVariant variant, float num[3],
                                float den[3]);

// The force pulse's cut-off (Hz) of a strike: the stiffness raised by
// `octaves` (the stiffness modulation times its depth), within 10..20000 Hz
// (not a number: the top).
float kvf_mallet_cutoff(float stiffness, float octaves);

// The Q of kvf_mallet's contact-noise high-pass (kvf_mallet_filter_coeffs_2),
// and its cut-off's default (noise_frequency, Hz).
constexpr float kvf_mallet_contact_q = 0.7f;
// The same filter's Q as a reset designs it, until the noise's frequency
// or type next changes.
constexpr float kvf_mallet_reset_q = 0.5f;
constexpr float kvf_mallet_contact_cutoff = 1000.0f;

// Noise filter: the standard two-pole high-pass at f Hz with the given Q.
void kvf_mallet_filter_coeffs_2(float f, float q, float rate, float num[3], float den[3]);

// Noise share L (0..1) of a strike for the noise amount a (parameter plus
// modulation): input strikes and manual strikes (message 12) differ.
float mallet_noise_mix(MalletVariant variant, float a, bool manual);
