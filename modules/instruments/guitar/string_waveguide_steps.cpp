/*
 * Fits the string's geometry into the delay ring and solves the plectrum's contact force by
 * iteration. Frequencies are held to half periods the ring can carry, while junction positions and
 * bend delays are limited by distances taken between a polarisation's own indexes, so its write,
 * nut and plucking-tap indexes must be placed beforehand.
 */
#include "modules/instruments/guitar/string_waveguide_steps.h"

#include "modular/parameters/parameter_drivers.h"

namespace string_steps {

float open_frequency_in_ring(float semitones, float fs) {
  return frequency_in_ring(string_open_frequency(semitones), fs);
}

float frequency_in_ring(float f, float fs) {
  constexpr float kLongest = static_cast<float>(kStringRing - 1 - kStringNutMargin);
  constexpr float kShortest = 2.0f;
  // Negated so that NaN, like a frequency of 0, takes the longest half period, 2029 samples: about
  // 11.8 Hz at a rate of 48000.
  if (!(fs / (2.0f * f) <= kLongest))
    f = fs / (2.0f * kLongest);
  if (fs / (2.0f * f) < kShortest)
    f = fs / (2.0f * kShortest);
  return f;
}

void place_junction(int write_r, int write_l, float position, int indexes[4], float weights[5],
                    StringLagrangeDesign design) {
  const float whole = std::floor(position);
  const int n = parameter_trunc_int(whole);
  const float f = position - whole;
  // Position 100.6 has f = 0.6, so m = 2 and d = 2.2, with indexes 101, 100, 99 and 102 samples
  // from the bridge.
  const int m = f > 0.75f ? 1 : (f > 0.25f ? 2 : 3);
  indexes[0] = (write_r - n - 1) & kStringRingMask;
  indexes[1] = (write_l + n) & kStringRingMask;
  indexes[2] = (write_r - (n + 1 - m)) & kStringRingMask;
  indexes[3] = (write_l + n + 4 - m) & kStringRingMask;
  design(2.0f * f + static_cast<float>(m) - 1.0f, weights);
}

void place_incoming_junction(GuitarStringIndexes& x, float position, float weights[5],
                             StringLagrangeDesign design) {
  // The farthest index lies at most n + 3 samples out, so this margin keeps it short of the nut.
  const float nut = static_cast<float>((x.nut_l - x.write_l) & kStringRingMask) - 5.0f;
  const float taps = static_cast<float>((x.pluck_tap_l - x.write_l) & kStringRingMask) + 1.0f;
  if (!(position <= nut))
    position = nut;
  // Tested last, so the taps' limit wins if the two cross.
  if (position < taps)
    position = taps;
  int at[4];
  place_junction(x.write_r, x.write_l, position, at, weights, design);
  x.incoming_junction_r = at[0];
  x.incoming_junction_l = at[1];
  x.incoming_junction_r_source = at[2];
  x.incoming_junction_l_source = at[3];
}

float contact_newton(float k, float r, float p, float cf, float vf, float c0, float e, int max_steps,
                     float tolerance, int* steps) {
  float force = 0.0f;
  for (int evaluation = 1;; ++evaluation) {
    if (evaluation > max_steps) {
      if (steps != nullptr)
        *steps = max_steps;
      return 0.0f;
    }
    const float y = cf * force + c0;
    float g, slope;
    // The step here is exactly -force, so a c0 outside (0, p) ends the first evaluation with force
    // 0.
    if (y >= p || y <= 0.0f) {
      g = -force;
      slope = -1.0f;
    } else {
      const float yp = y / p;
      const float q = 4.0f * yp * yp - 4.0f * yp + 1.0f;
      g = 4.0f * (k * y * (2.0f * yp * yp - 3.0f * yp + 1.0f) + (vf * force + e) * r * q) - force;
      slope = 4.0f * (q * r * vf + ((8.0f * y / (p * p) - 4.0f / p) * r + (6.0f * yp * yp - 6.0f * yp + 1.0f) * k) * cf) - 1.0f;
    }
    const float step = -g / slope;
    force += step;
    if (std::fabs(step) <= tolerance) {
      if (steps != nullptr)
        *steps = evaluation;
      return force;
    }
  }
}

float clamp_bend_delay(const GuitarStringIndexes& x, float delay) {
  const float nut = static_cast<float>((x.nut_l - x.write_l) & kStringRingMask);
  // With the nut 118 samples out this is -115, giving k = -117: the read starts one sample short
  // of the nut.
  const float shortest = 3.0f - nut;
  const float longest = static_cast<float>(kStringRing) - nut - 6.0f;
  if (!(delay >= shortest))
    return shortest;
  return delay > longest ? longest : delay;
}

}  // namespace string_steps
