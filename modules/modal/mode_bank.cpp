// The mode bank's loops, compiled once per instruction set (this file
// includes itself through hwy/foreach_target.h) and picked at run time.
// Each loop is compiled for every set (modules/classes/highway_targets.h),
// so options that stay fixed through a call (input gains, the direct term)
// are plain branches rather than further copies of a loop.
#include "modules/classes/highway_targets.h"
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "modules/modal/mode_bank.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include <cmath>

#include "hwy/highway.h"
#include "modules/modal/mode_bank-inl.h"
#include "modules/modal/mode_bank.h"
#include "modules/modal/wide_sum-inl.h"

#ifndef KVF_MODE_BANK_ONES
#define KVF_MODE_BANK_ONES
namespace kvf_mode_bank {
// The input gains of a bank without them: 1 x drive is the drive, exactly.
struct Ones {
  alignas(64) double v[kvf_mode_bank_capacity];
  constexpr Ones() : v() {
    for (double& x : v) x = 1.0;
  }
};
constexpr Ones ones{};
}  // namespace kvf_mode_bank
#endif

HWY_BEFORE_NAMESPACE();
namespace kvf_mode_bank {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
namespace wide_sum = kvf_wide_sum::HWY_NAMESPACE;

// Every loop that sums the modes sums them in the widest set's order
// (modules/modal/wide_sum-inl.h): 8 partial sums, each over every 8th mode,
// which a set of n lanes holds as P = 8 / n parts. A wide vector is 8 modes
// from a multiple of 8; a set runs it as P vectors of its own (part p holds
// its modes p n .. p n + n - 1), and adds each into part p of the partial
// sums. Every set so adds the same modes in the same order, and gives the
// same output to the bit. (The widest set also adds the zeros of the lanes
// past the last mode to the end of its wide vector; a narrower set leaves
// out a part that holds only such lanes, run_parts.)
constexpr size_t wide = wide_sum::wide_lanes<double>();
constexpr size_t parts = wide_sum::parts_of<D>();
static_assert(kvf_mode_bank_capacity % wide == 0, "the bank holds whole wide vectors");

// The bank's wide vectors.
HWY_INLINE int vectors(const KvfModeBank& b) {
  return static_cast<int>((static_cast<size_t>(b.active) + wide - 1) / wide);
}

// Lanes past the last mode ran on zero coefficients; their states go back
// to zero so that a later, longer bank starts them at rest.
HWY_INLINE void clear_tail(KvfModeBank& b) {
  const int end = vectors(b) * static_cast<int>(wide);
  for (int k = b.active; k < end; ++k) b.y1[k] = b.y2[k] = 0;
}

// Pole and output coefficients of frames at rest.
HWY_INLINE const double* rest_poles(const KvfModeBank& b) { return b.rest_is_raw ? b.a1 : b.a1_rest; }
HWY_INLINE const double* rest_outputs(const KvfModeBank& b) { return b.rest_is_raw ? b.c : b.c_rest; }

HWY_INLINE const double* gains_of(const KvfModeBank& b) {
  return b.input_gains ? b.gain : ones.v;
}

// How a frame's pitch modulation reaches the pole and output coefficients:
// not at all (no modulation input), at rest (exactly 0), within the size
// where the limits cannot bite (unlimited_pm), or through the limits.
enum Kind { raw, rest, unlimited, modulated };

HWY_INLINE int kind_of(const KvfModeBank& b, const double* pm) {
  if (!pm) return raw;
  if (*pm == 0) return rest;
  return std::fabs(*pm) <= b.unlimited_pm ? unlimited : modulated;
}

// The independent bank keeps one part of a group of G wide vectors of modes
// (G vectors, a wide vector apart) in registers across a stretch of frames,
// so a frame costs arithmetic only; each frame's group sum is added to its
// part of the frame's partial sums (acc + i wide), reduced at the end.
constexpr int stretch = 64;

// How a stretch's pitch modulation reaches the poles as a whole: as
// kind_of says for every frame alike (raw, rest, unlimited), or frame by
// frame (per_frame) when its frames differ or some need the limits. A
// stretch of one kind keeps no registers for the limits or rest values.
constexpr int per_frame = modulated;

HWY_INLINE int stretch_kind(const KvfModeBank& b, const double* pm, int frames) {
  if (!pm) return raw;
  // On vectors: some frame not 0, some frame not within the limit-free
  // size (0 and not-a-number are not within it).
  const D d;
  const size_t n = hn::Lanes(d);
  const V zero = hn::Zero(d), limit = hn::Set(d, b.unlimited_pm);
  auto moved = hn::FirstN(d, 0), outside = hn::FirstN(d, 0);
  int i = 0;
  for (; i + static_cast<int>(n) <= frames; i += static_cast<int>(n)) {
    const V m = hn::LoadU(d, pm + i);
    moved = hn::Or(moved, hn::Ne(m, zero));
    outside = hn::Or(outside, hn::Or(hn::Eq(m, zero), hn::Not(hn::Le(hn::Abs(m), limit))));
  }
  bool zero_all = hn::AllFalse(d, moved), within = hn::AllFalse(d, outside);
  for (; i < frames; ++i) {
    zero_all = zero_all && pm[i] == 0;
    within = within && pm[i] != 0 && std::fabs(pm[i]) <= b.unlimited_pm;
  }
  return zero_all ? rest : within ? unlimited : per_frame;
}

// With a filter the group also runs it: frame i's drive is
// filter->process(x[i]), kept in drive[i] for the groups after it. (A plain
// branch rather than another copy of the loop: every copy of it is compiled
// for every instruction set.)
// Without Gains (a bank without input gains, raw runs only) the drive goes
// in as it is: 1 x drive is the drive, to the bit.
// The loops over a group's vectors that carry the states and the
// coefficients are unrolled before the compiler splits the arrays into
// registers (hence the pragmas): left as loops until later, the states
// stayed in memory, and each frame's recursion went through a store and a
// load. (The loops that pick the poles are left to the compiler: unrolled
// as well, the modulated runs held more in registers than they have.)
// A Chain's vectors are added to the partial sums one after another, as
// single groups would add them (the wide vectors left over after the last
// whole group), with one load and store of the partial sums a frame.
template <int K, int G, bool Gains, bool Chain>
void run_group(KvfModeBank& b, size_t k0, const double* x, const double* pm, double* acc,
               int frames, bool first, KvfModeBankInputFilter* filter = nullptr,
               double* drive = nullptr) {
  const bool Pre = filter != nullptr;
  const D d;
  const V scale = hn::Set(d, b.scale);
  const double* gains = gains_of(b);
  const bool direct = b.direct_output;
  const double* poles = K == rest ? rest_poles(b) : b.a1;
  V g[G], c[G], e[G], h[G], a1[G], a1s[G], a1max[G], rest_of[G], a2[G], y1[G], y2[G];
  #pragma GCC unroll 8
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * wide;
    if (Gains) g[v] = hn::LoadU(d, gains + k);
    c[v] = hn::LoadU(d, b.c + k);
    e[v] = hn::LoadU(d, b.e + k);
    h[v] = hn::LoadU(d, b.h + k);
    a1[v] = hn::LoadU(d, poles + k);
    if (K == unlimited || K == per_frame) a1s[v] = hn::LoadU(d, b.a1s + k);
    if (K == per_frame) {
      a1max[v] = hn::LoadU(d, b.a1max + k);
      rest_of[v] = hn::LoadU(d, rest_poles(b) + k);
    }
    a2[v] = hn::LoadU(d, b.a2 + k);
    y1[v] = hn::LoadU(d, b.y1 + k);
    y2[v] = hn::LoadU(d, b.y2 + k);
  }
  KvfModeBankInputFilter f;
  if (Pre) f = *filter;
  for (int i = 0; i < frames; ++i) {
    double xi = x[i];
    if (Pre) {
      xi = f.process(xi);
      drive[i] = xi;
    }
    const V xv = hn::Set(d, xi);
    V a[G];
    if (K == raw || K == rest) {
      for (int v = 0; v < G; ++v) a[v] = a1[v];
    } else if (K == unlimited) {
      const V m = hn::Set(d, pm[i]);
      for (int v = 0; v < G; ++v) a[v] = hn::Add(a1[v], hn::Mul(a1s[v], m));
    } else if (pm[i] == 0) {
      for (int v = 0; v < G; ++v) a[v] = rest_of[v];
    } else if (std::fabs(pm[i]) <= b.unlimited_pm) {
      const V m = hn::Set(d, pm[i]);
      for (int v = 0; v < G; ++v) a[v] = hn::Add(a1[v], hn::Mul(a1s[v], m));
    } else {
      const V m = hn::Set(d, pm[i]);
      for (int v = 0; v < G; ++v) a[v] = clamp_sym(hn::Add(a1[v], hn::Mul(a1s[v], m)), a1max[v]);
    }
    double* slot = acc ? acc + static_cast<size_t>(i) * wide : nullptr;
    // A chain after earlier groups starts from the partial sums.
    V sum = Chain && acc && !first ? hn::LoadU(d, slot) : hn::Zero(d);
    #pragma GCC unroll 8
    for (int v = 0; v < G; ++v) {
      const V u = Gains ? hn::Mul(g[v], xv) : xv;
      if (acc) {
        V o = hn::Add(hn::Mul(c[v], y1[v]), hn::Mul(e[v], y2[v]));
        if (direct) o = hn::Add(o, hn::Mul(h[v], u));
        sum = v == 0 && (!Chain || first) ? o : hn::Add(sum, o);
      }
      const V y = hn::Sub(hn::Sub(hn::Mul(scale, u), hn::Mul(a[v], y1[v])), hn::Mul(a2[v], y2[v]));
      y2[v] = y1[v];
      y1[v] = y;
    }
    // The first group and a chain hold the partial sums themselves.
    if (acc) hn::StoreU(Chain || first ? sum : hn::Add(hn::LoadU(d, slot), sum), d, slot);
  }
  #pragma GCC unroll 8
  for (int v = 0; v < G; ++v) {
    const size_t k = k0 + static_cast<size_t>(v) * wide;
    hn::StoreU(y1[v], d, b.y1 + k);
    hn::StoreU(y2[v], d, b.y2 + k);
  }
  if (Pre) *filter = f;
}

