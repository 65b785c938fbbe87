// The contact laws of the string machine, apart from the string: the
// implicit solve of a square-law contact spring, the bow's friction law and
// the two-contact solve of a finger pressing the string end onto an anvil.
#pragma once

#include <cmath>

// Iteration bound of every contact solve.
constexpr int kContactIterations = 101;
// A solve stops once a Newton step moves the force by at most this much.
constexpr double kContactTolerance = 0.01;

struct t_contact_result {
  double force;
  int iterations;
};

// The force F of a contact spring K d^2 whose compression this sample is
// x = c F + delta (c < 0: how much a unit of force gives way within the
// sample), from the start value f0: Newton on K x^2 - F while x > 0, on -F
// (back to no force) where x <= 0. No contact (F = 0) when delta <= 0.
inline t_contact_result contact_solve(double delta, double c, double k, double f0) {
  t_contact_result result{0.0, 0};
  if (!(delta > 0.0))
    return result;
  double f = f0;
  while (result.iterations < kContactIterations) {
    ++result.iterations;
    const double x = c * f + delta;
    double value, slope;
    if (x > 0.0) {
      value = k * x * x - f;
      slope = 2.0 * k * c * x - 1.0;
    } else {
      value = -f;
      slope = -1.0;
    }
    const double step = value / slope;
    if (!std::isfinite(step))
      break;
    f -= step;
    if (std::fabs(step) <= kContactTolerance)
      break;
  }
  result.force = std::isfinite(f) ? f : 0.0;
  return result;
}

// Bow friction: the string velocity v at the bow point after the bow acts,
// from the velocity s the string brings, the bow velocity vb, the stick
// half-width vc, the bow force fb and the wave impedance. Between the stick
// bounds the string is pulled to the weighted mean of its own velocity and
// the bow's; outside the slip bounds the bow lets it pass; the segments join
// continuously.
inline double bow_velocity(double s, double vb, double vc, double fb, double impedance) {
  const double h = fb / (2.0 * impedance);
  const double h_slip = fb / (static_cast<double>(1.8f) * impedance);
  const double bend = static_cast<double>(0.9f);
  const double slope = 9.999997615814777;  // 1 / (1 - 0.9f)
  const double lower = vb - vc;
  const double upper = vb + vc;
  if (s < lower - h_slip)
    return s;
  if (s < lower - h)
    return (s + h - bend * lower) * slope;
  if (s < upper + h)
    return (2.0 * impedance * vc * s + fb * vb) / (2.0 * impedance * vc + fb);
  if (s < upper + h_slip)
    return (s - h - bend * upper) * slope;
  return s;
}

// The finger and anvil holding the string end: forces F1 (finger) and F2
// (anvil) solving d1 = t1 + c1 F1 + c2 F2, d2 = t2 + c3 F1 + c4 F2 with
// F = K d^2 where d > 0 and F = 0 elsewhere, by a two-dimensional Newton
// solve from the start values in f1, f2.
struct t_termination_solve {
  double f1, f2;
  int iterations;
};

inline t_termination_solve termination_solve(double t1, double t2, const double c[4], double kf,
                                             double ka, double f1, double f2) {
  t_termination_solve result{f1, f2, 0};
  while (result.iterations < kContactIterations) {
    ++result.iterations;
    const double d1 = t1 + c[0] * f1 + c[1] * f2;
    const double d2 = t2 + c[2] * f1 + c[3] * f2;
    double g1, j11, j12, g2, j21, j22;
    if (d1 > 0.0) {
      g1 = kf * d1 * d1 - f1;
      j11 = 2.0 * kf * d1 * c[0] - 1.0;
      j12 = 2.0 * kf * d1 * c[1];
    } else {
      g1 = -f1;
      j11 = -1.0;
      j12 = 0.0;
    }
    if (d2 > 0.0) {
      g2 = ka * d2 * d2 - f2;
      j21 = 2.0 * ka * d2 * c[2];
      j22 = 2.0 * ka * d2 * c[3] - 1.0;
    } else {
      g2 = -f2;
      j21 = 0.0;
      j22 = -1.0;
    }
    const double det = j11 * j22 - j12 * j21;
    const double step1 = (j22 * g1 - j12 * g2) / det;
    const double step2 = (j11 * g2 - j21 * g1) / det;
    if (!std::isfinite(step1) || !std::isfinite(step2))
      break;
    f1 -= step1;
    f2 -= step2;
    if (std::fabs(step1) + std::fabs(step2) <= kContactTolerance)
      break;
  }
  result.f1 = std::isfinite(f1) ? f1 : 0.0;
  result.f2 = std::isfinite(f2) ? f2 : 0.0;
  return result;
}
