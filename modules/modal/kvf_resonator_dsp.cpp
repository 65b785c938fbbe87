#include "modules/modal/kvf_resonator_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "modules/classes/biquad_power.h"
#include "modules/instruments/exciters/mallet_filters.h"
#include "modules/modal/kvf_resonator_coefficients.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double half_pi = pi / 2;
constexpr double cutoff = 2.9845130209103035;  // 0.95 pi radians per frame
constexpr double manual_top = 2.984513;        // where the manual set's top mode sits
constexpr double drive = static_cast<double>(0.999999f);
constexpr double pole_limit = static_cast<double>(1.999998f);
constexpr double coefficient_limit = static_cast<double>(0.999999f);
constexpr double c4_radians = static_cast<double>(1643.807f);  // 2 pi x 261.62
constexpr double tube_admittance = 0.00025;
constexpr double log_twentieth = -2.995732273553991;  // ln 0.05
constexpr int tube_mask = kvf_tube_length - 1;

// Signal inputs that are not finite would poison the recursions for good.
double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }


// --- One stretch of each topology -------------------------------------------

// Frames a stretch holds; process() cuts longer calls into stretches.
constexpr int stretch = 256;

// The force before and after the input filter and the pitch modulation,
// per frame.
struct Stretch {
  double raw[stretch];
  double force[stretch];
  double pm[stretch];
  double a[stretch];  // A's output (or its share of the junction)
  double b[stretch];  // B's
  int frames;
};

// The input filter over the stretch, F per frame.
void filter_force(KvfResonatorHighPass& input, Stretch& s) {
  for (int i = 0; i < s.frames; ++i) s.force[i] = input.process(s.raw[i]);
}

// A alone or beside B: driven by F, no coupling; Aout per frame. A mode
// bank runs the input filter in its own loop.
template <bool Tube>
void a_uncoupled(KvfResonatorHighPass& input, KvfResonatorBody& a, Stretch& s) {
  if (!Tube) {
    kvf_mode_bank_run_filtered(a, input, s.raw, s.force, s.pm, s.a, s.frames);
    return;
  }
  filter_force(input, s);
  for (int i = 0; i < s.frames; ++i) {
    const double force = s.force[i];
    const double r2 = a.tube.returning();
    a.tube.step(force, r2);
    s.a[i] = a.Y * (force - 2 * r2);
  }
}

// B driven by F; Bout per frame.
template <bool Tube>
void b_driven(KvfResonatorBody& b, Stretch& s) {
  if (!Tube) {
    kvf_mode_bank_run(b, s.force, nullptr, s.b, s.frames);
    for (int i = 0; i < s.frames; ++i) s.b[i] = b.S * s.force[i] + s.b[i];
    return;
  }
  for (int i = 0; i < s.frames; ++i) {
    const double force = s.force[i];
    const double r2 = b.tube.returning();
    const double bf = -2 * b.S * r2;
    b.tube.step(force, r2);
    s.b[i] = b.S * force + bf;
  }
}

// A drives B: each frame solves the junction from both free responses,
// then steps both. Two mode banks run it in one pass per frame and bank;
// with a tube on either side it goes frame by frame. Bout per frame.
template <bool ATube, bool BTube>
void a_drives_b(KvfResonatorHighPass& input, KvfResonatorBody& a, KvfResonatorBody& b, Stretch& s) {
  if (!ATube && !BTube) {
    // The input filter runs in the junction's loop.
    KvfModeJunction j;
    j.Yg = a.Yg;
    j.Y = a.Y;
    j.S = b.S;
    kvf_mode_bank_run_junction_filtered(a, b, j, input, s.raw, s.force, s.pm, s.b, s.frames);
    return;
  }
  filter_force(input, s);
  for (int i = 0; i < s.frames; ++i) {
    const double force = s.force[i];
    const double* pm = s.pm + i;
    const double ra = ATube ? a.tube.returning() : 0.0;
    const double rb = BTube ? b.tube.returning() : 0.0;
    const double af = ATube ? -2 * a.Y * ra : kvf_mode_bank_free(a, pm);
    const double bf = BTube ? -2 * b.S * rb : kvf_mode_bank_free(b, nullptr);
    const double v = (a.Yg * force + af - a.Y * bf) / (b.S * a.Y + 1);
    const double bout = b.S * v + bf;
    const double vc = bout;
    if (ATube)
      a.tube.step(force - vc, ra);
    else
      kvf_mode_bank_step(a, force, vc, pm);
    if (BTube)
      b.tube.step(v, rb);
    else
      kvf_mode_bank_step(b, v, 0.0, nullptr);
    s.b[i] = bout;
  }
}

template <int Topology, bool ATube, bool BTube>
void run(KvfResonatorCore& c, Stretch& s, float* out) {
  KvfResonatorBody& a = c.a;
  KvfResonatorBody& b = c.b;
  const int n = s.frames;
  if (Topology == kvf_topology_a) {
    a_uncoupled<ATube>(c.input, a, s);
    int i = 0;
    for (; i < n && a.level_frames > 0; ++i, --a.level_frames) {
      a.level += a.level_step;
      out[i] = static_cast<float>(3000 * a.level * s.a[i]);
    }
    if (i < n) kvf_mode_bank_output_of(s.a + i, 3000 * a.level, out + i, n - i);
  } else if (Topology == kvf_topology_b) {
    filter_force(c.input, s);
    b_driven<BTube>(b, s);
    kvf_mode_bank_output_of(s.b, 3000 * b.D, out, n);
  } else if (Topology == kvf_topology_parallel) {
    a_uncoupled<ATube>(c.input, a, s);
    b_driven<BTube>(b, s);
    for (int i = 0; i < n; ++i)
      out[i] = static_cast<float>(3000 * (s.a[i] + s.b[i]) * b.D / (b.D + 1));
  } else {
    a_drives_b<ATube, BTube>(c.input, a, b, s);
    kvf_mode_bank_output_of(s.b, 6000000 * b.D, out, n);
  }
}

void run_idle(KvfResonatorCore& c, Stretch& s, float* out) {
  // The input filter runs; nothing sounds.
  filter_force(c.input, s);
  for (int i = 0; i < s.frames; ++i) out[i] = 0.0f;
}

using RunFn = void (*)(KvfResonatorCore&, Stretch&, float*);

template <int Topology>
RunFn pick_tubes(bool a_tube, bool b_tube) {
  if (a_tube) return b_tube ? run<Topology, true, true> : run<Topology, true, false>;
  return b_tube ? run<Topology, false, true> : run<Topology, false, false>;
}

RunFn pick(const KvfResonatorCore& s) {
  const bool at = s.a.is_tube(), bt = s.b.is_tube();
  switch (s.topology) {
    case kvf_topology_a: return pick_tubes<kvf_topology_a>(at, false);
    case kvf_topology_b: return pick_tubes<kvf_topology_b>(false, bt);
    case kvf_topology_parallel: return pick_tubes<kvf_topology_parallel>(at, bt);
    case kvf_topology_a_drives_b: return pick_tubes<kvf_topology_a_drives_b>(at, bt);
    default: return run_idle;
  }
}

// --- Coefficients -----------------------------------------------------------

// The index of the mode whose decay factor the modes below it take, of
// `count` running, for a tilt that runs from mode `from` (1 the lowest; a
// fraction counts as the nearest mode): 0 where every mode follows the tilt.
int tone_floor_of(double from, int count) {
  if (!(from > 1.5) || count <= 1) return 0;
  const int index = from < count + 0.5 ? static_cast<int>(from + 0.5) - 1 : count - 1;
  return index;
}

