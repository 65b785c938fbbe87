/*
 * Checks generators that fill arrays with mode frequency ratios and sampled mode shapes, comparing
 * them with values recomputed independently in Python. A table of rows drives the main test: the
 * same row gives the oracle its parameters, the C++ side its call, and the checks their expected
 * sizes and tolerances. The oracle handles the whole table in one run and returns a flat list of
 * numbers, which is read in table order with a moving index. Smaller tests compare two generators
 * with each other, check beam ratios against numerically solved roots, and pass counts and aspects
 * far outside the usable range.
 */
#include "modules/modal/mode_generators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/modules/modal/python_oracle.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

// The sets recomputed in Python straight from the body formulas (scipy's
// Bessel zeros and J_n for the circular membrane). Prints, per set: W, the
// candidate count, the candidate ratios (the N modes first), the shape count
// and the shapes.
const char* oracle_script = R"PY(
import math, numpy as np
from scipy.special import jn_zeros, jv
f32 = lambda v: float(np.float32(v))
def sines(c, j, d): return math.sin(math.pi * c * j / d)
def one_dim(n):
    W = n + 2
    return W, [sines(i + 1, j, n + 1) for i in range(n) for j in range(W)]
def gen(kind, n, zv, a, man):
    if kind == 'harmonic':
        W, s = one_dim(n); return W, [i + 1.0 for i in range(n)], s
    if kind in ('free_beam', 'beam_sqrt2'):
        W, s = one_dim(n)
        if kind == 'free_beam': given, step = [4.73, 7.853, 10.996], 1.0
        else: given, step = [4.73, 9.413, 15.45, 20.71, 24.58], f32(1.4142)
        b = [f32(given[i]) if i < len(given) else (i + 1.5) * step * math.pi for i in range(n)]
        return W, [(x / b[0]) ** 2 for x in b], s
    if kind in ('membrane', 'plate'):
        W = math.isqrt(n) + (3 if zv else 7)
        M = math.floor(math.sqrt(n * a)) + 1; K = math.floor(math.sqrt(n / a)) + 1
        c = []
        for m in range(1, M + 1):
            for k in range(1, K + 1):
                q = (m * m + (a * k) ** 2) / (1 + a * a)
                c.append((q if kind == 'plate' else math.sqrt(q), m, k))
        c.sort(key=lambda t: t[0])   # stable: ties keep the grid order
        s = [math.sin(math.pi * k * p / (W - 1)) * math.sin(math.pi * m * q / (W - 1))
             for (_, m, k) in c[:n] for p in range(W) for q in range(W)]
        return W, [t[0] for t in c], s
    if kind == 'circular':
        G = math.isqrt(n) + 3
        c = sorted([(float(z), o) for o in range(G) for z in jn_zeros(o, G)], key=lambda t: t[0])
        W = n + 21; z0 = c[0][0]
        s = [float(jv(o, f32(z * (2.0 * j / (W - 1) - 1.0)))) for (z, o) in c[:n] for j in range(W)]
        return W, [z / z0 for z, _ in c[:n]] + [z for z, _ in c[n:]], s
    if kind == 'manual':
        return 6, (sorted(man) if zv else list(man)), [sines(i + 1, j, 5) for i in range(4) for j in range(6)]
for kind, n, zv, a, man in ROWS:
    W, r, s = gen(kind, n, zv, a, man)
    print(W, len(r), ' '.join(repr(float(v)) for v in r), len(s), ' '.join(repr(float(v)) for v in s))
)PY";

// Common form for both families, so one set of checks serves them. The float arrays of the zv
// struct are widened to double, which changes no value.
struct Result {
  int width = 0;
  std::vector<double> ratios;  // whole ratio array after the call
  std::vector<double> shapes;  // whole shape array after the call
  int mode_count = -1;         // zv only
};

// An integer this small is exact in float as well as double, so the untouched-entry checks can
// compare with plain equality in both families.
constexpr double sentinel = -12345.0;

using KvfCall = std::function<void(double*, double*, int*)>;
using ZvCall = std::function<void(t_zv_mode_set*)>;

