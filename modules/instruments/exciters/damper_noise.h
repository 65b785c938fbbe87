// The damper noise model: an impulse at a damper's lift or drop feeds a
// two-stage envelope filter whose output multiplies a two-stage low-passed,
// uncentred noise. The noise_damper module and the electric-piano voice both
// run it.
#pragma once

#include <cmath>

struct t_damper_coeffs {
  float envelope_gain;     // G1
  float envelope_feedback; // F1 (negative)
  float noise_gain;        // G2
  float noise_feedback;    // F2 (negative)
};

// The envelope pair from w0 = 2 pi stiffness / rate, before any trigger.
inline void damper_rest_envelope(t_damper_coeffs* c, float w0) {
  c->envelope_gain = w0 / (1.0f + w0);
  c->envelope_feedback = -1.0f / (1.0f + w0);
}

// The noise pair before any trigger: its corner is 22 w0.
inline void damper_rest_noise(t_damper_coeffs* c, float w0) {
  c->noise_gain = 22.0f * w0 / (1.0f + 22.0f * w0);
  c->noise_feedback = -1.0f / (1.0f + 22.0f * w0);
}

// The coefficients of a trigger rise, w = 2 pi f / rate with f following the
// pitch: sqrt(w) / (1 + w) for the envelope, a noise corner at 19 w.
// A w that is negative or not finite (a pitch or stiffness beyond every
// number) designs nothing: the coefficients stay as they were.
inline void damper_design(t_damper_coeffs* c, float w) {
  if (!(w >= 0.0f) || !std::isfinite(w))
    return;
  c->envelope_gain = std::sqrt(w) / (1.0f + w);
  c->envelope_feedback = -1.0f / (1.0f + w);
  c->noise_gain = 19.0f * w / (1.0f + 19.0f * w);
  c->noise_feedback = -1.0f / (1.0f + 19.0f * w);
}

// One frame: input is the envelope filter's input (a weighted impulse or the
// denormal guard), r a 15-bit random draw; envelope and noise hold the two
// states of each filter. Answers the noise under the envelope.
inline float damper_frame(const t_damper_coeffs* c, float input, float envelope[2], float noise[2], int r) {
  envelope[0] = input - c->envelope_feedback * envelope[0];
  envelope[1] = c->envelope_gain * envelope[0] - c->envelope_feedback * envelope[1];
  noise[0] = c->noise_gain * 3.0517578e-05f * static_cast<float>(r) - c->noise_feedback * noise[0];
  noise[1] = c->noise_gain * noise[0] - c->noise_feedback * noise[1];
  return noise[1] * envelope[1];
}