// The input filter of a stretch (null: x is the drive as it is). The first
// group runs it; the groups after it read the drive it kept.
struct Filtering {
  KvfModeBankInputFilter* filter;
  double* drive;
};

// A part of the bank's last wide vector that holds no mode (all its lanes
// past the last) adds only zeros: a set of fewer lanes than the widest
// leaves it out, and its group runs one vector fewer there. The sums keep
// their bits (a zero added changes no sum but a zero's sign). The first
// group stores that part's partial sums as zeros, as it would have.
template <int K, int G, bool Gains, bool Chain>
HWY_INLINE void run_short_part(KvfModeBank& b, size_t k0, const double* x, const double* pm,
                               double* acc, int frames, bool first) {
  if constexpr (G > 1) {
    run_group<K, G - 1, Gains, Chain>(b, k0, x, pm, acc, frames, first);
  } else if (acc && first) {
    const D d;
    for (int i = 0; i < frames; ++i) hn::StoreU(hn::Zero(d), d, acc + static_cast<size_t>(i) * wide);
  }
}

// The parts of a group of G wide vectors from wide vector j, each adding
// into its part of the partial sums; with in.filter the first part runs the
// filter and the others read the drive it kept. (The first part always
// holds a mode.)
template <int K, int G, bool Gains, bool Chain = false>
HWY_INLINE void run_parts(KvfModeBank& b, int j, const double* x, const double* pm, double* acc,
                          int frames, Filtering in) {
  const size_t n = hn::MaxLanes(D());
  // Where the group's last vector of a part starts past the last mode.
  const size_t last = static_cast<size_t>(j + G - 1) * wide;
  const bool ends_bank = j + G == vectors(b);
  for (size_t p = 0; p < parts; ++p) {
    const size_t k0 = static_cast<size_t>(j) * wide + p * n;
    double* a = acc ? acc + p * n : nullptr;
    if (p == 0 && in.filter) {
      run_group<K, G, Gains, Chain>(b, k0, x, pm, a, frames, j == 0, in.filter, in.drive);
      x = in.drive;
    } else if (parts > 1 && ends_bank && last + p * n >= static_cast<size_t>(b.active)) {
      run_short_part<K, G, Gains, Chain>(b, k0, x, pm, a, frames, j == 0);
    } else {
      run_group<K, G, Gains, Chain>(b, k0, x, pm, a, frames, j == 0);
    }
  }
}

