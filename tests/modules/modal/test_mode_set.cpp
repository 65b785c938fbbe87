// Mode sets against numpy: the projections X^T M X, X^T R X and X^T K X are
// formed in Python from the matrices a builder returns, and the shapes and
// frequencies are recomputed there from the body formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "modules/modal/mode_set.h"
#include "tests/modules/modal/python_oracle.h"
#include "tests/support/pi.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

using kvf_test::kPi;

std::string py_list(const double* v, int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i)
    s += py(v[i]) + ",";
  return s + "]";
}

struct SetBody {
  const char* label;
  const char* kind;  // the body's name in the oracle
  std::function<t_mode_set*(int n)> build;
  float a, b, c, d;  // geometry after the length (as the oracle takes it)
};

constexpr float kDecay = 3.5f;

const SetBody kSetBodies[] = {
    {"string", "string", [](int n) { return build_string_modes(n, 0.7f, 90.0f, 0.01f, kDecay, 0.003f); },
     0.7f, 90.0f, 0.01f, 0.003f},
    {"beam", "beam", [](int n) { return build_beam_modes(n, 1.2f, 100.0f, 0.01f, kDecay); }, 1.2f,
     100.0f, 0.01f, 0},
    {"marimba", "marimba", [](int n) { return build_marimba_modes(n, 0.9f, 100.0f, 0.01f, kDecay); },
     0.9f, 100.0f, 0.01f, 0},
    {"membrane", "membrane",
     [](int n) { return build_membrane_modes(n, 1.0f, 0.8f, 100.0f, 0.02f, kDecay); }, 1.0f, 0.8f,
     100.0f, 0.02f},
    {"plate", "plate", [](int n) { return build_plate_modes(n, 1.0f, 1.3f, 100.0f, 0.05f, kDecay); },
     1.0f, 1.3f, 100.0f, 0.05f},
};

// Per set, printed by Python: the largest relative deviation of X^T R X from
// diag(2 d mm), of sqrt(kk/mm) from the set's frequencies, of X^T K X's
// off-diagonal from mm's, and of the frequencies and shapes from the formulas
// (the bars' shapes evaluated to 60 digits).
const char* projection_script = R"PY(
import math, numpy as np, mpmath
mpmath.mp.dps = 60
f32 = lambda v: float(np.float32(v))
def formula(kind, n, g):
    if kind == 'string':
        L, T, rho, B = g
        A = math.pi / L * math.sqrt(T / rho)
        w = [A * (v + 1) * (1 + B * B * v * v) for v in range(n)]
        X = [[math.sin(math.pi * (i + 1) * (v + 1) / (n + 1)) for v in range(n)] for i in range(n)]
        return np.array(w), np.array(X)
    if kind in ('beam', 'marimba'):
        L, S, rho = g[0], g[1], g[2]
        shape_bl = [f32(4.73), f32(7.853), f32(10.996)] + [(v + 1.5) * math.pi for v in range(3, n)]
        if kind == 'beam':
            tone_bl = shape_bl
        else:
            tone_bl = [f32(x) for x in (4.73, 9.413, 15.45, 20.71, 24.58)] + [(v + 1.5) * 1.4142 * math.pi for v in range(5, n)]
        w = [(tone_bl[v] / L) ** 2 * math.sqrt(S / rho) for v in range(n)]
        if n == 1:
            return np.array(w), np.array([[1.0]])
        X = np.zeros((n, n))
        for v in range(n):
            bl = mpmath.mpf(shape_bl[v])
            sig = (mpmath.cosh(bl) - mpmath.cos(bl)) / (mpmath.sinh(bl) - mpmath.sin(bl))
            half = (n - 1) // 2 + 1 if n % 2 else n // 2
            for j in range(half):
                y = bl * j / (n - 1)
                X[j][v] = float((mpmath.cosh(y) + mpmath.cos(y) - sig * (mpmath.sinh(y) + mpmath.sin(y))) / 2)
            for j in range(half, n):   # the other half mirrored, as the builder does
                X[j][v] = (-1) ** v * X[n - 1 - j][v]
        return np.array(w), X
    L, W, c, rho = g
    m = int(math.sqrt(n) + 0.5)
    modes = []
    for i in range(1, m + 1):
        for j in range(1, m + 1):
            s = (i * math.pi / L) ** 2 + (j * math.pi / W) ** 2
            w = math.sqrt(c / rho * s) if kind == 'membrane' else math.sqrt(c / rho) * s
            modes.append((w, i, j))
    modes.sort(key=lambda t: t[0])   # stable: equal frequencies keep grid order
    X = np.zeros((m * m, m * m))
    for v, (w, i, j) in enumerate(modes):
        for r in range(1, m + 1):
            for s in range(1, m + 1):
                X[(r - 1) * m + (s - 1)][v] = math.sin(math.pi * i * r / (m + 1)) * math.sin(math.pi * j * s / (m + 1))
    return np.array([t[0] for t in modes]), X
