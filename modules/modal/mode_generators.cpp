#include "modules/modal/mode_generators.h"

#include <cmath>

#include "modules/modal/bessel.h"

namespace {

constexpr double pi = 3.141592653589793;

int limit(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// sin(pi c j / d), evaluated in extended precision.
long double sine(long double c, int j, int d) {
  return std::sin(static_cast<long double>(pi) * c * j / d);
}

// Harmonic ratios 1..n with sine shapes on a grid of n + 2 points.
template <typename T>
int harmonic(T* ratios, T* shapes, int n) {
  const int w = n + 2;
  for (int i = 0; i < n; ++i) {
    ratios[i] = static_cast<T>(i + 1);
    for (int j = 0; j < w; ++j)
      shapes[i * w + j] = static_cast<T>(sine(i + 1, j, n + 1));
  }
  return w;
}

// Beam series: eigenvalues given for the lowest modes, then an arithmetic
// series of the given step; ratios are squared eigenvalue ratios, shapes
// those of the harmonic set.
template <typename T, int Given>
int beam(T* ratios, T* shapes, int n, const float (&given)[Given], T step) {
  const int w = harmonic(ratios, shapes, n);
  const T b0 = static_cast<T>(given[0]);
  for (int i = 0; i < n; ++i) {
    const T b = i < Given ? static_cast<T>(given[i])
                          : static_cast<T>(i + 1.5) * step * static_cast<T>(pi);
    const T q = b / b0;
    ratios[i] = q * q;
  }
  return w;
}

const float free_beam_values[] = {4.73f, 7.853f, 10.996f};
const float beam_sqrt2_values[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};

template <typename T>
int free_beam(T* ratios, T* shapes, int n) {
  return beam(ratios, shapes, n, free_beam_values, static_cast<T>(1));
}

template <typename T>
int beam_sqrt2(T* ratios, T* shapes, int n) {
  return beam(ratios, shapes, n, beam_sqrt2_values, static_cast<T>(1.4142f));
}

// Stable ascending sort of count values (ties keep their order) with a tag
// per value that moves along.
template <typename T>
void sort_with_tags(T* values, int* tags, int count) {
  for (int i = 1; i < count; ++i) {
    const T v = values[i];
    const int t = tags[i];
    int j = i;
    for (; j > 0 && values[j - 1] > v; --j) {
      values[j] = values[j - 1];
      tags[j] = tags[j - 1];
    }
    values[j] = v;
    tags[j] = t;
  }
}

// Largest grid width and candidate index of the rectangular sets: kvf
// (W <= 15, indices <= 11 for N <= 80) and zv (W <= 12, indices <= 41 for
// N <= 81 and aspects up to 20).
constexpr int rect_width_max = 16;
constexpr int rect_index_max = 41;

// Rectangular body: m = 1..mm, k = 1..kk candidates rated by ratio(m, k),
// sorted, the n lowest kept with their product-of-sines shapes
// sin(pi k p / (w - 1)) sin(pi m q / (w - 1)). The long-double sines are
// few (one per index and grid point) while the samples are many (n w^2),
// so each sine is taken once per generation from a table; the samples are
// the same products of the same values.
template <typename T, typename Ratio>
void rectangular(T* ratios, T* shapes, int n, int w, int mm, int kk, Ratio ratio) {
  int tag[kvf_modes_ratio_capacity];
  for (int m = 1; m <= mm; ++m)
    for (int k = 1; k <= kk; ++k) {
      const int c = (m - 1) * kk + (k - 1);
      ratios[c] = ratio(m, k);
      tag[c] = c;
    }
  sort_with_tags(ratios, tag, mm * kk);
  const int top = mm > kk ? mm : kk;
  long double grid[rect_index_max + 1][rect_width_max];
  const bool tabled = w <= rect_width_max && top <= rect_index_max;
  if (tabled)
    for (int c = 1; c <= top; ++c)
      for (int j = 0; j < w; ++j) grid[c][j] = sine(c, j, w - 1);
  for (int i = 0; i < n; ++i) {
    const int m = tag[i] / kk + 1;
    const int k = tag[i] % kk + 1;
    T* s = shapes + i * w * w;
    for (int p = 0; p < w; ++p)
      for (int q = 0; q < w; ++q)
        s[p * w + q] = static_cast<T>(tabled ? grid[k][p] * grid[m][q]
                                             : sine(k, p, w - 1) * sine(m, q, w - 1));
  }
}

// The four manual ratios with the harmonic shapes of four modes.
template <typename T>
int manual(T* ratios, T* shapes, const T (&f)[4]) {
  for (int i = 0; i < 4; ++i) {
    ratios[i] = f[i];
    for (int j = 0; j < 6; ++j) shapes[i * 6 + j] = static_cast<T>(sine(i + 1, j, 5));
  }
  return 6;
}

// kvf rectangular bodies: aspect 1.3 with its stored reciprocal and
// normalisers.
constexpr double kvf_aspect = static_cast<double>(1.3f);
constexpr double kvf_aspect_reciprocal = 0.7692307974459868;
constexpr double kvf_membrane_normaliser = 0.6097107645253715;
constexpr double kvf_plate_normaliser = 0.3717472290291268;

template <typename Ratio>
void kvf_rectangular(double* ratios, double* shapes, int n, int* width, Ratio ratio) {
  n = limit(n, kvf_modes_rect_max);
  const int w = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + 7;
  const int mm = static_cast<int>(std::floor(std::sqrt(n * kvf_aspect))) + 1;
  const int kk = static_cast<int>(std::floor(std::sqrt(n * kvf_aspect_reciprocal))) + 1;
  rectangular(ratios, shapes, n, w, mm, kk, ratio);
  *width = w;
}

// zv rectangular bodies: the module's aspect, single precision throughout.
template <typename Ratio>
void zv_rectangular(t_zv_mode_set* set, int n, float a, Ratio ratio) {
  n = limit(n, zv_modes_max);
  if (!(a >= 1.0f)) a = 1.0f;  // also catches NaN
  if (a > 20.0f) a = 20.0f;
  const int w = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)))) + 3;
  const int mm = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n) * a))) + 1;
  const int kk = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n) / a))) + 1;
  rectangular(set->ratios, set->shapes, n, w, mm, kk,
              [&](int m, int k) { return ratio(a, m, k); });
  set->mode_count = n;
  set->grid_width = w;
}

