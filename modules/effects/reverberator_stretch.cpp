// The reverberator's passes over a stretch, compiled once per instruction
// set (this file includes itself through hwy/foreach_target.h) and picked at
// run time. The frames a whole vector does not fill take the same
// operations one at a time.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/effects/reverberator_stretch.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cmath>

#include "hwy/highway.h"
#include "modules/effects/reverb_network.h"
#include "modules/effects/reverberator_stretch.h"

// Everything from here to HWY_AFTER_NAMESPACE is compiled again for each target, so a definition
// must sit inside HWY_NAMESPACE to get a separate name per target; one placed outside would be
// defined twice.
HWY_BEFORE_NAMESPACE();
namespace reverberator_stretch_kernel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// Keeps infinities and NaNs out of the feedback: one that got into a loop would be part of every
// later sum and would not decay.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Splits the interleaved taps into one array per channel, the layout Heads loads from. Nothing
// here depends on an earlier frame, so frames can be taken in any grouping.
void Input(const float* in_l, const float* in_r, float* write, const float* tap1, const float* tap2, float* left,
           float* right, float* e1l, float* e1r, float* e2l, float* e2r, int frames) {
  const D d;
  const int n = static_cast<int>(hn::Lanes(d));
  int i = 0;
  for (; i + n <= frames; i += n) {
    const V l = hn::LoadU(d, in_l + i), r = hn::LoadU(d, in_r + i);
    const V fl = hn::IfThenElseZero(hn::IsFinite(l), l), fr = hn::IfThenElseZero(hn::IsFinite(r), r);
    hn::StoreU(fl, d, left + i);
    hn::StoreU(fr, d, right + i);
    V a, b;
    hn::LoadInterleaved2(d, tap1 + 2 * i, a, b);
    hn::StoreU(a, d, e1l + i);
    hn::StoreU(b, d, e1r + i);
    hn::LoadInterleaved2(d, tap2 + 2 * i, a, b);
    hn::StoreU(a, d, e2l + i);
    hn::StoreU(b, d, e2r + i);
    hn::StoreInterleaved2(fl, fr, d, write + 2 * i);
  }
  // Takes the frames left over: with 8 lanes and 20 frames the vectors cover 0 to 15 and this loop
  // 16 to 19.
  for (; i < frames; ++i) {
    left[i] = finite_or_zero(in_l[i]);
    right[i] = finite_or_zero(in_r[i]);
    e1l[i] = tap1[2 * i];
    e1r[i] = tap1[2 * i + 1];
    e2l[i] = tap2[2 * i];
    e2r[i] = tap2[2 * i + 1];
    write[2 * i] = left[i];
    write[2 * i + 1] = right[i];
  }
}

// x = g a + y + p + q - mid + guard (q subtracted where `minus`), written to
// the loop; a - g x written back to the allpass.
template <bool minus>
HWY_INLINE void Head(const D d, const V g, const V guard, const V mid, const V y, const V p, const V q,
                     float* write, float* allpass) {
  // The old allpass sample must be loaded before the store below, which overwrites it in place.
  const V a = hn::LoadU(d, allpass);
  const V t = hn::Add(hn::Add(hn::Mul(g, a), y), p);
  // Float addition is not associative, so this grouping has to match the scalar loop in Heads;
  // otherwise a frame's bits would depend on whether it fell into a vector or the tail.
  const V x = hn::Add(hn::Sub(minus ? hn::Sub(t, q) : hn::Add(t, q), mid), guard);
  hn::StoreU(x, d, write);
  hn::StoreU(hn::Sub(a, hn::Mul(g, x)), d, allpass);
}

