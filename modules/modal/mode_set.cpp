#include "modules/modal/mode_set.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modular/module_report.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Allocations left before they start failing (negative: none fails).
std::atomic<int> allocations_left{-1};

// A matrix that releases itself unless taken.
struct Owned {
  double* p = nullptr;
  Owned() = default;
  explicit Owned(double* q) : p(q) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { std::free(p); }
  void reset(double* q) {
    std::free(p);
    p = q;
  }
  double* take() {
    double* q = p;
    p = nullptr;
    return q;
  }
  explicit operator bool() const { return p != nullptr; }
};

// B^T A B for square matrices (A's columns and rows in point coordinates).
double* transposed_sandwich(const double* b, const double* a, int n) {
  Owned bt(matrix_transpose(b, n));
  if (!bt)
    return nullptr;
  Owned bta(matrix_multiply(bt.p, a, n));
  if (!bta)
    return nullptr;
  return matrix_multiply(bta.p, b, n);
}

// A new set with its shape record and index table; null when memory runs out.
t_mode_set* new_set(int n, const float* geometry, int count, t_mode_get_index_fn get,
                    t_mode_set_index_fn set_fn) {
  auto* s = static_cast<t_mode_set*>(modal_calloc(1, sizeof(t_mode_set)));
  if (!s)
    return nullptr;
  s->n = n;
  s->shape = static_cast<float*>(modal_calloc(count, sizeof(float)));
  s->index_table = static_cast<int*>(modal_calloc(n, sizeof(int)));
  if (!s->shape || !s->index_table) {
    free_mode_set(s);
    return nullptr;
  }
  std::memcpy(s->shape, geometry, sizeof(float) * static_cast<size_t>(count));
  s->shape_count = count;
  for (int i = 0; i < n; ++i)
    s->index_table[i] = i;
  s->get_index = get;
  s->set_index = set_fn;
  return s;
}

// The common part of every builder, once the shapes X, the frequencies and
// the modal mass (diagonal rho, or the point mass rho I for the string) are
// known: the inverse shapes and the three point-coordinate matrices. Takes X
// and the frequencies into the set; false when memory runs out (the set
// still owns whatever it was given).
bool finish_set(t_mode_set* s, double* shapes, double* frequencies, double density, double decay,
                bool point_mass) {
  const int n = s->n;
  s->shapes = shapes;
  s->frequencies = frequencies;

  // X^-1 = X^T (X X^T)^-1 = ((X X^T)^-1 X)^T.
  Owned xxt(matrix_multiply_lower(shapes, shapes, n));
  if (!xxt)
    return false;
  Owned p(cholesky_inverse(xxt.p, n));
  if (!p)
    return false;
  double* inverse = matrix_multiply(p.p, shapes, n);
  if (!inverse)
    return false;
  matrix_transpose_in_place(inverse, n);
  s->inverse_shapes = inverse;

  // Mass in point coordinates.
  if (point_mass) {
    s->mass = alloc_square_matrix(n);
    if (!s->mass)
      return false;
    for (int i = 0; i < n; ++i)
      s->mass[i * n + i] = density;
  } else {
    Owned modal(alloc_square_matrix(n));
    if (!modal)
      return false;
    for (int v = 0; v < n; ++v)
      modal.p[v * n + v] = density;
    s->mass = transposed_sandwich(inverse, modal.p, n);
    if (!s->mass)
      return false;
  }

  Owned mm(transposed_sandwich(shapes, s->mass, n));
  if (!mm)
    return false;

  Owned rm(alloc_square_matrix(n));
  if (!rm)
    return false;
  for (int v = 0; v < n; ++v)
    rm.p[v * n + v] = 2.0 * decay * mm.p[v * n + v];
  s->damping = transposed_sandwich(inverse, rm.p, n);
  if (!s->damping)
    return false;

  // Only the diagonal takes the squared frequencies.
  for (int v = 0; v < n; ++v)
    mm.p[v * n + v] *= frequencies[v] * frequencies[v];
  s->stiffness = transposed_sandwich(inverse, mm.p, n);
  return s->stiffness != nullptr;
}

t_mode_set* finish_or_free(t_mode_set* s, double* shapes, double* frequencies, double density,
                           double decay, bool point_mass) {
  if (!finish_set(s, shapes, frequencies, density, decay, point_mass)) {
    module_report("mode set: out of memory for %d modes\n", s->n);
    free_mode_set(s);
    return nullptr;
  }
  return s;
}