// Mode bank coefficients; B (with D) carries its gains in K and forms no
// pitch-modulation slopes.
void modal_coefficients(KvfResonatorBody& r, const KvfResonatorControls& ctl, double ptc,
                        float rate, bool marked, bool is_b, double D) {
  const double pitch = ctl.frequency_mod * ptc;
  r.pitch_term = pitch;
  KvfModeFactors& f = r.factors;
  // Powers of two of the same inputs as the last rebuild are those it found.
  const double P = f.pitch_power.of(pitch);
  const double octaves = pitch + ctl.frequency;
  if (!(octaves == f.octaves_in && rate == f.rate_in)) {
    f.octaves_in = octaves;
    f.rate_in = rate;
    f.w0_of = kvf_resonator_exp2(octaves) * c4_radians / rate;
  }
  const double w0 = f.w0_of;
  const double T = ctl.decay_time;
  const double tone = ctl.tone;
  const double tilt = ctl.imp_freq;
  const bool manual = r.body() == 8;
  const int n = std::min(r.mode_count, kvf_modes_max);
  if (f.w0 != w0) {
    f.trig_count = 0;
    f.angle_count = -1;
    f.w0 = w0;
  }
  if (f.pitch_factor != P || f.tone_exponent != tone) {
    f.tone_count = 0;
    f.pitch_factor = P;
    f.tone_exponent = tone;
  }
  if (f.tilt_exponent != tilt) {
    f.tilt_count = 0;
    f.tilt_exponent = tilt;
  }
  // The modes below the cut-off (the manual set keeps its first mode above
  // it, at the top angle).
  static_assert(kvf_modes_ratio_capacity >= kvf_mode_bank_capacity, "whole vectors of ratios");
  if (f.angle_count < 0) {
    int count = kvf_resonator_angles(w0, r.ratios, n, cutoff, f.w);
    if (count < n && manual) f.w[count++] = manual_top;
    f.angle_count = count;
  }
  const double* w = f.w;
  const int k = f.angle_count;
  // The modes below the one the tilt runs from take its factor; which one
  // that is depends on how many run.
  const int floor_at = tone_floor_of(ctl.tone_from, k);
  if (f.tone_floor != floor_at) {
    f.tone_count = 0;
    f.tone_floor = floor_at;
  }
  // K's factors follow the rate, the tilt and (B) the coupling and gains.
  if (f.tilt_count < f.scale_count || f.scale_rate != rate ||
      (is_b && (f.scale_coupling != D || f.scale_gains != r.gains_version)))
    f.scale_count = 0;
  // The decay-dependent values stay those of the last rebuild when nothing
  // they depend on has moved (and the bank holds what follows from them).
  const bool kept = f.tone_count >= k && f.tilt_count >= k && f.damp_count >= k &&
                    f.bank_count >= k && f.damp_decay == T && f.damp_rate == rate &&
                    (!is_b || (f.damp_coupling == D && f.damp_gains == r.gains_version));
  // The decay factor (P ratio)^tone (0.05 P ratio above tone 0) and the
  // tilt factor ratio^-tilt (0.05 ratio above tilt 0) of each mode: powers
  // of fixed bases, taken as exponentials of the ratios' logarithms. Where
  // a base is not a positive finite number, or a power overflows, std::pow.
  const int tone_from = std::max(f.tone_count, 0), tilt_from = std::max(f.tilt_count, 0);
  if (f.log_count < k && (tone_from < k || tilt_from < k)) {
    for (int j = f.log_count; j < k; ++j) f.log_ratio[j] = std::log(r.ratios[j]);
    f.log_count = k;
  }
  if (tone_from < k) {
    if (!(P == f.log_pitch_of)) {
      f.log_pitch_of = P;
      f.log_pitch = std::log(P);
      f.log_pitch_cut = std::log(0.05 * P);
    }
    if (!kvf_resonator_powers(f.log_ratio, tone <= 0 ? f.log_pitch : f.log_pitch_cut, -tone,
                              f.inverse_tone, tone_from, k)) {
      for (int j = tone_from; j < k; ++j) {
        const double ratio = r.ratios[j];
        f.inverse_tone[j] = 1 / (tone <= 0 ? std::pow(P * ratio, tone) : std::pow(0.05 * P * ratio, tone));
      }
    }
    for (int j = 0; j < floor_at; ++j) f.inverse_tone[j] = f.inverse_tone[floor_at];
  }
  if (tilt_from < k &&
      !kvf_resonator_powers(f.log_ratio, tilt <= 0 ? 0.0 : log_twentieth, -tilt, f.tilt, tilt_from, k)) {
    for (int j = tilt_from; j < k; ++j) {
      const double ratio = r.ratios[j];
      f.tilt[j] = tilt <= 0 ? std::pow(ratio, -tilt) : std::pow(0.05 * ratio, -tilt);
    }
  }
  f.tone_count = std::max(f.tone_count, k);
  f.tilt_count = std::max(f.tilt_count, k);
  for (int j = f.scale_count; j < k; ++j)
    f.k_scale[j] = is_b ? r.gain[j] / (D * rate * f.tilt[j]) : 1 / (rate * f.tilt[j]);
  f.scale_count = std::max(f.scale_count, k);
  f.scale_rate = rate;
  f.scale_coupling = D;
  f.scale_gains = r.gains_version;
  kvf_resonator_sincos(w, f.cos_w, is_b ? nullptr : f.sin_w, f.trig_count, k);
  f.trig_count = std::max(f.trig_count, k);

  KvfModeCoefficientInputs in;
  in.ratios = r.ratios;
  in.w = w;
  in.inverse_tone = f.inverse_tone;
  in.k_scale = f.k_scale;
  in.cos_w = f.cos_w;
  in.sin_w = f.sin_w;
  in.count = k;
  in.decay_scale = 6.9 / (T * rate);
  in.w_prev = r.w_prev;
  in.w0 = w0;
  in.is_b = is_b;
  in.marked = marked;
  in.r = f.r;
  in.kept = kept;
  const KvfModeCoefficientSums sums = kvf_resonator_mode_coefficients(r, in);
  if (!kept) {
    f.damp_count = k;
    f.damp_decay = T;
    f.damp_rate = rate;
    f.damp_coupling = D;
    f.damp_gains = r.gains_version;
  }
  const double sum = sums.h, sum_g = sums.gain_h;
  for (int j = k; j < n; ++j) r.y1[j] = r.y2[j] = 0;
  f.bank_count = k;
  // The rebuild settled A's limits; B runs without pitch modulation. With
  // the same count the lanes past it are still zero: every rebuild writes
  // the live modes only.
  if (k != r.active) kvf_mode_bank_set_active(r, k);
  r.w_prev = w0;
  if (is_b) {
    r.S = sum;
    r.D = D;
  } else {
    r.Y = sum;
    r.Yg = sum_g;
  }
}

void tube_coefficients(KvfResonatorBody& r, const KvfResonatorControls& ctl, double ptc,
                       float rate) {
  KvfResonatorTube& t = r.tube;
  const double pitch = ctl.frequency_mod * ptc;
  r.pitch_term = pitch;
  const double f0 = 261.62 * kvf_resonator_exp2(pitch + ctl.frequency);
  const double T = ctl.decay_time;
  const double wc = 6.2831855f * f0 * kvf_resonator_exp2(2 * ctl.tone + 2) / rate;
  t.b = wc / (1 + wc);
  t.fb = -1 / (1 + wc);
  t.cz = wc / ((1 + wc) * (1 + wc));
  const bool quarter = r.body() == 6;  // closed at one end: odd harmonics
  const double L = quarter ? rate / (4 * f0) : rate / (2 * f0);
  double g = std::pow(10.0, -6 * L / (T * rate));
  if (!std::isfinite(g)) g = 0;
  t.gain = quarter ? g : -g;
  // Read offset n and fractional delay delta with 2 n + delta = 2 L. The
  // offset stays inside the line: 1..2047 frames.
  const double v = L - 0.75;
  const double whole = std::floor(v);
  double frac = v - whole;
  if (!(frac >= 0 && frac < 1)) frac = 0;
  t.offset = !(whole >= 1) ? 1 : (whole > tube_mask ? tube_mask : static_cast<int>(whole));
  t.delta = 2 * frac + 1.5;
  t.read1 = (t.write1 - t.offset) & tube_mask;
  t.read2 = (t.write2 - t.offset) & tube_mask;
  for (int i = 0; i < 5; ++i) t.history[i] = t.line1[(t.read1 - 1 - i) & tube_mask];
  kvf_resonator_lagrange_weights(t.delta, t.weight);
}

