// Compiled once per instruction set through hwy/foreach_target.h and picked
// at run time, as the mode bank is (and for the same sets).
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_AVX3_DL)
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/modal/kvf_resonator_coefficients.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"
#include "modules/modal/kvf_resonator_coefficients.h"

HWY_BEFORE_NAMESPACE();
namespace kvf_resonator_coefficients {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;

constexpr double half_pi = 3.141592653589793 / 2;
const double pole_limit = static_cast<double>(1.999998f);
const double coefficient_limit = static_cast<double>(0.999999f);

// The formulas of the scalar rebuild, operation for operation, a vector of
// modes at a time; lanes past `count` are computed but neither stored nor
// summed.
KvfModeCoefficientSums Coefficients(KvfModeBank& b, const KvfModeCoefficientInputs& in) {
  const D d;
  const size_t n = hn::Lanes(d);
  const V T = hn::Set(d, in.decay_time), rate = hn::Set(d, in.rate), D_ = hn::Set(d, in.coupling);
  const V one = hn::Set(d, 1.0), half_one = hn::Set(d, 0.5), minus_two = hn::Set(d, -2.0);
  const V six_nine = hn::Set(d, 6.9), slope = hn::Set(d, static_cast<double>(-0.693f));
  const V plimit = hn::Set(d, pole_limit), climit = hn::Set(d, coefficient_limit);
  const V half = hn::Set(d, half_pi), w_prev = hn::Set(d, in.w_prev);
  const V carry = hn::Set(d, in.w_prev / in.w0), zero = hn::Zero(d);
  V sum = zero, sum_g = zero;
  for (int k0 = 0; k0 < in.count; k0 += static_cast<int>(n)) {
    const size_t k = static_cast<size_t>(k0);
    const auto live = hn::FirstN(d, static_cast<size_t>(in.count - k0));
    const V w = hn::LoadU(d, in.w + k);
    const V gain = hn::LoadU(d, b.gain + k);
    V dd, rr, K, h;
    if (in.kept) {
      dd = hn::LoadU(d, in.d + k);
      rr = hn::LoadU(d, in.r + k);
      K = hn::LoadU(d, in.K + k);
      h = hn::LoadU(d, in.h + k);
    } else {
      const V t = hn::LoadU(d, in.tone + k);
      dd = hn::Div(six_nine, hn::Mul(hn::Mul(T, rate), t));
      rr = hn::Div(one, hn::Add(one, dd));
      const V q = hn::LoadU(d, in.tilt + k);
      K = in.is_b ? hn::Div(hn::Mul(hn::Mul(rr, rr), gain), hn::Mul(hn::Mul(D_, rate), q))
                  : hn::Div(hn::Mul(rr, rr), hn::Mul(rate, q));
      h = hn::Mul(hn::Mul(hn::Add(one, dd), K), half_one);  // x / 2, exactly
      hn::StoreU(dd, d, in.d + k);
      hn::StoreU(rr, d, in.r + k);
      hn::StoreU(K, d, in.K + k);
      hn::StoreU(h, d, in.h + k);
    }
    const V cw = hn::LoadU(d, in.cos_w + k);
    const V a1 = hn::Mul(hn::Mul(minus_two, cw), rr);
    const V c = hn::Mul(cw, K);
    hn::BlendedStore(a1, live, d, b.a1 + k);
    hn::BlendedStore(hn::Mul(hn::Sub(one, dd), rr), live, d, b.a2 + k);
    hn::BlendedStore(c, live, d, b.c + k);
    hn::BlendedStore(hn::Neg(K), live, d, b.e + k);
    hn::BlendedStore(h, live, d, b.h + k);
    if (!in.is_b) {
      const V sw = hn::LoadU(d, in.sin_w + k);
      const V s = hn::Mul(slope, w);
      const V a1s = hn::Mul(hn::Mul(hn::Mul(minus_two, sw), s), rr);
      const V a1max = hn::Mul(plimit, rr);
      const V cs = hn::Mul(hn::Mul(sw, s), K);
      const V cmax = hn::Mul(climit, K);
      hn::BlendedStore(a1s, live, d, b.a1s + k);
      hn::BlendedStore(a1max, live, d, b.a1max + k);
      hn::BlendedStore(cs, live, d, b.cs + k);
      hn::BlendedStore(cmax, live, d, b.cmax + k);
      sum_g = hn::Add(sum_g, hn::IfThenElseZero(live, hn::Mul(gain, h)));
    }
    sum = hn::Add(sum, hn::IfThenElseZero(live, h));
    // Carry the ringing modes over to their new frequency where it can be
    // done; the others are cleared when the frequencies are marked.
    const V ratio = hn::LoadU(d, in.ratios + k);
    const auto fixed = hn::Or(hn::Ge(hn::Mul(ratio, w_prev), half), hn::Ge(w, half));
    const V y1 = hn::LoadU(d, b.y1 + k), y2 = hn::LoadU(d, b.y2 + k);
    const V y1c = hn::Mul(y1, carry);
    const V y2c = hn::Sub(y1c, hn::Sub(y1, y2));
    const V keep1 = in.marked ? zero : y1, keep2 = in.marked ? zero : y2;
    hn::BlendedStore(hn::IfThenElse(fixed, keep1, y1c), live, d, b.y1 + k);
    hn::BlendedStore(hn::IfThenElse(fixed, keep2, y2c), live, d, b.y2 + k);
  }
  KvfModeCoefficientSums out;
  out.h = hn::GetLane(hn::SumOfLanes(d, sum));
  out.gain_h = hn::GetLane(hn::SumOfLanes(d, sum_g));
  return out;
}

void SinCos(const double* w, double* cos_w, double* sin_w, int from, int to) {
  const D d;
  const size_t n = hn::Lanes(d);
  for (int k = from; k < to; k += static_cast<int>(n)) {
    const V x = hn::LoadU(d, w + k);
    hn::StoreU(hn::Cos(d, x), d, cos_w + k);
    if (sin_w) hn::StoreU(hn::Sin(d, x), d, sin_w + k);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_resonator_coefficients
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kvf_resonator_coefficients {
HWY_EXPORT(Coefficients);
HWY_EXPORT(SinCos);
}  // namespace kvf_resonator_coefficients

KvfModeCoefficientSums kvf_resonator_mode_coefficients(KvfModeBank& bank,
                                                       const KvfModeCoefficientInputs& in) {
  return HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::Coefficients)(bank, in);
}

void kvf_resonator_sincos(const double* w, double* cos_w, double* sin_w, int from, int to) {
  if (from >= to) return;
  HWY_DYNAMIC_DISPATCH(kvf_resonator_coefficients::SinCos)(w, cos_w, sin_w, from, to);
}
#endif  // HWY_ONCE