// The wide vectors from j to the bank's end (fewer than G) as a chain.
template <int K, int G, bool Gains>
HWY_INLINE void run_chain(KvfModeBank& b, int j, int nv, const double* x, const double* pm,
                          double* acc, int frames, Filtering in) {
  static_assert(G <= 3, "a chain of at most two");
  // A chain of one is a single group.
  if (nv - j == 1) run_parts<K, 1, Gains>(b, j, x, pm, acc, frames, in);
  if (nv - j == 2) run_parts<K, 2, Gains, true>(b, j, x, pm, acc, frames, in);
}

// The groups of one stretch under modulation kind K.
template <int K, int G, bool Gains = true>
HWY_INLINE void run_groups(KvfModeBank& b, int nv, const double* x, const double* pm, double* acc,
                           int frames, Filtering in) {
  const Filtering none{nullptr, nullptr};
  int j = 0;
  if (in.filter) {
    if (nv < G) {
      run_chain<K, G, Gains>(b, 0, nv, x, pm, acc, frames, in);
      return;
    }
    run_parts<K, G, Gains>(b, 0, x, pm, acc, frames, in);
    j = G;
    x = in.drive;
  }
  for (; j + G <= nv; j += G) run_parts<K, G, Gains>(b, j, x, pm, acc, frames, none);
  run_chain<K, G, Gains>(b, j, nv, x, pm, acc, frames, none);
}

// Each frame's partial sums (wide values from acc + i wide) reduced to its
// sum in out[i], by halves.
HWY_INLINE void sum_frames(const double* acc, double* out, int frames) {
  const D d;
  int i = 0;
#if HWY_TARGET == HWY_AVX3
  // Eight frames at a time, their vectors transposed as they are added, in
  // the pairs the eight-lane reduction adds: the halves, then the halves
  // of those, then the last two lanes: ((v6 + v2) + (v4 + v0)) +
  // ((v7 + v3) + (v5 + v1)) for every frame, to the bit.
  static_assert(HWY_MAX_BYTES == 64, "eight lanes of doubles");
  const __m512i order = _mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0);
  for (; i + 8 <= frames; i += 8) {
    const double* a = acc + static_cast<size_t>(i) * 8;
    __m512d halves[4];
    for (int f = 0; f < 4; ++f) {
      const __m512d x = _mm512_load_pd(a + 16 * f), y = _mm512_load_pd(a + 16 * f + 8);
      // [lo x | lo y] + [hi x | hi y]: each frame's four half sums.
      halves[f] = _mm512_add_pd(_mm512_shuffle_f64x2(x, y, 0x44), _mm512_shuffle_f64x2(x, y, 0xEE));
    }
    // Blocks 0 and 2 of two pairs against blocks 1 and 3: two lanes a frame.
    const __m512d q0 = _mm512_add_pd(_mm512_shuffle_f64x2(halves[0], halves[1], 0x88),
                                     _mm512_shuffle_f64x2(halves[0], halves[1], 0xDD));
    const __m512d q1 = _mm512_add_pd(_mm512_shuffle_f64x2(halves[2], halves[3], 0x88),
                                     _mm512_shuffle_f64x2(halves[2], halves[3], 0xDD));
    // Lane 0 plus lane 1 of every frame, then back into frame order.
    const __m512d r = _mm512_add_pd(_mm512_unpacklo_pd(q0, q1), _mm512_unpackhi_pd(q0, q1));
    _mm512_storeu_pd(out + i, _mm512_permutexvar_pd(order, r));
  }
