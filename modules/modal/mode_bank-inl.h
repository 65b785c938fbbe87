// Per-instruction-set pieces of the mode bank that other per-target code
// shares (included after hwy/foreach_target.h, once per set, like
// highway's own -inl headers).
#if defined(KVF_MODE_BANK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KVF_MODE_BANK_INL_H_
#undef KVF_MODE_BANK_INL_H_
#else
#define KVF_MODE_BANK_INL_H_
#endif

#include <cmath>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kvf_mode_bank {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// std::min(std::max(x, -limit), limit), ties and all.
template <class V>
HWY_INLINE V clamp_sym(V x, V limit) {
  const V low = hn::Neg(limit);
  const V m = hn::IfThenElse(hn::Lt(x, low), low, x);
  return hn::IfThenElse(hn::Lt(limit, m), limit, m);
}

// The largest pitch modulation under which neither limit of a vector of
// modes bites: with slack = limit - |value| - 8 eps limit, a modulation of
// at most slack / |slope| keeps value + slope pm, rounding included, inside
// the limit (not-a-number and negative rooms give none). A room only needs
// to be no larger than that quotient (frames under a larger modulation take
// the limits, which then do not bite and give the same values), so on
// AVX-512 it multiplies by the 14-bit reciprocal, taken down by more than
// that reciprocal's error, rather than dividing. The bank's unlimited_pm is
// the least room over its modes, less a hair for the division's rounding
// (settled_pm).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V room_lanes(D d, V a1, V a1s, V a1max, V c, V cs, V cmax) {
  const V zero = hn::Zero(d);
  const V eps8 = hn::Set(d, 8 * 2.220446049250313e-16);
  auto room = [&](V value, V slope, V limit) {
    const V slack = hn::Sub(hn::Sub(limit, hn::Abs(value)), hn::Mul(eps8, limit));
#if HWY_TARGET == HWY_AVX3
    const V inverse{_mm512_rcp14_pd(hn::Abs(slope).raw)};  // within 2^-14 of 1 / |slope|
    const V m = hn::Mul(hn::Mul(slack, inverse), hn::Set(d, 1 - 1.0 / 4096));
#else
    const V m = hn::Div(slack, hn::Abs(slope));
#endif
    return hn::IfThenElse(hn::Gt(m, zero), m, zero);
  };
  return hn::Min(room(a1, a1s, a1max), room(c, cs, cmax));
}

// A coefficient under a pitch modulation of exactly 0 (the expression of a
// modulated frame with pm = 0).
template <class D, class V = hn::Vec<D>>
HWY_INLINE V rest_value(D d, V value, V slope, V limit) {
  return clamp_sym(hn::Add(value, hn::Mul(slope, hn::Zero(d))), limit);
}

// Lanes whose a1 and c are their own rest values, to the bit: some room
// means a finite slope (its product with 0 is a zero) and a value inside
// its limit, and a value that is not zero gives itself back when a zero of
// either sign is added.
template <class D, class V = hn::Vec<D>>
HWY_INLINE hn::Mask<D> rests_are_raw(D d, V room, V a1, V c) {
  const V zero = hn::Zero(d);
  return hn::And(hn::Gt(room, zero), hn::And(hn::Ne(a1, zero), hn::Ne(c, zero)));
}

// The bank's unlimited_pm from the least room of its live lanes.
template <class D>
HWY_INLINE double settled_pm(D d, hn::Vec<D> least) {
  return hn::GetLane(hn::MinOfLanes(d, least)) * (1 - 1e-9);
}

// Rest values and the limit-free size of modes 0..count-1 from the bank's
// coefficients (kept in a1_rest and c_rest: rest_is_raw is cleared).
template <class Bank>
HWY_INLINE void settle_bank(Bank& b, int count) {
  const hn::ScalableTag<double> d;
  using V = hn::Vec<decltype(d)>;
  const size_t n = hn::Lanes(d);
  const V inf = hn::Set(d, HUGE_VAL);
  V least = inf;
  for (int k0 = 0; k0 < count; k0 += static_cast<int>(n)) {
    const size_t k = static_cast<size_t>(k0);
    const auto live = hn::FirstN(d, static_cast<size_t>(count - k0));
    const V a1 = hn::LoadU(d, b.a1 + k), a1s = hn::LoadU(d, b.a1s + k);
    const V a1max = hn::LoadU(d, b.a1max + k);
    const V c = hn::LoadU(d, b.c + k), cs = hn::LoadU(d, b.cs + k), cmax = hn::LoadU(d, b.cmax + k);
    hn::BlendedStore(rest_value(d, a1, a1s, a1max), live, d, b.a1_rest + k);
    hn::BlendedStore(rest_value(d, c, cs, cmax), live, d, b.c_rest + k);
    const V room = room_lanes(d, a1, a1s, a1max, c, cs, cmax);
    least = hn::Min(least, hn::IfThenElse(live, room, inf));
  }
  b.unlimited_pm = settled_pm(d, least);
  b.rest_is_raw = false;
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_mode_bank
HWY_AFTER_NAMESPACE();

#endif  // KVF_MODE_BANK_INL_H_ toggle