int table_index(t_mode_set* s, double x) {
  const double k = std::trunc(x / static_cast<double>(s->shape[0]) * s->n);
  if (!(k >= 0.0))
    return 0;
  return k > s->n - 1 ? s->n - 1 : static_cast<int>(k);
}

int get_index(t_mode_set* s, double x) { return s->index_table[table_index(s, x)]; }

int set_index(t_mode_set* s, double x, double, double, int value) {
  s->index_table[table_index(s, x)] = value;
  return 0;
}

// The free beam's shapes at n points (both ends included) for the beam's
// beta_v L series, mirrored about the middle; X = [1] for one point.
double* free_beam_shapes(int n, double length) {
  double* x = alloc_square_matrix(n);
  if (!x)
    return nullptr;
  if (n == 1) {
    x[0] = 1.0;
    return x;
  }
  const int evaluated = n % 2 ? (n - 1) / 2 + 1 : n / 2;
  for (int v = 0; v < n; ++v) {
    const double bl = v == 0 ? static_cast<double>(4.73f)
                      : v == 1 ? static_cast<double>(7.853f)
                      : v == 2 ? static_cast<double>(10.996f)
                               : (v + 1.5) * kPi;
    const double beta = bl / length;
    // sigma = (cosh bL - cos bL) / (sinh bL - sin bL) = 1 + delta with
    // delta = (e^-bL - cos bL + sin bL) / (sinh bL - sin bL). Written as
    // e^-y + cos y - delta sinh y - sigma sin y, the shape
    // cosh y + cos y - sigma (sinh y + sin y) keeps its digits where cosh y
    // and sinh y are far larger than their difference.
    const double denominator = std::sinh(bl) - std::sin(bl);
    const double delta = (std::exp(-bl) - std::cos(bl) + std::sin(bl)) / denominator;
    const double sigma = 1.0 + delta;
    for (int j = 0; j < evaluated; ++j) {
      const double y = beta * (j * length / (n - 1));
      x[j * n + v] = 0.5 * (std::exp(-y) + std::cos(y) - delta * std::sinh(y) - sigma * std::sin(y));
    }
    const double parity = v % 2 ? -1.0 : 1.0;
    for (int j = evaluated; j < n; ++j)
      x[j * n + v] = parity * x[(n - 1 - j) * n + v];
  }
  return x;
}

t_mode_set* build_bar(int n, float length, float stiffness, float density, float decay,
                      bool retuned, t_mode_get_index_fn get, t_mode_set_index_fn set_fn) {
  if (n < 1 || n > kModeSetMostModes)
    return nullptr;
  const float geometry[3] = {length, stiffness, density};
  t_mode_set* s = new_set(n, geometry, 3, get, set_fn);
  if (!s)
    return nullptr;
  double* shapes = free_beam_shapes(n, length);
  double* w = alloc_vector(n);
  if (!shapes || !w) {
    std::free(shapes);
    std::free(w);
    free_mode_set(s);
    return nullptr;
  }
  const double speed = std::sqrt(static_cast<double>(stiffness) / density);
  static const float beam_series[] = {4.73f, 7.853f, 10.996f};
  static const float bar_series[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
  for (int v = 0; v < n; ++v) {
    double bl;
    if (retuned)
      bl = v < 5 ? static_cast<double>(bar_series[v]) : (v + 1.5) * 1.4142 * kPi;
    else
      bl = v < 3 ? static_cast<double>(beam_series[v]) : (v + 1.5) * kPi;
    const double beta = bl / length;
    w[v] = beta * beta * speed;
  }
  return finish_or_free(s, shapes, w, density, decay, false);
}

t_mode_set* build_rectangle(int n, float length, float width, float stiffness, float density,
                            float decay, bool plate) {
  if (n < 1 || n > kModeSetMostModes)
    return nullptr;
  const int m = mode_grid_side(n);
  const int size = m * m;
  const float geometry[4] = {length, width, stiffness, density};
  t_mode_set* s = plate ? new_set(size, geometry, 4, plate_modes_get_index, plate_modes_set_index)
                        : new_set(size, geometry, 4, membrane_modes_get_index,
                                  membrane_modes_set_index);
  if (!s)
    return nullptr;
  double* x = alloc_square_matrix(size);
  double* w = alloc_vector(size);
  if (!x || !w) {
    std::free(x);
    std::free(w);
    free_mode_set(s);
    return nullptr;
  }
  const double l = length, wd = width;
  for (int i = 1; i <= m; ++i) {
    for (int j = 1; j <= m; ++j) {
      const int v = (i - 1) * m + (j - 1);
      const double a = i * kPi / l, b = j * kPi / wd;
      w[v] = plate ? std::sqrt(static_cast<double>(stiffness) / density) * (a * a + b * b)
                   : std::sqrt(static_cast<double>(stiffness) / density * (a * a + b * b));
      for (int r = 1; r <= m; ++r)
        for (int q = 1; q <= m; ++q) {
          const int u = (r - 1) * m + (q - 1);
          x[u * size + v] = std::sin(kPi * i * r / (m + 1)) * std::sin(kPi * j * q / (m + 1));
        }
    }
  }
  // Selection by ascending frequency; strict comparison keeps the first of
  // equal frequencies, so equal modes stay in grid order.
  for (int k = 0; k < size; ++k) {
    double best = 628318.5307179586;
    int found = -1;
    for (int p = k; p < size; ++p)
      if (w[p] < best) {
        best = w[p];
        found = p;
      }
    if (found < 0 || found == k)
      continue;
    const double t = w[k];
    w[k] = w[found];
    w[found] = t;
    for (int u = 0; u < size; ++u) {
      const double c = x[u * size + k];
      x[u * size + k] = x[u * size + found];
      x[u * size + found] = c;
    }
  }
  return finish_or_free(s, x, w, density, decay, false);
}

}  // namespace

