// The controller laws of the types tuned in octaves by coarse and fine
// messages (the comb filter, the pitch shifter): a quadratic coarse law
// around an offset and a fine law of about +-1/4 octave with 0 at 64, with
// their inverses for get_value.
#pragma once

#include <cmath>

// coarse = (p x 0.00011326262 + 0.030055411) x p + offset, in octaves.
inline float octave_coarse(float p, float offset) { return (p * 0.00011326262f + 0.030055411f) * p + offset; }

// The position octave_coarse gives coarse from, plus the half for rounding.
inline double octave_coarse_position(float coarse, float offset) {
  return (std::sqrt((coarse - offset) * 0.00045305048f + 0.0009033277f) - 0.030055411f) * 4414.519094867658 +
         0.5;
}

// fine = +-((|p - 64|) x 0.036375)^1.3 / 12, the sign of p - 64.
inline float octave_fine(float p) {
  const double side = p >= 64.0f ? (p - 64.0f) * 0.036375 : (64.0f - p) * 0.036375;
  const float magnitude = static_cast<float>(std::pow(side, 1.3) * 0.08333333333333333);
  return p >= 64.0f ? magnitude : -magnitude;
}

// The position octave_fine gives fine from (64.4 in the middle).
inline double octave_fine_position(float fine) {
  return fine >= 0.0f ? 64.4 + std::pow(fine * 12.0f, 0.7692f) * 27.49140812384657
                      : 64.4 - std::pow(-fine * 12.0f, 0.7692f) * 27.49140812384657;
}