// Shape value of mode k at position p (before the low cut).
double shape_at(const KvfResonatorBody& r, int k, double p) {
  const int w = r.grid_width;
  if (w < 2) return 0;
  auto split = [w](double pos, int& i, float& f) {
    const float s = static_cast<float>((w - 1) * pos);
    i = std::min(std::max(static_cast<int>(s), 0), w - 2);
    f = s - static_cast<float>(i);
  };
  if (!r.two_dimensional) {
    const double* s = r.shapes + k * w;
    int i;
    float f;
    split(p, i, f);
    return std::fabs((1 - f) * s[i] + f * s[i + 1]) / 2;
  }
  const double* s = r.shapes + k * w * w;
  int ix, iy;
  float fx, fy;
  split(p, ix, fx);
  split(0.9 * p, iy, fy);
  const double* row0 = s + iy * w;
  const double* row1 = row0 + w;
  return std::fabs(((1 - fx) * row0[ix] + fx * row0[ix + 1]) * (1 - fy) +
                   ((1 - fx) * row1[ix] + fx * row1[ix + 1]) * fy) /
         2;
}

void excitation_gains(KvfResonatorBody& r, double p, double low_cut_mode,
                      double low_cut_slope, bool rescale_states) {
  if (!(p >= 0.01)) p = 0.01;
  if (p > 0.99) p = 0.99;
  const double L = 1 + 20 * low_cut_mode;
  // A tube keeps the last set, which may hold fewer shapes than its count;
  // its gains drive nothing.
  const int n = std::min(r.mode_count, r.shape_modes);
  for (int k = 0; k < n; ++k) {
    double value = shape_at(r, k, p);
    if (r.ratios[k] < L) value *= std::pow(r.ratios[k] / L, 4 * low_cut_slope);
    if (value < 0.00001) value = 0.00001;
    const double old = r.gain[k];
    r.gain_ratio[k] = value / old;
    r.gain[k] = value;
    ++r.gains_version;
    if (rescale_states) {
      r.y1[k] *= old / value;
      r.y2[k] *= old / value;
    }
  }
}

}  // namespace

double kvf_resonator_exp2(double x) {
  if (std::isnan(x)) return x;
  x = std::min(std::max(x, -2000.0), 2000.0);
  const double n = std::floor(x);
  const double t = 0.6931471805599453 * (x - n);
  const double m = 1 + t + t * t * (0.5 + 0.200064f * t);
  const int e = static_cast<int>(n);
  // 2^e as a normal double times m is m scaled exactly, as ldexp scales it
  // (the product is normal or overflows alike); beyond, ldexp itself.
  if (e < -1022 || e > 1023) return std::ldexp(m, e);
  const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
  double p;
  std::memcpy(&p, &bits, sizeof p);
  return m * p;
}

void KvfResonatorHighPass::design(float rate) {
  *this = KvfResonatorHighPass();
  if (!(rate > 0)) return;
  const double w = 2 * pi * 80 / rate;
  const double alpha = std::sin(w) * 0.5555555702727522;
  const double cw = std::cos(w);
  const double nb0 = (1 + cw) / (2 * (1 + alpha));
  const double nb1 = -(1 + cw) / (1 + alpha);
  const double nb2 = nb0;
  a1 = -2 * cw / (1 + alpha);
  a2 = (1 - alpha) / (1 + alpha);
  c1 = nb1 - a1 * nb0;
  c2 = nb2 - a2 * nb0;
  b0 = nb0;
}

void KvfDampingGlide::start(double to, int steps) {
  target = to;
  if (steps <= 0) {
    current = target;
    remaining = 0;
    return;
  }
  step = static_cast<float>((target - current) / steps);
  remaining = steps;
  advance();
}

bool KvfDampingGlide::advance() {
  if (remaining <= 0) return false;
  current += step;
  --remaining;
  return true;
}

void KvfResonatorTube::clear() {
  std::fill(line1, line1 + kvf_tube_length, 0.0);
  std::fill(line2, line2 + kvf_tube_length, 0.0);
  std::fill(history, history + 5, 0.0);
  z = 0;
}

namespace {
// The entries of each line that later frames read, as a count of entries
// ending before the write index.
int live_line1(const KvfResonatorTube& t) { return std::min(((t.write1 - t.read1) & tube_mask) + 5, kvf_tube_length); }
int live_line2(const KvfResonatorTube& t) { return (t.write2 - t.read2) & tube_mask; }
}  // namespace

void KvfResonatorTube::take_live(const KvfResonatorTube& from) {
  write1 = from.write1;
  read1 = from.read1;
  write2 = from.write2;
  read2 = from.read2;
  std::copy(from.weight, from.weight + 6, weight);
  std::copy(from.history, from.history + 5, history);
  b = from.b;
  fb = from.fb;
  cz = from.cz;
  z = from.z;
  gain = from.gain;
  offset = from.offset;
  delta = from.delta;
  for (int k = 1, n = live_line1(from); k <= n; ++k) {
    const int i = (write1 - k) & tube_mask;
    line1[i] = from.line1[i];
  }
  for (int k = 1, n = live_line2(from); k <= n; ++k) {
    const int i = (write2 - k) & tube_mask;
    line2[i] = from.line2[i];
  }
}

bool KvfResonatorTube::rings() const {
  if (z != 0) return true;
  for (double h : history)
    if (h != 0) return true;
  for (int k = 1, n = live_line1(*this); k <= n; ++k)
    if (line1[(write1 - k) & tube_mask] != 0) return true;
  for (int k = 1, n = live_line2(*this); k <= n; ++k)
    if (line2[(write2 - k) & tube_mask] != 0) return true;
  return false;
}

void KvfResonatorTube::step(double u, double r2) {
  line1[write1] = drive * u - r2;
  const double x = line1[read1];
  const double o = weight[0] * x + weight[1] * history[0] + weight[2] * history[1] +
                   weight[3] * history[2] + weight[4] * history[3] + weight[5] * history[4];
  history[4] = history[3];
  history[3] = history[2];
  history[2] = history[1];
  history[1] = history[0];
  history[0] = x;
  line2[write2] = gain * (b * o + cz * z);
  z = o - fb * z;
  write1 = (write1 + 1) & tube_mask;
  read1 = (read1 + 1) & tube_mask;
  write2 = (write2 + 1) & tube_mask;
  read2 = (read2 + 1) & tube_mask;
}

void kvf_resonator_lagrange_weights(double d, double weight[6]) {
  const int first = d < 2.5 ? 0 : 1;
  const double x = d - first;
  for (int i = 0; i < 6; ++i) weight[i] = 0;
  for (int j = 0; j < 5; ++j) {
    double h = 1;
    for (int i = 0; i < 5; ++i)
      if (i != j) h *= (x - i) / (j - i);
    weight[first + j] = h;
  }
}

int KvfResonatorBody::body() const {
  // The type parameter has no lower limit for whole positions (INT_MIN
  // included): the difference is taken in a wider type.
  const long long b = static_cast<long long>(type) - base;
  return (b >= 0 && b <= 8) ? static_cast<int>(b) : 0;
}

void KvfResonatorBody::clear_modes() {
  std::fill(y1, y1 + kvf_mode_bank_capacity, 0.0);
  std::fill(y2, y2 + kvf_mode_bank_capacity, 0.0);
}

void kvf_resonator_select(KvfResonatorBody& r, int type, int quality, const double manual[4]) {
  r.type = type;
  r.quality = quality;
  const int body = r.body();
  r.mode_count = kvf_resonator_mode_count(body, quality);
  const double* log_ratios = nullptr;
  if (kvf_body_is_tube(body)) {
    // The last set stays (the tube does not use it).
    r.tube.clear();
  } else {
    const KvfModeSet set = kvf_mode_set(body, quality, manual);
    const bool manual_body = body == kvf_body_manual;
    const int ratio_count = manual_body ? 4 : kvf_modes_ratio_capacity;
    std::copy(set.ratios, set.ratios + ratio_count, r.ratios);
    r.shapes = set.shapes;
    r.shape_modes = manual_body ? 4 : set.mode_count;
    r.grid_width = set.grid_width;
    r.two_dimensional = set.two_dimensional;
    log_ratios = set.log_ratios;
  }
  r.factors.forget();
  // A generated set's logarithms are the set's: every voice that takes it
  // copies them rather than taking each again.
  if (log_ratios) {
    const int n = std::min(r.mode_count, kvf_modes_max);
    std::copy(log_ratios, log_ratios + n, r.factors.log_ratio);
    r.factors.log_count = n;
  }
  r.clear_modes();
}

void kvf_resonator_set_manual_ratios(KvfResonatorBody& r, const double manual[4]) {
  for (int i = 0; i < 4; ++i) r.ratios[i] = manual[i];
  r.factors.forget();
}