void* modal_calloc(int count, int size) {
  if (count < 0 || size <= 0)
    return nullptr;
  int left = allocations_left.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0)
      return nullptr;
    if (allocations_left.compare_exchange_weak(left, left - 1))
      break;
  }
  // At least one element, so that an empty array is still a valid pointer.
  return std::calloc(count > 0 ? static_cast<size_t>(count) : 1, static_cast<size_t>(size));
}

void modal_fail_allocations_after(int count) { allocations_left.store(count < 0 ? -1 : count); }

double* alloc_square_matrix(int n) {
  if (n < 0 || n > 46340)
    return nullptr;
  return static_cast<double*>(modal_calloc(n * n, sizeof(double)));
}

double* alloc_vector(int n) { return static_cast<double*>(modal_calloc(n, sizeof(double))); }

double* matrix_multiply(const double* a, const double* b, int n) {
  double* c = alloc_square_matrix(n);
  if (!c)
    return nullptr;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k)
        sum += a[i * n + k] * b[k * n + j];
      c[i * n + j] = sum;
    }
  return c;
}

double* matrix_multiply_lower(const double* a, const double* b, int n) {
  double* c = alloc_square_matrix(n);
  if (!c)
    return nullptr;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k)
        sum += a[i * n + k] * b[j * n + k];
      c[i * n + j] = sum;
    }
  return c;
}

double* matrix_transpose(const double* a, int n) {
  double* t = alloc_square_matrix(n);
  if (!t)
    return nullptr;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      t[j * n + i] = a[i * n + j];
  return t;
}

void matrix_transpose_in_place(double* a, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double t = a[i * n + j];
      a[i * n + j] = a[j * n + i];
      a[j * n + i] = t;
    }
}

double* cholesky_decompose(const double* a, int n) {
  double* l = alloc_square_matrix(n);
  if (!l || n == 0)
    return l;
  l[0] = std::sqrt(a[0]);
  for (int i = 1; i < n; ++i)
    l[i * n] = a[i * n] / l[0];
  for (int k = 1; k < n; ++k) {
    double sum = 0.0;
    for (int j = 0; j < k; ++j)
      sum += l[k * n + j] * l[k * n + j];
    l[k * n + k] = std::sqrt(a[k * n + k] - sum);
    for (int i = k + 1; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < k; ++j)
        s += l[i * n + j] * l[k * n + j];
      l[i * n + k] = (a[i * n + k] - s) / l[k * n + k];
    }
  }
  return l;
}