// Computes the four loop inputs and the stereo output from filter outputs that are already
// finished, so no frame here waits for another. Each y[k] must hold frames + 1 values.
void Heads(const t_reverb_heads& h, int frames) {
  const D d;
  const int n = static_cast<int>(hn::Lanes(d));
  const V g = hn::Set(d, h.g), guard = hn::Set(d, kReverbGuard), half = hn::Set(d, 0.5f);
  const V tenth = hn::Set(d, 0.2f), left_share = hn::Set(d, 0.88f);
  const float* const* y = h.y;
  int i = 0;
  for (; i + n <= frames; i += n) {
    const V y0 = hn::LoadU(d, y[0] + i), y1 = hn::LoadU(d, y[1] + i), y2 = hn::LoadU(d, y[2] + i),
            y3 = hn::LoadU(d, y[3] + i);
    // Half the sum of all four lines, subtracted from each loop's input. Together with the shift
    // by one line this preserves energy: for y = 1, 0, 0, 0 mid is 0.5, the loops get -0.5, -0.5,
    // -0.5 and 0.5, and the squares again add up to 1.
    const V mid = hn::Mul(half, hn::Add(hn::Add(hn::Add(y0, y1), y2), y3));
    const V l = hn::LoadU(d, h.left + i), r = hn::LoadU(d, h.right + i);
    const V s = hn::Add(l, r);
    const V e1l = hn::LoadU(d, h.e1l + i), e1r = hn::LoadU(d, h.e1r + i);
    const V e2l = hn::LoadU(d, h.e2l + i), e2r = hn::LoadU(d, h.e2r + i);
    Head<false>(d, g, guard, mid, y1, e1l, s, h.write[0] + i, h.allpass[0] + i);
    Head<true>(d, g, guard, mid, y2, s, e1r, h.write[1] + i, h.allpass[1] + i);
    Head<false>(d, g, guard, mid, y3, e2l, s, h.write[2] + i, h.allpass[2] + i);
    Head<true>(d, g, guard, mid, y0, s, e2r, h.write[3] + i, h.allpass[3] + i);
    // The outputs use the filter state after each frame, one entry further on than the heads. With
    // 8 lanes and 8 frames this reads entries 1 to 8.
    const V z0 = hn::LoadU(d, y[0] + i + 1), z1 = hn::LoadU(d, y[1] + i + 1), z2 = hn::LoadU(d, y[2] + i + 1),
            z3 = hn::LoadU(d, y[3] + i + 1);
    const V dry = hn::LoadU(d, h.dry + i), wet = hn::LoadU(d, h.wet + i);
    // Loops 0 and 3 enter both channels with the same sign, loops 1 and 2 with opposite signs. The
    // two sign patterns are orthogonal, which keeps left and right from carrying the same tail.
    const V sum_l = hn::Sub(hn::Sub(hn::Add(hn::Add(hn::Add(hn::Mul(tenth, e2l), e1l), z0), z2), z3), z1);
    const V sum_r = hn::Sub(hn::Sub(hn::Add(hn::Add(hn::Add(hn::Mul(tenth, e1r), e2r), z0), z1), z3), z2);
    hn::StoreU(hn::Add(hn::Mul(dry, l), hn::Mul(hn::Mul(wet, left_share), sum_l)), d, h.out_l + i);
    hn::StoreU(hn::Add(hn::Mul(dry, r), hn::Mul(wet, sum_r)), d, h.out_r + i);
  }
  for (; i < frames; ++i) {
    const float mid = 0.5f * (y[0][i] + y[1][i] + y[2][i] + y[3][i]);
    const float left = h.left[i], right = h.right[i], s = left + right;
    const float e1l = h.e1l[i], e1r = h.e1r[i], e2l = h.e2l[i], e2r = h.e2r[i];
    // p and q repeat the arguments of the four Head calls above, and odd k stands for Head<true>.
    // A change to the routing has to be made in both places.
    const float p[4] = {e1l, s, e2l, s};
    const float q[4] = {s, e1r, s, e2r};
    for (int k = 0; k < 4; ++k) {
      const float a = h.allpass[k][i];
      const float t = h.g * a + y[(k + 1) & 3][i] + p[k];
      const float x = ((k & 1) ? t - q[k] : t + q[k]) - mid + kReverbGuard;
      h.write[k][i] = x;
      h.allpass[k][i] = a - h.g * x;
    }
    const float z0 = y[0][i + 1], z1 = y[1][i + 1], z2 = y[2][i + 1], z3 = y[3][i + 1];
    const float dry = h.dry[i], wet = h.wet[i];
    h.out_l[i] = dry * left + wet * 0.88f * (0.2f * e2l + e1l + z0 + z2 - z3 - z1);
    h.out_r[i] = dry * right + wet * (0.2f * e1r + e2r + z0 + z1 - z3 - z2);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace reverberator_stretch_kernel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace reverberator_stretch_kernel {
// Builds the table of per-target pointers that HWY_DYNAMIC_DISPATCH selects from. It belongs in
// the HWY_ONCE part, which is compiled after all targets' versions exist.
HWY_EXPORT(Input);
HWY_EXPORT(Heads);
}  // namespace reverberator_stretch_kernel

void reverberator_input_stretch(const float* in_l, const float* in_r, float* write, const float* tap1,
                                const float* tap2, float* left, float* right, float* e1l, float* e1r, float* e2l,
                                float* e2r, int frames) {
  // A count of zero or less leaves every buffer untouched.
  if (frames > 0)
    HWY_DYNAMIC_DISPATCH(reverberator_stretch_kernel::Input)(in_l, in_r, write, tap1, tap2, left, right, e1l, e1r,
                                                             e2l, e2r, frames);
}

void reverberator_heads_stretch(const t_reverb_heads& h, int frames) {
  if (frames > 0) HWY_DYNAMIC_DISPATCH(reverberator_stretch_kernel::Heads)(h, frames);
}
#endif  // HWY_ONCE
