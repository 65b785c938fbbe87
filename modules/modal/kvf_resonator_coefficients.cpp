// Compiled once per instruction set through hwy/foreach_target.h and picked
// at run time, as the mode bank is (and for the same sets).
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/modal/kvf_resonator_coefficients.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cmath>

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "modules/modal/kvf_resonator_coefficients.h"
#include "modules/modal/mode_bank-inl.h"
#include "modules/modal/wide_sum-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kvf_resonator_coefficients {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
namespace bank = kvf_mode_bank::HWY_NAMESPACE;
using V = hn::Vec<D>;
namespace wide_sum = kvf_wide_sum::HWY_NAMESPACE;
// The sums of h take the modes in the mode bank's order (wide_sum-inl.h):
// vector k / n of the modes adds into part (k / n) mod parts.
constexpr size_t parts = wide_sum::parts_of<D>();

constexpr double half_pi = 3.141592653589793 / 2;
const double pole_limit = static_cast<double>(1.999998f);
const double coefficient_limit = static_cast<double>(0.999999f);

// What every vector of one rebuild shares.
struct Shared {
  V decay_scale, one, half_one, minus_two, slope, plimit, climit, half, w_prev, carry, zero, inf;
  bool carried;         // the states move to a new fundamental
  V sum[parts], sum_g[parts];  // running sums of h and gain h, in parts
  V least;                     // least room (A)
  hn::Mask<D> rest_is_raw;  // lanes so far whose rests are a1 and c (A)
};

// One vector of modes at k: Tail stores only the live lanes (the last
// vector), otherwise whole vectors; Kept takes r from the inputs and the
// coefficients that follow from r and K alone from the bank.
template <bool Tail, bool Kept>
HWY_INLINE void coefficient_lanes(KvfModeBank& b, const KvfModeCoefficientInputs& in, Shared& z,
                                  size_t k, hn::Mask<D> live) {
  const D d;
  const size_t part = k / hn::MaxLanes(d) % parts;
  auto put = [&](V v, double* p) {
    if (Tail)
      hn::BlendedStore(v, live, d, p);
    else
      hn::StoreU(v, d, p);
  };
  const V w = hn::LoadU(d, in.w + k);
  const V gain = hn::LoadU(d, b.gain + k);
  V rr, K, h;
  if (Kept) {
    rr = hn::LoadU(d, in.r + k);
    K = hn::Neg(hn::LoadU(d, b.e + k));
    h = hn::LoadU(d, b.h + k);
  } else {
    const V dd = hn::Mul(z.decay_scale, hn::LoadU(d, in.inverse_tone + k));
    rr = hn::Div(z.one, hn::Add(z.one, dd));
    K = hn::Mul(hn::Mul(rr, rr), hn::LoadU(d, in.k_scale + k));
    h = hn::Mul(hn::Mul(hn::Add(z.one, dd), K), z.half_one);  // x / 2, exactly
    hn::StoreU(rr, d, in.r + k);
    put(hn::Mul(hn::Sub(z.one, dd), rr), b.a2 + k);
    put(hn::Neg(K), b.e + k);
    put(h, b.h + k);
  }
  const V cw = hn::LoadU(d, in.cos_w + k);
  const V a1 = hn::Mul(hn::Mul(z.minus_two, cw), rr);
  const V c = hn::Mul(cw, K);
  put(a1, b.a1 + k);
  put(c, b.c + k);
  if (!in.is_b) {
    const V sw = hn::LoadU(d, in.sin_w + k);
    const V s = hn::Mul(z.slope, w);
    const V a1s = hn::Mul(hn::Mul(hn::Mul(z.minus_two, sw), s), rr);
    const V cs = hn::Mul(hn::Mul(sw, s), K);
    V a1max, cmax;
    if (Kept) {
      a1max = hn::LoadU(d, b.a1max + k);
      cmax = hn::LoadU(d, b.cmax + k);
    } else {
      a1max = hn::Mul(z.plimit, rr);
      cmax = hn::Mul(z.climit, K);
      put(a1max, b.a1max + k);
      put(cmax, b.cmax + k);
    }
    put(a1s, b.a1s + k);
    put(cs, b.cs + k);
    // What the bank's settling would find from these values; where a1 and
    // c are their own rest values (almost always) none need keeping.
    const V room = bank::room_lanes(d, a1, a1s, a1max, c, cs, cmax);
    z.least = hn::Min(z.least, Tail ? hn::IfThenElse(live, room, z.inf) : room);
    const auto raw = bank::rests_are_raw(d, room, a1, c);
    z.rest_is_raw = hn::And(z.rest_is_raw, Tail ? hn::Or(raw, hn::Not(live)) : raw);
    V& sum_g = z.sum_g[part];
    sum_g = hn::Add(sum_g, Tail ? hn::IfThenElseZero(live, hn::Mul(gain, h)) : hn::Mul(gain, h));
  }
  z.sum[part] = hn::Add(z.sum[part], Tail ? hn::IfThenElseZero(live, h) : h);
  if (!z.carried) return;
  // Carry the ringing modes over to their new frequency where it can be
  // done; the others are cleared when the frequencies are marked.
  const V ratio = hn::LoadU(d, in.ratios + k);
  const auto fixed = hn::Or(hn::Ge(hn::Mul(ratio, z.w_prev), z.half), hn::Ge(w, z.half));
  const V y1 = hn::LoadU(d, b.y1 + k), y2 = hn::LoadU(d, b.y2 + k);
  const V y1c = hn::Mul(y1, z.carry);
  const V y2c = hn::Sub(y1c, hn::Sub(y1, y2));
  const V keep1 = in.marked ? z.zero : y1, keep2 = in.marked ? z.zero : y2;
  put(hn::IfThenElse(fixed, keep1, y1c), b.y1 + k);
  put(hn::IfThenElse(fixed, keep2, y2c), b.y2 + k);
}

