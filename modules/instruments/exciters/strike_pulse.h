// The strike pulse of the simple mallet: one impulse through four one-pole
// low-pass stages, two with the pole 1/(1 + t) and two with 1/(1 + 27t), where
// t = 2 pi fc / rate. The electric-piano voice strikes its tines with the same
// chain, so its design and its step live here.
#pragma once

#include <cmath>

struct t_strike_pulse {
  float a1, b1; // gain and feedback (negative) of stages 1 and 2
  float a2, b2; // of stages 3 and 4
  float stage[4];
};

// The coefficients before any strike: t / (1 + t) and 7t / (1 + 7t). They
// only shape the decay of the anti-denormal input until the first strike.
inline void strike_pulse_rest(t_strike_pulse* p, float t) {
  p->a1 = t / (1.0f + t);
  p->b1 = -1.0f / (1.0f + t);
  p->a2 = 7.0f * t / (1.0f + 7.0f * t);
  p->b2 = -1.0f / (1.0f + 7.0f * t);
}

// The coefficients of a strike: sqrt(t) / (1 + t) and 27t / (1 + 27t). A t
// that is negative or not finite (a stiffness or a modulation beyond every
// number) has no such chain: the strike keeps the coefficients it had.
inline void strike_pulse_design(t_strike_pulse* p, float t) {
  if (!(t >= 0.0f) || !std::isfinite(t))
    return;
  p->a1 = std::sqrt(t) / (1.0f + t);
  p->b1 = -1.0f / (1.0f + t);
  p->a2 = 27.0f * t / (1.0f + 27.0f * t);
  p->b2 = -1.0f / (1.0f + 27.0f * t);
}

// Clears the stages unless all are finite: a strike past every number
// would otherwise ring on as NaN for good. Once per block.
inline void strike_pulse_keep_finite(t_strike_pulse* p) {
  if (!(std::isfinite(p->stage[0]) && std::isfinite(p->stage[1]) && std::isfinite(p->stage[2]) &&
        std::isfinite(p->stage[3])))
    p->stage[0] = p->stage[1] = p->stage[2] = p->stage[3] = 0.0f;
}

// One frame of the chain for stage input e; answers stage 4.
inline float strike_pulse_step(t_strike_pulse* p, float e) {
  const float y1 = e - p->b1 * p->stage[0];
  const float y2 = p->a1 * y1 - p->b1 * p->stage[1];
  const float y3 = p->a2 * y2 - p->b2 * p->stage[2];
  const float y4 = p->a2 * y3 - p->b2 * p->stage[3];
  p->stage[0] = y1;
  p->stage[1] = y2;
  p->stage[2] = y3;
  p->stage[3] = y4;
  return y4;
}
