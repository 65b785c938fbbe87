// A bank of two-pole resonators (modes) kept as structure-of-arrays, run
// across modes with the widest vectors the processor offers (chosen at run
// time, so the same library runs on any x86-64).
//
// Each mode k, per frame, with drive x and feedback f:
//   u = g[k] x - f                      (u = x - f without input gains)
//   output  c[k] y1 + e[k] y2 + h[k] u  (h u only for banks with a direct path)
//   a = a1[k], or under pitch modulation pm: min(max(a1 + a1s pm, -a1max), a1max)
//   y = scale u - a y1 - a2[k] y2;  y2 = y1;  y1 = y
// and its free response under pitch modulation pm (the output before any
// drive): min(max(c + cs pm, -cmax), cmax) y1 + e y2 (c y1 + e y2 unmodulated).
//
// Every vector width computes each mode with the same operations in the
// same order as this scalar description (no fused multiply-add), so each
// mode's states and output are the scalar recursion's to the bit; only the
// order in which the modes' outputs are summed differs between widths.
#pragma once

#include <cstdint>
#include <vector>

// Room for up to 81 modes in whole vectors of the widest width (8 doubles).
constexpr int kvf_mode_bank_capacity = 88;

struct KvfModeBank {
  // Modes 0..active-1 run. Coefficients of the modes from `active` to the
  // end of its last vector must be zero (kvf_mode_bank_set_active); their
  // input gains may stay, since nothing they drive is heard.
  int active = 0;
  bool input_gains = true;   // u = g x - f (false: u = x - f)
  bool direct_output = true; // the output has the term h u
  double scale = 1.0;        // of the drive u
  // Each array starts on a cache line, so no vector of it straddles two.
  alignas(64) double gain[kvf_mode_bank_capacity] = {};
  alignas(64) double a1[kvf_mode_bank_capacity] = {};
  alignas(64) double a1s[kvf_mode_bank_capacity] = {};
  alignas(64) double a1max[kvf_mode_bank_capacity] = {};
  alignas(64) double a2[kvf_mode_bank_capacity] = {};
  alignas(64) double c[kvf_mode_bank_capacity] = {};
  alignas(64) double cs[kvf_mode_bank_capacity] = {};
  alignas(64) double cmax[kvf_mode_bank_capacity] = {};
  alignas(64) double e[kvf_mode_bank_capacity] = {};
  alignas(64) double h[kvf_mode_bank_capacity] = {};
  // a1 and c under a pitch modulation of exactly 0, computed by
  // kvf_mode_bank_settle (frames without modulation skip the limits).
  alignas(64) double a1_rest[kvf_mode_bank_capacity] = {};
  alignas(64) double c_rest[kvf_mode_bank_capacity] = {};
  // Under a pitch modulation of at most this size the limits cannot bite
  // (kvf_mode_bank_settle), so such frames skip them.
  double unlimited_pm = 0;
  // The rest values are a1 and c themselves, to the bit, for every active
  // mode: frames at rest read a1 and c, and a1_rest and c_rest are not
  // kept (kvf_mode_bank_settle keeps them and clears this).
  bool rest_is_raw = false;
  alignas(64) double y1[kvf_mode_bank_capacity] = {};
  alignas(64) double y2[kvf_mode_bank_capacity] = {};
};

// Sets the active count to n (0..capacity) and zeroes the coefficients
// (not the input gains) and states of the modes from n to the end of the
// widest vector holding mode n - 1, so that the lanes past the last mode add
// nothing. Input gains stay for modes that a later count brings back.
void kvf_mode_bank_set_active(KvfModeBank& bank, int n);

// Makes `to` ring on as `from` rings, without its faintest modes: its
// options and limits, and the coefficients and states of the modes kept,
// in their order, as to's modes 0 .. n - 1 (the lanes past them that a run
// reads zeroed, as kvf_mode_bank_set_active leaves them). A mode is kept
// when the amplitude of its output, read from its two states as those of
// a free sinusoid, is at least `floor` times the largest such amplitude of
// the bank, or when it cannot be read so (no angle); silent modes go. A bank
// of at most kvf_mode_bank_take_whole modes is taken whole, every lane a
// run reads as it is: what leaving out a few of them would save is less
// than reading their amplitudes costs.
constexpr int kvf_mode_bank_take_whole = 32;
void kvf_mode_bank_take_audible(KvfModeBank& to, const KvfModeBank& from, double floor);
// True when a state of those lanes is not zero: the bank rings.
bool kvf_mode_bank_rings(const KvfModeBank& bank);