template <bool Kept>
HWY_INLINE void coefficient_vectors(KvfModeBank& b, const KvfModeCoefficientInputs& in, Shared& z) {
  const D d;
  const int n = static_cast<int>(hn::Lanes(d));
  const int whole = in.count / n * n;
  int k0 = 0;
  for (; k0 < whole; k0 += n)
    coefficient_lanes<false, Kept>(b, in, z, static_cast<size_t>(k0), hn::FirstN(d, n));
  if (k0 < in.count)
    coefficient_lanes<true, Kept>(b, in, z, static_cast<size_t>(k0),
                                  hn::FirstN(d, static_cast<size_t>(in.count - k0)));
}

// The rebuild's formulas a vector of modes at a time; lanes past `count`
// are computed but neither stored nor summed.
KvfModeCoefficientSums Coefficients(KvfModeBank& b, const KvfModeCoefficientInputs& in) {
  const D d;
  Shared z;
  z.decay_scale = hn::Set(d, in.decay_scale);
  z.one = hn::Set(d, 1.0);
  z.half_one = hn::Set(d, 0.5);
  z.minus_two = hn::Set(d, -2.0);
  z.slope = hn::Set(d, static_cast<double>(-0.693f));
  z.plimit = hn::Set(d, pole_limit);
  z.climit = hn::Set(d, coefficient_limit);
  z.half = hn::Set(d, half_pi);
  z.w_prev = hn::Set(d, in.w_prev);
  const double carry = in.w_prev / in.w0;
  z.carry = hn::Set(d, carry);
  // At the same fundamental the states stay as they are (unless marked).
  z.carried = in.marked || !(carry == 1);
  z.zero = hn::Zero(d);
  z.inf = hn::Set(d, HUGE_VAL);
  for (size_t p = 0; p < parts; ++p) z.sum[p] = z.sum_g[p] = z.zero;
  z.least = z.inf;
  z.rest_is_raw = hn::FirstN(d, hn::Lanes(d));
  if (in.kept)
    coefficient_vectors<true>(b, in, z);
  else
    coefficient_vectors<false>(b, in, z);
  if (!in.is_b) {
    if (hn::AllTrue(d, z.rest_is_raw)) {
      b.unlimited_pm = bank::settled_pm(d, z.least);
      b.rest_is_raw = true;
    } else {
      bank::settle_bank(b, in.count);  // the same size, and the rest values kept
    }
  }
  KvfModeCoefficientSums out;
  out.h = wide_sum::fold_parts(d, z.sum);
  out.gain_h = wide_sum::fold_parts(d, z.sum_g);
  return out;
}

int Angles(double w0, const double* ratios, int n, double cutoff, double* w) {
  const D d;
  const size_t lanes = hn::Lanes(d);
  const V w0v = hn::Set(d, w0), top = hn::Set(d, cutoff);
  for (int k0 = 0; k0 < n; k0 += static_cast<int>(lanes)) {
    const size_t k = static_cast<size_t>(k0);
    const V x = hn::Mul(w0v, hn::LoadU(d, ratios + k));
    hn::StoreU(x, d, w + k);
    // Not-a-number stops the count too.
    const auto above = hn::And(hn::Not(hn::Le(x, top)), hn::FirstN(d, static_cast<size_t>(n - k0)));
    const intptr_t first = hn::FindFirstTrue(d, above);
    if (first >= 0) return k0 + static_cast<int>(first);
  }
  return n;
}