#elif HWY_TARGET == HWY_AVX2
  // Four frames at a time, as the eight-lane reduction adds them: a frame's
  // two parts, then the halves of that, then its last two lanes:
  // ((p0 + p4) + (p2 + p6)) + ((p1 + p5) + (p3 + p7)) for every frame.
  static_assert(HWY_MAX_BYTES == 32, "four lanes of doubles");
  for (; i + 4 <= frames; i += 4) {
    const double* a = acc + static_cast<size_t>(i) * 8;
    __m256d q[4];
    for (int f = 0; f < 4; ++f) q[f] = _mm256_add_pd(_mm256_load_pd(a + 8 * f), _mm256_load_pd(a + 8 * f + 4));
    // [lo q0 | lo q1] + [hi q0 | hi q1]: each frame's two half sums.
    const __m256d h01 = _mm256_add_pd(_mm256_permute2f128_pd(q[0], q[1], 0x20), _mm256_permute2f128_pd(q[0], q[1], 0x31));
    const __m256d h23 = _mm256_add_pd(_mm256_permute2f128_pd(q[2], q[3], 0x20), _mm256_permute2f128_pd(q[2], q[3], 0x31));
    // Lane 0 plus lane 1 of every frame (frames 0, 2, 1, 3), then in order.
    const __m256d r = _mm256_add_pd(_mm256_unpacklo_pd(h01, h23), _mm256_unpackhi_pd(h01, h23));
    _mm256_storeu_pd(out + i, _mm256_permute4x64_pd(r, 0xD8));
  }
#endif
  for (; i < frames; ++i) out[i] = wide_sum::fold_wide(d, acc + static_cast<size_t>(i) * wide);
}

// Stretches at rest (modulation input exactly 0): groups of two, or one
// group of a bank of three vectors, whose chains overlap best in one loop;
// two groups (two, then one) sum its vectors in the same order.
HWY_INLINE void run_rest(KvfModeBank& b, int nv, const double* x, const double* pm, double* acc,
                         int frames, Filtering in) {
  if (nv == 3)
    run_groups<rest, 3>(b, nv, x, pm, acc, frames, in);
  else
    run_groups<rest, 2>(b, nv, x, pm, acc, frames, in);
}

void run_frames(KvfModeBank& b, const double* x, const double* pm, double* out, int frames,
                KvfModeBankInputFilter* filter = nullptr, double* drive = nullptr) {
  const int nv = vectors(b);
  HWY_ALIGN double acc[stretch * wide];
  for (int start = 0; start < frames; start += stretch) {
    const int len = frames - start < stretch ? frames - start : stretch;
    const double* xs = x + start;
    const double* ps = pm ? pm + start : nullptr;
    double* a = out ? acc : nullptr;
    Filtering in{filter, filter ? drive + start : nullptr};
    if (filter && nv == 0) {
      for (int i = 0; i < len; ++i) in.drive[i] = filter->process(xs[i]);
      in.filter = nullptr;
    }
    // Three vectors in a group fit the registers of the widest sets with
    // their coefficients; under modulation each vector needs more (but see
    // run_rest). Wide vectors left over run one at a time. (How they are
    // grouped does not change the order of the sum.)
    switch (stretch_kind(b, ps, len)) {
      case raw:
        if (b.input_gains)
          run_groups<raw, 3>(b, nv, xs, ps, a, len, in);
        else
          run_groups<raw, 3, false>(b, nv, xs, ps, a, len, in);
        break;
      case rest: run_rest(b, nv, xs, ps, a, len, in); break;
      case unlimited: run_groups<unlimited, 2>(b, nv, xs, ps, a, len, in); break;
      default: run_groups<per_frame, 2>(b, nv, xs, ps, a, len, in); break;
    }
    if (!out) continue;
    if (nv == 0) {
      for (int i = 0; i < len; ++i) out[start + i] = 0;
      continue;
    }
    sum_frames(acc, out + start, len);
  }
}

void Run(KvfModeBank& b, const double* x, const double* pm, double* out, int frames) {
  run_frames(b, x, pm, out, frames);
  clear_tail(b);
}

void RunFiltered(KvfModeBank& b, KvfModeBankInputFilter& filter, const double* x, double* drive,
                 const double* pm, double* out, int frames) {
  run_frames(b, x, pm, out, frames, &filter, drive);
  clear_tail(b);
}