double kvf_resonator_strike_position(double p0, double mv, double v, double mk, double ptc,
                                     double e, int (*rand15)()) {
  double p = mv < 0 ? (mv * v + 1) * p0 : (0.5 - p0) * mv * v + p0;
  p = p * (0.25 * ptc * mk + 1);
  if (e > 0.02 && rand15) {
    const int r1 = rand15();
    const int r2 = rand15();
    const double u1 = 1 - r1 / 32768.0;
    const double u2 = 1 - r2 / 32768.0;
    p += e * p * std::sqrt(-2 * std::log(u1)) * std::cos(2 * pi * u2);
  }
  if (!(p >= 0.01)) p = 0.01;  // also catches NaN
  if (p > 0.99) p = 0.99;
  return p;
}

void kvf_resonator_interpolate_shape_a(KvfResonatorBody& a, double p, double low_cut_mode,
                                       double low_cut_slope) {
  excitation_gains(a, p, low_cut_mode, low_cut_slope, false);
}

void kvf_resonator_interpolate_shape_b(KvfResonatorBody& b, double p, double low_cut_mode,
                                       double low_cut_slope, int topology) {
  excitation_gains(b, p, low_cut_mode, low_cut_slope, topology != kvf_topology_a_drives_b);
}

namespace {
double decay_time_within_limits(double t) {
  if (!(t >= 0.01)) return 0.01;  // also catches NaN
  return t > kvf_resonator_longest_decay ? kvf_resonator_longest_decay : t;
}
}  // namespace

double kvf_resonator_decay_time(double decay, double tracking, double ptc) {
  return decay_time_within_limits(decay * kvf_resonator_exp2(tracking * finite_or_zero(ptc)));
}

double kvf_resonator_decay_time(double decay, double tracking, double ptc, KvfPowerOfTwoMemo& memo) {
  return decay_time_within_limits(decay * memo.of(tracking * finite_or_zero(ptc)));
}

double kvf_resonator_coupling(int topology, double impedance_a, double impedance_b,
                              double imp_mod_a, double imp_mod_b, double ptc_b) {
  ptc_b = finite_or_zero(ptc_b);
  if (topology == kvf_topology_a_drives_b)
    return kvf_resonator_exp2((imp_mod_a - imp_mod_b) * ptc_b + (impedance_a - 12 - impedance_b));
  return kvf_resonator_exp2((imp_mod_b - imp_mod_a) * ptc_b + (impedance_b - impedance_a));
}

void kvf_resonator_update_a(KvfResonatorBody& a, const KvfResonatorControls& c, double ptc,
                            float rate, bool frequencies_marked) {
  ptc = finite_or_zero(ptc);
  if (a.is_tube()) {
    tube_coefficients(a, c, ptc, rate);
    a.Y = a.Yg = tube_admittance;
    return;
  }
  modal_coefficients(a, c, ptc, rate, frequencies_marked, false, 1.0);
}

void kvf_resonator_glide_level(KvfResonatorBody& a, double to, int frames) {
  if (frames < 1 || !(to != a.level)) {
    a.level = to;
    a.level_frames = 0;
    return;
  }
  a.level_step = (to - a.level) / frames;
  a.level_frames = frames;
}

namespace {
constexpr double log_pi = 1.1447298858494002;
}  // namespace

void kvf_resonator_tilt_looks_start(const KvfTiltWeights& weights, float rate, KvfTiltLooks& looks) {
  const double frames = std::round(kvf_resonator_tilt_window * rate);
  for (int j = 0; j < weights.count; ++j) {
    looks.past[j] = looks.last[j] = 0;
    looks.tail[j] = std::min(1.0, weights.window_tail[j] * weights.tail_step[j]);
  }
  looks.shares = false;
  looks.frames_seen = kvf_resonator_tilt_period;
  looks.frames_left = std::max(0.0, frames - kvf_resonator_tilt_period);
}

namespace {

// The pairs of narrow modes near enough in frequency to ring in step over
// the window's `frames` (KvfTiltWeights::pair_kernel): found among the
// modes in the order of their frequencies, a pair kept where its sum
// reaches 2 % of the root of the two modes' own.
void find_pairs(const KvfResonatorBody& a, double frames, KvfTiltWeights& out) {
  const KvfModeFactors& f = a.factors;
  out.pair_count = 0;
  const int k = out.count;
  if (k < 2) return;
  short order[kvf_mode_bank_capacity];
  int n = 0;
  for (int j = 0; j < k; ++j) {
    if (out.broad[j] || !(f.w[j] > 0)) continue;
    // Insertion by frequency (the modes come nearly in order).
    int at = n++;
    while (at > 0 && f.w[order[at - 1]] > f.w[j]) {
      order[at] = order[at - 1];
      --at;
    }
    order[at] = static_cast<short>(j);
  }
  // A window's worth of frequency resolution, and the modes' own bands.
  const double resolution = 2 * pi / frames;
  for (int x = 0; x < n; ++x) {
    const int j = order[x];
    const double rj = f.r[j], own_j = (1 - out.window_tail[j]) * out.ring[j];
    for (int y = x + 1; y < n; ++y) {
      const int m = order[y];
      const double rm = f.r[m];
      const double apart = f.w[m] - f.w[j];
      if (apart > 8 * resolution + 4 * ((1 - rj) + (1 - rm))) break;
      // e^(i (w_j - w_m)) from the cosines and sines, q and q^N.
      const double c = f.cos_w[j] * f.cos_w[m] + f.sin_w[j] * f.sin_w[m];
      const double s = f.sin_w[j] * f.cos_w[m] - f.cos_w[j] * f.sin_w[m];
      const double rho = rj * rm;
      const std::complex<double> q(rho * c, rho * s);
      const std::complex<double> qn = std::polar(std::pow(rho, frames), -apart * frames);
      const std::complex<double> one(1, 0);
      if (!(std::norm(one - q) > 0)) continue;
      const double kernel = ((one - qn) / (one - q)).real();
      const double own_m = (1 - out.window_tail[m]) * out.ring[m];
      if (!(std::fabs(kernel) > 0.02 * std::sqrt(own_j * own_m))) continue;
      if (out.pair_count == kvf_tilt_pairs) return;
      out.pair_j[out.pair_count] = static_cast<short>(j);
      out.pair_k[out.pair_count] = static_cast<short>(m);
      out.pair_kernel[out.pair_count] = kernel;
      ++out.pair_count;
    }
  }
}

}  // namespace

void kvf_resonator_tilt_weights(const KvfResonatorBody& a, double reference, float rate, KvfTiltWeights& out) {
  out.count = 0;
  out.pair_count = 0;
  out.any_broad = false;
  const KvfModeFactors& f = a.factors;
  if (a.is_tube() || !(rate > 0)) return;
  out.grid_step = std::log(rate / (2 * kvf_broad_lowest)) / kvf_broad_points;
  const int k = std::min({a.active, f.angle_count, f.tilt_count, f.damp_count, f.trig_count});
  const double frames = std::round(kvf_resonator_tilt_window * rate);
  for (int j = 0; j < k; ++j) {
    const double r = f.r[j], r2 = r * r;
    const double ratio = a.ratios[j];
    const double q = reference <= 0 ? std::pow(ratio, -reference) : std::pow(0.05 * ratio, -reference);
    const double tilt_k = r2 / f.tilt[j], reference_k = r2 / q;
    out.tilt[j] = tilt_k * tilt_k;
    out.reference[j] = reference_k * reference_k;
    // A ring that does not fall sums one per frame.
    const bool falls = r2 < 1;
    out.ring[j] = falls ? 1 / (1 - r2) : frames;
    out.window_tail[j] = falls ? std::exp(frames * std::log(r2)) : 0.0;
    out.tail_step[j] = falls ? std::pow(r2, -kvf_resonator_tilt_period) : 1.0;
    out.period_fall[j] = falls ? 1 / out.tail_step[j] : 1.0;
    // Its band, 2 d = 2 (1 - r) / r radians, spans more than a step of the
    // grid.
    out.broad[j] = 2 * (1 - r) > out.grid_step * f.w[j] * r;
    out.any_broad = out.any_broad || out.broad[j];
  }
  out.count = k;
  find_pairs(a, frames, out);
  if (!out.any_broad) return;
  // The grid's points, from its lowest edge up.
  const double low = log_pi - kvf_broad_points * out.grid_step;
  for (int p = 0; p < kvf_broad_points; ++p) {
    const double w = std::exp(low + (p + 0.5) * out.grid_step);
    out.grid_w[p] = w;
    out.grid_c[p] = std::cos(w);
    out.grid_s[p] = std::sin(w);
  }
}

