// The per-sample steps both plucked-string waveguides take (the acoustic
// string in its two editions and the electric string): scattering at the
// fret junction, the nut, the hammer-on pulse, the junction's impedance
// ramps, the interpolated pitch-bend read and the palm's filtered write-back.
// Each step works on a string state that names its fields alike (index[2],
// line_r1 .. line_l2, glide_*, palm_*, the junction impedances and rates);
// the records differ in what lies around them.
#pragma once

#include <cmath>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/parameters/parameter_drivers.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/finite_state.h"
#include "modules/instruments/guitar/string_designers.h"

// Samples in each delay line; indexes wrap with kStringRingMask.
constexpr int kStringRing = 2048;
constexpr int kStringRingMask = kStringRing - 1;
// The nut lies this many samples beyond the open-string length.
constexpr int kStringNutMargin = 18;

// Absolute ring indexes of one polarisation, each at a fixed distance from
// the bridge as they advance.
struct GuitarStringIndexes {
  int write_r;     // outgoing line at the bridge
  int write_l;     // returning line at the bridge
  int glide_read;  // returning line, pitch-bend read
  int palm_tap;    // outgoing line, palm re-injection
  int pluck_tap_r;
  int pluck_tap_l;
  int nut_r;
  int nut_l;
  int junction_r;
  int junction_l;
  int junction_r_source;
  int junction_l_source;
  int incoming_junction_r;
  int incoming_junction_l;
  int incoming_junction_r_source;
  int incoming_junction_l_source;
};

