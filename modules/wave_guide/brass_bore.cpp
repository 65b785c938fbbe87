// The brass bore: the mouthpiece network, each note's bore length, delay,
// reflection and output filters, and the two methods that tune the bore
// lengths until the notes play at their pitch. Runs on parameter changes
// only. Brass takes the speed of sound as 340 m/s (170 and 85 are its half
// and quarter).
#include <cmath>
#include <complex>
#include <cstring>

#include "modules/wave_guide/brass.h"

namespace {

using cplx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;

// A polynomial in z^-1 with a direct part and a part delayed by the note's
// bore delay: D(z) + z^-N E(z). The reflection filters only ever multiply
// such a pair by plain polynomials, so the delayed part never meets itself.
struct SplitPoly {
  // Seven terms suffice: the longest products below, for a cone with the mouthpiece branch, reach
  // z^-5 in the direct part and z^-4 in the delayed part. That is also why six direct and five
  // delayed coefficients are stored per note.
  static constexpr int kSize = 7;
  double direct[kSize] = {};
  double delayed[kSize] = {};

  // Takes the coefficients from z^0 upwards, at most kSize of them; the rest stay 0.
  static SplitPoly plain(std::initializer_list<double> c) {
    SplitPoly p;
    int i = 0;
    for (double v : c)
      p.direct[i++] = v;
    return p;
  }
  SplitPoly operator+(const SplitPoly& o) const {
    SplitPoly r;
    for (int i = 0; i < kSize; ++i) {
      r.direct[i] = direct[i] + o.direct[i];
      r.delayed[i] = delayed[i] + o.delayed[i];
    }
    return r;
  }
  SplitPoly operator*(double k) const {
    SplitPoly r;
    for (int i = 0; i < kSize; ++i) {
      r.direct[i] = direct[i] * k;
      r.delayed[i] = delayed[i] * k;
    }
    return r;
  }
  // Product with a polynomial that has no delayed part.
  SplitPoly operator*(const SplitPoly& plain) const {
    // The right operand's delayed part is ignored, so the order of factors matters: Qs * Gb keeps
    // the bore delay, Gb * Qs would lose it.
    SplitPoly r;
    for (int i = 0; i < kSize; ++i)
      for (int j = 0; i + j < kSize; ++j) {
        r.direct[i + j] += direct[i] * plain.direct[j];
        r.delayed[i + j] += delayed[i] * plain.direct[j];
      }
    return r;
  }
};

struct Mouthpiece {
  bool exists = false;
  bool branch = false; // the mouthpiece terms enter the bore filters
  // S, Sb and S1 are the areas of tube, cup and throat, V the cup volume. wH is in radians per
  // second. g and k describe the throat as g + k*s, a loss plus a term that grows with frequency.
  double S = 0, Sb = 0, V = 0, S1 = 0, r1eff = 0, wH = 0, d = 0, g = 0, k = 0;
};

Mouthpiece mouthpiece_of(const BrassParameters* s) {
  Mouthpiece m;
  const double r = s->p_tube_radius.value(), rb = s->p_cup_radius.value();
  const double L1 = s->p_embouchure_length.value(), r1 = s->p_embouchure_radius.value();
  m.S = kPi * r * r;
  m.Sb = kPi * rb * rb;
  // The factor is 2*pi/3, so the cup counts as a hemisphere of radius rb.
  m.V = 2.094395102393193 * rb * rb * rb;
  m.exists = L1 != 0.0;
  if (m.exists && s->embouchure_angle != 0.0) {
    double P = r1 / std::sin(s->embouchure_angle / 2);
    // P is the distance from the cone's apex to its r1 end, so the far end has radius r1 * (L1 +
    // P) / P. root is the geometric mean of the two end radii, and S1 is the area at that mean.
    double root = r1 * std::sqrt((L1 + P) / P);
    double grow = 1 + L1 * 0.41666666666666663 / P;
    m.r1eff = root * grow * grow;
    m.S1 = kPi * root * root;
  } else {
    m.r1eff = r1;
    m.S1 = kPi * r1 * r1;
  }
  if (!m.exists)
    return m; // d, g and k stay 0: no cup and no throat loss
  // Helmholtz resonance of cup and throat. 6.7058e-6 is 1 / (1.29 * 340^2), so the density cancels
  // and this equals 340 * sqrt(S1 / (V * L1)).
  m.wH = 1 / std::sqrt(m.V * 6.705828706311526e-6 * L1 * 1.29 / m.S1);
  // The negated test below also catches a value that is not a number, and the infinity that a cup
  // of zero volume gives. The limit lies under rate * pi, so at a positive rate branch depends on
  // wH being above 0.
  const double limit = s->rate * 0.49975012493753124;
  if (!(m.wH <= limit))
    m.wH = limit;
  // Length of a cylinder with the cup's area and volume: (2/3 * pi * rb^3) / (pi * rb^2).
  m.d = 2.0 / 3.0 * rb;
  const double gr1 = s->p_loss_embouchure.value();
  // e is the throat's loss factor at wH, 1 when lossless. It becomes a resistance g: e = 1 gives
  // 0, e = 0.9 gives 0.1 / 1.9, about 0.053.
  double e = std::exp(-(340 * L1) * (2 * gr1 / (m.r1eff * 6269.290230959164)) *
                      0.00029465727652959385 * std::sqrt(m.wH / 2));
  m.g = (1 - e) / (1 + e);
  m.k = (1 - m.g) * L1 * 0.0029411764705882353;
  m.branch = m.wH > 0 && m.wH < s->rate * kPi;
  return m;
}

// d held to lo .. hi (not a number gives lo) before it becomes an int.
int clamp_int(double d, int lo, int hi) {
  if (!(d >= lo))
    return lo;
  return d > hi ? hi : static_cast<int>(d);
}

// Without a throat the first taps are 1 and the others 0, so the signal passes unchanged.
// localized picks between taps at the real round-trip delays (0) and a lumped form with short
// fixed delays (1); another value leaves the previous coefficients in place.
void set_network(BrassParameters* s, const Mouthpiece& m) {
  if (!m.exists) {
    s->rad_feedback = 0;
    s->rad_p_1 = s->rad_u_1 = 1.0;
    s->rad_p_2 = s->rad_p_3 = s->rad_p_4 = s->rad_p_5 = 0;
    s->rad_u_2 = s->rad_u_3 = s->rad_u_4 = s->rad_u_5 = 0;
    s->rad_delay_1 = s->rad_delay_2 = s->rad_delay_3 = s->rad_delay_4 = 0;
    return;
  }
  const double a = brass_radiation_loss(s);
  const double L1 = s->p_embouchure_length.value();
  const double S = m.S, Sb = m.Sb, S1 = m.S1, d = m.d;
  if (s->localized == 0) {
    double F = S1 / S, H = Sb / S1, I = Sb / S, J = H + F + I, M = S / S1;
    double N = M + (S + S1) / Sb, O = (J + N + 2) / 4;
    // O adds up each area ratio and its inverse, so it can't fall below 2 except by rounding, and
    // t stays at or under 1. With three equal areas J = N = 3, O = 2 and t = 1; taps 1 to 4 are
    // then 0 and tap 5 is 1 - a.
    double t = 2 / (O > 2 ? O : 2);
    double q = (1 - a) / 4;
    s->rad_feedback = a;
    s->rad_p_1 = t * (1 + H - (Sb + S1) / S) / 4;
    s->rad_p_2 = -a * s->rad_p_1;
    s->rad_p_3 = t * q * (F + 1 - I - H);
    s->rad_p_4 = t * q * (1 + I - F - H);
    s->rad_p_5 = t * q * (1 + J);
    s->rad_u_1 = t * (S1 / Sb + 1 - S / Sb - M) / 4;
    s->rad_u_2 = -a * s->rad_u_1;
    s->rad_u_3 = t * q * (1 - S / Sb + M - S1 / Sb);
    s->rad_u_4 = t * q * (1 + (S - S1) / Sb - M);
    s->rad_u_5 = t * q * (1 + N);
    // The network reads these delays back from the lines: keep them inside.
    double d2 = std::floor(s->rate / 170 * L1 + 0.5), d3 = std::floor(s->rate / 170 * d + 0.5);
    s->rad_delay_1 = 0;
    // One round trip in samples, rounded: at 44100 Hz an L1 of 0.01 gives 2.59 and so 3.
    s->rad_delay_2 = clamp_int(d2, 0, 4000);
    s->rad_delay_3 = clamp_int(d3, 0, 4000);
    s->rad_delay_4 = s->rad_delay_2 + s->rad_delay_3;
  } else if (s->localized == 1) {
    // 115600 is 340 squared. I2 is a divisor in u, so this form needs a other than 1 and nonzero
    // L1, Sb and d.
    double R = s->rate, G = R * (1 - a) * d, H2 = R * G, I2 = H2 * Sb * L1, J2 = 115600 * S1;
    double u = 4 * J2 / I2;
    s->rad_feedback = a;
    s->rad_p_1 = 1.0;
    double L = R * d * (a - 1), O2 = (a - 1) * R * L1, P2 = S1 * L, Q2 = 115600 * S * S1;
    double U = S1 * (1 - a), V2 = 2 * R * L1 * L, W2 = (1 - a) * R * L1, Y2 = S1 * G;
    // O2 is -W2 and P2 is -Y2, so tap 2 is the negative of tap 4, here and in the rad_u set.
    s->rad_p_2 = u * (S1 * S1 * O2 + Sb * P2) * 170 / Q2;
    s->rad_p_3 = u * (462400 * U + Sb * V2) * 0.25 / J2;
    s->rad_p_4 = u * (S1 * S1 * W2 + Sb * Y2) * 170 / Q2;
    // u cancels here, leaving 1; in the same way rad_u_1 and rad_u_5 come to (S1 / Sb)^2.
    s->rad_p_5 = u * 0.25 * I2 / J2;
    s->rad_u_1 = s->rad_u_5 = u * 0.25 * S1 * L1 * H2 / (115600 * Sb);
    double Z = 1 / (S1 * 115600 * Sb);
    s->rad_u_2 = Z * u * (P2 + Sb * O2) * 170 * S;
    s->rad_u_3 = Z * u * 0.25 * (462400 * Sb * U + V2 * S1 * S1);
    s->rad_u_4 = Z * u * (Y2 + Sb * W2) * 170 * S;
    s->rad_delay_1 = 0;
    s->rad_delay_2 = 2;
    s->rad_delay_3 = 3;
    s->rad_delay_4 = 4;
  }
}

double note_hz(const BrassParameters* s, int i) { return s->A4 * std::pow(2.0, (i - 69) / 12.0); }

// Everything one note's bore gives, before it is stored.
struct NoteBore {
  double length = 0, apex = 0, ae = 0, be = 0;
  int delay = 1, extra = 1;
  // The signs follow a recursive filter: the denominator is 1 minus the ac and acD terms, the
  // numerator the sum of bc and bcD. ac[0] therefore stays 0.
  double ac[6] = {}, acD[5] = {}, bc[6] = {}, bcD[5] = {};
};

// Computes note i's bore for length L; false when the loss fit has no real
// solution (the note then keeps what it had).
bool note_bore(const BrassParameters* s, const Mouthpiece& m, int i, double L, bool response,
               NoteBore* out) {
  // Lmin is the length whose round trip lasts one sample, about 3.5 mm at 48000 Hz.
  const double rate = s->rate, Lmin = 170 / rate;
  if (!(L >= Lmin) || !std::isfinite(L))
    L = Lmin;
  const double r = s->p_tube_radius.value();
  const double theta = s->tube_theta;
  const bool cone = theta != 0.0;
  double x0 = 1.0e10, reff = r;
  if (cone) {
    // x0 is the distance from the apex to the narrow end; a cylinder keeps the huge default, as if
    // its apex were infinitely far away. reff is the radius 5/12 of the way along, used for the
    // wall losses.
    x0 = r / std::sin(theta / 2);
    reff = r * (1 + L * 0.41666666666666663 / x0);
  }
  double w1, w2;
  if (!cone) {
    // 170 * pi / L is the quarter-wave resonance in radians per second, 85 / L in Hz; a tube
    // closed at one end has its next one at three times that.
    w1 = 534.0707511102643 / L;
    w2 = 3 * w1;
  } else {
    // Closed-form estimates for a cone. For a very distant apex they come to about 562 / L and
    // 1582 / L, near the cylinder's 534 / L and 1602 / L.
    w1 = (16 * L + 37.69911184307748 * L + 88.82643960980404 * x0) * 85 /
         (L * (4 * L + 4 * x0 + 9.42477796076937 * x0));
    w2 = (16 * L + 87.96459430051412 * L + 483.6106156533776 * x0) * 85 /
         (L * (4 * L + 4 * x0 + 21.99114857512853 * x0));
  }
  if (m.branch) {
    // With a mouthpiece, the filter is fitted at the bore's first resonance and at wH, lower one
    // first. The second bore resonance is dropped.
    double first = w1;
    w1 = first < m.wH ? first : m.wH;
    w2 = first > m.wH ? first : m.wH;
  }
  double rho1 = 1, rho2 = 1, ae;
  if (s->radiation_sign == -1.0) {
    const int n = static_cast<int>(s->p_overblow_note.value());
    double Lmax = 85 / note_hz(s, n);
    if (!(Lmax >= Lmin))
      Lmax = Lmin;
    // The radiating radius is taken further along the cone for short bores: L at 0.4 of Lmax gives
    // floor(2.5) = 2 and a factor of 5, while L above Lmax gives 1, the bore's own end.
    double rB = r + L * std::sin(theta / 2) * (2 * std::floor(Lmax / L) + 1);
    double q = 0.6133 * rate * rB;
    ae = q / (q + 340);
    auto rho = [rB](double w) {
      // x is the frequency relative to the opening's size. The factor is 1 at x = 0 and about 0.48
      // at x = 1.
      double x = w * rB / 340, x2 = x * x, x4 = x2 * x2;
      return (x4 / 16 - 0.12386311 * x2 + 1) / (x4 / 16 + 0.87613689 * x2 + 1);
    };
    rho1 = rho(w1);
    rho2 = rho(w2);
  } else {
    double q = 0.6133 * rate * s->p_tube_radius_rad.value();
    ae = q / (q + 340);
  }
  const double Gr = s->p_tube_losses_gain.value();
  auto attenuation = [&](double w, double rho) {
    return rho * std::exp(-(340 * L) * (2 * Gr / (reff * 6269.290230959164)) *
                          0.00029465727652959385 * std::sqrt(2 * w));
  };
  const double A1 = attenuation(w1, rho1), A2 = attenuation(w2, rho2);
  const double c1 = std::cos(w1 / rate), c2 = std::cos(w2 / rate);
  // Fits a one-pole filter W / (1 - X z^-1) whose squared gain is A1 at w1 and A2 at w2. Equating
  // the two conditions gives Z X^2 - 2 Y X + Z = 0.
  const double Y = c1 * A1 - c2 * A2, Z = A1 - A2;
  const double disc = Y * Y - Z * Z;
  // A negative or undefined root, or equal attenuations that would divide by zero, ends the fit
  // before anything is written to out.
  if (!(disc >= 0) || Z == 0)
    return false;
  // The two roots multiply to 1, and for positive Y this one lies inside the unit circle. With Y =
  // 0.5 and Z = 0.3, T is 0.1 and X is 1/3; the other root would be 3 and the filter unstable.
  const double T = Y - std::sqrt(disc);
  const double X = T / Z;
  const double W = s->extremity_sign * std::sqrt(T * 2 * A1 * A2 * (c1 - c2)) / Z;
  // The round trip in samples minus the fitted filter's group delay at w1, so that line and filter
  // together last as long as the bore.
  const double D = L * rate / 170 - X * (X - c1) / (X * (2 * c1 - X) - 1);
  if (!std::isfinite(X) || !std::isfinite(W) || !std::isfinite(D))
    return false;

  out->length = L;
  out->apex = x0;
  out->ae = ae;
  out->be = 1 - ae;
  out->delay = clamp_int(std::floor(D + 0.5), 1, kBrassMaxBoreDelay);
  // From note n upwards the extra tap starts at a third of the delay: D = 300 gives 300 and 100.
  // Lower notes get the same value for both.
  const int n = static_cast<int>(s->p_overblow_note.value());
  out->extra = i < n ? out->delay
                     : clamp_int(std::floor(D * 0.33333333333333337 + 0.5), 1, kBrassMaxBoreDelay);

  const double ap = s->p_ap.value();
  const double K = 2 * rate;
  std::memset(out->ac, 0, sizeof out->ac);
  std::memset(out->acD, 0, sizeof out->acD);
  std::memset(out->bc, 0, sizeof out->bc);
  std::memset(out->bcD, 0, sizeof out->bcD);
  // Only the retuning call passes response as true. A plain cylinder then leaves out the ap
  // allpass and needs just these five terms.
  if (!cone && !m.branch && response) {
    out->ac[1] = X;
    out->acD[0] = -W;
    out->bc[0] = 1;
    out->bc[1] = -X;
    out->bcD[0] = -W;
  } else if (cone && !m.branch) {
    // v divides by the leading term 1 + u, which this case needs because it doesn't reach the
    // division by a0 below.
    const double u = 170 / (rate * x0), v = 1 / (1 + u);
    out->bc[0] = v;
    out->bc[1] = -(1 + X) * v;
    out->bc[2] = X * v;
    out->bcD[0] = -W * v;
    out->bcD[1] = W * v;
    out->ac[1] = (X * (1 + u) + 1 - u) * v;
    out->ac[2] = -X * (1 - u) * v;
    out->acD[0] = -W * (1 - u) * v;
    out->acD[1] = W * (1 - u) * v;
  } else {
    // Q is (1 - X z^-1)(1 + ap z^-1) and P is W (ap + z^-1) behind the bore delay, so P / Q is the
    // loss filter in series with an allpass. The bore's impedance is then (Q - P) / (Q + P).
    const SplitPoly Q = SplitPoly::plain({1, ap - X, -X * ap});
    SplitPoly P;
    P.delayed[0] = W * ap;
    P.delayed[1] = W;
    const SplitPoly Qc = Q + P * -1.0, Qs = Q + P;
    SplitPoly Bp, Ap;
    if (!m.branch) {
      Bp = Qc;
      Ap = Qs;
    } else {
      const SplitPoly one_plus = SplitPoly::plain({1, 1}), one_minus = SplitPoly::plain({1, -1});
      // Bilinear transform: s becomes K (1 - z^-1) / (1 + z^-1). This is g + k*s multiplied by 1 +
      // z^-1, so that it stays a polynomial.
      const SplitPoly Gb = SplitPoly::plain({m.g + m.k * K, m.g - m.k * K});
      SplitPoly zt_den = Qs, num;
      if (!cone) {
        num = Qc * one_plus * m.S1 + Qs * Gb * m.S;
      } else {
        const double u = 170 / (rate * x0);
        zt_den = Qs * one_minus + Qc * one_plus * u;
        num = Qc * SplitPoly::plain({1, 0, -1}) * m.S1 + zt_den * Gb * m.S;
      }
      // The throat is already in series with the bore in num; here the cup volume goes in
      // parallel. Multiplying both sides by the powers of 1 + z^-1 clears the fractions.
      Bp = num * one_plus * (340 * m.S);
      Ap = zt_den * one_plus * one_plus * (340 * m.S * m.S1) + num * one_minus * (m.V * K);
    }
    // The stored form assumes a denominator that starts with 1, so everything is divided by a0.
    const double a0 = Ap.direct[0];
    if (!(a0 != 0) || !std::isfinite(a0))
      return false;
    for (int c = 0; c < 6; ++c) {
      out->bc[c] = Bp.direct[c] / a0;
      if (c >= 1)
        out->ac[c] = -Ap.direct[c] / a0;
    }
    for (int c = 0; c < 5; ++c) {
      out->bcD[c] = Bp.delayed[c] / a0;
      out->acD[c] = -Ap.delayed[c] / a0;
    }
  }
  // Gain scales the numerator only, which leaves the resonances where they are.
  const double gain = s->p_embouchure_gain.value();
  for (double& b : out->bc)
    b *= gain;
  for (double& b : out->bcD)
    b *= gain;
  for (double v : out->ac)
    if (!std::isfinite(v))
      return false;
  for (double v : out->acD)
    if (!std::isfinite(v))
      return false;
  return true;
}

void store_note(BrassParameters* s, int i, const NoteBore& b, bool with_extra) {
  s->bore_length[i] = b.length;
  // One value serves all notes, since the apex depends on tube radius and angle and not on the
  // note.
  s->apex_distance = b.apex;
  s->ae[i] = b.ae;
  s->be[i] = b.be;
  s->note_delay_table[i] = b.delay;
  if (with_extra)
    s->note_extra_table[i] = b.extra;
  std::memcpy(s->ac[i], b.ac, sizeof b.ac);
  std::memcpy(s->acD[i], b.acD, sizeof b.acD);
  std::memcpy(s->bc[i], b.bc, sizeof b.bc);
  std::memcpy(s->bcD[i], b.bcD, sizeof b.bcD);
  s->bore_fit_valid[i] = 1;
}

// A note whose fit never succeeded takes the filters and delays of the
// nearest note that has one, so no table is left without a value.
void borrow_nearest(BrassParameters* s, int i) {
  // A borrowed note keeps its flag at 0, so it never becomes a source itself and is replaced once
  // its own fit succeeds. At equal distance the lower note wins; if no note has a fit, nothing is
  // written.
  if (s->bore_fit_valid[i])
    return;
  for (int step = 1; step < 128; ++step)
    for (int from : {i - step, i + step})
      if (from >= 0 && from < 128 && s->bore_fit_valid[from]) {
        s->ae[i] = s->ae[from];
        s->be[i] = s->be[from];
        s->note_delay_table[i] = s->note_delay_table[from];
        s->note_extra_table[i] = s->note_extra_table[from];
        std::memcpy(s->ac[i], s->ac[from], 6 * sizeof(double));
        std::memcpy(s->acD[i], s->acD[from], 5 * sizeof(double));
        std::memcpy(s->bc[i], s->bc[from], 6 * sizeof(double));
        std::memcpy(s->bcD[i], s->bcD[from], 5 * sizeof(double));
        return;
      }
}

}  // namespace

