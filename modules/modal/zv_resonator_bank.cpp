// The one-resonator modules' mode loop in single precision, compiled once per
// instruction set (this file includes itself through hwy/foreach_target.h)
// and picked at run time, as the double-precision mode bank is.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/modal/zv_resonator_bank.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"
#include "modules/modal/zv_resonator.h"

HWY_BEFORE_NAMESPACE();
namespace zv_bank {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// A group of G vectors of modes stays in registers over a stretch of frames;
// each frame's sums go to one vector per frame, reduced at the end.
constexpr int stretch = 64;

template <int G, bool Stereo>
void run_group(ZvModeBank& b, size_t k0, const float* x, float* acc_l, float* acc_r, int frames,
               bool first) {
  const D d;
  const size_t n = hn::Lanes(d);
  const V guard = hn::Set(d, 1e-22f);
  V g[G], lp[G], rp[G], a1[G], a2[G], y1[G], y2[G];
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * n;
    g[v] = hn::Load(d, b.gain + k);
    lp[v] = hn::Load(d, b.left + k);
    rp[v] = Stereo ? hn::Load(d, b.right + k) : hn::Zero(d);
    a1[v] = hn::Load(d, b.a1 + k);
    a2[v] = hn::Load(d, b.a2 + k);
    y1[v] = hn::Load(d, b.y1 + k);
    y2[v] = hn::Load(d, b.y2 + k);
  }
  for (int i = 0; i < frames; ++i) {
    const V xv = hn::Set(d, x[i]);
    V sl = hn::Zero(d), sr = hn::Zero(d);
    for (int v = 0; v < G; ++v) {
      const V yn = hn::Sub(hn::Sub(hn::Add(hn::Mul(g[v], xv), guard), hn::Mul(a2[v], y2[v])),
                           hn::Mul(a1[v], y1[v]));
      const V dv = hn::Sub(yn, y2[v]);
      sl = v == 0 ? hn::Mul(lp[v], dv) : hn::Add(sl, hn::Mul(lp[v], dv));
      if (Stereo) sr = v == 0 ? hn::Mul(rp[v], dv) : hn::Add(sr, hn::Mul(rp[v], dv));
      y2[v] = y1[v];
      y1[v] = yn;
    }
    float* slot_l = acc_l + static_cast<size_t>(i) * n;
    hn::Store(first ? sl : hn::Add(hn::Load(d, slot_l), sl), d, slot_l);
    if (Stereo) {
      float* slot_r = acc_r + static_cast<size_t>(i) * n;
      hn::Store(first ? sr : hn::Add(hn::Load(d, slot_r), sr), d, slot_r);
    }
  }
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * n;
    hn::Store(y1[v], d, b.y1 + k);
    hn::Store(y2[v], d, b.y2 + k);
  }
}

template <bool Stereo>
void run_frames(ZvModeBank& b, int active, const float* x, float* left, float* right, int frames) {
  const D d;
  const size_t n = hn::Lanes(d);
  const int nv = static_cast<int>((static_cast<size_t>(active) + n - 1) / n);
  constexpr int G = Stereo ? 3 : 4;
  HWY_ALIGN float acc_l[stretch * (HWY_MAX_BYTES / sizeof(float))];
  HWY_ALIGN float acc_r[stretch * (HWY_MAX_BYTES / sizeof(float))];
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
    for (; j + G <= nv; j += G)
      run_group<G, Stereo>(b, static_cast<size_t>(j) * n, x + start, acc_l, acc_r, len, j == 0);
    for (; j < nv; ++j)
      run_group<1, Stereo>(b, static_cast<size_t>(j) * n, x + start, acc_l, acc_r, len, j == 0);
    for (int i = 0; i < len; ++i) {
      left[start + i] = hn::GetLane(hn::SumOfLanes(d, hn::Load(d, acc_l + static_cast<size_t>(i) * n)));
      if (Stereo) right[start + i] = hn::GetLane(hn::SumOfLanes(d, hn::Load(d, acc_r + static_cast<size_t>(i) * n)));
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
