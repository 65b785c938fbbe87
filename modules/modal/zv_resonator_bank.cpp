// The one-resonator modules' mode loop in single precision, compiled once per
// instruction set (this file includes itself through hwy/foreach_target.h)
// and picked at run time, as the double-precision mode bank is. Every set
// gives the same output, to the bit.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/modal/zv_resonator_bank.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "modules/modal/wide_sum-inl.h"
#include "modules/modal/zv_resonator.h"

HWY_BEFORE_NAMESPACE();
namespace zv_bank {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// The modes are summed in the widest set's order (modules/modal/wide_sum-inl.h):
// 16 partial sums a frame, each over every 16th mode, held by a narrower set
// as P = 16 / n parts. A wide vector of modes is 16 modes from a multiple of
// 16; a set with n lanes runs it as P passes of one vector each (pass p has
// modes p n .. p n + n - 1 of it), and each pass adds into its own part of
// the frame's partial sums. So every set adds the same modes into the same
// partial sums in the same order (the modes past the last active one to the
// end of its wide vector included), and every set's output is the same to
// the bit.
constexpr size_t wide = kvf_wide_sum::HWY_NAMESPACE::wide_lanes<float>();
static_assert(zv_bank_capacity % wide == 0, "the bank holds whole wide vectors");

// A group of G wide vectors' pass at k0 stays in registers over a stretch of
// frames; each frame's sums go to its part of the frame's partial sums
// (acc + i wide), reduced at the end. A group adds its G vectors' sum to the
// partial sums; the wide vectors left over after the last whole group are
// added to them one after another (a chain), as single groups would add
// them, with one load and store of the partial sums a frame.
constexpr int stretch = 64;

// How a group's vectors reach the partial sums: the first group's sum is
// stored as they are (a chain from the first is the same), a later group's
// sum added to them, a later chain's vectors added to them one by one.
enum Into { first_sums, group_onto, chain_onto };

template <int G, bool Stereo, int How>
void run_group(ZvModeBank& b, size_t k0, const float* x, float* acc_l, float* acc_r, int frames) {
  const D d;
  const V guard = hn::Set(d, 1e-22f);
  V g[G], lp[G], rp[G], a1[G], a2[G], y1[G], y2[G];
  // The loops over the group's vectors are unrolled before the compiler
  // splits the arrays into registers (on the one-lane set it otherwise
  // packed pairs of states into integer registers).
  #pragma GCC unroll 4
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * wide;
    g[v] = hn::Load(d, b.gain + k);
    lp[v] = hn::Load(d, b.left + k);
    rp[v] = Stereo ? hn::Load(d, b.right + k) : hn::Zero(d);
    a1[v] = hn::Load(d, b.a1 + k);
    a2[v] = hn::Load(d, b.a2 + k);
    y1[v] = hn::Load(d, b.y1 + k);
    y2[v] = hn::Load(d, b.y2 + k);
  }
  constexpr bool onto = How == chain_onto;
  for (int i = 0; i < frames; ++i) {
    const V xv = hn::Set(d, x[i]);
    float* slot_l = acc_l + static_cast<size_t>(i) * wide;
    float* slot_r = acc_r + static_cast<size_t>(i) * wide;
    V sl = onto ? hn::Load(d, slot_l) : hn::Zero(d);
    V sr = onto && Stereo ? hn::Load(d, slot_r) : hn::Zero(d);
    #pragma GCC unroll 4
    for (int v = 0; v < G; ++v) {
      const V yn = hn::Sub(hn::Sub(hn::Add(hn::Mul(g[v], xv), guard), hn::Mul(a2[v], y2[v])),
                           hn::Mul(a1[v], y1[v]));
      const V dv = hn::Sub(yn, y2[v]);
      sl = v == 0 && !onto ? hn::Mul(lp[v], dv) : hn::Add(sl, hn::Mul(lp[v], dv));
      if (Stereo) sr = v == 0 && !onto ? hn::Mul(rp[v], dv) : hn::Add(sr, hn::Mul(rp[v], dv));
      y2[v] = y1[v];
      y1[v] = yn;
    }
    constexpr bool whole = How != group_onto;  // sl holds the partial sums themselves
    hn::Store(whole ? sl : hn::Add(hn::Load(d, slot_l), sl), d, slot_l);
    if (Stereo) hn::Store(whole ? sr : hn::Add(hn::Load(d, slot_r), sr), d, slot_r);
  }
  #pragma GCC unroll 4
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * wide;
    hn::Store(y1[v], d, b.y1 + k);
    hn::Store(y2[v], d, b.y2 + k);
  }
}

