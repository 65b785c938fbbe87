// The plus mixer's sum and the vca's product, compiled once per instruction
// set (this file includes itself through hwy/foreach_target.h) and picked at
// run time. In the sum a few vectors of frames stay in registers while every
// input is added to them, so each input costs one load and one add per
// vector.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/analog/plus_sum.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "modules/analog/plus_sum.h"

HWY_BEFORE_NAMESPACE();
namespace plus_sum_kernel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// Vectors of frames summed at once.
constexpr int group = 4;

void Sum(const float* first, float guard, const float* const* terms, int count, float* out,
         int frames) {
  const D d;
  const int n = static_cast<int>(hn::Lanes(d));
  const V g = hn::Set(d, guard);
  int i = 0;
  for (; i + group * n <= frames; i += group * n) {
    V s[group];
    for (int v = 0; v < group; ++v)
      s[v] = first ? hn::Add(hn::LoadU(d, first + i + v * n), g) : g;
    for (int k = 0; k < count; ++k) {
      const float* t = terms[k] + i;
      for (int v = 0; v < group; ++v) s[v] = hn::Add(s[v], hn::LoadU(d, t + v * n));
    }
    for (int v = 0; v < group; ++v) hn::StoreU(s[v], d, out + i + v * n);
  }
  for (; i < frames; ++i) {
    float s = first ? first[i] + guard : guard;
    for (int k = 0; k < count; ++k) s += terms[k][i];
    out[i] = s;
  }
}

void Product(const float* a, const float* b, float guard, float* out, int frames) {
  const D d;
  const int n = static_cast<int>(hn::Lanes(d));
  const V g = hn::Set(d, guard);
  int i = 0;
  for (; i + n <= frames; i += n)
    hn::StoreU(hn::Add(hn::Mul(hn::LoadU(d, a + i), hn::LoadU(d, b + i)), g), d, out + i);
  for (; i < frames; ++i)
    out[i] = a[i] * b[i] + guard;
}

}  // namespace HWY_NAMESPACE
}  // namespace plus_sum_kernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace plus_sum_kernel {
HWY_EXPORT(Sum);
HWY_EXPORT(Product);
}  // namespace plus_sum_kernel

void plus_sum(const float* first, float guard, const float* const* terms, int count, float* out,
              int frames) {
  if (frames > 0) HWY_DYNAMIC_DISPATCH(plus_sum_kernel::Sum)(first, guard, terms, count, out, frames);
}

void vca_product(const float* a, const float* b, float guard, float* out, int frames) {
  if (frames > 0) HWY_DYNAMIC_DISPATCH(plus_sum_kernel::Product)(a, b, guard, out, frames);
}
#endif  // HWY_ONCE
