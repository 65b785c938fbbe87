// Per-instruction-set pieces of the mode bank that other per-target code
// shares (included after hwy/foreach_target.h, once per set, like
// highway's own -inl headers).
#if defined(KVF_MODE_BANK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KVF_MODE_BANK_INL_H_
#undef KVF_MODE_BANK_INL_H_
#else
#define KVF_MODE_BANK_INL_H_
#endif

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

// A vector of modes' a1 and c under a pitch modulation of exactly 0 (the
// expressions of a modulated frame with pm = 0), and the largest pitch
// modulation under which neither limit bites: with slack = limit - |value|
// - 8 eps limit, a modulation of at most slack / |slope| keeps value +
// slope pm, rounding included, inside the limit (not-a-number and negative
// rooms give none). A room only needs to be no larger than that quotient
// (frames under a larger modulation take the limits, which then do not
// bite and give the same values), so on AVX-512 it multiplies by the
// 14-bit reciprocal, taken down by more than that reciprocal's error,
// rather than dividing. The bank's unlimited_pm is the least room over its
// modes, less a hair for the division's rounding (settled_pm).
template <class V>
struct RestLanes {
  V a1_rest, c_rest, room;
};

template <class D, class V = hn::Vec<D>>
HWY_INLINE RestLanes<V> rest_lanes(D d, V a1, V a1s, V a1max, V c, V cs, V cmax) {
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
  RestLanes<V> r;
  r.a1_rest = clamp_sym(hn::Add(a1, hn::Mul(a1s, zero)), a1max);
  r.c_rest = clamp_sym(hn::Add(c, hn::Mul(cs, zero)), cmax);
  r.room = hn::Min(room(a1, a1s, a1max), room(c, cs, cmax));
  return r;
}

// The bank's unlimited_pm from the least room of its live lanes.
template <class D>
HWY_INLINE double settled_pm(D d, hn::Vec<D> least) {
  return hn::GetLane(hn::MinOfLanes(d, least)) * (1 - 1e-9);
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_mode_bank
HWY_AFTER_NAMESPACE();

#endif  // KVF_MODE_BANK_INL_H_ toggle
