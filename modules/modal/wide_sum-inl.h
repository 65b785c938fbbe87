// The order in which the modal kernels add their modes, the same on every
// instruction set (included after hwy/foreach_target.h, once per set, like
// highway's own -inl headers).
//
// A bank's sum keeps the partial sums of the widest set, one 512-bit vector
// of them (16 floats, 8 doubles), whatever the width of the set that runs:
// partial sum l takes the modes k with k mod W = l, and a narrower set holds
// the W partial sums as W / n vectors of its n lanes (its "parts"). The W
// partial sums are then reduced by halves, s[i] + s[i + W/2] down to one
// lane, which is the order the widest set's lane reduction adds them in.
// Every set thus performs the same additions on the same values, and the
// sums agree to the bit.
#if defined(KVF_WIDE_SUM_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KVF_WIDE_SUM_INL_H_
#undef KVF_WIDE_SUM_INL_H_
#else
#define KVF_WIDE_SUM_INL_H_
#endif

#include <cstddef>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kvf_wide_sum {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Partial sums of a bank of T: the lanes of one 512-bit vector.
template <class T>
constexpr size_t wide_lanes() {
  return 64 / sizeof(T);
}

// Vectors of D that hold the wide partial sums (1 on the widest set).
template <class D>
constexpr size_t parts_of() {
  static_assert(wide_lanes<hn::TFromD<D>>() % hn::MaxLanes(D()) == 0,
                "a vector is a whole part of the wide sums");
  return wide_lanes<hn::TFromD<D>>() / hn::MaxLanes(D());
}

// A vector's lanes added by halves down to one: v[i] + v[i + n/2], and so on.
template <class D>
HWY_INLINE hn::TFromD<D> fold_lanes(D d, hn::Vec<D> v) {
#if HWY_TARGET == HWY_SCALAR
  (void)d;
  return hn::GetLane(v);  // one lane a vector
#else
  if constexpr (hn::MaxLanes(D()) == 1) {
    (void)d;
    return hn::GetLane(v);
  } else {
    const hn::Half<D> dh;
    return fold_lanes(dh, hn::Add(hn::LowerHalf(dh, v), hn::UpperHalf(dh, v)));
  }
#endif
}

// The wide partial sums held as their parts (parts_of<D>() vectors, in the
// order of their lanes) added by halves; the parts are used as scratch.
template <class D>
HWY_INLINE hn::TFromD<D> fold_parts(D d, hn::Vec<D>* parts) {
  for (size_t count = parts_of<D>(); count > 1; count /= 2)
    for (size_t j = 0; j < count / 2; ++j) parts[j] = hn::Add(parts[j], parts[j + count / 2]);
  return fold_lanes(d, parts[0]);
}

// The wide partial sums at `sums` (wide_lanes values, aligned to a vector)
// added by halves.
template <class D>
HWY_INLINE hn::TFromD<D> fold_wide(D d, const hn::TFromD<D>* sums) {
  constexpr size_t P = parts_of<D>();
  const size_t n = hn::MaxLanes(d);
  hn::Vec<D> parts[P];
  for (size_t p = 0; p < P; ++p) parts[p] = hn::Load(d, sums + p * n);
  return fold_parts(d, parts);
}

}  // namespace HWY_NAMESPACE
}  // namespace kvf_wide_sum
HWY_AFTER_NAMESPACE();

#endif  // KVF_WIDE_SUM_INL_H_ toggle