template <int K>
HWY_INLINE V pole_of(D d, const KvfModeBank& b, size_t k, V m) {
  if (K == raw) return hn::LoadU(d, b.a1 + k);
  if (K == rest) return hn::LoadU(d, rest_poles(b) + k);
  if (K == unlimited) return hn::Add(hn::LoadU(d, b.a1 + k), hn::Mul(hn::LoadU(d, b.a1s + k), m));
  return clamp_sym(hn::Add(hn::LoadU(d, b.a1 + k), hn::Mul(hn::LoadU(d, b.a1s + k), m)),
                   hn::LoadU(d, b.a1max + k));
}

// Free response of the lanes at k.
template <int K>
HWY_INLINE V free_of(D d, const KvfModeBank& b, size_t k, V m, V y1, V y2) {
  V c;
  if (K == raw)
    c = hn::LoadU(d, b.c + k);
  else if (K == rest)
    c = hn::LoadU(d, rest_outputs(b) + k);
  else if (K == unlimited)
    c = hn::Add(hn::LoadU(d, b.c + k), hn::Mul(hn::LoadU(d, b.cs + k), m));
  else
    c = clamp_sym(hn::Add(hn::LoadU(d, b.c + k), hn::Mul(hn::LoadU(d, b.cs + k), m)),
                  hn::LoadU(d, b.cmax + k));
  return hn::Add(hn::Mul(c, y1), hn::Mul(hn::LoadU(d, b.e + k), y2));
}

// Steps the lanes at k (drive x, feedback f under pole kind P) and returns
// their free response for the next frame (kind N) from the new states.
template <bool Feedback, int P, int N, bool Free, bool Gains>
HWY_INLINE V step_lanes(D d, KvfModeBank& b, const double* gains, size_t k, V scale, V x, V f,
                        V m, V next) {
  const V y1 = hn::LoadU(d, b.y1 + k), y2 = hn::LoadU(d, b.y2 + k);
  V u = Gains ? hn::Mul(hn::LoadU(d, gains + k), x) : x;
  if (Feedback) u = hn::Sub(u, f);
  const V y = hn::Sub(hn::Sub(hn::Mul(scale, u), hn::Mul(pole_of<P>(d, b, k, m), y1)),
                      hn::Mul(hn::LoadU(d, b.a2 + k), y2));
  hn::StoreU(y1, d, b.y2 + k);
  hn::StoreU(y, d, b.y1 + k);
  return Free ? free_of<N>(d, b, k, next, y, y1) : hn::Zero(d);
}

// The two chains' partial sums (each parts vectors) of a pass added, then
// reduced by halves.
HWY_INLINE double chains_sum(D d, V* sum0, const V* sum1) {
  for (size_t p = 0; p < parts; ++p) sum0[p] = hn::Add(sum0[p], sum1[p]);
  return wide_sum::fold_parts(d, sum0);
}

// One pass over a bank: the step and, with Free, the sum of the next
// frame's free responses. Sums run in two chains, even and odd wide
// vectors, as free_sum's do. Without Gains the drive goes in as it is (the
// pass of a bank without input gains, kept apart because it runs every
// frame).
template <bool Feedback, int P, int N, bool Free, bool Gains = true>
HWY_INLINE double pass(KvfModeBank& b, double x, double f, double m, double next) {
  const D d;
  const size_t n = hn::MaxLanes(d);
  const int nv = vectors(b);
  const double* gains = gains_of(b);
  const V scale = hn::Set(d, b.scale);
  const V xv = hn::Set(d, x), fv = hn::Set(d, f), mv = hn::Set(d, m), nx = hn::Set(d, next);
  V sum0[parts], sum1[parts];
  for (size_t p = 0; p < parts; ++p) sum0[p] = sum1[p] = hn::Zero(d);
  int j = 0;
  for (; j + 1 < nv; j += 2) {
    for (size_t p = 0; p < parts; ++p) {
      const size_t k = static_cast<size_t>(j) * wide + p * n;
      const V t0 = step_lanes<Feedback, P, N, Free, Gains>(d, b, gains, k, scale, xv, fv, mv, nx);
      const V t1 = step_lanes<Feedback, P, N, Free, Gains>(d, b, gains, k + wide, scale, xv, fv, mv, nx);
      if (Free) {
        sum0[p] = hn::Add(sum0[p], t0);
        sum1[p] = hn::Add(sum1[p], t1);
      }
    }
  }
  if (j < nv) {
    for (size_t p = 0; p < parts; ++p) {
      const size_t k = static_cast<size_t>(j) * wide + p * n;
      const V t0 = step_lanes<Feedback, P, N, Free, Gains>(d, b, gains, k, scale, xv, fv, mv, nx);
      if (Free) sum0[p] = hn::Add(sum0[p], t0);
    }
  }
  return Free ? chains_sum(d, sum0, sum1) : 0.0;
}

