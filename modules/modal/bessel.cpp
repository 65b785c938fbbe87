#include "modules/modal/bessel.h"

#include <cmath>
#include <mutex>

namespace {

// Polynomial in y with single-precision coefficients c[0] + c[1] y + ...,
// evaluated by Horner's rule in double precision.
template <int N>
double poly(const float (&c)[N], double y) {
  double s = c[N - 1];
  for (int i = N - 2; i >= 0; --i) s = c[i] + y * s;
  return s;
}

const float j0_num[] = {5.756849e+10f, -1.3362591e+10f, 6.5161965e+08f,
                        -11214424.0f, 77392.328125f, -184.90524f};
const float j0_den[] = {5.756849e+10f, 1.029533e+09f, 9494681.0f,
                        59272.6484375f, 267.85327f, 1.0f};
const float j0_p[] = {1.0f, -0.0010986286f, 2.7345104e-05f, -2.0733708e-06f,
                      2.0938872e-07f};
const float j0_q[] = {-0.015625f, 0.00014304888f, -6.9111475e-06f,
                      7.621095e-07f, -9.349352e-08f};
const float j0_phase = 0.7853982f;

const float j1_num[] = {7.2362615e+10f, -7.8950595e+09f, 2.4239685e+08f,
                        -2972611.5f, 15704.482f, -30.160366f};
const float j1_den[] = {1.4472523e+11f, 2.3005353e+09f, 18583304.0f,
                        99447.4375f, 376.99915f, 1.0f};
const float j1_p[] = {1.0f, 0.00183105f, -3.5163965e-05f, 2.4575202e-06f,
                      -2.4033702e-07f};
const float j1_q[] = {0.046875f, -0.00020026909f, 8.449199e-06f,
                      -8.822899e-07f, 1.05787414e-07f};
const float j1_phase = 2.3561945f;

const float two_over_pi = 0.63661975f;

// Large-argument form sqrt(2 / (pi a)) (cos(X) P - z sin(X) Q), a >= 8.
template <int NP, int NQ>
double asymptotic(double a, const float (&p)[NP], const float (&q)[NQ],
                  float phase) {
  const double z = 8.0 / a;
  const double y = z * z;
  const double xx = a - phase;
  return std::sqrt(two_over_pi / a) *
         (std::cos(xx) * poly(p, y) - z * std::sin(xx) * poly(q, y));
}

constexpr int zero_orders = 20;
constexpr int zeros_per_order = 20;

// Entry (n, k - 1): the k-th positive zero of J_n.
float bessel_zero_table[zero_orders][zeros_per_order];
std::once_flag bessel_zero_table_once;

float jn_f(int n, float x) { return static_cast<float>(bessel_jn(n, x)); }

// One zero of J_n at or after s: bracket in unit steps, bisect to a tenth,
// then polish with Newton steps from the upper end.
float find_zero(int n, float s) {
  float lo = s, hi = s + 1.0f;
  float flo = jn_f(n, lo), fhi = jn_f(n, hi);
  while (static_cast<double>(flo) * fhi > 0.0) {
    lo += 1.0f;
    hi += 1.0f;
    flo = jn_f(n, lo);
    fhi = jn_f(n, hi);
  }
  while (hi - lo > 0.1f) {
    const float mid = (lo + hi) / 2.0f;
    const float fmid = jn_f(n, mid);
    if (static_cast<double>(fmid) * flo > 0.0) {
      lo = mid;
      flo = fmid;
    } else {
      hi = mid;
    }
  }
  if (!(hi - lo > 0.0001f)) return hi;
  float x = hi;
  // Newton converges in a handful of steps from within a tenth of the zero;
  // the bound only guards against a pathological derivative.
  for (int step = 0; step < 100; ++step) {
    const float fx = jn_f(n, x);
    const float dfx = static_cast<float>(bessel_jn_derivative(n, x));
    const float next = x - fx / dfx;
    const bool done = std::fabs(next - x) <= 0.0001f;
    x = next;
    if (done) break;
  }
  return x;
}

void fill_zero_table() {
  for (int n = 0; n < zero_orders; ++n) {
    float s = 1.0f;
    for (int k = 0; k < zeros_per_order; ++k) {
      const float z = find_zero(n, s);
      bessel_zero_table[n][k] = z;
      s = z + 0.1f;
    }
  }
}

}  // namespace

double bessel_j0(float x) {
  const double a = std::fabs(static_cast<double>(x));
  if (a < 8.0) {
    const double y = static_cast<double>(x) * x;
    return poly(j0_num, y) / poly(j0_den, y);
  }
  return asymptotic(a, j0_p, j0_q, j0_phase);
}

double bessel_j1(float x) {
  const double a = std::fabs(static_cast<double>(x));
  if (a < 8.0) {
    const double y = static_cast<double>(x) * x;
    return x * poly(j1_num, y) / poly(j1_den, y);
  }
  const double v = asymptotic(a, j1_p, j1_q, j1_phase);
  return x < 0.0f ? -v : v;
}

double bessel_jn(int n, float x) {
  if (n < 0) return 0.0;
  if (n == 0) return bessel_j0(x);
  if (n == 1) return bessel_j1(x);
  const float a = std::fabs(x);
  if (a == 0.0f) return 0.0;
  double result;
  if (a > static_cast<float>(n)) {
    // Upward recurrence J_{j+1} = j (2 / a) J_j - J_{j-1}: stable here.
    const double tox = 2.0 / a;
    double jm = bessel_j0(a);
    double j = bessel_j1(a);
    for (int i = 1; i < n; ++i) {
      const double jp = i * tox * j - jm;
      jm = j;
      j = jp;
    }
    result = j;
  } else {
    // Miller's downward recurrence from an order well above n, normalised
    // with J_0 + 2 (J_2 + J_4 + ...) = 1.
    const float tox = 2.0f / a;
    const int m = 2 * static_cast<int>((n + std::sqrt(40.0 * n)) / 2.0);
    const float rescale = 1e-10f;
    double bjp = 0.0, bj = 1.0, sum = 0.0;
    result = 0.0;
    bool even = false;
    for (int j = m; j > 0; --j) {
      const double bjm = j * static_cast<double>(tox) * bj - bjp;
      bjp = bj;
      bj = bjm;
      if (std::fabs(bj) > 1e10) {
        bj *= rescale;
        bjp *= rescale;
        result *= rescale;
        sum *= rescale;
      }
      if (even) sum += bj;
      even = !even;
      if (j == n) result = bjp;
    }
    result /= 2.0 * sum - bj;
  }
  return (x < 0.0f && (n & 1)) ? -result : result;
}

double bessel_jn_derivative(int n, float x) {
  if (n == 0) return -bessel_j1(x);
  return (bessel_jn(n - 1, x) - bessel_jn(n + 1, x)) / 2.0;
}

int bessel_fill_zero_table() {
  std::call_once(bessel_zero_table_once, fill_zero_table);
  return 1;
}

double bessel_zero(int n, int k) {
  if (n < 0 || k < 1) return 0.0;
  if (k > zeros_per_order || n >= zero_orders)
    return (k + n * 0.5 - 0.25) * 3.14159f;
  bessel_fill_zero_table();
  return bessel_zero_table[n][k - 1];
}