void brass_compute_bore(BrassParameters* s) {
  const Mouthpiece m = mouthpiece_of(s);
  set_network(s, m);
  const double Lmin = 170 / s->rate;
  const int n = static_cast<int>(s->p_overblow_note.value());
  const double L1 = s->p_embouchure_length.value();
  bool failed[128] = {};
  for (int i = 0; i < 128; ++i) {
    // A quarter wavelength less the length that throat and cup take up. Notes from n upwards use
    // three times as much, to sound on the next resonance.
    double L = 85 / note_hz(s, i) - L1 - m.d;
    if (i >= n)
      L *= 3;
    if (!(L >= Lmin))
      L = Lmin;
    NoteBore b;
    if (note_bore(s, m, i, L, false, &b)) {
      store_note(s, i, b, true);
    } else {
      s->bore_length[i] = L;
      failed[i] = true;
    }
  }
  // Borrowing waits until all 128 fits are done, so the nearest valid note above can be found as
  // well as the one below.
  for (int i = 0; i < 128; ++i)
    if (failed[i])
      borrow_nearest(s, i);
}

void brass_compute_bore_response(BrassParameters* s, double length, int note) {
  if (note < 0 || note > 127)
    return;
  const Mouthpiece m = mouthpiece_of(s);
  NoteBore b;
  if (note_bore(s, m, note, length, true, &b)) {
    // The extra delay is left alone here: the first tuning method sets it after this call, the
    // second keeps the one from brass_compute_bore.
    store_note(s, note, b, false);
  } else {
    const double Lmin = 170 / s->rate;
    s->bore_length[note] = length >= Lmin && std::isfinite(length) ? length : Lmin;
    borrow_nearest(s, note);
  }
}