template <int K>
double free_sum_of(const KvfModeBank& b, double m) {
  const D d;
  const size_t n = hn::MaxLanes(d);
  const int nv = vectors(b);
  const V mv = hn::Set(d, m);
  V sum0[parts], sum1[parts];
  for (size_t p = 0; p < parts; ++p) sum0[p] = sum1[p] = hn::Zero(d);
  auto term = [&](size_t k) {
    return free_of<K>(d, b, k, mv, hn::LoadU(d, b.y1 + k), hn::LoadU(d, b.y2 + k));
  };
  int j = 0;
  for (; j + 1 < nv; j += 2) {
    for (size_t p = 0; p < parts; ++p) {
      const size_t k = static_cast<size_t>(j) * wide + p * n;
      sum0[p] = hn::Add(sum0[p], term(k));
      sum1[p] = hn::Add(sum1[p], term(k + wide));
    }
  }
  if (j < nv)
    for (size_t p = 0; p < parts; ++p) sum0[p] = hn::Add(sum0[p], term(static_cast<size_t>(j) * wide + p * n));
  return chains_sum(d, sum0, sum1);
}

// Free response of a whole bank, summed in the order the junction's fused
// passes sum it.
double free_sum(const KvfModeBank& b, const double* pm) {
  switch (kind_of(b, pm)) {
    case raw: return free_sum_of<raw>(b, 0);
    case rest: return free_sum_of<rest>(b, 0);
    case unlimited: return free_sum_of<unlimited>(b, *pm);
    default: return free_sum_of<modulated>(b, *pm);
  }
}

double Free(const KvfModeBank& b, const double* pm) { return free_sum(b, pm); }

void Step(KvfModeBank& b, double x, double f, const double* pm) {
  switch (kind_of(b, pm)) {
    case raw: pass<true, raw, raw, false>(b, x, f, 0, 0); break;
    case rest: pass<true, rest, raw, false>(b, x, f, 0, 0); break;
    case unlimited: pass<true, unlimited, raw, false>(b, x, f, *pm, 0); break;
    default: pass<true, modulated, raw, false>(b, x, f, *pm, 0); break;
  }
  clear_tail(b);
}

// Bank a's fused pass for this frame's modulation kind P and the next's.
template <int P>
HWY_INLINE double pass_next(KvfModeBank& a, double F, double o, double m, double next, int n) {
  switch (n) {
    case rest: return pass<true, P, rest, true>(a, F, o, m, next);
    case unlimited: return pass<true, P, unlimited, true>(a, F, o, m, next);
    default: return pass<true, P, modulated, true>(a, F, o, m, next);
  }
}

HWY_INLINE double pass_a(KvfModeBank& a, double F, double o, const double* m, const double* next) {
  const int n = kind_of(a, next);
  switch (kind_of(a, m)) {
    case rest: return pass_next<rest>(a, F, o, *m, *next, n);
    case unlimited: return pass_next<unlimited>(a, F, o, *m, *next, n);
    default: return pass_next<modulated>(a, F, o, *m, *next, n);
  }
}

// With a filter, frame i's force is filter->process(force[i]), kept in
// drive[i] (a plain branch, as in run_group).
void junction_frames(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& jn,
                     const double* force, const double* pm, double* out, int frames,
                     KvfModeBankInputFilter* filter, double* drive) {
  const bool Pre = filter != nullptr;
  double fa = free_sum(a, pm);
  double fb = free_sum(b, nullptr);
  const double denominator = jn.S * jn.Y + 1;
  KvfModeBankInputFilter f;
  if (Pre) f = *filter;
  for (int i = 0; i < frames; ++i) {
    double F = force[i];
    if (Pre) {
      F = f.process(F);
      drive[i] = F;
    }
    const double v = (jn.Yg * F + fa - jn.Y * fb) / denominator;
    const double o = jn.S * v + fb;
    out[i] = o;
    // The last frame's look-ahead sum is not used.
    const double* next = i + 1 < frames ? pm + i + 1 : pm + i;
    fa = pass_a(a, F, o, pm + i, next);
    fb = b.input_gains ? pass<false, raw, raw, true>(b, v, 0, 0, 0)
                       : pass<false, raw, raw, true, false>(b, v, 0, 0, 0);
  }
  if (Pre) *filter = f;
  clear_tail(a);
  clear_tail(b);
}

void Junction(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& jn, const double* force,
              const double* pm, double* out, int frames) {
  junction_frames(a, b, jn, force, pm, out, frames, nullptr, nullptr);
}

void JunctionFiltered(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& jn,
                      KvfModeBankInputFilter& filter, const double* x, double* drive,
                      const double* pm, double* out, int frames) {
  junction_frames(a, b, jn, x, pm, out, frames, &filter, drive);
}

// Rest values of a1 and c and the limit-free size.
void Settle(KvfModeBank& b) { settle_bank(b, b.active); }

void DriveOf(const float* x, double* drive, int frames) {
  const D d;
  const hn::Rebind<float, D> df;
  const int n = static_cast<int>(hn::Lanes(d));
  const V inf = hn::Set(d, HUGE_VAL);
  int i = 0;
  for (; i + n <= frames; i += n) {
    const V v = hn::PromoteTo(d, hn::LoadU(df, x + i));
    // |v| < infinity fails for infinities and not-a-number alike.
    hn::StoreU(hn::IfThenElseZero(hn::Lt(hn::Abs(v), inf), v), d, drive + i);
  }
  for (; i < frames; ++i) drive[i] = std::isfinite(x[i]) ? static_cast<double>(x[i]) : 0.0;
}

