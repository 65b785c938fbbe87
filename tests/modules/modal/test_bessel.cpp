#include "modules/modal/bessel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "tests/modules/modal/python_oracle.h"

using modal_test::py;
using modal_test::python_numbers;

namespace {

// Every order 0..19, zeros 1..20: the whole table against scipy.
TEST(Bessel, ZeroTableMatchesScipy) {
  const std::vector<double> ref = python_numbers(
      "from scipy.special import jn_zeros\n"
      "for n in range(20):\n"
      "    print(' '.join(repr(float(z)) for z in jn_zeros(n, 20)))\n");
  ASSERT_EQ(ref.size(), 400u);
  for (int n = 0; n < 20; ++n)
    for (int k = 1; k <= 20; ++k)
      EXPECT_NEAR(bessel_zero(n, k), ref[n * 20 + k - 1], 1e-4)
          << "n=" << n << " k=" << k;
  // The four zeros the circular membrane's lowest modes rest on.
  EXPECT_NEAR(bessel_zero(0, 1), 2.4048, 1e-4);
  EXPECT_NEAR(bessel_zero(1, 1), 3.8317, 1e-4);
  EXPECT_NEAR(bessel_zero(2, 1), 5.1356, 1e-4);
  EXPECT_NEAR(bessel_zero(0, 2), 5.5201, 1e-4);
}

TEST(Bessel, ZerosBeyondTheTableUseTheAsymptote) {
  const double pi5 = static_cast<double>(3.14159f);
  EXPECT_NEAR(bessel_zero(0, 21), 65.1880, 1e-4);
  EXPECT_NEAR(bessel_zero(20, 1), 33.7721, 1e-4);
  EXPECT_DOUBLE_EQ(bessel_zero(0, 21), 20.75 * pi5);
  EXPECT_DOUBLE_EQ(bessel_zero(20, 1), 10.75 * pi5);
  EXPECT_DOUBLE_EQ(bessel_zero(21, 3), (3 + 10.5 - 0.25) * pi5);
  EXPECT_DOUBLE_EQ(bessel_zero(19, 20), bessel_zero(19, 20));  // in the table
  EXPECT_NE(bessel_zero(19, 20), (20 + 9.5 - 0.25) * pi5);
  // Orders and counts outside the domain answer 0 instead of reading outside.
  EXPECT_EQ(bessel_zero(-1, 1), 0.0);
  EXPECT_EQ(bessel_zero(0, 0), 0.0);
}

TEST(Bessel, OddAndEvenSymmetry) {
  EXPECT_EQ(bessel_j1(-9.0f), -bessel_j1(9.0f));  // asymptotic range
  EXPECT_EQ(bessel_j1(-3.0f), -bessel_j1(3.0f));
  EXPECT_EQ(bessel_jn(3, -2.0f), -bessel_jn(3, 2.0f));
  EXPECT_EQ(bessel_jn(2, -2.0f), bessel_jn(2, 2.0f));
  EXPECT_EQ(bessel_jn(7, -12.5f), -bessel_jn(7, 12.5f));
  EXPECT_EQ(bessel_j0(-9.0f), bessel_j0(9.0f));
  EXPECT_EQ(bessel_j0(-3.0f), bessel_j0(3.0f));
  EXPECT_NE(bessel_j1(9.0f), 0.0);
  EXPECT_EQ(bessel_jn(4, 0.0f), 0.0);
  EXPECT_EQ(bessel_jn(-1, 1.0f), 0.0);
}

// J_n on both recurrences (|x| > n upward, |x| <= n downward) and the
// derivative, against scipy at the same single-precision arguments.
TEST(Bessel, RecurrencesAndDerivativeMatchScipy) {
  std::vector<int> orders;
  std::vector<float> xs;
  for (int n = 0; n <= 20; ++n)
    for (float x : {-23.7f, -8.0f, -5.0f, -0.3f, 0.01f, 0.7f, 2.0f, 4.999f,
                    5.0f, 5.5f, 7.99f, 8.0f, 11.3f, 19.5f, 20.0f, 20.5f,
                    31.4f, 60.1f})
      orders.push_back(n), xs.push_back(x);
  std::string ns, xv;
  for (size_t i = 0; i < xs.size(); ++i) {
    ns += std::to_string(orders[i]) + ",";
    xv += py(xs[i]) + ",";
  }
  const std::vector<double> ref = python_numbers(
      "from scipy.special import jv, jvp\n"
      "ns=[" + ns + "]\nxs=[" + xv + "]\n"
      "for n,x in zip(ns,xs):\n"
      "    print(repr(float(jv(n,x))), repr(float(jvp(n,x))))\n");
  ASSERT_EQ(ref.size(), 2 * xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    // The single-precision coefficients of the J_0 / J_1 fits and Miller's
    // start order bound the accuracy to about 1e-6.
    EXPECT_NEAR(bessel_jn(orders[i], xs[i]), ref[2 * i], 2e-6)
        << "J_" << orders[i] << "(" << xs[i] << ")";
    EXPECT_NEAR(bessel_jn_derivative(orders[i], xs[i]), ref[2 * i + 1], 2e-6)
        << "J'_" << orders[i] << "(" << xs[i] << ")";
  }
  // The two sides of the recurrence switch meet smoothly.
  const std::vector<double> j5 = python_numbers(
      "from scipy.special import jv\nprint(repr(float(jv(5,5.0))), "
      "repr(float(jv(5,5.5))))\n");
  ASSERT_EQ(j5.size(), 2u);
  EXPECT_NEAR(bessel_jn(5, 5.0f), j5[0], 1e-7);   // downward
  EXPECT_NEAR(bessel_jn(5, 5.5f), j5[1], 1e-6);   // upward
}

// Instances in one process may ask for zeros at once: each sees the full,
// identical table.
TEST(Bessel, ConcurrentFirstUseSeesOneTable) {
  std::vector<std::vector<double>> seen(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < 400; ++i) {
        const int j = (i * 37 + t * 11) % 400;
        seen[t].push_back(bessel_zero(j / 20, j % 20 + 1) + j * 1000.0);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bessel_fill_zero_table(), 1);
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 400; ++i) {
      const int j = (i * 37 + t * 11) % 400;
      EXPECT_EQ(seen[t][i], bessel_zero(j / 20, j % 20 + 1) + j * 1000.0);
      EXPECT_GT(seen[t][i] - j * 1000.0, 2.4);
    }
}

}  // namespace