// Evaluates note i's denominator A and numerator B at w radians per sample. A nonzero
// register_weight adds the delayed part a second time at the extra delay, scaled by that weight.
void brass_bore_response_at(const BrassParameters* s, int i, double w, double register_weight,
                            double* a_re, double* a_im, double* b_re, double* b_im) {
  const cplx step = std::polar(1.0, -w);
  const cplx atN = std::polar(1.0, -w * s->note_delay_table[i]);
  const cplx atE = std::polar(1.0, -w * s->note_extra_table[i]);
  cplx A = 1.0, B = s->bc[i][0], zc = 1.0;
  for (int c = 1; c <= 5; ++c) {
    zc *= step;
    A -= s->ac[i][c] * zc;
    B += s->bc[i][c] * zc;
  }
  cplx dA = 0.0, dB = 0.0;
  zc = 1.0;
  for (int c = 0; c <= 4; ++c) {
    dA += s->acD[i][c] * zc;
    dB += s->bcD[i][c] * zc;
    zc *= step;
  }
  A -= dA * atN;
  B += dB * atN;
  if (register_weight != 0.0) {
    A -= register_weight * dA * atE;
    B += register_weight * dB * atE;
  }
  *a_re = A.real();
  *a_im = A.imag();
  *b_re = B.real();
  *b_im = B.imag();
}