void OutputOf(const double* x, double scale, float* out, int frames) {
  const D d;
  const hn::Rebind<float, D> df;
  const int n = static_cast<int>(hn::Lanes(d));
  const V s = hn::Set(d, scale);
  int i = 0;
  for (; i + n <= frames; i += n) hn::StoreU(hn::DemoteTo(df, hn::Mul(s, hn::LoadU(d, x + i))), df, out + i);
  for (; i < frames; ++i) out[i] = static_cast<float>(scale * x[i]);
}

// Each mode's squared output amplitude as a free sinusoid (see
// kvf_mode_bank_take_audible) of its first `active` modes (at most the
// capacity) in power, -1 for a mode without an angle or whose amplitude is
// past every number; returns the largest.
double Amplitudes(const KvfModeBank& b, int active, double* power) {
  const D d;
  const size_t lanes = hn::Lanes(d);
  const int count = static_cast<int>((static_cast<size_t>(active) + lanes - 1) / lanes);
  const V zero = hn::Zero(d), two = hn::Set(d, 2.0), four = hn::Set(d, 4.0);
  const V none = hn::Set(d, -1.0), tiny = hn::Set(d, 1e-12), inf = hn::Set(d, HUGE_VAL);
  V loudest = zero;
  for (int v = 0; v < count; ++v) {
    const size_t k = static_cast<size_t>(v) * lanes;
    const V a1 = hn::Load(d, b.a1 + k), a2 = hn::Load(d, b.a2 + k);
    const V y1 = hn::Load(d, b.y1 + k), y2 = hn::Load(d, b.y2 + k);
    const V c = hn::Load(d, b.c + k), e = hn::Load(d, b.e + k);
    const V four_a2 = hn::Mul(four, a2), gap = hn::Sub(four_a2, hn::Mul(a1, a1));
    const auto angled = hn::And(hn::Gt(a2, zero), hn::Gt(gap, hn::Mul(tiny, four_a2)));
    // Lanes without an angle compute nonsense here, and are masked.
    const V cw = hn::Div(hn::Neg(a1), hn::Mul(two, hn::Sqrt(a2)));
    // A^2 sin^2 w and the output's gain, as the comment there has them.
    const V squared = hn::Sub(hn::Add(hn::Mul(y1, y1), hn::Mul(y2, y2)),
                              hn::Mul(hn::Mul(hn::Mul(two, cw), y1), y2));
    const V gain = hn::Add(hn::Add(hn::Mul(c, c), hn::Mul(e, e)),
                           hn::Mul(hn::Mul(hn::Mul(two, c), e), cw));
    const V p = hn::Mul(hn::Div(hn::Mul(hn::Max(squared, zero), four_a2), gap), hn::Max(gain, zero));
    // p < infinity fails for infinities and not-a-number alike.
    const auto counted = hn::And(angled, hn::Lt(p, inf));
    loudest = hn::Max(loudest, hn::IfThenElseZero(counted, p));
    hn::StoreU(hn::IfThenElse(counted, p, none), d, power + k);
  }
  return hn::GetLane(hn::MaxOfLanes(d, loudest));
}

int64_t Target() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace kvf_mode_bank
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <cstring>

namespace kvf_mode_bank {
HWY_EXPORT(Run);
HWY_EXPORT(RunFiltered);
HWY_EXPORT(Free);
HWY_EXPORT(Step);
HWY_EXPORT(Junction);
HWY_EXPORT(JunctionFiltered);
HWY_EXPORT(Target);
HWY_EXPORT(Settle);
HWY_EXPORT(DriveOf);
HWY_EXPORT(OutputOf);
HWY_EXPORT(Amplitudes);
}  // namespace kvf_mode_bank

namespace {
// The lanes a run of the bank reads: its active modes up to the end of the
// widest vector.
int live_lanes(const KvfModeBank& b) {
  return std::min((std::max(b.active, 0) + 7) / 8 * 8, kvf_mode_bank_capacity);
}
}  // namespace

void kvf_mode_bank_set_active(KvfModeBank& b, int n) {
  n = std::min(std::max(n, 0), kvf_mode_bank_capacity);
  b.active = n;
  const int end = live_lanes(b);
  for (int k = n; k < end; ++k) {
    b.a1[k] = b.a1s[k] = b.a1max[k] = b.a2[k] = 0;
    b.c[k] = b.cs[k] = b.cmax[k] = b.e[k] = b.h[k] = 0;
    b.a1_rest[k] = b.c_rest[k] = 0;
    b.y1[k] = b.y2[k] = 0;
  }
}

// Every per-mode array of a bank: what a bank taken over copies.
constexpr double (KvfModeBank::*kPerModeArrays[])[kvf_mode_bank_capacity] = {
    &KvfModeBank::gain, &KvfModeBank::a1,      &KvfModeBank::a1s,    &KvfModeBank::a1max, &KvfModeBank::a2,
    &KvfModeBank::c,    &KvfModeBank::cs,      &KvfModeBank::cmax,   &KvfModeBank::e,     &KvfModeBank::h,
    &KvfModeBank::a1_rest, &KvfModeBank::c_rest, &KvfModeBank::y1, &KvfModeBank::y2};

