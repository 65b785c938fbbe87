#include "modules/analog/vc_filters.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <string>

#include "modular/copies_process.h"
#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/classes/finite_state.h"
#include "modules/classes/float_bits.h"

namespace {

// The state keys; the band-pass names its amounts "mod1" and "mod2".
struct t_vc_keys {
  const char* amount1;
  const char* amount2;
};
constexpr t_vc_keys kLowpassKeys = {"modulation1", "modulation2"};
constexpr t_vc_keys kBandpassKeys = {"mod1", "mod2"};

template <class R>
R* vc_of(t_module* m) {
  return reinterpret_cast<R*>(m);
}

// The coefficient update: the glides step, the cutoff takes the octaves of
// the modulation inputs at this sample and stays below 0.9 pi. A modulation
// that is not a number leaves the cutoff unmodulated. A cutoff and damping
// equal to the last design's give the same coefficients, so the design (two
// exponentials and a cosine) runs only when either moved.
template <class R>
inline float vc_modulated_w(const R* r, float mod1, float mod2) {
  const float e = mod1 * r->c.amount1 + mod2 * r->c.amount2;
  float w = fast_exp2_inline(e) * r->glide.w.value;
  if (w != w)
    w = r->glide.w.value;
  if (w > kTwoPoleMaxW)
    w = kTwoPoleMaxW;
  return w;
}

template <class T>
inline void vc_update(typename T::R* r, float mod1, float mod2) {
  constexpr bool Bandpass = T::kBandpass;
  if (!two_pole_update_due(&r->c.countdown))
    return;
  two_pole_glide_step(&r->glide);
  const float w = vc_modulated_w(r, mod1, mod2);
  const float d = r->glide.d.value;
  if (w == r->c.designed_w && d == r->c.designed_d)
    return;
  r->c.designed_w = w;
  r->c.designed_d = d;
  const t_two_pole_design c = two_pole_design(w, d, Bandpass);
  r->gain = Bandpass ? c.bandpass_gain : c.lowpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
}

template <class T>
int vc_set_value(t_module* m, t_message* message) {
  typedef typename T::R R;
  constexpr bool Bandpass = T::kBandpass;
  R* r = vc_of<R>(m);
  float v;
  // The inversion switch is on at any position but 0, negative ones too.
  if (message->id == 5) {
    if (message_position(message, &v) && v == v) {
      r->c.inversion = v == 0.0f ? 1.0f : -1.0f;
      r->c.amount2 = std::fabs(r->c.amount2) * r->c.inversion;
    }
    return 0;
  }
  // The laws of ids 1 to 4 take positions within 0..127: beyond them the
  // damping leaves 0..1 (a pole angle that is not a number), the cutoff and
  // the amounts grow exponentially towards infinity (and a glide from there
  // back to a finite cutoff is not a number either), and a negative amount 2
  // would be taken for the inversion's sign.
  if (!message_position_in_range(message, &v))
    return 0;
  switch (message->id) {
  case 1:
  case 2:
    two_pole_set_position(message->id, v, !Bandpass, r->sample_rate, &r->cutoff, &r->glide);
    break;
  case 3:
    r->c.amount1 = vc_modulation_amount(v);
    break;
  case 4:
    r->c.amount2 = vc_modulation_amount(v) * r->c.inversion;
    break;
  default:
    break;
  }
  return 0;
}

double amount_position(float amount, bool rounded) {
  const double p = std::log(amount * 3.0000000003 + 1.0) * 46.16624131377149;
  return rounded ? p + 0.5 : p;
}

// The band-pass reports its positions without the rounding half and counts
// only a negative inversion factor as inverted.
template <class T>
int vc_get_value(t_module* m, int id, t_message* out) {
  typedef typename T::R R;
  constexpr bool Bandpass = T::kBandpass;
  const R* r = vc_of<R>(m);
  const bool rounded = !Bandpass;
  switch (id) {
  case 1:
  case 2:
    return answer_position(m, id, out, two_pole_position(id, !Bandpass, r->cutoff, r->sample_rate, &r->glide));
  case 3:
    return answer_position(m, id, out, amount_position(r->c.amount1, rounded));
  case 4:
    return answer_position(m, id, out, amount_position(std::fabs(r->c.amount2), rounded));
  case 5: {
    const bool inverted = Bandpass ? r->c.inversion < 0.0f : r->c.inversion <= 0.0f;
    return answer_position(m, id, out, inverted ? 1.0 : 0.0);
  }
  default:
    return answer_unknown(m, id, out);
  }
}

template <class T>
int vc_save(t_module* m, std::ostream& out, const char* indent) {
  typedef typename T::R R;
  constexpr bool Bandpass = T::kBandpass;
  const R* r = vc_of<R>(m);
  two_pole_save_keys(out, indent, two_pole_saved_cutoff(!Bandpass, r->cutoff, &r->glide), &r->glide);
  state_write_key(out, indent, Bandpass ? " mod1         " : " modulation1  ", r->c.amount1);
  state_write_key(out, indent, Bandpass ? " mod2         " : " modulation2  ", r->c.amount2);
  state_write_key(out, indent, " inv          ", r->c.inversion);
  return 0;
}

// Keys take effect in the order they stand, so "inv" before "modulation2"
// leaves the stored sign and "inv" after it decides the sign.
template <class T>
int vc_load(t_module* m, std::istream& in) {
  typedef typename T::R R;
  constexpr bool Bandpass = T::kBandpass;
  R* r = vc_of<R>(m);
  const t_vc_keys& keys = Bandpass ? kBandpassKeys : kLowpassKeys;
  std::string key, word;
  float value;
  while (state_next_pair(in, key, word)) {
    if (!state_value_float(word, &value))
      continue;
    if (two_pole_load_key(key, value, Bandpass ? 1.0f : r->sample_rate, &r->cutoff, &r->glide))
      continue;
    if (key == keys.amount1) {
      r->c.amount1 = value;
    } else if (key == keys.amount2) {
      r->c.amount2 = value;
    } else if (key == "inv") {
      r->c.inversion = value < 0.0f ? -1.0f : 1.0f;
      r->c.amount2 = std::fabs(r->c.amount2) * r->c.inversion;
    }
  }
  filter_post_parameters(m, 5);
  return 0;
}

template <class T>
void vc_set_sample_rate(t_module* m, int rate) {
  filter_take_rate(&vc_of<typename T::R>(m)->sample_rate, rate);
}

// The history a block leaves: a non-finite input sample would stay in it
// for good, so such a history starts again from rest.
void keep_finite(t_vc_lowpass_states& s) { clear_unless_finite(s.x1, s.l1, s.l2); }
void keep_finite(t_vc_lowpass4_states& s) { clear_unless_finite(s.x1, s.u1, s.u2, s.y1, s.y2); }
void keep_finite(t_vc_bandpass_states& s) { clear_unless_finite(s.x1, s.y1, s.y2); }

// The coefficients one frame uses, held in registers through a stretch of
// frames between two updates.
struct t_vc_coefficients {
  float gain, b1, b2;
};

template <class R>
t_vc_coefficients coefficients_of(const R* r) {
  return {r->gain, r->b1, r->b2};
}

// The types: each one's record, laws (the band-pass keeps its own) and
// frame equation; Guard adds the denormal guard where the type has one. The
// tick slot takes y[n-1] from the output buffer into fed_back (none for the
// high-pass, whose buffer holds x - l).
template <class Record, bool Bandpass>
struct VcType {
  typedef Record R;
  static constexpr bool kBandpass = Bandpass;
};

// The input enters one sample late.
struct Lowpass2 : VcType<t_vlowpass2, false> {
  template <bool Guard>
  static float frame(const t_vc_coefficients& r, t_vc_lowpass_states& s, float x) {
    const float y = r.gain * s.x1 - r.b1 * s.l1 - r.b2 * s.l2;
    s.x1 = x;
    s.l2 = s.l1;
    s.l1 = y;
    return y;
  }
  static float* fed_back(t_vc_lowpass_states& s) { return &s.l1; }
};

// Two low-pass sections in series, each taking its input one sample late.
struct Lowpass4 : VcType<t_vlowpass4, false> {
  template <bool Guard>
  static float frame(const t_vc_coefficients& r, t_vc_lowpass4_states& s, float x) {
    const float g = r.gain, b1 = r.b1, b2 = r.b2;
    const float u = g * s.x1 - b1 * s.u1 - b2 * s.u2;
    const float y = g * s.u1 - b1 * s.y1 - b2 * s.y2;
    s.x1 = x;
    s.u2 = s.u1;
    s.u1 = u;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
  }
  static float* fed_back(t_vc_lowpass4_states& s) { return &s.y1; }
};

// The input less the low-pass.
struct Highpass2 : VcType<t_vhighpass2, false> {
  template <bool Guard>
  static float frame(const t_vc_coefficients& r, t_vc_lowpass_states& s, float x) {
    return x - Lowpass2::frame<Guard>(r, s, x);
  }
  static float* fed_back(t_vc_lowpass_states&) { return nullptr; }
};

// y + kDenormalGuard, to the bit. Wherever |y| >= 2^-48 the guard is less
// than half a step of y and the sum is y itself: a test that the branch
// predictor learns keeps the add off the recursion's chain (one of the four
// operations a frame waits for) and does it only where it can count.
inline float plus_guard(float y) {
  if (__builtin_expect(std::fabs(y) >= 0x1p-48f, 1))
    return y;
  return y + kDenormalGuard;
}

// The block form adds the denormal guard, the tick slot does not.
struct Bandpass2 : VcType<t_vbandpass2, true> {
  template <bool Guard>
  static float frame(const t_vc_coefficients& r, t_vc_bandpass_states& s, float x) {
    float y = r.gain * (x - s.x1) - r.b1 * s.y1 - r.b2 * s.y2;
    if (Guard)
      y = plus_guard(y);
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
  }
  static float* fed_back(t_vc_bandpass_states& s) { return &s.y1; }
};

template <class T>
void vc_tick(t_module* m) {
  typename T::R* r = vc_of<typename T::R>(m);
  float* out = module_output_buffer(m, 1);
  if (!out)
    return;
  vc_update<T>(r, module_input_or_silence(m, 2)[0], module_input_or_silence(m, 3)[0]);
  if (float* y1 = T::fed_back(r->s))
    *y1 = out[0];
  out[0] = T::template frame<false>(coefficients_of(r), r->s, module_input_or_silence(m, 1)[0]);
}

// True when every sample of x holds the bits of x[0].
bool held_through(const float* x, int frames) {
  uint32_t first;
  std::memcpy(&first, x, sizeof first);
  uint32_t differs = 0;
  for (int i = 1; i < frames; ++i) {
    uint32_t v;
    std::memcpy(&v, x + i, sizeof v);
    differs |= v ^ first;
  }
  return differs == 0;
}

// True when input `port`'s frames start .. start + frames - 1 (x is the
// input's block) hold one value: an unconnected input's silence does, and
// so do the frames its writer declared held from the block's start (a
// voice's pitch between notes); others are scanned.
bool input_held_through(const t_module* m, int port, const float* x, int start, int frames) {
  if (!module_input_buffer(m, port) || module_input_held(m, port) >= start + frames)
    return true;
  return held_through(x + start, frames);
}

// The cutoff that modulation values mod1 and mod2 give (vc_modulated_w),
// kept with what it came from, so that a design held block after block
// takes it from there instead of the exponential.
template <class R>
float vc_checked_w(R* r, float mod1, float mod2) {
  t_vc_controls& c = r->c;
  if (c.checked && same_bits(c.checked_mod1, mod1) && same_bits(c.checked_mod2, mod2) &&
      same_bits(c.checked_base, r->glide.w.value) && same_bits(c.checked_amount1, c.amount1) &&
      same_bits(c.checked_amount2, c.amount2))
    return c.checked_w;
  c.checked_w = vc_modulated_w(r, mod1, mod2);
  c.checked_mod1 = mod1;
  c.checked_mod2 = mod2;
  c.checked_base = r->glide.w.value;
  c.checked_amount1 = c.amount1;
  c.checked_amount2 = c.amount2;
  c.checked = true;
  return c.checked_w;
}

// True when no update of frames start .. start + frames - 1 can move the
// coefficients: both glides at rest (their steps change nothing) and both
// modulation inputs (mod1, mod2: their blocks) held through them at values
// that give the cutoff and damping of the last design.
template <class R>
bool vc_design_held(R* r, const t_module* m, const float* mod1, const float* mod2, int start, int frames) {
  if (r->glide.w.remaining != 0 || r->glide.d.remaining != 0)
    return false;
  if (!input_held_through(m, 2, mod1, start, frames) || !input_held_through(m, 3, mod2, start, frames))
    return false;
  return vc_checked_w(r, mod1[start], mod2[start]) == r->c.designed_w && r->glide.d.value == r->c.designed_d;
}

// The end (at most stop) of the pass the update schedule starts at frame
// i: the frames up to the next update, countdown + 1 of them after i, the
// countdown stepped past them.
inline int vc_pass_end(int* countdown, int i, int stop) {
  int end = i + 2 + *countdown;
  if (end > stop)
    end = stop;
  *countdown -= end - i - 1;
  return end;
}

// The update schedule's countdown over frames i..stop whose design is held
// (vc_design_held): where the updates would have left it. Each frame
// counts it down by one until it has passed 0, and the frame after that
// restarts it at kTwoPoleUpdateGap, so that from there it runs through
// kTwoPoleUpdateGap + 2 values in turn.
inline void vc_hold_schedule(int* countdown, int i, int stop) {
  int n = stop - i;
  if (n <= 0)
    return;
  const int c = *countdown;
  if (c >= 0) {
    if (n - 1 <= c) {
      *countdown = c - n;
      return;
    }
    n -= c + 1;
  }
  *countdown = kTwoPoleUpdateGap - (n - 1) % (kTwoPoleUpdateGap + 2);
}

template <class T>
void vc_process(t_module* m, int frames) {
  typename T::R* r = vc_of<typename T::R>(m);
  float* out = module_output_buffer(m, 1);
  if (!out || frames <= 0)
    return;
  const float* in = module_input_or_silence(m, 1);
  const float* mod1 = module_input_or_silence(m, 2);
  const float* mod2 = module_input_or_silence(m, 3);
  auto s = r->s;
  if (vc_design_held(r, m, mod1, mod2, 0, frames)) {
    // The whole block on the coefficients it has, in one loop; the update
    // schedule's countdown steps as the updates would have stepped it.
    const t_vc_coefficients k = coefficients_of(r);
    for (int i = 0; i < frames; ++i)
      out[i] = T::template frame<true>(k, s, in[i]);
    vc_hold_schedule(&r->c.countdown, 0, frames);
    keep_finite(s);
    r->s = s;
    return;
  }
  // Each pass runs the update schedule's frame i, then the frames up to the
  // next update (countdown + 1 of them, the countdown stepped past them)
  // with the same coefficients.
  int i = 0;
  while (i < frames) {
    vc_update<T>(r, mod1[i], mod2[i]);
    const int end = vc_pass_end(&r->c.countdown, i, frames);
    const t_vc_coefficients k = coefficients_of(r);
    for (; i < end; ++i)
      out[i] = T::template frame<true>(k, s, in[i]);
  }
  keep_finite(s);
  r->s = s;
}

// The band-pass's copies (a poly module's voices) run together, a copy in
// each lane: the frames of one copy follow each other through its feedback,
// so one copy at a time waits on each frame's arithmetic, while the lanes
// share it. Each lane does what vc_process does for its copy, operation for
// operation in the same order (no contraction), so each copy's output and
// state are its own process's to the bit.
typedef float t_lanes4 __attribute__((vector_size(16)));

constexpr int kLaneGroups = 4;               // of four lanes each
constexpr int kLanes = 4 * kLaneGroups;      // copies run at once
constexpr int kLaneStretch = 64;             // frames whose coefficient changes are found at once
constexpr int kLaneBlock = 1024;             // the longest block (a graph's buffers hold this many)

// The copies' coefficients over a stretch of frames: the lanes whose
// coefficients change at each frame (a bit each), and their new values
// there. Most stretches change none: a cutoff and damping that hold keep
// their design.
struct t_lane_changes {
  unsigned changed[kLaneStretch];
  float gain[kLaneStretch][kLanes];
  float b1[kLaneStretch][kLanes];
  float b2[kLaneStretch][kLanes];
};

struct t_lane_ports {
  const float* in[kLanes];
  float* out[kLanes];
};

inline t_lanes4 lanes_at(const float* p) {
  t_lanes4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

inline void lanes_put(float* p, t_lanes4 v) { __builtin_memcpy(p, &v, sizeof v); }

typedef int t_lane_picks __attribute__((vector_size(16)));

// Four lanes' four frames turned about: a[l][f] (lane l's frames) in,
// a[f][l] (each frame's lanes) out, and back again the same way.
inline void lanes_turn(t_lanes4 (&a)[4]) {
  const t_lanes4 t0 = __builtin_shuffle(a[0], a[1], t_lane_picks{0, 4, 1, 5});
  const t_lanes4 t1 = __builtin_shuffle(a[0], a[1], t_lane_picks{2, 6, 3, 7});
  const t_lanes4 t2 = __builtin_shuffle(a[2], a[3], t_lane_picks{0, 4, 1, 5});
  const t_lanes4 t3 = __builtin_shuffle(a[2], a[3], t_lane_picks{2, 6, 3, 7});
  a[0] = __builtin_shuffle(t0, t2, t_lane_picks{0, 1, 4, 5});
  a[1] = __builtin_shuffle(t0, t2, t_lane_picks{2, 3, 6, 7});
  a[2] = __builtin_shuffle(t1, t3, t_lane_picks{0, 1, 4, 5});
  a[3] = __builtin_shuffle(t1, t3, t_lane_picks{2, 3, 6, 7});
}

// The recursion over the frames start .. start + n - 1 for the first 4 x
// Groups lanes, on their coefficients (k: gain, b1, b2 per lane) and from
// their states (x1, y1, y2 per lane), which it leaves there. Four frames in
// which no coefficient changes after the first are read and written four
// frames of a lane at a time, turned about into four frames of the four
// lanes, a group at a time (its coefficients and states in registers
// through the four, the groups' recursions independent of each other);
// other frames a frame at a time. Each lane's operations are the same,
// in the same order, either way.
template <int Groups>
void bandpass_lane_frames(const t_lane_ports& ports, const t_lane_changes& ch, int start, int n,
                          float (&k)[3][kLanes], float (&st)[3][kLanes]) {
  const t_lanes4 guard = {kDenormalGuard, kDenormalGuard, kDenormalGuard, kDenormalGuard};
  auto take_changes = [&](int j) {
    unsigned lanes = ch.changed[j];
    while (lanes) {
      const int l = __builtin_ctz(lanes);
      lanes &= lanes - 1;
      k[0][l] = ch.gain[j][l];
      k[1][l] = ch.b1[j][l];
      k[2][l] = ch.b2[j][l];
    }
  };
  int j = 0;
  while (j < n) {
    take_changes(j);
    const int i = start + j;
    const bool four = j + 4 <= n && (ch.changed[j + 1] | ch.changed[j + 2] | ch.changed[j + 3]) == 0;
    for (int q = 0; q < Groups; ++q) {
      const t_lanes4 g = lanes_at(&k[0][4 * q]), b1 = lanes_at(&k[1][4 * q]), b2 = lanes_at(&k[2][4 * q]);
      t_lanes4 x1 = lanes_at(&st[0][4 * q]), y1 = lanes_at(&st[1][4 * q]), y2 = lanes_at(&st[2][4 * q]);
      if (four) {
        t_lanes4 a[4];
        for (int l = 0; l < 4; ++l)
          a[l] = lanes_at(ports.in[4 * q + l] + i);
        lanes_turn(a);
        for (int f = 0; f < 4; ++f) {
          t_lanes4 y = g * (a[f] - x1) - b1 * y1 - b2 * y2;
          y = y + guard;
          x1 = a[f];
          y2 = y1;
          y1 = y;
          a[f] = y;
        }
        lanes_turn(a);
        for (int l = 0; l < 4; ++l)
          lanes_put(ports.out[4 * q + l] + i, a[l]);
      } else {
        const t_lanes4 x = {ports.in[4 * q][i], ports.in[4 * q + 1][i], ports.in[4 * q + 2][i],
                            ports.in[4 * q + 3][i]};
        t_lanes4 y = g * (x - x1) - b1 * y1 - b2 * y2;
        y = y + guard;
        x1 = x;
        y2 = y1;
        y1 = y;
        ports.out[4 * q][i] = y[0];
        ports.out[4 * q + 1][i] = y[1];
        ports.out[4 * q + 2][i] = y[2];
        ports.out[4 * q + 3][i] = y[3];
      }
      lanes_put(&st[0][4 * q], x1);
      lanes_put(&st[1][4 * q], y1);
      lanes_put(&st[2][4 * q], y2);
    }
    j += four ? 4 : 1;
  }
}

// At most kLanes copies.
void bandpass_lanes(t_module* const* copies, int count, int frames) {
  t_vbandpass2* r[kLanes];
  const t_module* lane[kLanes];
  const float* mod1[kLanes];
  const float* mod2[kLanes];
  t_lane_ports ports;
  int used = 0;
  for (int c = 0; c < count; ++c) {
    t_module* m = copies[c];
    float* o = module_output_buffer(m, 1);
    if (!o)
      continue;
    r[used] = vc_of<t_vbandpass2>(m);
    lane[used] = m;
    ports.out[used] = o;
    ports.in[used] = module_input_or_silence(m, 1);
    mod1[used] = module_input_or_silence(m, 2);
    mod2[used] = module_input_or_silence(m, 3);
    ++used;
  }
  if (used == 0)
    return;
  const int groups = (used + 3) / 4;
  // The lanes of the last group that no copy takes run on zeros, into a
  // scratch block of their own.
  static const float kSilence[kLaneBlock] = {};
  float scratch[kLaneBlock];
  float k[3][kLanes] = {};
  float st[3][kLanes] = {};
  for (int l = 0; l < 4 * groups; ++l) {
    if (l >= used) {
      ports.in[l] = kSilence;
      ports.out[l] = scratch;
      continue;
    }
    k[0][l] = r[l]->gain;
    k[1][l] = r[l]->b1;
    k[2][l] = r[l]->b2;
    st[0][l] = r[l]->s.x1;
    st[1][l] = r[l]->s.y1;
    st[2][l] = r[l]->s.y2;
  }
  // The lanes whose design holds through the whole block (a voice's pitch
  // between notes) step their schedules once, and the stretches pass them
  // by.
  unsigned moving = 0;
  for (int l = 0; l < used; ++l) {
    if (vc_design_held(r[l], lane[l], mod1[l], mod2[l], 0, frames))
      vc_hold_schedule(&r[l]->c.countdown, 0, frames);
    else
      moving |= 1u << l;
  }
  t_lane_changes ch;
  for (int start = 0; start < frames; start += kLaneStretch) {
    const int n = frames - start < kLaneStretch ? frames - start : kLaneStretch;
    const int stop = start + n;
    for (int j = 0; j < n; ++j)
      ch.changed[j] = 0;
    for (unsigned lanes = moving; lanes; lanes &= lanes - 1) {
      const int l = __builtin_ctz(lanes);
      // The update schedule as vc_process runs it, over this stretch: the
      // frames where the lane's coefficients take other values.
      t_vbandpass2* f = r[l];
      int i = start;
      if (vc_design_held(f, lane[l], mod1[l], mod2[l], start, n)) {
        // Nothing moves the lane's design through the stretch: only the
        // schedule's countdown steps, as in vc_process's held loop.
        vc_hold_schedule(&f->c.countdown, i, stop);
        continue;
      }
      while (i < stop) {
        const float gain = f->gain, b1 = f->b1, b2 = f->b2;
        vc_update<Bandpass2>(f, mod1[l][i], mod2[l][i]);
        if (!same_bits(f->gain, gain) || !same_bits(f->b1, b1) || !same_bits(f->b2, b2)) {
          const int j = i - start;
          ch.changed[j] |= 1u << l;
          ch.gain[j][l] = f->gain;
          ch.b1[j][l] = f->b1;
          ch.b2[j][l] = f->b2;
        }
        i = vc_pass_end(&f->c.countdown, i, stop);
      }
    }
    switch (groups) {
    case 1: bandpass_lane_frames<1>(ports, ch, start, n, k, st); break;
    case 2: bandpass_lane_frames<2>(ports, ch, start, n, k, st); break;
    case 3: bandpass_lane_frames<3>(ports, ch, start, n, k, st); break;
    default: bandpass_lane_frames<4>(ports, ch, start, n, k, st); break;
    }
  }
  for (int l = 0; l < used; ++l) {
    t_vc_bandpass_states s;
    s.x1 = st[0][l];
    s.y1 = st[1][l];
    s.y2 = st[2][l];
    keep_finite(s);
    r[l]->s = s;
  }
}

void bandpass_copies(t_module* const* copies, int count, int frames) {
  if (frames <= 0)
    return;
  if (frames > kLaneBlock) {
    // Longer than any graph's block: each copy on its own.
    for (int c = 0; c < count; ++c)
      vc_process<Bandpass2>(copies[c], frames);
    return;
  }
  for (int first = 0; first < count; first += kLanes)
    bandpass_lanes(copies + first, count - first < kLanes ? count - first : kLanes, frames);
}

template <class T>
t_module* create_vc_filter(const char* line, const char* type_id) {
  typedef typename T::R R;
  constexpr bool Bandpass = T::kBandpass;
  t_values_line f;
  R* r = new_filter_record<R>(line, 2, type_id, "cutoff frequency and resonance", 3, &f);
  if (!r)
    return nullptr;
  two_pole_glide_from_line(&r->glide, r->cutoff, r->sample_rate, f.values[1]);
  const t_two_pole_design c = two_pole_design(r->glide.w.value, r->glide.d.value);
  r->gain = Bandpass ? c.bandpass_gain : c.lowpass_gain;
  r->b1 = c.b1;
  r->b2 = c.b2;
  r->c.amount1 = 0.0f;
  r->c.amount2 = 0.0f;
  r->c.inversion = 1.0f;
  r->c.countdown = kTwoPoleUpdateGap;
  r->c.designed_w = r->glide.w.value;
  r->c.designed_d = r->glide.d.value;
  r->c.checked = false;
  module_install_slots(&r->module, {vc_tick<T>, vc_process<T>, vc_set_value<T>, vc_get_value<T>, vc_save<T>,
                                    vc_load<T>, vc_set_sample_rate<T>});
  return &r->module;
}

}  // namespace

float vc_modulation_amount(float v) {
  return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) * 0.3333333333);
}

t_module* create_vlowpass2(const char* line) { return create_vc_filter<Lowpass2>(line, "vlowpass2"); }
t_module* create_vlowpass4(const char* line) { return create_vc_filter<Lowpass4>(line, "vlowpass4"); }
t_module* create_vhighpass2(const char* line) { return create_vc_filter<Highpass2>(line, "vhighpass2"); }
t_module* create_vbandpass2(const char* line) {
  t_module* m = create_vc_filter<Bandpass2>(line, "vbandpass2");
  if (m)
    copies_process_register(vc_process<Bandpass2>, bandpass_copies);
  return m;
}
