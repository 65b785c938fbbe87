// kvf_resonator's per-mode coefficient formulas over a whole mode bank at
// once, on the widest vectors the processor has (the coefficients are
// rebuilt at every control tick of a glide, so they cost as much as the
// modes themselves when done one mode at a time).
#pragma once

#include "modules/modal/mode_bank.h"

// Per-mode inputs (arrays of at least kvf_mode_bank_capacity entries) and
// the resonator's values for one rebuild of modes 0..count-1.
struct KvfModeCoefficientInputs {
  const double* ratios;  // frequency ratio of each mode
  const double* w;       // its angle in radians per frame
  const double* inverse_tone;  // 1 / t, t its decay factor
  const double* k_scale;       // K = r^2 k_scale (1 / (rate q), B: gain / (D rate q))
  const double* cos_w;
  const double* sin_w;   // resonator A only
  int count = 0;
  double decay_scale = 0;     // d = decay_scale / t: 6.9 / (T rate)
  double w_prev = 0, w0 = 0;  // fundamentals of the last and this rebuild
  bool is_b = false;          // B: gains in K, no pitch-modulation slopes
  bool marked = false;        // modes that cannot be carried over are cleared
  // r = 1 / (1 + d) per mode: written, or with `kept` read, and then the
  // bank already holds a2, a1max, cmax, e = -K and h of these modes,
  // which are left as they are.
  double* r = nullptr;
  bool kept = false;
};

// Writes a1, a2, c, e, h (A also a1s, a1max, cs, cmax and the limit-free
// size as kvf_mode_bank_settle would find it for `count` active modes, with
// the rest values, or rest_is_raw where a1 and c are their own) of modes
// 0..count-1 into the bank, carries their states over to the new
// fundamental (at the same one they stay, unless marked), and returns the
// sums of h and of gain x h over the modes.
struct KvfModeCoefficientSums {
  double h = 0, gain_h = 0;
};
KvfModeCoefficientSums kvf_resonator_mode_coefficients(KvfModeBank& bank,
                                                       const KvfModeCoefficientInputs& in);

// The count of leading modes j < n with w0 ratios[j] <= cutoff (a value
// that is not a number ends them too), and w[j] = w0 ratios[j] for them and
// the mode after them; further entries up to the end of that vector (at
// most the next whole vector past n) are written as well, from ratios,
// which must be readable that far.
int kvf_resonator_angles(double w0, const double* ratios, int n, double cutoff, double* w);

// cos and (when sin_w is not null) sin of w[from..to), written to the same
// indices; entries up to the next whole vector past `to` may be written
// too. Each value depends on its w alone.
void kvf_resonator_sincos(const double* w, double* cos_w, double* sin_w, int from, int to);

// out[k] = exp(exponent (offset + logs[k])) for k in [from, to): the powers
// x^exponent of bases whose logarithms are offset + logs[k], one vector
// exponential each (within an ulp or two of std::pow). Entries up to the
// next whole vector past `to` may be written too, and `logs` is read that
// far. False when an argument is not a number or beyond +-700 (a base of 0,
// below 0 or not finite, or a power that overflows): the caller then takes
// std::pow, which knows those cases.
bool kvf_resonator_powers(const double* logs, double offset, double exponent, double* out,
                          int from, int to);