KvfStrikeContact kvf_strike_contact(float amount, float cutoff, float q, float rate) {
  KvfStrikeContact contact;
  contact.share = mallet_noise_mix(mallet_variant_kvf, amount, false);
  kvf_mallet_filter_coeffs_2(cutoff, q, rate, contact.num, contact.den);
  return contact;
}

double kvf_resonator_tilt_level(const KvfResonatorBody& a, const KvfResonatorHighPass& input,
                                const float num[3], const float den[3], const KvfStrikeContact& contact,
                                const KvfStrikeBurst& burst, const KvfTiltWeights& weights, KvfTiltLooks* shares) {
  const KvfModeFactors& f = a.factors;
  // The high-pass's numerator from its transposed form (d = b0 x + c1 m1 +
  // c2 m2 over the states of x / A).
  const double high_b1 = input.c1 + input.b0 * input.a1, high_b2 = input.c2 + input.b0 * input.a2;
  // The pulse's share and the noise's weight: share^2 x the pulse's energy
  // x the uniform noise's variance.
  const double l = contact.share, direct = (1 - l) * (1 - l);
  const double noisy = l > 0 ? l * l * kvf_biquad_energy(num[0], num[1], num[2], den[1], den[2]) / 3 : 0.0;
  const float* cn = contact.num;
  const float* cd = contact.den;
  // The power the strike's force puts in at w (cos c, sin s) through the
  // force filter (and its contact noise), and the burst's noise beside it.
  auto spectrum = [&](double c, double s, double& force, double& noise, double& rubbed) __attribute__((always_inline)) {
    force = direct * kvf_biquad_power(num[0], num[1], num[2], den[1], den[2], c, s);
    rubbed = noisy > 0 ? noisy * kvf_biquad_power(cn[0], cn[1], cn[2], cd[1], cd[2], c, s) : 0.0;
    force += rubbed;
    noise = 0;
    if (burst.heard) {
      // The pulse at its height beside the burst through its band's two
      // sections.
      const MalletNoiseBurst& b = burst.burst;
      const double e = burst.impulse;
      const std::complex<double> section = kvf_biquad_response(b.num[0], b.num[1], b.num[2], b.den[1], b.den[2], c, s);
      const std::complex<double> band = section * section;
      force *= e * e;
      rubbed *= e * e;
      if (b.click != 0) {
        // The click against the pulse's direct share, in phase.
        const std::complex<double> pulse =
            (1 - l) * e * kvf_biquad_response(num[0], num[1], num[2], den[1], den[2], c, s);
        force += std::norm(pulse + b.click * band) - std::norm(pulse);
      }
      noise = b.noise * mallet_noise_held_power(b.hold_pole, c) * std::norm(band);
    }
  };
  // The broad modes' outputs summed at the grid's points, at the tilt and
  // at the reference, and the strike's power there through the high-pass
  // (found at the first broad mode).
  const double* grid_c = weights.grid_c;
  const double* grid_s = weights.grid_s;
  double grid_p[kvf_broad_points];
  std::complex<double> grid_tilt[kvf_broad_points], grid_reference[kvf_broad_points];
  bool gridded = false;
  const double step = weights.grid_step;
  double at_tilt = 0, at_reference = 0;
  if (shares) shares->pulse_sum = shares->burst_sum = 0;
  // Each narrow mode's V, for the pairs near in frequency.
  double narrow_v[kvf_mode_bank_capacity];
  // The modes' loop, with the broad modes' grid only where there are any.
  auto modes = [&](auto with_broad) __attribute__((always_inline)) {
    for (int j = 0; j < weights.count; ++j) {
      const double c = f.cos_w[j], s = f.sin_w[j];
      // What a unit impulse through the force filter (and its contact noise)
      // and the high-pass puts into the mode's states (its V), rung over the
      // whole window.
      double force, noise, rubbed;
      spectrum(c, s, force, noise, rubbed);
      const double through =
          a.gain[j] * a.gain[j] * kvf_biquad_power(input.b0, high_b1, high_b2, input.a1, input.a2, c, s);
      if (shares) {
        shares->pulse[j] = through * force;
        shares->contact[j] = through * rubbed;
        shares->burst[j] = through * noise;
        shares->pulse_sum += shares->pulse[j];
        shares->burst_sum += shares->burst[j];
      }
      // A mode whose band is wide beside its frequency takes the force over
      // its whole band, not at its frequency alone, and rings in step with
      // the other broad modes the same low force drives: their outputs (c y1
      // + e y2 + h u over K, for y = drive u - a1 y1 - a2 y2 with r = 1 / (1
      // + d), a1 = -2 r cos w, a2 = r (1 - d), c = K cos w, e = -K, h = K (1
      // + d) / 2) are summed at each point of the grid.
      if (decltype(with_broad)::value && weights.broad[j]) {
        const double r = f.r[j];
        if (!gridded) {
          for (int k = 0; k < kvf_broad_points; ++k) {
            const double w = weights.grid_w[k];
            double gf, gn, gr;
            spectrum(grid_c[k], grid_s[k], gf, gn, gr);
            // dw = w d(ln w); over pi: the sum over half the turn.
            grid_p[k] = (gf + gn) *
                        kvf_biquad_power(input.b0, high_b1, high_b2, input.a1, input.a2, grid_c[k], grid_s[k]) * w *
                        step / pi;
            grid_tilt[k] = grid_reference[k] = 0;
          }
          gridded = true;
        }
        const double b0 = 0.5 / r, b1 = (drive - 1) * c, b2 = 1 - b0 - drive;
        const double a1 = -2 * c * r, a2 = 2 * r - 1;
        // K at the tilt and at the reference (their squares the weights),
        // with the share of the ring the window holds.
        const double kept = a.gain[j] * std::sqrt(1 - weights.window_tail[j]);
        const double at = kept * std::sqrt(weights.tilt[j]), from = kept * std::sqrt(weights.reference[j]);
        for (int k = 0; k < kvf_broad_points; ++k) {
          const std::complex<double> h = kvf_biquad_response(b0, b1, b2, a1, a2, grid_c[k], grid_s[k]);
          grid_tilt[k] += at * h;
          grid_reference[k] += from * h;
        }
        continue;
      }
      const double v = through * (force + noise);
      narrow_v[j] = v;
      const double energy = v * (1 - weights.window_tail[j]) * weights.ring[j];
      at_tilt += energy * weights.tilt[j];
      at_reference += energy * weights.reference[j];
    }
  };
  if (weights.any_broad)
    modes(std::true_type());
  else
    modes(std::false_type());
  // Two modes near in frequency ring in step: the window's sum of their
  // product, twice, at the tilt and at the reference.
  double pairs_tilt = 0, pairs_reference = 0;
  for (int p = 0; p < weights.pair_count; ++p) {
    const int j = weights.pair_j[p], k = weights.pair_k[p];
    const double both = 2 * std::sqrt(narrow_v[j] * narrow_v[k]) * weights.pair_kernel[p];
    pairs_tilt += both * std::sqrt(weights.tilt[j] * weights.tilt[k]);
    pairs_reference += both * std::sqrt(weights.reference[j] * weights.reference[k]);
  }
  if (shares) {
    shares->pairs_tilt = at_tilt > 0 ? pairs_tilt / at_tilt : 0.0;
    shares->pairs_reference = at_reference > 0 ? pairs_reference / at_reference : 0.0;
  }
  at_tilt += pairs_tilt;
  at_reference += pairs_reference;
  if (gridded) {
    // In the units of V rung: a narrow mode's output energy is drive^2 K^2
    // / 2 times its V rung.
    double tilt_sum = 0, reference_sum = 0;
    for (int k = 0; k < kvf_broad_points; ++k) {
      tilt_sum += grid_p[k] * std::norm(grid_tilt[k]);
      reference_sum += grid_p[k] * std::norm(grid_reference[k]);
    }
    at_tilt += tilt_sum * 2 / (drive * drive);
    at_reference += reference_sum * 2 / (drive * drive);
  }
  if (shares) {
    shares->shares = weights.count > 0;
    shares->foreseen_tilt = at_tilt;
    shares->foreseen_reference = at_reference;
  }
  const double level = std::sqrt(at_reference / at_tilt);
  return std::isfinite(level) && level > 0 ? level : 1.0;
}