// The P passes of a group (or chain) of G wide vectors from wide vector j;
// pass p adds into part p of each frame's partial sums.
template <int G, bool Stereo, bool Chain = false>
HWY_INLINE void run_passes(ZvModeBank& b, int j, const float* x, float* acc_l, float* acc_r,
                           int frames) {
  const size_t n = hn::MaxLanes(D());
  for (size_t p = 0; p < kvf_wide_sum::HWY_NAMESPACE::parts_of<D>(); ++p) {
    const size_t k0 = static_cast<size_t>(j) * wide + p * n;
    if (j == 0)
      run_group<G, Stereo, first_sums>(b, k0, x, acc_l + p * n, acc_r + p * n, frames);
    else if (Chain)
      run_group<G, Stereo, chain_onto>(b, k0, x, acc_l + p * n, acc_r + p * n, frames);
    else
      run_group<G, Stereo, group_onto>(b, k0, x, acc_l + p * n, acc_r + p * n, frames);
  }
}

template <bool Stereo>
void run_frames(ZvModeBank& b, int active, const float* x, float* left, float* right, int frames) {
  const D d;
  const int nv = static_cast<int>((static_cast<size_t>(active) + wide - 1) / wide);
  constexpr int G = Stereo ? 3 : 4;
  HWY_ALIGN float acc_l[stretch * wide];
  HWY_ALIGN float acc_r[stretch * wide];
  for (int start = 0; start < frames; start += stretch) {
    const int len = frames - start < stretch ? frames - start : stretch;
    if (nv == 0) {
      for (int i = 0; i < len; ++i) {
        left[start + i] = 0.0f;
        if (Stereo) right[start + i] = 0.0f;
      }
      continue;
    }
    int j = 0;
    for (; j + G <= nv; j += G) run_passes<G, Stereo>(b, j, x + start, acc_l, acc_r, len);
    static_assert(G <= 4, "at most three wide vectors are left over");
    switch (nv - j) {
      case 1: run_passes<1, Stereo, true>(b, j, x + start, acc_l, acc_r, len); break;
      case 2: run_passes<2, Stereo, true>(b, j, x + start, acc_l, acc_r, len); break;
      case 3: run_passes<3, Stereo, true>(b, j, x + start, acc_l, acc_r, len); break;
      default: break;
    }
    for (int i = 0; i < len; ++i) {
      left[start + i] = kvf_wide_sum::HWY_NAMESPACE::fold_wide(d, acc_l + static_cast<size_t>(i) * wide);
      if (Stereo)
        right[start + i] = kvf_wide_sum::HWY_NAMESPACE::fold_wide(d, acc_r + static_cast<size_t>(i) * wide);
    }
  }
}

void Run(ZvModeBank& b, int active, const float* x, float* left, float* right, int frames) {
  if (right)
    run_frames<true>(b, active, x, left, right, frames);
  else
    run_frames<false>(b, active, x, left, right, frames);
}

}  // namespace HWY_NAMESPACE
}  // namespace zv_bank
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zv_bank {
HWY_EXPORT(Run);
}  // namespace zv_bank

void zv_mode_bank_run(ZvModeBank& bank, int active, const float* x, float* left, float* right,
                      int frames) {
  if (frames <= 0) return;
  if (active < 0) active = 0;
  if (active > zv_bank_capacity) active = zv_bank_capacity;
  HWY_DYNAMIC_DISPATCH(zv_bank::Run)(bank, active, x, left, right, frames);
}
#endif  // HWY_ONCE