void kvf_mode_bank_take_audible(KvfModeBank& to, const KvfModeBank& from, double floor) {
  to.input_gains = from.input_gains;
  to.direct_output = from.direct_output;
  to.scale = from.scale;
  to.unlimited_pm = from.unlimited_pm;  // a bound over all the modes holds for fewer
  to.rest_is_raw = from.rest_is_raw;
  const int active = std::min(std::max(from.active, 0), kvf_mode_bank_capacity);
  if (active <= kvf_mode_bank_take_whole) {
    to.active = active;
    const size_t bytes = sizeof(double) * static_cast<size_t>(live_lanes(from));
    for (auto array : kPerModeArrays)
      std::memcpy(to.*array, from.*array, bytes);
    return;
  }
  // Each mode's squared output amplitude. As a free sinusoid
  // y_n = A cos(w n + phi), with cos w = -a1 / (2 sqrt a2):
  //   A^2 sin^2 w = y1^2 + y2^2 - 2 cos w y1 y2
  // and its output c y1 + e y2 has the amplitude A |c + e exp(-i w)|,
  //   |c + e exp(-i w)|^2 = c^2 + e^2 + 2 c e cos w.
  // sin^2 w = (4 a2 - a1^2) / (4 a2); a mode without an angle (a2 or sin^2 w
  // not positive) is marked -1 and kept.
  static_assert(kvf_mode_bank_capacity % 8 == 0, "the amplitudes are written in whole vectors");
  alignas(64) double power[kvf_mode_bank_capacity];
  const double loudest = HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Amplitudes)(from, active, power);
  const double least = floor > 0 ? floor * floor * loudest : 0;
  int kept[kvf_mode_bank_capacity];
  int n = 0;
  for (int k = 0; k < active; ++k)
    if (power[k] < 0 || (power[k] > 0 && power[k] >= least)) kept[n++] = k;
  for (auto array : kPerModeArrays) {
    double* out = to.*array;
    const double* in = from.*array;
    for (int i = 0; i < n; ++i) out[i] = in[kept[i]];
  }
  kvf_mode_bank_set_active(to, n);
}

bool kvf_mode_bank_rings(const KvfModeBank& b) {
  const int end = live_lanes(b);
  for (int k = 0; k < end; ++k)
    if (b.y1[k] != 0 || b.y2[k] != 0) return true;
  return false;
}

void kvf_mode_bank_settle(KvfModeBank& b) { HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Settle)(b); }

void kvf_mode_bank_run(KvfModeBank& bank, const double* x, const double* pm, double* out,
                       int frames) {
  if (frames <= 0) return;
  HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Run)(bank, x, pm, out, frames);
}

void kvf_mode_bank_run_filtered(KvfModeBank& bank, KvfModeBankInputFilter& filter, const double* x,
                                double* drive, const double* pm, double* out, int frames) {
  if (frames <= 0) return;
  HWY_DYNAMIC_DISPATCH(kvf_mode_bank::RunFiltered)(bank, filter, x, drive, pm, out, frames);
}

void kvf_mode_bank_run_junction(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& j,
                                const double* force, const double* pm, double* out,
                                int frames) {
  if (frames <= 0) return;
  HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Junction)(a, b, j, force, pm, out, frames);
}

void kvf_mode_bank_run_junction_filtered(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& j,
                                         KvfModeBankInputFilter& filter, const double* x,
                                         double* drive, const double* pm, double* out, int frames) {
  if (frames <= 0) return;
  HWY_DYNAMIC_DISPATCH(kvf_mode_bank::JunctionFiltered)(a, b, j, filter, x, drive, pm, out, frames);
}

void kvf_mode_bank_drive_of(const float* x, double* drive, int frames) {
  if (frames > 0) HWY_DYNAMIC_DISPATCH(kvf_mode_bank::DriveOf)(x, drive, frames);
}

void kvf_mode_bank_output_of(const double* x, double scale, float* out, int frames) {
  if (frames > 0) HWY_DYNAMIC_DISPATCH(kvf_mode_bank::OutputOf)(x, scale, out, frames);
}

double kvf_mode_bank_free(const KvfModeBank& bank, const double* pm) {
  return HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Free)(bank, pm);
}

void kvf_mode_bank_step(KvfModeBank& bank, double x, double f, const double* pm) {
  HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Step)(bank, x, f, pm);
}

const char* kvf_mode_bank_target_name() {
  return hwy::TargetName(HWY_DYNAMIC_DISPATCH(kvf_mode_bank::Target)());
}

std::vector<int64_t> kvf_mode_bank_targets() { return hwy::SupportedAndGeneratedTargets(); }

std::vector<int64_t> kvf_mode_bank_compiled_targets() {
  std::vector<int64_t> out;
  for (int64_t left = HWY_TARGETS; left != 0; left &= left - 1) out.push_back(left & ~(left - 1));
  return out;
}

const char* kvf_mode_bank_name_of(int64_t target) { return hwy::TargetName(target); }

void kvf_mode_bank_use_target(int64_t target) { hwy::SetSupportedTargetsForTest(target); }
#endif  // HWY_ONCE