void kvf_resonator_tilt_pulse_run(KvfTiltPulse& pulse, const float num[3], const float den[3],
                                  const KvfResonatorHighPass& input, int to) {
  const double high_b1 = input.c1 + input.b0 * input.a1, high_b2 = input.c2 + input.b0 * input.a2;
  for (; pulse.frames < to; ++pulse.frames) {
    const double w = (pulse.frames == 0 ? 1.0 : 0.0) - den[1] * pulse.w[0] - den[2] * pulse.w[1];
    const double f = num[0] * w + num[1] * pulse.w[0] + num[2] * pulse.w[1];
    const double u = input.b0 * f + high_b1 * pulse.f[0] + high_b2 * pulse.f[1] - input.a1 * pulse.u[0] -
                     input.a2 * pulse.u[1];
    pulse.w[1] = pulse.w[0];
    pulse.w[0] = w;
    pulse.f[2] = pulse.f[1];
    pulse.f[1] = pulse.f[0];
    pulse.f[0] = f;
    pulse.u[2] = pulse.u[1];
    pulse.u[1] = pulse.u[0];
    pulse.u[0] = u;
    pulse.seen += f * f;
  }
}

namespace {

// x = m x for a 2 x 2 matrix m (row by row).
inline void hop_of(const double m[4], double x[2]) {
  const double a = m[0] * x[0] + m[1] * x[1], b = m[2] * x[0] + m[3] * x[1];
  x[0] = a;
  x[1] = b;
}
inline void product_of(const double a[4], const double b[4], double out[4]) {
  const double p[4] = {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2],
                       a[2] * b[1] + a[3] * b[3]};
  std::copy(p, p + 4, out);
}
// Solves m x = y for a 2 x 2 m (row by row): false where m is too near
// singular for an answer.
bool solve2(const double m[4], const double y[2], double x[2]) {
  const double det = m[0] * m[3] - m[1] * m[2];
  const double scale = std::max({std::fabs(m[0]), std::fabs(m[1]), std::fabs(m[2]), std::fabs(m[3])});
  if (!(std::fabs(det) > 1e-12 * scale * scale)) return false;
  x[0] = (m[3] * y[0] - m[1] * y[1]) / det;
  x[1] = (m[0] * y[1] - m[2] * y[0]) / det;
  return std::isfinite(x[0]) && std::isfinite(x[1]);
}
// x y for 4 x 4 matrices (row by row); out may be either.
void times4(const double* x, const double* y, double* out) {
  double p[16];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      p[i * 4 + k] = x[i * 4] * y[k] + x[i * 4 + 1] * y[4 + k] + x[i * 4 + 2] * y[8 + k] + x[i * 4 + 3] * y[12 + k];
  std::copy(p, p + 16, out);
}
// p x p^T added to `to`, for a symmetric x.
void add_around(const double* p, const double* x, double* to) {
  double px[16], pt[16];
  times4(p, x, px);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) pt[i * 4 + k] = p[k * 4 + i];
  times4(px, pt, px);
  for (int i = 0; i < 16; ++i) to[i] += px[i];
}
inline double dot4(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

}  // namespace

void kvf_resonator_tilt_split_start(const KvfResonatorBody& a, const KvfResonatorHighPass& input, const float num[3],
                                    const float den[3], const KvfStrikeContact& contact, const KvfStrikeBurst& burst,
                                    const KvfTiltWeights& weights, KvfTiltLooks& looks) {
  const KvfModeFactors& f = a.factors;
  looks.split = false;
  looks.fit_num = looks.fit_den = 0;
  looks.unit_height = (1 - contact.share) * (burst.heard ? burst.impulse : 1.0);
  if (weights.count == 0 || !(looks.unit_height > 0)) return;
  const double high_b1 = input.c1 + input.b0 * input.a1, high_b2 = input.c2 + input.b0 * input.a2;
  // G, and G^2, whose row for u(n + 2) is what the push must follow.
  double g[16] = {-den[1], -den[2], 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  const double u_row[4] = {high_b1, high_b2, -input.a1, -input.a2};
  for (int k = 0; k < 4; ++k) g[8 + k] = input.b0 * g[k] + u_row[k];
  double g2[16];
  times4(g, g, g2);
  // The unit pulse's first four frames, and its states s(2) and s(3).
  KvfTiltPulse start;
  double u[4];
  for (int n = 0; n < 4; ++n) {
    kvf_resonator_tilt_pulse_run(start, num, den, input, n + 1);
    u[n] = start.u[0];
  }
  const double s3[4] = {start.f[0], start.f[1], start.u[0], start.u[1]};
  const double s2[4] = {start.f[1], start.f[2], start.u[1], start.u[2]};
  // Its states at the first look's two frames.
  KvfTiltPulse first = start;
  kvf_resonator_tilt_pulse_run(first, num, den, input, kvf_resonator_tilt_period);
  const double look1[4] = {first.f[0], first.f[1], first.u[0], first.u[1]};
  const double look2[4] = {first.f[1], first.f[2], first.u[1], first.u[2]};
  // The outputs of the first four frames summed over the modes, and the
  // pushed modes' outputs of the push from frame 4 on as q . s(n - 2), at
  // the tilt and at the reference (K over its rate's share: the root of the
  // weights).
  double onset_tilt[4] = {}, onset_reference[4] = {};
  double q_tilt[4] = {}, q_reference[4] = {};
  for (int j = 0; j < weights.count; ++j) {
    const double r = f.r[j];
    const double a1 = -2 * f.cos_w[j] * r, a2 = 2 * r - 1;
    // push . P = drive gain (G^2's row of u), P = G^2 + a1 G + a2, taken as
    // P^T push = the same row. G is lower block triangular (the pulse's two
    // states drive the high-pass's), and so is P: its lower right block
    // first, then its upper left.
    const double dg = drive * a.gain[j];
    const double p22t[4] = {g2[10] + a1 * g[10] + a2, g2[14] + a1 * g[14], g2[11] + a1 * g[11],
                            g2[15] + a1 * g[15] + a2};
    const double p11t[4] = {g2[0] + a1 * g[0] + a2, g2[4] + a1 * g[4], g2[1] + a1 * g[1], g2[5] + a1 * g[5] + a2};
    double* push = looks.push[j];
    const double lower[2] = {dg * g2[10], dg * g2[11]};
    bool found = solve2(p22t, lower, push + 2);
    if (found) {
      // Less P's lower left block, transposed, times the lower half.
      const double upper[2] = {dg * g2[8] - (g2[8] + a1 * g[8]) * push[2] - (g2[12] + a1 * g[12]) * push[3],
                               dg * g2[9] - (g2[9] + a1 * g[9]) * push[2] - (g2[13] + a1 * g[13]) * push[3]};
      found = solve2(p11t, upper, push);
    }
    if (!found) {
      std::fill(push, push + 4, 0.0);
      std::fill(looks.ring[j], looks.ring[j] + 2, 0.0);
      std::fill(looks.hop[j], looks.hop[j] + 4, 0.0);
      looks.pushed[j] = false;
      continue;
    }
    // The unit pulse's states in the mode to frame 3, and what rings of
    // them, run freely on to the first look's frames (a period on).
    double y[4];
    for (int n = 0; n < 4; ++n)
      y[n] = drive * a.gain[j] * u[n] - a1 * (n > 0 ? y[n - 1] : 0.0) - a2 * (n > 1 ? y[n - 2] : 0.0);
    double ring[2] = {y[3] - dot4(push, s3), y[2] - dot4(push, s2)};
    // The mode's output, c y(n - 1) - y(n - 2) + h gain u(n) over K, h =
    // (1 + d) / 2 = 1 / 2r.
    const double c = f.cos_w[j], h = 0.5 / r;
    const double k_tilt = std::sqrt(weights.tilt[j]), k_reference = std::sqrt(weights.reference[j]);
    // (A broad mode's whole output the foresight sums in step with the other
    // broad modes over the grid.)
    for (int n = 0; n < 4 && !weights.broad[j]; ++n) {
      const double o = c * (n > 0 ? y[n - 1] : 0.0) - (n > 1 ? y[n - 2] : 0.0) + h * a.gain[j] * u[n];
      onset_tilt[n] += k_tilt * o;
      onset_reference[n] += k_reference * o;
    }
    // The free run from frame 3 to the first look's (16 frames) and over a
    // period (20).
    static_assert(kvf_resonator_tilt_period == 20, "the free run's powers");
    const double one[4] = {-a1, -a2, 1, 0};
    double four[4], sixteen[4];
    product_of(one, one, four);
    product_of(four, four, four);
    product_of(four, four, sixteen);
    product_of(sixteen, sixteen, sixteen);
    hop_of(sixteen, ring);
    std::copy(ring, ring + 2, looks.ring[j]);
    product_of(sixteen, four, looks.hop[j]);
    // Pushed: the push fills the unit pulse's states at the first look more
    // than what rings.
    const double p1 = ring[0] + dot4(push, look1), p2 = ring[1] + dot4(push, look2);
    const double rings = ring[0] * ring[0] + ring[1] * ring[1] - 2 * c * ring[0] * ring[1];
    const double whole = p1 * p1 + p2 * p2 - 2 * c * p1 * p2;
    looks.pushed[j] = rings < whole && !weights.broad[j];
    if (looks.pushed[j]) {
      // Its output of the push: push (c G - 1) . s(n - 2) from the states
      // and h gain u(n), u(n) = (G^2 s(n - 2)) of u.
      for (int k = 0; k < 4; ++k) {
        double x = -push[k] + h * a.gain[j] * g2[8 + k];
        for (int i = 0; i < 4; ++i) x += c * push[i] * g[i * 4 + k];
        q_tilt[k] += k_tilt * x;
        q_reference[k] += k_reference * x;
      }
    }
  }
  // The push's outputs over the window's frames from 4 on: q Q q^T with Q the
  // sum of s(m) s(m)^T over m = n - 2 (G^k s(2) for k below frames - 4), by
  // doubling: bit by bit from the top, sum (the first k terms) and power
  // (G^k) go to 2k terms, and to 2k + 1 where the bit is set.
  const int frames = static_cast<int>(looks.frames_seen + looks.frames_left);
  bool any_pushed = false;
  for (int j = 0; j < weights.count; ++j) any_pushed = any_pushed || looks.pushed[j];
  const int terms = any_pushed ? std::max(0, frames - 4) : 0;
  double sum[16] = {}, power[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double outer[16];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) outer[i * 4 + k] = s2[i] * s2[k];
  int top = 0;
  while ((terms >> top) > 1) ++top;
  for (int bit = terms > 0 ? top : -1; bit >= 0; --bit) {
    double before[16];
    std::copy(sum, sum + 16, before);
    add_around(power, before, sum);
    times4(power, power, power);
    if ((terms >> bit) & 1) {
      add_around(power, outer, sum);
      times4(power, g, power);
    }
  }
  auto energy = [&](const double* q) {
    double e = 0;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 4; ++k) e += q[i] * sum[i * 4 + k] * q[k];
    return e;
  };
  double on_tilt = 0, on_reference = 0;
  for (int n = 0; n < 4; ++n) {
    on_tilt += onset_tilt[n] * onset_tilt[n];
    on_reference += onset_reference[n] * onset_reference[n];
  }
  // In the units of V rung: 2 / drive^2 times the output's energy.
  const double units = 2 / (drive * drive);
  looks.coherent_tilt = units * (on_tilt + energy(q_tilt));
  looks.coherent_reference = units * (on_reference + energy(q_reference));
  looks.split = std::isfinite(looks.coherent_tilt) && std::isfinite(looks.coherent_reference);
}