// Both arrays are filled to full capacity with the sentinel first, so an entry the generator
// leaves alone can be told from one it wrote. The mode count stays at -1 because these calls
// report only the width.
Result run_kvf(const KvfCall& call) {
  Result r;
  r.ratios.assign(kvf_modes_ratio_capacity, sentinel);
  r.shapes.assign(kvf_modes_shape_capacity, sentinel);
  call(r.ratios.data(), r.shapes.data(), &r.width);
  return r;
}

// Runs two functions that must give identical results on identical starting structs, then returns
// the first one's output. The copy is made after the fills and before either call, so bytes that
// neither function writes match too and memcmp can cover the whole struct.
Result run_zv(const ZvCall& call, const ZvCall& twin) {
  auto set = std::make_unique<t_zv_mode_set>();
  auto other = std::make_unique<t_zv_mode_set>();
  for (float& g : set->excitation_gains) g = 7.0f;
  for (float& v : set->ratios) v = static_cast<float>(sentinel);
  for (float& v : set->shapes) v = static_cast<float>(sentinel);
  std::memcpy(other.get(), set.get(), sizeof *set);
  call(set.get());
  twin(other.get());
  EXPECT_EQ(std::memcmp(set.get(), other.get(), sizeof *set), 0) << "twins differ";
  Result r;
  r.width = set->grid_width;
  r.mode_count = set->mode_count;
  r.ratios.assign(set->ratios, set->ratios + zv_modes_ratio_capacity);
  r.shapes.assign(set->shapes, set->shapes + zv_modes_shape_capacity);
  EXPECT_EQ(set->mode_set_present, 1);
  // Gains below the mode count must be cleared to 0, and those above it must still hold the 7 set
  // beforehand. With 4 modes, entries 0 to 3 are 0 and entry 4 onwards is 7.
  for (int i = 0; i < zv_modes_max; ++i)
    EXPECT_EQ(set->excitation_gains[i], i < set->mode_count ? 0.0f : 7.0f) << i;
  return r;
}

// One case of the table. The expected width and candidate count are written by hand, so they check
// the oracle as well as the generator. For the rectangular and circular kinds there are more
// candidates than modes, because a whole grid is computed and sorted before the first n are used.
struct Row {
  std::string label;
  std::string kind;  // oracle name
  int n;
  bool zv;
  double aspect;
  std::vector<double> manual;
  int width;       // grid width the body must use
  int candidates;  // ratio entries the generator fills
  bool two_dimensional;
  std::vector<double> leading;  // published leading ratios (4 decimals)
  // Zero demands exact equality, which suits the harmonic and manual rows: their ratios are small
  // integers, exact in float too.
  double ratio_tol;             // relative
  // Absolute, because shapes pass through zero at their nodes, where a relative bound would allow
  // no rounding at all.
  double shape_tol;             // absolute
  // Only the members for the row's own family are set. Calling an empty std::function throws, so
  // the zv flag must agree with which ones are filled.
  KvfCall kvf;
  ZvCall zv_call, zv_twin;
};