void brass_tune_instrument(BrassParameters* s) {
  brass_update_reed_filter(s);
  // brass_build_bore_tables_alt starts from the lengths and filters already stored, so this has to
  // run first.
  brass_compute_bore(s);
  if (s->strong_reed_on == 0)
    brass_build_bore_tables(s);
  else
    brass_build_bore_tables_alt(s);
}

// With K = rate / 2, bin k lies at k Hz; the tuning code relies on this when it compares bins with
// note frequencies.
int brass_tune_bins(const BrassParameters* s) { return static_cast<int>(std::floor(s->rate * 0.5)); }

int brass_tune_last_bin(const BrassParameters* s) {
  const int K = brass_tune_bins(s);
  return K - 1 < kBrassTuneLastBin ? K - 1 : kBrassTuneLastBin;
}

// The curve doesn't depend on the note, so one computation serves every note and pass. Numerator
// and denominator are both multiplied by Dr, which avoids dividing by it.
void brass_compute_reed_curve(BrassParameters* s) {
  const int K = brass_tune_bins(s);
  const double z = s->p_z_cor.value() * 0.5830951894845301, R = z * 0.9705882352941174;
  const double aa[6] = {s->aa1, s->aa2, s->aa3, s->aaD, s->aaDm1, s->aaDm2};
  const double ba[6] = {s->ba1, s->ba2, s->ba3, s->ba4, s->baDm1, s->baDm2};
  const double lag[6] = {1, 2, 3, static_cast<double>(s->Da), s->Da + 1.0, s->Da + 2.0};
  const int last_bin = brass_tune_last_bin(s);
  for (int k = 0; k <= last_bin; ++k) {
    const double w = k * kPi / K;
    cplx Nr = 0.0, Dr = 1.0;
    for (int t = 0; t < 6; ++t) {
      cplx e = std::polar(1.0, -lag[t] * w);
      Nr += ba[t] * e;
      Dr -= aa[t] * e;
    }
    s->reed_curve[k] = (((1 + R) * Dr - z * Nr) / (z * Nr + (1 - R) * Dr)).imag();
  }
}