void zv_finish(t_zv_mode_set* set, bool two_dimensional) {
  set->two_dimensional = two_dimensional ? 1 : 0;
  set->mode_set_present = 1;
  for (int i = 0; i < set->mode_count; ++i) set->excitation_gains[i] = 0.0f;
}

template <int (*Gen)(float*, float*, int)>
void zv_one_dimensional(t_zv_mode_set* set, int n) {
  n = limit(n, zv_modes_max);
  set->grid_width = Gen(set->ratios, set->shapes, n);
  set->mode_count = n;
  zv_finish(set, false);
}

void zv_harmonic(t_zv_mode_set* set, int n) { zv_one_dimensional<harmonic<float>>(set, n); }
void zv_free_beam(t_zv_mode_set* set, int n) { zv_one_dimensional<free_beam<float>>(set, n); }
void zv_beam_sqrt2(t_zv_mode_set* set, int n) { zv_one_dimensional<beam_sqrt2<float>>(set, n); }

void zv_rect_membrane(t_zv_mode_set* set, int n, float aspect) {
  zv_rectangular(set, n, aspect, [](float a, int m, int k) {
    const float ak = a * static_cast<float>(k);
    return std::sqrt(static_cast<float>(m * m) + ak * ak) / std::sqrt(1.0f + a * a);
  });
  zv_finish(set, true);
}

void zv_rect_plate(t_zv_mode_set* set, int n, float aspect) {
  zv_rectangular(set, n, aspect, [](float a, int m, int k) {
    const float ak = a * static_cast<float>(k);
    return (static_cast<float>(m * m) + ak * ak) / (1.0f + a * a);
  });
  zv_finish(set, true);
}

void zv_manual(t_zv_mode_set* set, float f1, float f2, float f3, float f4) {
  float f[4] = {f1, f2, f3, f4};
  int tag[4] = {0, 1, 2, 3};
  sort_with_tags(f, tag, 4);
  set->grid_width = manual(set->ratios, set->shapes, f);
  set->mode_count = 4;
  zv_finish(set, false);
}

}  // namespace