std::vector<Row> rows() {
  // Widening the float 1.3f gives the oracle the value a float aspect really has, not the double
  // nearest to 1.3. The kvf calls take no aspect, so for them this is the value the results must
  // agree with.
  const double k_a = static_cast<double>(1.3f);
  // These helpers bind a generator to its arguments. The captures are by value because the
  // returned callable outlives the helper's parameters.
  auto kvf_n = [](void (*g)(double*, double*, int, int*), int n) {
    return KvfCall([g, n](double* r, double* s, int* w) { g(r, s, n, w); });
  };
  auto zv_n = [](void (*g)(t_zv_mode_set*, int), int n) {
    return ZvCall([g, n](t_zv_mode_set* s) { g(s, n); });
  };
  auto zv_a = [](void (*g)(t_zv_mode_set*, int, float), int n, float a) {
    return ZvCall([g, n, a](t_zv_mode_set* s) { g(s, n, a); });
  };
  // The first three ratios come from tabulated values, the rest from the series: for i = 3, (4.5
  // pi / 4.73) squared is 8.9331.
  const std::vector<double> beam = {1, 2.7564, 5.4044, 8.9331, 13.3445};
  const std::vector<double> sqrt2 = {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757};
  // At aspect 1.3 the second ratio belongs to m = 2, k = 1: the square root of (4 + 1.69) / (1 +
  // 1.69) is 1.4544.
  const std::vector<double> rect4 = {1, 1.4544, 1.6985, 1.9935};
  // For rectangular kinds the candidate count is (floor(sqrt(n a)) + 1) times (floor(sqrt(n / a))
  // + 1): n = 4 at 1.3 gives 3 * 2 = 6. The plate row at aspect 1 tests ordering: (m, k) = (1, 2)
  // and (2, 1) both give 2.5, and swapping them would leave the ratios right but transpose the
  // shapes.
  return {
      {"kvf harmonic 4", "harmonic", 4, false, 0, {}, 6, 4, false, {1, 2, 3, 4}, 0, 5e-14,
       kvf_n(kvf_resonator_modes_harmonic, 4), {}, {}},
      {"kvf harmonic 71", "harmonic", 71, false, 0, {}, 73, 71, false, {}, 0, 5e-14,
       kvf_n(kvf_resonator_modes_harmonic, 71), {}, {}},
      {"zv harmonic 70", "harmonic", 70, true, 0, {}, 72, 70, false, {}, 0, 1e-7, {},
       zv_n(zv_resonator_modes_harmonic, 70), zv_n(zv_reso_col_modes_harmonic, 70)},
      {"kvf free beam 71", "free_beam", 71, false, 0, {}, 73, 71, false, beam, 1e-15, 5e-14,
       kvf_n(kvf_resonator_modes_free_beam, 71), {}, {}},
      {"zv free beam 16", "free_beam", 16, true, 0, {}, 18, 16, false, beam, 2e-7, 1e-7, {},
       zv_n(zv_resonator_modes_free_beam, 16), zv_n(zv_reso_col_modes_free_beam, 16)},
      {"kvf beam sqrt2 81", "beam_sqrt2", 81, false, 0, {}, 83, 81, false, sqrt2, 1e-15, 5e-14,
       kvf_n(kvf_resonator_modes_beam_sqrt2, 81), {}, {}},
      {"zv beam sqrt2 30", "beam_sqrt2", 30, true, 0, {}, 32, 30, false, sqrt2, 2e-7, 1e-7, {},
       zv_n(zv_resonator_modes_beam_sqrt2, 30), zv_n(zv_reso_col_modes_beam_sqrt2, 30)},
      {"kvf membrane 4", "membrane", 4, false, k_a, {}, 9, 6, true, rect4, 1e-7, 5e-14,
       kvf_n(kvf_resonator_modes_rect_membrane, 4), {}, {}},
      {"kvf membrane 71", "membrane", 71, false, k_a, {}, 15, 80, true, {}, 1e-7, 5e-14,
       kvf_n(kvf_resonator_modes_rect_membrane, 71), {}, {}},
      {"zv membrane 4", "membrane", 4, true, k_a, {}, 5, 6, true, rect4, 2e-7, 1e-7, {},
       zv_a(zv_resonator_modes_rect_membrane, 4, 1.3f),
       zv_a(zv_reso_col_modes_rect_membrane, 4, 1.3f)},
      {"zv membrane 70 aspect 1.5", "membrane", 70, true, 1.5, {}, 11, 11 * 7, true, {}, 2e-7,
       1e-7, {}, zv_a(zv_resonator_modes_rect_membrane, 70, 1.5f),
       zv_a(zv_reso_col_modes_rect_membrane, 70, 1.5f)},
      {"kvf plate 71", "plate", 71, false, k_a, {}, 15, 80, true, {}, 1e-7, 5e-14,
       kvf_n(kvf_resonator_modes_rect_plate, 71), {}, {}},
      {"zv plate 30 aspect 1 (ties)", "plate", 30, true, 1.0, {}, 8, 36, true, {}, 2e-7, 1e-7, {},
       zv_a(zv_resonator_modes_rect_plate, 30, 1.0f),
       zv_a(zv_reso_col_modes_rect_plate, 30, 1.0f)},
      {"kvf circular 71", "circular", 71, false, 0, {}, 92, 121, false,
       {1, 1.5933, 2.1355, 2.2954, 2.6531}, 2e-6, 1e-5,
       kvf_n(kvf_resonator_modes_circular, 71), {}, {}},
      {"kvf circular 4", "circular", 4, false, 0, {}, 25, 25, false, {1, 1.5933, 2.1355, 2.2954},
       2e-6, 1e-5, kvf_n(kvf_resonator_modes_circular, 4), {}, {}},
      {"kvf manual 3 1 4 2", "manual", 4, false, 0, {3, 1, 4, 2}, 6, 4, false, {3, 1, 4, 2}, 0,
       5e-14,
       [](double* r, double* s, int* w) { kvf_resonator_modes_manual(r, s, 3, 1, 4, 2, w); },
       {}, {}},
      {"zv manual 3 1 4 2", "manual", 4, true, 0, {3, 1, 4, 2}, 6, 4, false, {1, 2, 3, 4}, 0, 1e-7,
       {}, [](t_zv_mode_set* s) { zv_resonator_modes_manual(s, 3, 1, 4, 2); },
       [](t_zv_mode_set* s) { zv_reso_col_modes_manual(s, 3, 1, 4, 2); }},
  };
}