double kvf_resonator_strike_tilt_level(const KvfResonatorBody& a, const KvfResonatorHighPass& input,
                                       const float num[3], const float den[3], const KvfStrikeContact& contact,
                                       const KvfStrikeBurst& burst, const KvfTiltWeights& weights, float rate,
                                       KvfTiltLooks& looks) {
  kvf_resonator_tilt_looks_start(weights, rate, looks);
  const double apart = kvf_resonator_tilt_level(a, input, num, den, contact, burst, weights, &looks);
  looks.pulse_run = KvfTiltPulse();
  kvf_resonator_tilt_split_start(a, input, num, den, contact, burst, weights, looks);
  if (!looks.split) return apart;
  const double u2 = looks.unit_height * looks.unit_height;
  const double level = std::sqrt((looks.foreseen_reference + u2 * looks.coherent_reference) /
                                 (looks.foreseen_tilt + u2 * looks.coherent_tilt));
  return std::isfinite(level) && level > 0 ? level : apart;
}

double kvf_resonator_heard_tilt_level(const KvfResonatorBody& a, const KvfTiltWeights& weights, KvfTiltLooks& looks,
                                      bool advance, double pulse_left, double burst_left) {
  const KvfModeFactors& f = a.factors;
  // Frames of the window still to come, and as many again as have passed
  // (a force still going on is taken to go on as long again).
  const double left = looks.frames_left, feeding = std::min(looks.frames_seen, left);
  // What the states hold, rung on, and with the shares what they have to
  // come (times the strike's height so far, known once every mode's V is:
  // the states' V over the shares' V come so far) apart.
  double at_tilt = 0, at_reference = 0, rest_tilt = 0, rest_reference = 0, now = 0;
  // With the pulse set apart: its state at the states' two frames, and its
  // height fitted to what the states hold so far.
  const KvfTiltPulse& pulse = looks.pulse_run;
  const double s1[4] = {pulse.f[0], pulse.f[1], pulse.u[0], pulse.u[1]};
  const double s2[4] = {pulse.f[1], pulse.f[2], pulse.u[1], pulse.u[2]};
  bool split = looks.split && looks.shares;
  double height = 0;
  // The unit pulse's push of each mode's states.
  double push1[kvf_mode_bank_capacity], push2[kvf_mode_bank_capacity];
  if (split) {
    // The unit pulse's states in each mode: its push and what rings.
    double fit_num = looks.fit_num, fit_den = looks.fit_den;
    for (int j = 0; j < weights.count; ++j) {
      push1[j] = dot4(looks.push[j], s1);
      push2[j] = dot4(looks.push[j], s2);
      const double d1 = push1[j] + looks.ring[j][0], d2 = push2[j] + looks.ring[j][1];
      fit_num += a.y1[j] * d1 + a.y2[j] * d2;
      fit_den += d1 * d1 + d2 * d2;
    }
    if (advance) {
      looks.fit_num = fit_num;
      looks.fit_den = fit_den;
    }
    height = fit_num / fit_den;
    split = std::isfinite(height) && height > 0;
  }
  for (int j = 0; j < weights.count; ++j) {
    const double y1 = a.y1[j], y2 = a.y2[j];
    double v = y1 * y1 + y2 * y2 - 2 * f.cos_w[j] * y1 * y2;
    const double rung = (1 - looks.tail[j]) * weights.ring[j];
    if (advance && looks.split && looks.shares) hop_of(looks.hop[j], looks.ring[j]);
    if (split) {
      // Where the push is what fills the states (a mode above the pulse's
      // band), what rings of the pulse is all in them without it, and its
      // contact noise and the burst are still to come. Elsewhere the pulse's
      // share to come at the height fitted.
      const bool pushed = looks.pushed[j];
      if (pushed) {
        const double r1 = y1 - height * push1[j], r2 = y2 - height * push2[j];
        v = r1 * r1 + r2 * r2 - 2 * f.cos_w[j] * r1 * r2;
      }
      const double rest =
          ((pushed ? looks.contact[j] : looks.pulse[j]) * pulse_left + looks.burst[j] * burst_left) * rung;
      rest_tilt += rest * weights.tilt[j];
      rest_reference += rest * weights.reference[j];
    }
    double energy = looks.past[j] + v * rung;
    if (split) {
      // Its rest is found above.
    } else if (looks.shares) {
      now += v;
      const double rest = (looks.pulse[j] * pulse_left + looks.burst[j] * burst_left) * rung;
      rest_tilt += rest * weights.tilt[j];
      rest_reference += rest * weights.reference[j];
    } else {
      // What the force put in over the last period beside what rang on.
      energy += std::max(0.0, v - looks.last[j] * weights.period_fall[j]) / kvf_resonator_tilt_period * feeding * rung;
    }
    if (advance) {
      looks.past[j] += v * kvf_resonator_tilt_period;
      looks.tail[j] = std::min(1.0, looks.tail[j] * weights.tail_step[j]);
      looks.last[j] = v;
    }
    at_tilt += energy * weights.tilt[j];
    at_reference += energy * weights.reference[j];
  }
  if (split) {
    // The shares at the pulse's height.
    const double scale = height / looks.unit_height;
    at_tilt += scale * scale * rest_tilt;
    at_reference += scale * scale * rest_reference;
  } else {
    const double come =
        looks.shares ? looks.pulse_sum * (1 - pulse_left) + looks.burst_sum * (1 - burst_left) : 0.0;
    if (come > 0) {
      const double height_seen = now / come;
      at_tilt += height_seen * rest_tilt;
      at_reference += height_seen * rest_reference;
    }
  }
  // The pairs near in frequency as foreseen, and what the modes' outputs of
  // the pulse's push add in step.
  if (looks.shares) {
    at_tilt *= 1 + looks.pairs_tilt;
    at_reference *= 1 + looks.pairs_reference;
  }
  if (split) {
    at_tilt += height * height * looks.coherent_tilt;
    at_reference += height * height * looks.coherent_reference;
  }
  if (advance) {
    looks.frames_seen += kvf_resonator_tilt_period;
    looks.frames_left = std::max(0.0, looks.frames_left - kvf_resonator_tilt_period);
  }
  const double level = std::sqrt(at_reference / at_tilt);
  return std::isfinite(level) && level > 0 ? level : 0.0;
}