for kind, n, g, d, X, M, R, K, w in cases:
    N = len(w)
    X = np.array(X).reshape(N, N); M = np.array(M).reshape(N, N)
    R = np.array(R).reshape(N, N); K = np.array(K).reshape(N, N); w = np.array(w)
    mm = X.T @ M @ X; rr = X.T @ R @ X; kk = X.T @ K @ X
    scale = np.max(np.abs(np.diag(mm)))
    e_r = np.max(np.abs(rr - np.diag(2 * d * np.diag(mm)))) / (2 * d * scale)
    e_w = np.max(np.abs(np.sqrt(np.diag(kk) / np.diag(mm)) / w - 1))
    off = kk - np.diag(np.diag(kk)); off_mm = mm - np.diag(np.diag(mm))
    e_k = np.max(np.abs(off - off_mm)) / (scale * np.max(w) ** 2)
    fw, fX = formula(kind, n, g)
    e_fw = np.max(np.abs(w / fw - 1))
    e_fx = np.max(np.abs(X - fX))
    print(N, e_r, e_w, e_k, e_fw, e_fx)
)PY";

TEST(ModeSet, ProjectionsAndFormulasAgreeWithNumpy) {
  const int sizes[] = {1, 2, 5, 25, 31};
  std::string cases = "cases = [\n";
  std::vector<int> expected_sizes;
  for (const SetBody& body : kSetBodies) {
    for (int n : sizes) {
      t_mode_set* s = body.build(n);
      ASSERT_NE(s, nullptr) << body.label << " " << n;
      const int N = s->n;
      expected_sizes.push_back(N);
      std::vector<double> g{body.a, body.b, body.c, body.d};
      if (std::string(body.kind) == "beam" || std::string(body.kind) == "marimba")
        g = {body.a, body.b, body.c};
      // The shape record keeps the geometry as given.
      EXPECT_EQ(s->shape[0], body.a) << body.label;
      EXPECT_EQ(s->shape_count, std::string(body.kind) == "membrane" || std::string(body.kind) == "plate" ? 4 : 3);
      for (int i = 0; i < N; ++i)
        EXPECT_EQ(s->index_table[i], i);
      cases += "('" + std::string(body.kind) + "'," + std::to_string(n) + "," + py_list(g.data(), static_cast<int>(g.size())) +
               "," + py(kDecay) + "," + py_list(s->shapes, N * N) + "," + py_list(s->mass, N * N) + "," +
               py_list(s->damping, N * N) + "," + py_list(s->stiffness, N * N) + "," +
               py_list(s->frequencies, N) + "),\n";
      free_mode_set(s);
    }
  }
  cases += "]\n";
  const std::vector<double> r = python_numbers(cases + projection_script);
  ASSERT_EQ(r.size(), expected_sizes.size() * 6) << "python oracle did not run";
  size_t at = 0, k = 0;
  for (const SetBody& body : kSetBodies) {
    for (int n : sizes) {
      SCOPED_TRACE(std::string(body.label) + " n=" + std::to_string(n));
      EXPECT_EQ(static_cast<int>(r[at]), expected_sizes[k++]);
      // The bars' shape matrices are the worst conditioned (X X^T is
      // inverted): a few ulps of it remain.
      EXPECT_LT(r[at + 1], 1e-7) << "X^T R X is not diag(2 d mm)";
      EXPECT_LT(r[at + 2], 1e-7) << "sqrt(kk / mm) is not the frequency";
      EXPECT_LT(r[at + 3], 1e-7) << "X^T K X's off-diagonal is not mm's";
      EXPECT_LT(r[at + 4], 1e-12) << "frequencies differ from the body's formula";
      EXPECT_LT(r[at + 5], 1e-9) << "shapes differ from the body's formula";
      at += 6;
    }
  }
}