TEST(ModeGenerators, EverySetAgainstTheBodyFormulas) {
  const std::vector<Row> table = rows();
  std::string rows_text = "ROWS = [\n";
  for (const Row& row : table) {
    // Builds one Python tuple per row, in the order the script's loop unpacks them. The trailing
    // commas are legal in Python. The list must come before the script text, which reads ROWS.
    rows_text += "('" + row.kind + "', " + std::to_string(row.n) + ", " +
            (row.zv ? "True" : "False") + ", " + py(row.aspect) + ", [";
    for (double m : row.manual) rows_text += py(m) + ",";
    rows_text += "]),\n";
  }
  rows_text += "]\n";
  const std::vector<double> ref = python_numbers(rows_text + oracle_script);
  ASSERT_FALSE(ref.empty()) << "python oracle did not run";

  // Position in the oracle's flat output. It advances by the counts the oracle printed, so a
  // generator with a wrong size does not shift the rows after it.
  size_t at = 0;
  for (const Row& row : table) {
    SCOPED_TRACE(row.label);
    const Result got = row.zv ? run_zv(row.zv_call, row.zv_twin) : run_kvf(row.kvf);
    ASSERT_LT(at + 2, ref.size());
    const int width = static_cast<int>(ref[at++]);
    const int candidates = static_cast<int>(ref[at++]);
    EXPECT_EQ(got.width, row.width);
    EXPECT_EQ(width, row.width);
    EXPECT_EQ(candidates, row.candidates);
    if (row.zv) {
      EXPECT_EQ(got.mode_count, row.n);
    }

    // All candidates are compared, not just the n modes. In the circular rows the entries past n
    // are plain Bessel zeros, not divided by the first one.
    for (int i = 0; i < candidates; ++i) {
      const double want = ref[at + i];
      EXPECT_NEAR(got.ratios[i], want, row.ratio_tol * std::fabs(want)) << "ratio " << i;
    }
    // Reads one entry past the candidates, so a new row needs its count below the array capacity.
    // The shape check further down needs the same.
    EXPECT_EQ(got.ratios[candidates], static_cast<float>(sentinel)) << "wrote past candidates";
    at += candidates;
    for (size_t i = 0; i < row.leading.size(); ++i)
      EXPECT_NEAR(got.ratios[i], row.leading[i], 5e-5) << "leading ratio " << i;

    const int shapes = static_cast<int>(ref[at++]);
    const int per_mode = row.two_dimensional ? row.width * row.width : row.width;
    EXPECT_EQ(shapes, row.n * per_mode);
    // ASSERT stops at the first bad sample instead of reporting thousands, but it also ends the
    // test, so later rows are not run.
    for (int i = 0; i < shapes; ++i)
      ASSERT_NEAR(got.shapes[i], ref[at + i], row.shape_tol) << "shape sample " << i;
    EXPECT_EQ(got.shapes[shapes], static_cast<float>(sentinel)) << "wrote past the shapes";
    at += shapes;
  }
  // Every printed number must have been used; a remainder means the reading order and the script's
  // output disagree.
  EXPECT_EQ(at, ref.size());
}

