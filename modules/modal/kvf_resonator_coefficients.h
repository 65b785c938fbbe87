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
  const double* tone;    // decay factor t
  const double* tilt;    // output factor q
  const double* cos_w;
  const double* sin_w;   // resonator A only
  int count = 0;
  double decay_time = 1, rate = 44100, coupling = 1;  // T, rate, D (B)
  double w_prev = 0, w0 = 0;  // fundamentals of the last and this rebuild
  bool is_b = false;          // B: gains in K, no pitch-modulation slopes
  bool marked = false;        // modes that cannot be carried over are cleared
  // The decay-dependent values d, r = 1 / (1 + d), K and h per mode: read
  // when `kept` (they are those of these inputs), else written.
  double* d = nullptr;
  double* r = nullptr;
  double* K = nullptr;
  double* h = nullptr;
  bool kept = false;
  // With `kept`: modes below this count already hold a2, a1max, cmax, e
  // and h in the bank (those values are then left as they are).
  int stored = 0;
};

// Writes a1, a2, c, e, h (A also a1s, a1max, cs, cmax, the rest values and
// the limit-free size, as kvf_mode_bank_settle would for `count` active
// modes) of modes 0..count-1 into the bank, carries their states over to
// the new fundamental, and returns the sums of h and of gain x h over the
// modes.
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