// sin and cos of x together: one reduction by pi / 2 (in three parts, so
// r is exact to far below an ulp for the angles of modes, |x| < 4), then
// the two kernels on |r| <= pi / 4 and the quadrant's swap and signs.
HWY_INLINE void sin_cos(D d, V x, V& sin_x, V& cos_x) {
  const V q = hn::Round(hn::Mul(x, hn::Set(d, 6.36619772367581382433e-01)));  // 2 / pi
  V r = hn::NegMulAdd(q, hn::Set(d, 1.57079632673412561417e+00), x);
  r = hn::NegMulAdd(q, hn::Set(d, 6.07710050630396597660e-11), r);
  r = hn::NegMulAdd(q, hn::Set(d, 2.02226624879595063154e-21), r);
  const V z = hn::Mul(r, r);
  // Minimax kernels: sin r = r + r^3 S(z), cos r = 1 - z / 2 + z^2 C(z).
  V ps = hn::Set(d, 1.58969099521155010221e-10);
  ps = hn::MulAdd(ps, z, hn::Set(d, -2.50507602534068634195e-08));
  ps = hn::MulAdd(ps, z, hn::Set(d, 2.75573137070700676789e-06));
  ps = hn::MulAdd(ps, z, hn::Set(d, -1.98412698298579493134e-04));
  ps = hn::MulAdd(ps, z, hn::Set(d, 8.33333333332248946124e-03));
  ps = hn::MulAdd(ps, z, hn::Set(d, -1.66666666666666324348e-01));
  const V s = hn::MulAdd(hn::Mul(r, z), ps, r);
  V pc = hn::Set(d, -1.13596475577881948265e-11);
  pc = hn::MulAdd(pc, z, hn::Set(d, 2.08757232129817482790e-09));
  pc = hn::MulAdd(pc, z, hn::Set(d, -2.75573143513906633035e-07));
  pc = hn::MulAdd(pc, z, hn::Set(d, 2.48015872894767294178e-05));
  pc = hn::MulAdd(pc, z, hn::Set(d, -1.38888888888741095749e-03));
  pc = hn::MulAdd(pc, z, hn::Set(d, 4.16666666666666019037e-02));
  const V c = hn::MulAdd(hn::Mul(z, z), pc, hn::NegMulAdd(hn::Set(d, 0.5), z, hn::Set(d, 1.0)));
  // Quadrant q mod 4 (0..3, exactly, as a double).
  const V four = hn::Set(d, 4.0);
  const V m = hn::NegMulAdd(four, hn::Floor(hn::Mul(q, hn::Set(d, 0.25))), q);
  const V one = hn::Set(d, 1.0), two = hn::Set(d, 2.0), three = hn::Set(d, 3.0);
  const auto swap = hn::Or(hn::Eq(m, one), hn::Eq(m, three));
  const V s0 = hn::IfThenElse(swap, c, s), c0 = hn::IfThenElse(swap, s, c);
  sin_x = hn::IfThenElse(hn::Ge(m, two), hn::Neg(s0), s0);
  cos_x = hn::IfThenElse(hn::Or(hn::Eq(m, one), hn::Eq(m, two)), hn::Neg(c0), c0);
}

void SinCos(const double* w, double* cos_w, double* sin_w, int from, int to) {
  const D d;
  const size_t n = hn::Lanes(d);
  for (int k = from; k < to; k += static_cast<int>(n)) {
    V s, c;
    sin_cos(d, hn::LoadU(d, w + k), s, c);
    hn::StoreU(c, d, cos_w + k);
    if (sin_w) hn::StoreU(s, d, sin_w + k);
  }
}

// exp(exponent (offset + logs[k])) for k in [from, to), a vector at a time;
// entries up to the next whole vector past `to` may be written too. False
// (and nothing to rely on written) when an argument of a live lane is not a
// number or beyond +-700, where the vector exponential is not exact.
bool Powers(const double* logs, double offset, double exponent, double* out, int from, int to) {
  const D d;
  const size_t n = hn::Lanes(d);
  const V o = hn::Set(d, offset), e = hn::Set(d, exponent), limit = hn::Set(d, 700.0);
  for (int k = from; k < to; k += static_cast<int>(n)) {
    const auto live = hn::FirstN(d, static_cast<size_t>(to - k));
    const V x = hn::Mul(e, hn::Add(o, hn::LoadU(d, logs + k)));
    // Not-a-number fails the comparison too.
    if (!hn::AllTrue(d, hn::Or(hn::Le(hn::Abs(x), limit), hn::Not(live)))) return false;
    hn::StoreU(hn::Exp(d, x), d, out + k);
  }
  return true;
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_resonator_coefficients
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kvf_resonator_coefficients {
HWY_EXPORT(Coefficients);
HWY_EXPORT(SinCos);
HWY_EXPORT(Angles);
HWY_EXPORT(Powers);
}  // namespace kvf_resonator_coefficients

KvfModeCoefficientSums kvf_resonator_mode_coefficients(KvfModeBank& bank,
                                                       const KvfModeCoefficientInputs& in) {
  return HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::Coefficients)(bank, in);
}

int kvf_resonator_angles(double w0, const double* ratios, int n, double cutoff, double* w) {
  if (n <= 0) return 0;
  return HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::Angles)(w0, ratios, n, cutoff, w);
}

void kvf_resonator_sincos(const double* w, double* cos_w, double* sin_w, int from, int to) {
  if (from >= to) return;
  HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::SinCos)(w, cos_w, sin_w, from, to);
}

bool kvf_resonator_powers(const double* logs, double offset, double exponent, double* out,
                          int from, int to) {
  if (from >= to) return true;
  return HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::Powers)(logs, offset, exponent, out,
                                                                  from, to);
}
#endif  // HWY_ONCE