TEST(ModeSet, MembraneAndPlateGridSizes) {
  const struct {
    int asked, side;
  } cases[] = {{1, 1}, {2, 1}, {3, 2}, {25, 5}, {30, 5}, {31, 6}, {50, 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(mode_grid_side(c.asked), c.side) << c.asked;
    t_mode_set* m = build_membrane_modes(c.asked, 1.2f, 1.0f, 100.0f, 0.01f, 1.0f);
    t_mode_set* p = build_plate_modes(c.asked, 1.2f, 1.0f, 100.0f, 0.01f, 1.0f);
    ASSERT_TRUE(m && p);
    EXPECT_EQ(m->n, c.side * c.side) << c.asked;
    EXPECT_EQ(p->n, c.side * c.side) << c.asked;
    for (int v = 1; v < m->n; ++v)
      EXPECT_LE(m->frequencies[v - 1], m->frequencies[v]);
    free_mode_set(m);
    free_mode_set(p);
  }
}

// A square membrane's (i, j) and (j, i) modes ring alike; the one first in
// the grid ((1, 2), grid number 1) keeps the lower position: its shape varies
// across the width (the second index).
TEST(ModeSet, EqualFrequenciesKeepGridOrder) {
  t_mode_set* s = build_membrane_modes(9, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->n, 9);
  EXPECT_EQ(s->frequencies[1], s->frequencies[2]);
  const double* x = s->shapes;
  // Points (r, s) = (1, 1) and (1, 3): mode (1, 2) is sin(pi/4) sin(2 pi s/4).
  const double c = std::sin(kPi / 4);
  EXPECT_NEAR(x[0 * 9 + 1], c * std::sin(2 * kPi / 4), 1e-12);  // (1,2) at (1,1)
  EXPECT_NEAR(x[2 * 9 + 1], c * std::sin(2 * kPi * 3 / 4), 1e-12); // (1,2) at (1,3)
  EXPECT_NEAR(x[6 * 9 + 2], std::sin(2 * kPi * 3 / 4) * c, 1e-12); // (2,1) at (3,1)
  free_mode_set(s);
}

TEST(ModeSet, OneModeString) {
  const float L = 0.5f, T = 80.0f, rho = 0.02f, d = 2.5f;
  t_mode_set* s = build_string_modes(1, L, T, rho, d, 0.0f);
  ASSERT_NE(s, nullptr);
  const double w0 = kPi / L * std::sqrt(static_cast<double>(T) / rho);
  EXPECT_DOUBLE_EQ(s->shapes[0], 1.0);
  EXPECT_DOUBLE_EQ(s->inverse_shapes[0], 1.0);
  EXPECT_DOUBLE_EQ(s->frequencies[0], w0);
  EXPECT_DOUBLE_EQ(s->mass[0], rho);
  EXPECT_DOUBLE_EQ(s->damping[0], 2.0 * d * rho);
  EXPECT_DOUBLE_EQ(s->stiffness[0], rho * w0 * w0);
  EXPECT_DOUBLE_EQ(2 * s->damping[0] / s->mass[0], 4.0 * d);
  free_mode_set(s);
}

// The object modules' string: L = 100 / (2 f), T = 100, rho = 0.01 puts the
// first mode at f.
TEST(ModeSet, StringFirstModeAtTheAskedFrequency) {
  for (float f : {27.5f, 261.62f, 1000.0f, 4186.0f}) {
    t_mode_set* s = build_string_modes(3, 100.0f / (2.0f * f), 100.0f, 0.01f, 10.0f, 0.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->frequencies[0] / (2 * kPi * f), 1.0, 1e-6) << f;
    EXPECT_NEAR(s->frequencies[2] / s->frequencies[0], 3.0, 1e-12);
    free_mode_set(s);
  }
}

TEST(ModeSet, BarEndsAndSymmetry) {
  for (auto build : {build_beam_modes, build_marimba_modes}) {
    t_mode_set* one = build(1, 1.0f, 100.0f, 0.01f, 1.0f);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->shapes[0], 1.0);
    free_mode_set(one);
    t_mode_set* two = build(2, 1.0f, 100.0f, 0.01f, 1.0f);
    ASSERT_NE(two, nullptr);
    // Points at both free ends: mode 0 symmetric, mode 1 antisymmetric.
    EXPECT_EQ(two->shapes[1 * 2 + 1], -two->shapes[0 * 2 + 1]);
    EXPECT_EQ(two->shapes[1 * 2 + 0], two->shapes[0 * 2 + 0]);
    EXPECT_NE(two->shapes[1], 0.0);
    free_mode_set(two);
  }
}