int brass_first_method_bin(const BrassParameters* s, int i) {
  const int K = brass_tune_bins(s);
  const int last_bin = brass_tune_last_bin(s);
  const bool upper = i >= static_cast<int>(s->p_overblow_note.value());
  const double reg = upper ? 1 - s->p_register_hole.value() : 0.0;
  // The search starts below the wanted pitch: with A4 at 440, note 69 starts at bin 293, or at 147
  // when it is an upper note.
  const int j = clamp_int(std::floor(note_hz(s, i) / (upper ? 3.0 : 1.5) + 0.5), 20, 4000);
  return brass_crossing_bin(
      [&](int k) {
        double ar, ai, br, bi;
        brass_bore_response_at(s, i, k * kPi / K, reg, &ar, &ai, &br, &bi);
        const cplx A(ar, ai), B(br, bi);
        return static_cast<float>(((B - A) / (A + B)).imag() - s->reed_curve[k]);
      },
      j, last_bin, upper ? 2 : 1);
}

// Averages the fundamentals implied by crossings 2 to 4, skipping the first: 110, 236, 351, 468
// give 118, 117, 117 and so 117.33. Fewer than two crossings give -1.
double brass_average_f0(const int* crossings, int count) {
  const int l = count < 4 ? count : 4;
  if (l < 2)
    return -1.0;
  double sum = 0;
  for (int m = 2; m <= l; ++m)
    sum += crossings[m - 1] / static_cast<double>(m);
  return sum / (l - 1);
}