void kvf_resonator_update_b(KvfResonatorBody& b, const KvfResonatorControls& c, double ptc,
                            float rate, bool frequencies_marked, double D) {
  ptc = finite_or_zero(ptc);
  if (b.is_tube()) {
    tube_coefficients(b, c, ptc, rate);
    b.S = tube_admittance / D;
    b.D = D;
    return;
  }
  modal_coefficients(b, c, ptc, rate, frequencies_marked, true, D);
}

void KvfResonatorCore::init(float rate) {
  // Every body's mode set is made here, once per process, not on the
  // audio thread when a body is chosen.
  kvf_mode_sets_prepare();
  const double ones[4] = {1, 1, 1, 1};
  a.base = kvf_type_base_a;
  b.base = kvf_type_base_b;
  for (KvfResonatorBody* r : {&a, &b}) {
    kvf_resonator_select(*r, r->base, 0, ones);
    std::fill(r->gain, r->gain + kvf_modes_max, 1.0);
    ++r->gains_version;
    std::fill(r->gain_ratio, r->gain_ratio + kvf_modes_max, 1.0);
    r->w_prev = 2.8559932595432795;
    r->D = 1;
    r->active = 0;
    // A's modes take the excitation gains at their input and add the
    // drive's direct term to the output; B's carry both in their output
    // coefficients.
    r->input_gains = r->direct_output = r == &a;
    r->scale = drive;
  }
  topology = kvf_topology_a;
  input.design(rate);
  reset();
}

void KvfResonatorCore::reset() {
  // Only a tube's body reads its lines, and a body made a tube has them
  // cleared then (kvf_resonator_select): a mode bank's are left as they are.
  for (KvfResonatorBody* r : {&a, &b}) {
    if (r->is_tube())
      r->tube.clear();
    r->clear_modes();
  }
  input.clear();
}

float KvfResonatorCore::process_frame(float force, float pitch_mod) {
  float out;
  process(&force, &pitch_mod, &out, 1);
  return out;
}

void KvfResonatorCore::process(const float* force, const float* pitch_mod, float* out,
                               int frames, bool pitch_mod_zero) {
  const RunFn fn = pick(*this);
  Stretch s;
  // A modulation held at +0 is the same zeros for every stretch (nothing
  // the runs do writes them).
  if (pitch_mod_zero) std::fill(s.pm, s.pm + std::min(frames, stretch), 0.0);
  for (int start = 0; start < frames; start += stretch) {
    const int n = frames - start < stretch ? frames - start : stretch;
    s.frames = n;
    // On vectors; the topology runs the input filter.
    kvf_mode_bank_drive_of(force + start, s.raw, n);
    if (!pitch_mod_zero) kvf_mode_bank_drive_of(pitch_mod + start, s.pm, n);
    fn(*this, s, out + start);
  }
}

int kvf_resonator_fade_frames(float rate) {
  const double frames = std::floor(kvf_resonator_fade_seconds * rate + 0.5);
  if (!(frames >= 1)) return 1;
  return frames > 1e6 ? 1000000 : static_cast<int>(frames);
}

bool kvf_resonator_fade_take(KvfResonatorFadeOut& fade, const KvfResonatorCore& core, bool take_a,
                             bool take_b, int frames, float core_level, float pitch_mod) {
  // Only the bodies the topology hears.
  const int t = core.topology;
  const bool heard_a = t == kvf_topology_a || t == kvf_topology_parallel || t == kvf_topology_a_drives_b;
  const bool heard_b = t == kvf_topology_b || t == kvf_topology_parallel || t == kvf_topology_a_drives_b;
  take_a = take_a && heard_a;
  take_b = take_b && heard_b;
  if (!take_a && !take_b) return false;
  auto rings = [](const KvfResonatorBody& r) { return r.is_tube() ? r.tube.rings() : kvf_mode_bank_rings(r); };
  if (!((take_a && rings(core.a)) || (take_b && rings(core.b)))) return false;
  if (fade.running() && !(core_level > fade.level())) return false;
  KvfResonatorCore& ring = fade.ring;
  ring.topology = t;
  ring.input.clear();
  const KvfResonatorBody* from[2] = {&core.a, &core.b};
  KvfResonatorBody* to[2] = {&ring.a, &ring.b};
  const bool take[2] = {take_a, take_b};
  for (int side = 0; side < 2; ++side) {
    const KvfResonatorBody& f = *from[side];
    KvfResonatorBody& r = *to[side];
    r.base = f.base;
    r.Y = f.Y;
    r.Yg = f.Yg;
    r.S = f.S;
    r.D = f.D;
    r.level = f.level;
    r.level_frames = 0;  // the ring keeps the level it had
    if (!take[side]) {
      // Silent: a mode bank with no modes adds nothing.
      r.type = r.base;
      r.active = 0;
      continue;
    }
    r.type = f.type;
    if (f.is_tube())
      r.tube.take_live(f.tube);
    else
      kvf_mode_bank_take_audible(r, f, kvf_resonator_fade_floor);
  }
  if (frames < 1) frames = 1;
  fade.length = frames;
  fade.done = 0;
  fade.cos_now = 1;
  fade.sin_now = 0;
  fade.cos_step = std::cos(pi / frames);
  fade.sin_step = std::sin(pi / frames);
  fade.ring_peak = 0;
  fade.pitch_mod = std::isfinite(pitch_mod) ? pitch_mod : 0.0f;
  return true;
}

void kvf_resonator_fade_add(KvfResonatorFadeOut& fade, float* out, int frames) {
  static const float silence[stretch] = {};
  float ring[stretch];
  // The held modulation as a signal; none at all runs the banks at rest
  // (their cheapest loops).
  float held[stretch];
  const float* pitch_mod = silence;
  if (fade.pitch_mod != 0 && fade.running()) {
    std::fill(held, held + std::min(frames, stretch), fade.pitch_mod);
    pitch_mod = held;
  }
  for (int start = 0; start < frames && fade.running(); start += stretch) {
    const int n = std::min(std::min(frames - start, stretch), fade.length - fade.done);
    fade.ring.process(silence, pitch_mod, ring, n, pitch_mod == silence);
    for (int i = 0; i < n; ++i) fade.ring_peak = std::max(fade.ring_peak, std::fabs(ring[i]));
    for (int i = 0; i < n; ++i) {
      // 0.5 (1 + cos(pi done / length)), from 1 down towards 0.
      out[start + i] += static_cast<float>(0.5 * (1 + fade.cos_now) * ring[i]);
      const double c = fade.cos_now * fade.cos_step - fade.sin_now * fade.sin_step;
      fade.sin_now = fade.sin_now * fade.cos_step + fade.cos_now * fade.sin_step;
      fade.cos_now = c;
    }
    fade.done += n;
  }
}

KvfResonatorCore* kvf_resonator_core_create(float rate) {
  KvfResonatorCore* core = new (std::nothrow) KvfResonatorCore();
  if (core) core->init(rate);
  return core;
}

void kvf_resonator_core_free(KvfResonatorCore* core) { delete core; }
