// Bessel functions of the first kind and their positive zeros, for the radial
// shapes and frequencies of circular-membrane modes.
#pragma once

// J_0(x) and J_1(x): rational fits below |x| = 8, asymptotic forms above.
double bessel_j0(float x);
double bessel_j1(float x);

// J_n(x) for n >= 0: upward recurrence when |x| > n, Miller's downward
// recurrence otherwise. A negative order answers 0.
double bessel_jn(int n, float x);

// dJ_n/dx at x.
double bessel_jn_derivative(int n, float x);

// The k-th positive zero of J_n (n >= 0, k >= 1). Orders 0..19 and zeros
// 1..20 come from a table filled once per process (thread-safe); beyond it
// the first term of the asymptotic expansion answers. n < 0 or k < 1 gives 0.
double bessel_zero(int n, int k);

// Fills the zero table (only the first call does the work; every call waits
// until the table is complete) and returns 1.
int bessel_fill_zero_table();