// The tabulated beta L values are the roots of cosh x cos x = 1 to their
// printed places, and (v + 1.5) pi approaches the later roots.
TEST(ModeSet, BeamSeriesSolvesTheFreeBeamEquation) {
  const std::vector<double> roots = python_numbers(
      "import math\nfrom scipy.optimize import brentq\n"
      "f = lambda x: math.cosh(x) * math.cos(x) - 1\n"
      "print(*[repr(brentq(f, (i + 1.5) * math.pi - 1, (i + 1.5) * math.pi + 0.5)) for i in range(6)])\n");
  ASSERT_EQ(roots.size(), 6u);
  t_mode_set* s = build_beam_modes(6, 1.0f, 1.0f, 1.0f, 1.0f);
  ASSERT_NE(s, nullptr);
  for (int v = 0; v < 6; ++v) {
    const double bl = std::sqrt(s->frequencies[v]);  // L = S = rho = 1
    EXPECT_NEAR(bl, roots[v], v < 3 ? 6e-4 : 2e-4) << v;
  }
  free_mode_set(s);
}

TEST(ModeSet, CholeskyInverseMatchesNumpy) {
  // A random symmetric positive definite matrix, A = B B^T + n I.
  const int n = 7;
  std::vector<double> b(n * n);
  unsigned seed = 12345;
  for (double& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<double>((seed >> 8) % 2001) / 1000.0 - 1.0;
  }
  std::vector<double> a(n * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k)
        a[i * n + j] += b[i * n + k] * b[j * n + k];
      if (i == j)
        a[i * n + j] += n;
    }
  double* inv = cholesky_inverse(a.data(), n);
  double* l = cholesky_decompose(a.data(), n);
  ASSERT_TRUE(inv && l);
  const std::vector<double> ref = python_numbers(
      "import numpy as np\nA = np.array(" + py_list(a.data(), n * n) + ").reshape(" +
      std::to_string(n) + "," + std::to_string(n) +
      ")\nprint(*[repr(float(x)) for x in np.linalg.inv(A).ravel()])\n"
      "print(*[repr(float(x)) for x in np.linalg.cholesky(A).ravel()])\n");
  ASSERT_EQ(ref.size(), static_cast<size_t>(2 * n * n));
  for (int i = 0; i < n * n; ++i) {
    EXPECT_NEAR(inv[i], ref[i], 1e-12) << i;
    EXPECT_NEAR(l[i], ref[n * n + i], 1e-12) << i;
  }
  std::free(inv);
  std::free(l);
}