void brass_map_candidates(double A4, const int* crossings, int count, int setting, double* best,
                          int* winner) {
  for (int k = 20; k <= 90; ++k) {
    const double T = std::floor(A4 * std::pow(2.0, (k - 69) / 12.0) + 0.5);
    for (int c = 0; c < count; ++c) {
      const double d = std::fabs(crossings[c] - T);
      // best carries over between calls, and <= lets a later setting win a tie: for a target of
      // 440, a crossing at 442 replaces an earlier one at 438.
      if (d <= best[k]) {
        best[k] = d;
        winner[k] = setting;
      }
    }
  }
}

void brass_build_bore_tables(BrassParameters* s) {
  const double rf = s->p_reed_frequency.value();
  if (!(rf > 0))
    return; // no reed note to stop at
  // The search reads the reed curve no further than the bins there are.
  if (brass_tune_last_bin(s) < 1)
    return;
  // Rounds to the nearest note. last is exclusive, so tuning runs to one note above it: a reed at
  // A4 gives 69, last = 71 and notes up to 70.
  const double reed_note = std::floor(69.5 + 12 * std::log2(rf / s->A4));
  int last = reed_note < 126 ? static_cast<int>(reed_note) + 2 : 128;
  if (last < 0)
    last = 0;
  // The passes rescale bore_length, so they must start from fresh estimates and not from an
  // earlier tuning.
  brass_compute_bore(s);

  brass_compute_reed_curve(s);
  const int n = static_cast<int>(s->p_overblow_note.value());
  for (int pass = 0; pass < 5; ++pass)
    for (int i = 0; i < last; ++i) {
      const bool upper = i >= n;
      const double f = note_hz(s, i);
      int F = brass_first_method_bin(s, i);
      // F is a divisor below and also scales the length, so it can't be 0.
      if (F < 1)
        F = 1;
      // A note that sounds sharp gets a longer bore: F = 225 against f = 220 turns 0.38 into about
      // 0.389.
      brass_compute_bore_response(s, s->bore_length[i] * F / f, i);
      // Must follow the response call, which renews the main delay. For upper notes the extra tap
      // sits one period of F before it: 300 samples at 44100 Hz with F = 440 give 200.
      if (!upper)
        s->note_extra_table[i] = s->note_delay_table[i];
      else
        s->note_extra_table[i] =
            clamp_int(std::floor(s->note_delay_table[i] + 0.5 - s->rate / F), 1, kBrassMaxBoreDelay);
      s->tube_D[i] = s->tube_D_copy[i] = s->bore_delay[i] = s->note_delay_table[i];
      s->reg_D[i] = s->reg_delay[i] = s->note_extra_table[i];
    }
  for (int i = 0; i < 128; ++i) {
    s->baU_pitch[i] = 0.0f;
    for (int k = 0; k < 128; ++k) {
      s->zeta_tuning[i][k] = s->zeta_note[i];
      s->reed_baU[i][k] = 0.0;
    }
  }
}