TEST(ModeGenerators, HarmonicFourEqualsTheManualShapes) {
  double r1[kvf_modes_ratio_capacity], r2[kvf_modes_ratio_capacity];
  std::vector<double> s1(kvf_modes_shape_capacity), s2(kvf_modes_shape_capacity);
  int w1 = 0, w2 = 0;
  kvf_resonator_modes_harmonic(r1, s1.data(), 4, &w1);
  kvf_resonator_modes_manual(r2, s2.data(), 1, 2, 3, 4, &w2);
  ASSERT_EQ(w1, 6);
  ASSERT_EQ(w2, 6);
  // 4 shapes of 6 samples each, compared exactly.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(s1[i], s2[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r1[i], r2[i]);
  // Both ends of every shape are nodes.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s1[i * 6], 0.0);
    // The last sample is the sine of a multiple of pi, which rounding leaves near 1e-16 rather
    // than at zero, unlike the first sample, sin(0).
    EXPECT_NEAR(s1[i * 6 + 5], 0.0, 1e-15);
  }
}

// The tabulated beam eigenvalues are roots of cosh(b) cos(b) = 1 to four
// places, and the series continues with (i + 1.5) pi.
TEST(ModeGenerators, FreeBeamFollowsTheBeamEquation) {
  // Each bracket holds one sign change and keeps clear of the trivial root at x = 0. For i = 0 it
  // runs from about 3.71 to 5.21, around the root near 4.73.
  const std::vector<double> roots = python_numbers(
      "import math\nfrom scipy.optimize import brentq\n"
      "f = lambda x: math.cosh(x) * math.cos(x) - 1\n"
      "print(*[repr(brentq(f, (i + 1.5) * math.pi - 1, (i + 1.5) * math.pi + 0.5))"
      " for i in range(8)])\n");
  ASSERT_EQ(roots.size(), 8u);
  double r[kvf_modes_ratio_capacity];
  std::vector<double> s(kvf_modes_shape_capacity);
  int w = 0;
  kvf_resonator_modes_free_beam(r, s.data(), 8, &w);
  for (int i = 0; i < 8; ++i) {
    // Frequency goes with the square of the eigenvalue, so the second ratio is about (7.853 /
    // 4.73) squared, or 2.756.
    const double physical = (roots[i] / roots[0]) * (roots[i] / roots[0]);
    EXPECT_NEAR(r[i] / physical, 1.0, 1e-4) << i;
  }
}

// Out-of-range counts and aspects stay inside the arrays.
TEST(ModeGenerators, CountsAndAspectsAreLimitedToTheArrays) {
  auto set = std::make_unique<t_zv_mode_set>();
  // The same struct is reused for several calls, so each check must directly follow the call it
  // belongs to.
  zv_resonator_modes_rect_plate(set.get(), 500, 1e6f);
  EXPECT_EQ(set->mode_count, zv_modes_max);
  EXPECT_LE(set->mode_count * set->grid_width * set->grid_width, zv_modes_shape_capacity);
  zv_resonator_modes_rect_membrane(set.get(), 70, std::nanf(""));
  EXPECT_EQ(set->mode_count, 70);
  // With a NaN aspect replaced by 1, the second mode has (1 + 4) / 2 = 2.5 under the root, giving
  // about 1.5811.
  EXPECT_FLOAT_EQ(set->ratios[1], std::sqrt(5.0f) / std::sqrt(2.0f));  // aspect 1
  zv_resonator_modes_harmonic(set.get(), -3);
  EXPECT_EQ(set->mode_count, 0);
  // The width is the mode count plus 2, so a negative count limited to 0 leaves 2.
  EXPECT_EQ(set->grid_width, 2);

  std::vector<double> r(kvf_modes_ratio_capacity), s(kvf_modes_shape_capacity);
  int w = 0;
  kvf_resonator_modes_rect_membrane(r.data(), s.data(), 1000, &w);
  // These calls return no mode count, so the width is what shows that 1000 was cut down.
  EXPECT_LE(kvf_modes_rect_max * w * w, kvf_modes_shape_capacity);
  kvf_resonator_modes_circular(r.data(), s.data(), 1000, &w);
  EXPECT_EQ(w, kvf_modes_max + 21);
  kvf_resonator_modes_beam_sqrt2(r.data(), s.data(), 1000, &w);
  EXPECT_EQ(w, kvf_modes_max + 2);
}

}  // namespace