namespace string_steps {

constexpr float kHeldImpedance = 1000.0f;
constexpr float kOpenImpedance = 0.001f;  // transparent junction of a crossfade
constexpr float kHammerFloor = 1e-6f;

// The velocity's factor 2^((v - 0.5) x depth), its exponent held to +-64
// so that no velocity, however far out of 0..1, overflows a constant.
inline float velocity_factor(float v, float depth) {
  float x = (v - 0.5f) * depth;
  if (!(x >= -64.0f))
    x = -64.0f;
  if (x > 64.0f)
    x = 64.0f;
  return fast_exp2(x);
}

// True when one of the n samples is not a finite number.
inline bool any_not_finite(const float* x, int n) {
  bool bad = false;
  for (int i = 0; i < n; ++i)
    bad |= !(std::fabs(x[i]) <= 3.4028235e38f);
  return bad;
}

// The junction set of a polarisation: s1 set 1, s1 set 0, s2 set 1, s2 set 0.
inline int interpolation_set(int polarisation, int set) { return 2 * polarisation + (1 - set); }

// Transmission and reflection of a junction of impedance z on a string of
// impedance 1: T = 2/(z + 2), R = -z/(z + 2).
struct Scatter {
  float t, r;
};
inline Scatter scatter(float z) { return {2.0f / (z + 2.0f), -z / (z + 2.0f)}; }

// Rates in use never exceed 1, so no ramp overshoots its target.
template <class State>
inline void use_rate(State& s, float minus_one, float rate) {
  if (rate > 1.0f) {
    rate = 1.0f;
    minus_one = 0.0f;
  }
  s.ramp_rate = rate;
  s.ramp_rate_minus_one = minus_one;
}

// A fourth-order all-pass recursion in direct form II, over floats or over
// lanes of several all-passes side by side (each lane the same sums in the
// same order): b = b0..b4, a = a1..a4, w = w0..w3; bias is added to the
// recursion (1e-22 keeps it out of subnormals). It sums
// bias - a1 w0 - a2 w1 - a3 w2 - a4 w3 + x, or with input_first
// x + bias - a1 w0 - a2 w1 - a3 w2 - a4 w3 (the float sums round apart).
template <class T, class C>
inline T allpass4_step(const C* b, const C* a, T* w, T x, T bias, bool input_first) {
  const T in = input_first ? x + bias - a[0] * w[0] - a[1] * w[1] - a[2] * w[2] - a[3] * w[3]
                           : bias - a[0] * w[0] - a[1] * w[1] - a[2] * w[2] - a[3] * w[3] + x;
  const T y = b[0] * in + b[1] * w[0] + b[2] * w[1] + b[3] * w[2] + b[4] * w[3];
  w[3] = w[2];
  w[2] = w[1];
  w[1] = w[0];
  w[0] = in;
  return y;
}

// The all-pass of an array {b0..b4, a0..a4, w0..w4}.
inline float allpass4(float* a, float x, float bias, bool input_first = false) {
  return allpass4_step(a, a + 6, a + 10, x, bias, input_first);
}

// One-pole recursion, over floats or lanes: w1 takes w, w the new value.
template <class T, class C>
inline T one_pole_step(C b0, C b1, C a1, T& w, T& w1, T x) {
  w1 = w;
  w = x - a1 * w1;
  return b0 * w + b1 * w1;
}

// One-pole {b0, b1, a0, a1} in direct form II, state {w, previous w}.
inline float one_pole(const float* c, float* st, float x) { return one_pole_step(c[0], c[1], c[3], st[0], st[1], x); }

inline float step_ramp(t_smooth_var& r) {
  if (r.remaining == 1) {
    r.value = r.target;
    r.remaining = 0;
  } else {
    r.value += r.increment;
    --r.remaining;
  }
  return r.value;
}

inline void shift5(float* h, float x) {
  h[4] = h[3];
  h[3] = h[2];
  h[2] = h[1];
  h[1] = h[0];
  h[0] = x;
}

// Every index the bridge carries along moves t samples on (the incoming
// junction, the bend read and the palm tap move in their own steps).
inline void advance_indexes(GuitarStringIndexes* index, int t = 1) {
  for (int k = 0; k < 2; ++k) {
    GuitarStringIndexes& x = index[k];
    x.write_r = (x.write_r + t) & kStringRingMask;
    x.write_l = (x.write_l + t) & kStringRingMask;
    x.pluck_tap_r = (x.pluck_tap_r + t) & kStringRingMask;
    x.pluck_tap_l = (x.pluck_tap_l + t) & kStringRingMask;
    x.nut_r = (x.nut_r + t) & kStringRingMask;
    x.nut_l = (x.nut_l + t) & kStringRingMask;
    x.junction_r = (x.junction_r + t) & kStringRingMask;
    x.junction_l = (x.junction_l + t) & kStringRingMask;
    x.junction_r_source = (x.junction_r_source + t) & kStringRingMask;
    x.junction_l_source = (x.junction_l_source + t) & kStringRingMask;
  }
}

// The fret junction of one polarisation: the transmitted waves pass, the
// reflected ones are read through the set's Lagrange weights (the returning
// line's history with the weights reversed) and, on the way back to the
// bridge, through the dispersion all-pass when there is one (its recursion
// summed from its input on with input_first).
inline void junction(float* line_r, float* line_l, int jr, int jl, int jr_source, int jl_source, float* set,
                     float* dispersion, Scatter sc, bool input_first = false) {
  const float* c = set;
  float* hr = set + 5;
  float* hl = set + 10;
  float x = line_r[jr];
  shift5(hl, line_l[jl_source]);
  line_r[jr] = sc.t * x + sc.r * (c[4] * hl[0] + c[3] * hl[1] + c[2] * hl[2] + c[1] * hl[3] + c[0] * hl[4]);
  x = line_l[jl];
  shift5(hr, line_r[jr_source]);
  float z = c[0] * hr[0] + c[1] * hr[1] + c[2] * hr[2] + c[3] * hr[3] + c[4] * hr[4];
  if (dispersion != nullptr)
    z = allpass4(dispersion, z, 1e-22f, input_first);
  line_l[jl] = sc.t * x + sc.r * z;
}

// The nut of both polarisations: the wave arriving on the outgoing line,
// low-passed (shared coefficients, a state each; bias added to the
// recursion) and scaled by -gain, starts back on the returning line.
template <class State>
inline void nut(State& s, float gain, float bias) {
  const float* nl = s.nut_lowpass;
  float* lines_r[2] = {s.line_r1, s.line_r2};
  float* lines_l[2] = {s.line_l1, s.line_l2};
  float* states[2] = {s.nut_state_s1, s.nut_state_s2};
  for (int k = 0; k < 2; ++k) {
    float* st = states[k];
    st[1] = st[0];
    st[0] = lines_r[k][s.index[k].nut_r] + bias - nl[3] * st[1];
    lines_l[k][s.index[k].nut_l] = (nl[0] * st[0] + nl[1] * st[1]) * -gain;
  }
}

// The hammer-on pulse: an impulse decaying through the second-order
// low-pass, until it falls below 1e-6; 1e-6 while none sounds.
template <class State>
inline float hammer_sample(State& s) {
  if (!s.hammer_active)
    return kHammerFloor;
  float* hs = s.hammer_state;
  const float* hf = s.hammer_filter;
  const float h = hf[0] * hs[0] + hf[1] * hs[1] + hf[2] * hs[2];
  const float s0 = hs[0], s1 = hs[1];
  hs[2] = s1;
  hs[1] = s0;
  hs[0] = -hf[4] * s0 - hf[5] * s1;
  if (std::fabs(h) < kHammerFloor)
    s.hammer_active = 0;
  return h;
}

// The junction's transition of this sample (modes 1 and 2): the crossfade
// moves the active impedance towards transparency and the incoming one, by
// admittance, towards its target, then hands over; the impedance ramp moves
// towards 1000 by admittance or towards Z_mute by impedance.
template <class State>
inline void junction_ramps(State& s, Scatter& active, Scatter& incoming) {
  const float c = s.ramp_rate, c1 = s.ramp_rate_minus_one;
  if (s.junction_mode == 1) {
    if (--s.countdown < 1) {
      s.active_set = static_cast<uint8_t>(1 - s.active_set);
      for (GuitarStringIndexes& x : s.index) {
        x.junction_r = x.incoming_junction_r;
        x.junction_l = x.incoming_junction_l;
        x.junction_r_source = x.incoming_junction_r_source;
        x.junction_l_source = x.incoming_junction_l_source;
      }
      s.junction_z = s.incoming_z;
      active = incoming;
      s.junction_mode = 0;
    } else {
      for (GuitarStringIndexes& x : s.index) {
        x.incoming_junction_r = (x.incoming_junction_r + 1) & kStringRingMask;
        x.incoming_junction_l = (x.incoming_junction_l + 1) & kStringRingMask;
        x.incoming_junction_r_source = (x.incoming_junction_r_source + 1) & kStringRingMask;
        x.incoming_junction_l_source = (x.incoming_junction_l_source + 1) & kStringRingMask;
      }
      s.junction_z = c * s.junction_z_target - c1 * s.junction_z;
      s.incoming_z = 1.0f / (c / s.incoming_z_target - c1 / s.incoming_z);
      active = scatter(s.junction_z);
      incoming = scatter(s.incoming_z);
    }
  } else if (s.junction_mode == 2) {
    if (--s.countdown < 1) {
      s.junction_mode = 0;
    } else if (!s.muted) {
      s.junction_z = 1.0f / (c / s.junction_z_target - c1 / s.junction_z);
    } else {
      s.junction_z = c * s.junction_z_target - c1 * s.junction_z;
    }
    active = scatter(s.junction_z);
  }
}

// 261.625 Hz moved by semitones, held so that the open half period
// fs / (2 f) stays at least 2 samples and leaves room for the nut in the
// ring (n + 18 <= 2047).
float open_frequency_in_ring(float semitones, float fs);
// The same limits for an open-string frequency f already formed.
float frequency_in_ring(float f, float fs);

// Fret junction at `position` samples from the bridge (whole part n,
// fraction f), for a polarisation whose bridge references are write_r and
// write_l: indexes = {junction_r (distance n + 1), junction_l (n),
// junction_r_source (n + 1 - m), junction_l_source (n + 4 - m)} with m = 1,
// 2 or 3 for f above 0.75, above 0.25, at most 0.25, and the Lagrange
// weights of d = 2f + m - 1, which lies in [1.5, 2.5], by `design`.
void place_junction(int write_r, int write_l, float position, int indexes[4], float weights[5],
                    StringLagrangeDesign design = string_lagrange5);

// The incoming junction of polarisation x at `position` samples from the
// bridge, kept on the string: not past the nut, not behind the plucking
// taps. Writes its four indexes and the Lagrange weights (by `design`) into
// `weights`.
void place_incoming_junction(GuitarStringIndexes& x, float position, float weights[5],
                             StringLagrangeDesign design = string_lagrange5);

// The open string's junction of polarisation x: the lines' write and nut
// positions for a half period, and the junction just before the nut with
// its Lagrange weights (by `design`).
inline void place_open_junction(GuitarStringIndexes& x, float half_period, float weights[5],
                                StringLagrangeDesign design = string_lagrange5) {
  const int n = static_cast<int>(std::floor(half_period));
  x.write_r = n + kStringNutMargin;
  x.write_l = 0;
  x.nut_r = 0;
  x.nut_l = n + kStringNutMargin;
  int at[4];
  place_junction(x.write_r, x.write_l, half_period, at, weights, design);
  x.junction_r = at[0];
  x.junction_l = at[1];
  x.junction_r_source = at[2];
  x.junction_l_source = at[3];
}

// Both polarisations' plucking taps at `position` of their lengths (in
// samples), at least 3 samples from the bridge.
template <class State>
void place_pluck_taps(State& s, const float length[2], float position) {
  for (int k = 0; k < 2; ++k) {
    int n = parameter_trunc_int(std::floor(length[k] * position));
    if (n < 3)
      n = 3;
    GuitarStringIndexes& x = s.index[k];
    x.pluck_tap_r = (x.write_r - n) & kStringRingMask;
    x.pluck_tap_l = (x.write_l + n) & kStringRingMask;
  }
  s.taps_dirty = 0;
}

// One sample of the plectrum's contact: the string's displacement x at the
// plucking taps, the compression c0 the plectrum would reach without force
// and the closing speed e, with the linear laws of types 1 and 2 on them.
struct ContactSample {
  float fs, k, r, p, cf, vf, c, c0, e, denominator;
  template <class State>
  explicit ContactSample(const State& s)
      : fs(s.contact_rate), k(s.stiffness), r(s.damping), p(s.protrusion), cf(s.compression_per_force),
        vf(s.velocity_per_force), c(s.compression) {
    const float x = s.line_r1[s.index[0].pluck_tap_r] + s.line_l1[s.index[0].pluck_tap_l];
    c0 = (s.speed / fs + c) - x / fs;
    e = s.speed - x;
    denominator = 1.0f - (r * vf + k * cf);
  }
  // Type 1's force, linear in the compression.
  float linear() const { return (e * r + k * c0) / denominator; }
  // Type 2's: none outside (0, p), the linear law up to p/2, beyond it the
  // law falling back towards p.
  float two_sided() const {
    if (c <= 0.0f || c >= p)
      return 0.0f;
    if (c <= p / 2.0f)
      return linear();
    return (k * (c0 - p) + e * r) / denominator;
  }
};

// Type 3's contact force: Newton's method from F = 0 on the force law
// 4 k y (1 - y/p)(1 - 2y/p) with the damping weighted by (1 - 2y/p)^2, y the
// compression cf F + c0 (outside (0, p) the law gives no force). Stops after
// a step of at most `tolerance`; when evaluation max_steps + 1 is reached
// the force is 0 and that step is not taken. `steps`, when given, receives
// the steps taken.
float contact_newton(float k, float r, float p, float cf, float vf, float c0, float e, int max_steps,
                     float tolerance, int* steps = nullptr);

// The bend read's whole part k = floor(D - 1.5) spans the returning line
// from k to k + 4 samples behind the bridge; D is kept so that this window
// stays between the nut and the oldest sample the line still holds (the nut
// overwrites a sample once it has travelled the rest of the ring).
float clamp_bend_delay(const GuitarStringIndexes& x, float delay);

// The pitch-bend control of one sample. bend 0 exactly reads the bridge
// directly again; otherwise `delay_of(bend)` gives the bend's change of the
// round-trip delay D, which the interpolated read follows with its whole
// part moving at most one sample per 10 samples. When the fractional delay
// would leave [1.5, 2.5] the read uses the weights of 1.52 or 2.48: the
// given sets when there are any, else the Lagrange weights of those delays.
// `design` forms every set of weights the read takes.
template <class State, class DelayOf>
void update_bend(State& s, float bend, DelayOf delay_of, const float* short_edge = nullptr,
                 const float* long_edge = nullptr, StringLagrangeDesign design = string_lagrange5) {
  if (bend == 0.0f) {
    s.glide_active = 0;
    return;
  }
  float* histories[2] = {s.glide_history_s1, s.glide_history_s2};
  const float* lines[2] = {s.line_l1, s.line_l2};
  if (!s.glide_active) {
    const float delay = clamp_bend_delay(s.index[0], delay_of(bend));
    const int k = static_cast<int>(std::floor(delay - 1.5f));
    design(delay - static_cast<float>(k), s.glide_weights);
    for (int n = 0; n < 2; ++n) {
      GuitarStringIndexes& x = s.index[n];
      x.glide_read = (x.write_l - k) & kStringRingMask;
      for (int j = 0; j < 4; ++j)
        histories[n][j] = lines[n][(x.glide_read - j) & kStringRingMask];
    }
    s.glide_delay = delay;
    s.glide_countdown = 10;
    s.glide_active = 1;
    return;
  }
  if (--s.glide_countdown >= 1)
    return;
  const int k_old = static_cast<int>(std::floor(s.glide_delay - 1.5f));
  const float delay = clamp_bend_delay(s.index[0], delay_of(bend));
  const int k = static_cast<int>(std::floor(delay - 1.5f));
  if (k == k_old) {
    design(delay - static_cast<float>(k_old), s.glide_weights);
    s.glide_delay = static_cast<float>(k_old) + (delay - static_cast<float>(k_old));
  } else if (k < k_old) {
    const int whole = k_old - 1;
    const float e = delay - static_cast<float>(whole) - 1.5f;
    float d = 1.52f;
    if (e >= 0.0f)
      design(d = 1.5f + e, s.glide_weights);
    else if (short_edge != nullptr)
      std::memcpy(s.glide_weights, short_edge, 5 * sizeof(float));
    else
      design(d, s.glide_weights);
    for (int n = 0; n < 2; ++n) {
      GuitarStringIndexes& x = s.index[n];
      float* h = histories[n];
      x.glide_read = (x.glide_read + 1) & kStringRingMask;
      h[3] = h[2];
      h[2] = h[1];
      h[1] = h[0];
      h[0] = lines[n][x.glide_read];
    }
    s.glide_delay = static_cast<float>(whole) + d;
  } else {
    const int whole = k_old + 1;
    const float e = delay - static_cast<float>(whole) - 1.5f;
    float d = 2.48f;
    if (e < 1.0f)
      design(d = 1.5f + e, s.glide_weights);
    else if (long_edge != nullptr)
      std::memcpy(s.glide_weights, long_edge, 5 * sizeof(float));
    else
      design(d, s.glide_weights);
    for (int n = 0; n < 2; ++n) {
      GuitarStringIndexes& x = s.index[n];
      float* h = histories[n];
      x.glide_read = (x.glide_read - 1) & kStringRingMask;
      h[0] = h[1];
      h[1] = h[2];
      h[2] = h[3];
      h[3] = h[4];
    }
    s.glide_delay = static_cast<float>(whole) + d;
  }
  s.glide_countdown = 10;
}

// The interpolated bridge read of one polarisation while bending.
inline float bend_read(const float* c, float* h, int& read, const float* line) {
  read = (read + 1) & kStringRingMask;
  shift5(h, line[read]);
  return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

// The hands of one sample: a fret move beyond `threshold` (octaves) asks
// for a new configuration, a left hand across 0.1 the other way from the
// mute for a mute change, and a hammer input above 0.1 starts a hammer-on
// (of the velocity at *velocity) unless one still sounds.
template <class State, class Parameters>
inline void detect_hands(State& s, const Parameters& p, float fret, float threshold, float left_hand, float hammer,
                         const float* velocity) {
  s.pitch_changed = std::fabs(fret - s.last_fret_pitch) > threshold ? 1 : 0;
  if ((left_hand > 0.1f && s.muted) || (left_hand < 0.1f && !s.muted))
    s.mute_change_pending = 1;
  if (hammer > 0.1f && !s.hammer_active) {
    const float v = finite_or_zero(*velocity);
    s.hammer_state[0] = p.ham_amplitude_real * velocity_factor(v, p.ham_amplitude_mod.value());
    s.hammer_active = 1;
  }
}

// The loss delays of a fretted or open string.
template <class State>
inline void choose_loss_delays(State& s, bool fretted) {
  s.open_string = fretted ? 0 : 1;
  s.loss_delay_s1 = fretted ? s.loss_delay_s1_fretted : s.loss_delay_s1_open;
  s.loss_delay_s2 = fretted ? s.loss_delay_s2_fretted : s.loss_delay_s2_open;
}

// The bridge reads of both polarisations: through the bend's interpolation
// while a glide runs, else the returning lines at write_l.
template <class State>
inline void read_bridge(State& s, float& x1, float& x2) {
  if (s.glide_active) {
    x1 = bend_read(s.glide_weights, s.glide_history_s1, s.index[0].glide_read, s.line_l1);
    x2 = bend_read(s.glide_weights, s.glide_history_s2, s.index[1].glide_read, s.line_l2);
  } else {
    x1 = s.line_l1[s.index[0].write_l];
    x2 = s.line_l2[s.index[1].write_l];
  }
}

// Palm tap k samples ahead of the bridge (k < 0) and histories of the
// outgoing line at the bridge.
template <class State>
void place_palm_taps(State& s, int k) {
  float* histories[2] = {s.palm_history_s1, s.palm_history_s2};
  const float* lines[2] = {s.line_r1, s.line_r2};
  for (int n = 0; n < 2; ++n) {
    GuitarStringIndexes& x = s.index[n];
    x.palm_tap = (x.write_r + k) & kStringRingMask;
    histories[n][0] = lines[n][x.write_r];
    histories[n][1] = lines[n][(x.write_r - 1) & kStringRingMask];
  }
}

// The palm filter at the modulation in force: the one-pole at
// open x frequency_factor x 2^(depth x palm_modulation x 4), the tap offset
// and weights that make up its (negative) phase delay at the open-string
// frequency, so that the filtered wave lands where the unfiltered one is.
// With rate_first the fraction of the rate is formed before the modulation
// multiplies it (open x factor / rate x 2^(...)), else after.
template <class State>
void design_palm(State& s, float frequency_factor, float depth, bool rate_first = false) {
  const float modulation = fast_exp2(depth * s.palm_modulation * 4.0f);
  float fc = rate_first ? s.open_frequency * frequency_factor / s.sample_rate * modulation
                        : s.open_frequency * frequency_factor * modulation / s.sample_rate;
  if (!(fc >= 0.0001f))
    fc = 0.0001f;
  if (fc > 0.45f)
    fc = 0.45f;
  // t = tan(3.14159 fc) of the fraction itself (a rate of 1).
  string_tangent_one_pole(fc, 1.0f, false, s.palm_lowpass);
  const float b[2] = {s.palm_lowpass[0], s.palm_lowpass[1]};
  const float a[2] = {s.palm_lowpass[2], s.palm_lowpass[3]};
  const float delay = -static_cast<float>(string_phase_delay(b, a, 1, string_angle(s.open_frequency, s.sample_rate)));
  const float k = std::floor(delay - 0.5f);
  string_lagrange3(delay - k, s.palm_weights);
  place_palm_taps(s, static_cast<int>(k));
}

// Palm-mute control of one sample with the gate g and the modulation m:
// engagement (16 samples before the first write, fresh filter states, the
// gain), a redesign whenever m changes while engaged, release at g >= 0.1.
template <class State>
void palm_control(State& s, float g, float m, float gain, float frequency_factor, float depth,
                  float* palm_gain, bool rate_first = false) {
  bool changed = false;
  if (s.palm_active) {
    changed = m != s.palm_modulation;
    s.palm_modulation = m;
  }
  if (g >= 0.1f) {
    s.palm_active = 0;
    return;
  }
  if (s.palm_active && !changed)
    return;
  s.palm_start_countdown = 16;
  if (!s.palm_active) {
    s.palm_state_s1[0] = s.palm_state_s1[1] = s.palm_state_s2[0] = s.palm_state_s2[1] = 0.0f;
    *palm_gain = gain;
    s.palm_modulation = m;
    s.palm_active = 1;
  }
  design_palm(s, frequency_factor, depth, rate_first);
}

// The palm's filtered copy of one polarisation's bridge output `written`.
template <class State>
inline float palm_reinject(State& s, int& tap, float* h, float* st, float written) {
  tap = (tap + 1) & kStringRingMask;
  h[2] = h[1];
  h[1] = h[0];
  h[0] = written;
  const float* c = s.palm_weights;
  return one_pole(s.palm_lowpass, st, c[0] * h[0] + c[1] * h[1] + c[2] * h[2]);
}

// The write-back of both polarisations' bridge outputs, once the wait from
// engagement is over.
template <class State>
inline void palm_write_back(State& s, float out1, float out2, float gain) {
  GuitarStringIndexes& i1 = s.index[0];
  GuitarStringIndexes& i2 = s.index[1];
  const float q1 = palm_reinject(s, i1.palm_tap, s.palm_history_s1, s.palm_state_s1, out1);
  const float q2 = palm_reinject(s, i2.palm_tap, s.palm_history_s2, s.palm_state_s2, out2);
  if (s.palm_start_countdown < 1) {
    s.line_r1[i1.palm_tap] = q1 * gain;
    s.line_r2[i2.palm_tap] = q2 * gain;
  } else {
    --s.palm_start_countdown;
  }
}

// Clears the memory both string records keep alike: the four lines, the
// junctions' histories and dispersion states, the nut, palm, bend, hammer
// force and first-order loss histories, and ends a contact. A sample or coefficient far out
// of range (an input of 1e30, a design pushed past where its law holds)
// leaves an infinity or a NaN in the loop, which would circulate for good;
// the records call this when a block's output went non-finite, so that the
// string starts again from rest once the values are sane.
// Sets each of the given arrays (or values) to zeros.
template <class... T>
inline void zero_each(T&... arrays) {
  (std::memset(&arrays, 0, sizeof arrays), ...);
}

template <class State>
void clear_string_memory(State& s) {
  zero_each(s.line_r1, s.line_l1, s.line_r2, s.line_l2, s.nut_state_s1, s.nut_state_s2, s.palm_state_s1,
            s.palm_state_s2, s.palm_history_s1, s.palm_history_s2, s.glide_history_s1, s.glide_history_s2,
            s.hammer_state, s.force_state, s.loss_state_s1, s.loss_state_s2);
  for (float* set : s.junction_interpolation)
    std::memset(set + 5, 0, 10 * sizeof(float));
  for (float* allpass : s.junction_dispersion)
    std::memset(allpass + 10, 0, 5 * sizeof(float));
  s.hammer_active = 0;
  s.plectrum_idle = 1;
  s.compression = 0.0f;
}

}  // namespace string_steps