double* cholesky_inverse(const double* a, int n) {
  double* l = cholesky_decompose(a, n);
  if (!l)
    return nullptr;
  Owned g(alloc_square_matrix(n));
  if (!g) {
    std::free(l);
    return nullptr;
  }
  // G = L^-1 by forward substitution.
  for (int i = 0; i < n; ++i) {
    g.p[i * n + i] = 1.0 / l[i * n + i];
    for (int j = 0; j < i; ++j) {
      double sum = 0.0;
      for (int k = j; k < i; ++k)
        sum += l[i * n + k] * g.p[k * n + j];
      g.p[i * n + j] = -sum / l[i * n + i];
    }
  }
  // A^-1 = G^T G, over L's storage.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int k = i; k < n; ++k)
        sum += g.p[k * n + i] * g.p[k * n + j];
      l[i * n + j] = sum;
      l[j * n + i] = sum;
    }
  return l;
}

void free_mode_set(t_mode_set* set) {
  if (!set)
    return;
  std::free(set->mass);
  std::free(set->damping);
  std::free(set->stiffness);
  std::free(set->shapes);
  std::free(set->inverse_shapes);
  std::free(set->frequencies);
  std::free(set->index_table);
  std::free(set->shape);
  std::free(set);
}

int mode_grid_side(int n) { return static_cast<int>(std::sqrt(static_cast<double>(n)) + 0.5); }

t_mode_set* build_string_modes(int n, float length, float tension, float density, float decay,
                               float inharmonicity) {
  if (n < 1 || n > kModeSetMostModes)
    return nullptr;
  const float geometry[3] = {length, tension, density};
  t_mode_set* s = new_set(n, geometry, 3, string_modes_get_index, string_modes_set_index);
  if (!s)
    return nullptr;
  double* x = alloc_square_matrix(n);
  double* w = alloc_vector(n);
  if (!x || !w) {
    std::free(x);
    std::free(w);
    free_mode_set(s);
    return nullptr;
  }
  const double a = kPi / length * std::sqrt(static_cast<double>(tension) / density);
  const double b2 = static_cast<double>(inharmonicity) * inharmonicity;
  for (int v = 0; v < n; ++v)
    w[v] = a * (v + 1) * (1.0 + b2 * v * v);
  for (int i = 0; i < n; ++i)
    for (int v = 0; v < n; ++v)
      x[i * n + v] = std::sin(kPi * (i + 1) * (v + 1) / (n + 1));
  return finish_or_free(s, x, w, density, decay, true);
}

t_mode_set* build_beam_modes(int n, float length, float stiffness, float density, float decay) {
  return build_bar(n, length, stiffness, density, decay, false, beam_modes_get_index,
                   beam_modes_set_index);
}

t_mode_set* build_marimba_modes(int n, float length, float stiffness, float density, float decay) {
  return build_bar(n, length, stiffness, density, decay, true, marimba_modes_get_index,
                   marimba_modes_set_index);
}

t_mode_set* build_membrane_modes(int n, float length, float width, float tension, float density,
                                 float decay) {
  return build_rectangle(n, length, width, tension, density, decay, false);
}

t_mode_set* build_plate_modes(int n, float length, float width, float flexural_stiffness,
                              float density, float decay) {
  return build_rectangle(n, length, width, flexural_stiffness, density, decay, true);
}

int string_modes_get_index(t_mode_set* s, double x) { return get_index(s, x); }
int string_modes_set_index(t_mode_set* s, double x, double a, double b, int v) {
  return set_index(s, x, a, b, v);
}
int beam_modes_get_index(t_mode_set* s, double x) { return get_index(s, x); }
int beam_modes_set_index(t_mode_set* s, double x, double a, double b, int v) {
  return set_index(s, x, a, b, v);
}
int marimba_modes_get_index(t_mode_set* s, double x) { return get_index(s, x); }
int marimba_modes_set_index(t_mode_set* s, double x, double a, double b, int v) {
  return set_index(s, x, a, b, v);
}
int membrane_modes_get_index(t_mode_set* s, double x) { return get_index(s, x); }
int membrane_modes_set_index(t_mode_set* s, double x, double a, double b, int v) {
  return set_index(s, x, a, b, v);
}
int plate_modes_get_index(t_mode_set* s, double x) { return get_index(s, x); }
int plate_modes_set_index(t_mode_set* s, double x, double a, double b, int v) {
  return set_index(s, x, a, b, v);
}