TEST(ModeSet, MatrixHelpers) {
  const double a[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const double b[] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  double* ab = matrix_multiply(a, b, 3);
  double* lower = matrix_multiply_lower(a, b, 3);
  double* t = matrix_transpose(a, 3);
  ASSERT_TRUE(ab && lower && t);
  const double ab_ref[] = {30, 24, 18, 84, 69, 54, 138, 114, 90};
  // A B^T: [i][j] = row i of A . row j of B, lower triangle only.
  const double lower_ref[] = {46, 0, 0, 118, 73, 0, 190, 118, 46};
  const double t_ref[] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
  double in_place[9];
  std::copy(a, a + 9, in_place);
  matrix_transpose_in_place(in_place, 3);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(ab[i], ab_ref[i]) << i;
    EXPECT_EQ(lower[i], lower_ref[i]) << i;
    EXPECT_EQ(t[i], t_ref[i]) << i;
    EXPECT_EQ(in_place[i], t_ref[i]) << i;
  }
  std::free(ab);
  std::free(lower);
  std::free(t);
}

TEST(ModeSet, PositionAccessors) {
  t_mode_set* s = build_string_modes(4, 2.0f, 100.0f, 0.01f, 1.0f, 0.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->get_index(s, 0.0), 0);
  EXPECT_EQ(s->get_index(s, 0.49), 0);
  EXPECT_EQ(s->get_index(s, 0.5), 1);
  EXPECT_EQ(s->get_index(s, 1.99), 3);
  EXPECT_EQ(s->get_index(s, 5.0), 3);   // held within the table
  EXPECT_EQ(s->get_index(s, -1.0), 0);
  EXPECT_EQ(s->set_index(s, 1.0, 0, 0, 7), 0);
  EXPECT_EQ(s->index_table[2], 7);
  EXPECT_EQ(s->get_index(s, 1.2), 7);
  free_mode_set(s);
}

// Every allocation of every builder may fail: each answers null, and ASan
// sees nothing leak.
TEST(ModeSet, FailedAllocationsGiveNullAndLeakNothing) {
  const std::function<t_mode_set*()> builds[] = {
      [] { return build_string_modes(5, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f); },
      [] { return build_beam_modes(5, 1.0f, 100.0f, 0.01f, 1.0f); },
      [] { return build_marimba_modes(5, 1.0f, 100.0f, 0.01f, 1.0f); },
      [] { return build_membrane_modes(5, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f); },
      [] { return build_plate_modes(5, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f); },
  };
  for (const auto& build : builds) {
    int k = 0;
    for (;; ++k) {
      modal_fail_allocations_after(k);
      t_mode_set* s = build();
      modal_fail_allocations_after(-1);
      if (s) {
        free_mode_set(s);
        break;
      }
      ASSERT_LT(k, 100);
    }
    EXPECT_GT(k, 10);  // the builder allocated that many times before succeeding
  }
  // No modes, or more than a set is built for (46341^2 overflowed the
  // grid's size).
  for (int n : {0, -1, kModeSetMostModes + 1, 2147483647}) {
    EXPECT_EQ(build_string_modes(n, 1.0f, 100.0f, 0.01f, 1.0f, 0.0f), nullptr) << n;
    EXPECT_EQ(build_beam_modes(n, 1.0f, 100.0f, 0.01f, 1.0f), nullptr) << n;
    EXPECT_EQ(build_membrane_modes(n, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f), nullptr) << n;
    EXPECT_EQ(build_plate_modes(n, 1.0f, 1.0f, 100.0f, 0.01f, 1.0f), nullptr) << n;
  }
}

}  // namespace