// Recomputes a1_rest, c_rest and unlimited_pm from the active modes; call
// after writing a1, a1s, a1max, c, cs or cmax (and the active count).
void kvf_mode_bank_settle(KvfModeBank& bank);

// Runs `frames` frames with drive x[i] and no feedback; pm (may be null:
// unmodulated) is the pitch modulation per frame; out (may be null) gets
// each frame's summed output.
void kvf_mode_bank_run(KvfModeBank& bank, const double* x, const double* pm, double* out,
                       int frames);

// A second-order section ahead of a bank on its drive, in transposed form:
// d = b0 x + c1 m1 + c2 m2, m = x - a1 m1 - a2 m2.
struct KvfModeBankInputFilter {
  double a1 = 0, a2 = 0, c1 = 0, c2 = 0, b0 = 0;
  double m1 = 0, m2 = 0;

  double process(double x) {
    const double d = b0 * x + c1 * m1 + c2 * m2;
    const double m = x - a1 * m1 - a2 * m2;
    m2 = m1;
    m1 = m;
    return d;
  }
};

// kvf_mode_bank_run on the drive filter.process(x[i]), which also goes to
// drive[i]: the same values as filtering first, with the filter's
// recursion running in the bank's loop beside the modes'.
void kvf_mode_bank_run_filtered(KvfModeBank& bank, KvfModeBankInputFilter& filter, const double* x,
                                double* drive, const double* pm, double* out, int frames);

// Two banks meeting at a junction: bank a is driven by force F and loaded
// by b's velocity, b is driven by the junction's velocity v. Per frame,
// from a's free response fa (modulated by pm) and b's free response fb:
//   v = (Yg F + fa - Y fb) / (S Y + 1),   out = S v + fb,
// then a steps with drive F and feedback out, b with drive v. `out` gets
// `out` per frame.
struct KvfModeJunction {
  double Yg = 0, Y = 0, S = 0;
};
void kvf_mode_bank_run_junction(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& j,
                                const double* force, const double* pm, double* out,
                                int frames);

// kvf_mode_bank_run_junction with force filter.process(x[i]), which also
// goes to drive[i], the filter's recursion running in the junction's loop.
void kvf_mode_bank_run_junction_filtered(KvfModeBank& a, KvfModeBank& b, const KvfModeJunction& j,
                                         KvfModeBankInputFilter& filter, const double* x,
                                         double* drive, const double* pm, double* out, int frames);

// A block of a float signal as a bank's drive (values that are not finite
// as 0), and a bank's output as a float signal: out[i] = float(scale x[i]).
void kvf_mode_bank_drive_of(const float* x, double* drive, int frames);
void kvf_mode_bank_output_of(const double* x, double scale, float* out, int frames);

// One frame's pieces, for partners that are not banks: the free response
// (pm null: unmodulated) and one step with drive x and feedback f.
double kvf_mode_bank_free(const KvfModeBank& bank, const double* pm);
void kvf_mode_bank_step(KvfModeBank& bank, double x, double f, const double* pm);

// The instruction set the bank runs on now (its name, e.g. "AVX2"), the
// sets compiled in that this processor can run (strongest first), and a
// way to make the bank run on one of them (0: back to the best). The switch
// holds for every loop of the library that is picked at run time. Every set
// compiled in, strongest first, whether this processor runs it or not:
// kvf_mode_bank_compiled_targets.
const char* kvf_mode_bank_target_name();
std::vector<int64_t> kvf_mode_bank_targets();
std::vector<int64_t> kvf_mode_bank_compiled_targets();
const char* kvf_mode_bank_name_of(int64_t target);
void kvf_mode_bank_use_target(int64_t target);