void brass_build_bore_tables_alt(BrassParameters* s) {
  const int K = static_cast<int>(std::floor(s->rate * 0.5));
  if (K < 1)
    return;
  const int P = static_cast<int>(s->p_piston.value());
  const int base = static_cast<int>(s->p_pitchbase.value());
  double fB = 0.0;
  // The best crossing so far for each mapped note, over the settings in order.
  double best[128];
  int winner[128];
  for (int k = 0; k < 128; ++k) {
    best[k] = 1000;
    winner[k] = -1;
  }
  for (int v = 0; v < P; ++v) {
    const int nv = base - v < 0 ? 0 : base - v;
    // Setting v aims v semitones below setting 0.
    const double ratio = std::pow(2.0, -v / 12.0);
    int count = 0;
    for (int pass = 0; pass < 4; ++pass) {
      double prev = 0.0;
      count = 0;
      for (int k = 1; k <= kBrassAltBins - 1; ++k) {
        double ar, ai, br, bi;
        brass_bore_response_at(s, nv, k * kPi / K, 0.0, &ar, &ai, &br, &bi);
        // This is -Im(B / A) times |A|^2, so it is zero where the impedance is real. Only rising
        // crossings count, those where Im(B / A) falls through zero; the nearer of the two bins is
        // kept.
        const double h = ai * br - ar * bi;
        if (k >= 2 && k <= 1998 && prev <= 0 && 0 <= h)
          s->alt_crossings[count++] = std::fabs(prev) <= std::fabs(h) ? k - 1 : k;
        prev = h;
      }
      const double F0 = brass_average_f0(s->alt_crossings, count);
      if (F0 <= 0)
        continue; // fewer than two resonances: nothing to average
      // Setting 0 is snapped to its nearest note, and that becomes the reference for the others:
      // F0 = 117.33 gives note 46 and fB of about 116.54. Until it has been found, no setting is
      // rescaled.
      if (v == 0) {
        const double nB = std::floor(69.5 + 12 * std::log2(F0 / s->A4));
        fB = s->A4 * std::pow(2.0, (nB - 69) / 12.0);
      }
      if (fB > 0)
        brass_compute_bore_response(s, F0 / (fB * ratio) * s->bore_length[nv], nv);
    }
    brass_map_candidates(s->A4, s->alt_crossings, count, v, best, winner);
  }
  // Keys that no crossing came within 1000 bins of fall back to base; keys outside 20 to 90 are
  // not written.
  for (int k = 20; k <= 90; ++k)
    s->note_corresp_table[k] = winner[k] < 0 ? base : base - winner[k];
}