void kvf_resonator_modes_harmonic(double* ratios, double* shapes, int n, int* width) {
  *width = harmonic(ratios, shapes, limit(n, kvf_modes_max));
}

void kvf_resonator_modes_free_beam(double* ratios, double* shapes, int n, int* width) {
  *width = free_beam(ratios, shapes, limit(n, kvf_modes_max));
}

void kvf_resonator_modes_beam_sqrt2(double* ratios, double* shapes, int n, int* width) {
  *width = beam_sqrt2(ratios, shapes, limit(n, kvf_modes_max));
}

void kvf_resonator_modes_circular(double* ratios, double* shapes, int n, int* width) {
  n = limit(n, kvf_modes_max);
  const int g = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n)))) + 3;
  int order[kvf_modes_ratio_capacity];
  for (int o = 0; o < g; ++o)
    for (int k = 1; k <= g; ++k) {
      ratios[o * g + k - 1] = bessel_zero(o, k);
      order[o * g + k - 1] = o;
    }
  sort_with_tags(ratios, order, g * g);
  const int w = n + 21;
  const double z0 = bessel_zero(0, 1);
  for (int i = 0; i < n; ++i) {
    const double z = ratios[i];
    for (int j = 0; j < w; ++j) {
      const float x = static_cast<float>(z * (2.0 * j / (w - 1) - 1.0));
      shapes[i * w + j] = bessel_jn(order[i], x);
    }
    ratios[i] = z / z0;
  }
  *width = w;
}

void kvf_resonator_modes_rect_membrane(double* ratios, double* shapes, int n, int* width) {
  kvf_rectangular(ratios, shapes, n, width, [](int m, int k) {
    const double ak = kvf_aspect * k;
    return std::sqrt(static_cast<double>(m * m) + ak * ak) * kvf_membrane_normaliser;
  });
}

void kvf_resonator_modes_rect_plate(double* ratios, double* shapes, int n, int* width) {
  kvf_rectangular(ratios, shapes, n, width, [](int m, int k) {
    const double ak = kvf_aspect * k;
    return (static_cast<double>(m * m) + ak * ak) * kvf_plate_normaliser;
  });
}

void kvf_resonator_modes_manual(double* ratios, double* shapes, double f1, double f2,
                                double f3, double f4, int* width) {
  const double f[4] = {f1, f2, f3, f4};
  *width = manual(ratios, shapes, f);
}

void zv_resonator_modes_harmonic(t_zv_mode_set* set, int n) { zv_harmonic(set, n); }
void zv_resonator_modes_free_beam(t_zv_mode_set* set, int n) { zv_free_beam(set, n); }
void zv_resonator_modes_beam_sqrt2(t_zv_mode_set* set, int n) { zv_beam_sqrt2(set, n); }
void zv_resonator_modes_rect_membrane(t_zv_mode_set* set, int n, float aspect) {
  zv_rect_membrane(set, n, aspect);
}
void zv_resonator_modes_rect_plate(t_zv_mode_set* set, int n, float aspect) {
  zv_rect_plate(set, n, aspect);
}
void zv_resonator_modes_manual(t_zv_mode_set* set, float f1, float f2, float f3, float f4) {
  zv_manual(set, f1, f2, f3, f4);
}

void zv_reso_col_modes_harmonic(t_zv_mode_set* set, int n) { zv_harmonic(set, n); }
void zv_reso_col_modes_free_beam(t_zv_mode_set* set, int n) { zv_free_beam(set, n); }
void zv_reso_col_modes_beam_sqrt2(t_zv_mode_set* set, int n) { zv_beam_sqrt2(set, n); }
void zv_reso_col_modes_rect_membrane(t_zv_mode_set* set, int n, float aspect) {
  zv_rect_membrane(set, n, aspect);
}
void zv_reso_col_modes_rect_plate(t_zv_mode_set* set, int n, float aspect) {
  zv_rect_plate(set, n, aspect);
}
void zv_reso_col_modes_manual(t_zv_mode_set* set, float f1, float f2, float f3, float f4) {
  zv_manual(set, f1, f2, f3, f4);
}
