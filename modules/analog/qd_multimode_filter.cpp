#include "modules/analog/qd_multimode_filter.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/classes/finite_state.h"

namespace {

// Frames between designs, less one: the countdown is decremented before it
// is tested, so designs fall on every 31st frame.
constexpr int kUpdateGap = 30;
constexpr int kCoefficientGlide = 30;  // frames
constexpr int kParameterGlide = 200;   // designs
// A modulation sum that moves by more than this (octaves) between two
// frames starts the declick.
constexpr float kJumpThreshold = 0.07692308f;
constexpr float kFadeOutPerHertz = 0.001f;
constexpr float kFadeInPerHertz = 0.0033333334f;

// Angle limits of the designs, radians per frame: 0.9 pi and 0.0006 pi.
constexpr float kMaxAngle = 2.8274333f;
constexpr float kMinAngle = 0.0018849557f;
// sin and -2 cos at 0.9 pi, for the notch above the limit.
constexpr float kSinMaxAngle = 0.30901703f;
constexpr float kMinusTwoCosMaxAngle = 1.902113f;
constexpr float kMaxQ = 100.0f;

// Formant Q of the vowel responses for "resp" 0 and 1.
constexpr float kVowelQ[2] = {20.0f, 45.0f};
constexpr float kVowelLast = 126.9f; // highest vowel position
constexpr float kBrightGain = 4.1f;

enum Response { ONE_SECTION, CASCADE, VOWEL, BRIGHT_VOWEL };

t_qd_multimode_filter* filter_of(t_module* m) { return reinterpret_cast<t_qd_multimode_filter*>(m); }

// A glide length in frames for a rate: at least one frame, so that a fade
// always has a length to divide by (below 1000 Hz and 300 Hz the products
// truncate to 0).
int frames_for(float rate, float per_hertz) {
  const float n = rate * per_hertz;
  return n >= 1.0f ? frame_count(n) : 1;
}

float gain_of(const Parameter& amount, const t_qd_multimode_filter::Switch& invert) {
  return amount.getValue() * (invert.value() > 0.0f ? -1.0f : 1.0f);
}

// The ten vowel anchors of each table and, for the frequency tables, the
// whole-number step of each of the nine segments.
struct FormantRule {
  double anchors[10]; // the tenth only sets the level steps
  int steps[9];       // frequency tables; unused for levels
  bool level;
};

const FormantRule kFormantRules[6] = {
    {{270, 390, 530, 650, 660, 570, 440, 300, 640, 0}, {8, 10, 8, 0, -7, -10, -10, 24, -11}, false},
    {{0.63, 0.71, 0.79, 0.89, 0.89, 1.0, 0.89, 0.71, 0.89, 0.56}, {}, true},
    {{2290, 1990, 1840, 1720, 1090, 840, 1020, 870, 1190, 0}, {-22, -11, -9, -45, -18, 12, -11, 22, 11}, false},
    {{0.063, 0.071, 0.14, 0.25, 0.56, 0.45, 0.25, 0.11, 0.89, 0.18}, {}, true},
    {{3010, 2550, 2480, 2410, 2440, 2410, 2240, 2240, 2390, 0}, {-33, -5, -5, 2, -3, -13, 0, 10, -58}, false},
    {{0.05, 0.045, 0.063, 0.089, 0.04, 0.02, 0.02, 0.0071, 0.045, 0.1}, {}, true},
};

// Entry 1 + 14k + j of a table is anchor k plus j steps of segment k;
// entry 0 repeats entry 1 and entry 127 repeats entry 126. Levels step by
// a fourteenth of the way to the next anchor and keep six decimals.
float formant_entry(int index) {
  const FormantRule& rule = kFormantRules[index / 128];
  int position = index % 128;
  if (position == 0)
    position = 1;
  if (position == 127)
    position = 126;
  const int k = (position - 1) / 14;
  const int j = (position - 1) % 14;
  if (!rule.level)
    return static_cast<float>(rule.anchors[k] + j * rule.steps[k]);
  const double v = rule.anchors[k] + j * (rule.anchors[k + 1] - rule.anchors[k]) / 14.0;
  return static_cast<float>(std::round(v * 1e6) / 1e6);
}

const float* formant_tables() {
  return shared_table<6 * 128>([](int index) { return formant_entry(index); });
}

// The 3 kHz high-pass of the bright vowel: t = tan(pi 3000 / rate). Where
// 3 kHz lies at or above half the rate the corner is held just below it.
void design_bright_highpass(t_qd_multimode_filter* r) {
  float half_angle = 18849.556f / r->sample_rate * 0.5f;
  if (!(half_angle < 1.4137167f)) // 0.45 pi
    half_angle = 1.4137167f;
  const float t = std::tan(half_angle);
  const float n = 1.0f / (1.0f + t);
  r->hp_b0 = kBrightGain * n;
  r->hp_b1 = -kBrightGain * n;
  r->hp_a1 = (t - 1.0f) * n;
}

// The notch at w0 x 2^e with Q = q0 x 2^q, by the steps of the other
// classic designs.
void design_notch(SmoothedBiquad& s, float w0, float e, float q0, float q) {
  const float w = w0 * fast_exp2_inline(e);
  const float Q = q0 * fast_exp2_inline(q);
  if (w != w || !(Q > 0.0f))
    return;
  float sinw, b1;
  if (w > kMaxAngle) {
    sinw = kSinMaxAngle;
    b1 = kMinusTwoCosMaxAngle;
  } else {
    const float v = w < kMinAngle ? kMinAngle : w;
    sinw = std::sin(v);
    b1 = -2.0f * std::cos(v);
  }
  const float d = Q > kMaxQ ? 2.0f * kMaxQ : 2.0f * Q;
  s.setCoefficients(1.0f, b1, 1.0f, 1.0f + sinw / d, b1, 1.0f - sinw / d, false);
  s.gain.set(1.0f);
}

void design_classic(t_qd_multimode_filter* r, int type, bool cascade, float w0, float e, float q) {
  const float q0 = r->resonance_smooth.value;
  // The two sections of a cascaded low- or high-pass share the Q.
  const float qref = cascade && (type == 0 || type == 3) ? std::sqrt(q0) : q0;
  SmoothedBiquad& a = r->section[0];
  switch (type) {
  case 0:
    a.setLowpassExp(w0, e, qref, q);
    break;
  case 1:
    a.setBandpassExp(w0, e, qref, q);
    break;
  case 2:
    design_notch(a, w0, e, qref, q);
    break;
  case 3:
    a.setHighpassExp(w0, e, qref, q);
    break;
  default:
    break; // an unknown type keeps the coefficients
  }
}

// Three formant band-passes: the cutoff position (and e) moves all of them
// by up to an octave either way, the resonance position (and q) chooses the
// vowel.
void design_vowel(t_qd_multimode_filter* r, bool wide, float e, float q) {
  const float Q = kVowelQ[wide ? 1 : 0];
  const float p = fast_exp2_inline(r->cutoff_position.value * 0.015748031f - 1.0f + e);
  float v = r->resonance_position.value + 64.0f * q;
  if (!(v >= 0.0f))
    v = 0.0f;
  if (v > kVowelLast)
    v = kVowelLast;
  const int i = static_cast<int>(v);
  const float f = v - static_cast<float>(i);
  const float* tables = formant_tables();
  const float root_q = std::sqrt(Q);
  for (int m = 0; m < 3; ++m) {
    const float* hz = tables + 256 * m;
    const float* level = hz + 128;
    const float F = hz[i] * (1.0f - f) + hz[i + 1] * f;
    float w = kTwoPi * F * p / r->sample_rate;
    if (!(w <= kMaxAngle))
      w = kMaxAngle;
    if (w < kMinAngle)
      w = kMinAngle;
    const float alpha = std::sin(w) / (2.0f * Q);
    SmoothedBiquad& s = r->section[m];
    s.setCoefficients(alpha, 0.0f, -alpha, 1.0f + alpha, -2.0f * std::cos(w), 1.0f - alpha, false);
    s.gain.set((level[i] * (1.0f - f) + level[i + 1] * f) * 8.0f * root_q);
  }
}

void start_fade_in(t_qd_multimode_filter* r) {
  r->fade.steps = frames_for(r->sample_rate, kFadeInPerHertz);
  r->fade.setTarget(1.0f);
}

// One coefficient design, made when the countdown runs out.
template <Response K>
void update(t_qd_multimode_filter* r, int type, bool resp, float c, float q) {
  r->cutoff_smooth.step();
  r->cutoff_position.step();
  r->resonance_smooth.step();
  r->resonance_position.step();
  float w0, e;
  const t_qd_multimode_filter* master = r->master;
  if (master && r->slave_mode.value() != 0.0f) {
    // The master's design of the same rank in this block; past its last
    // one, its latest.
    const int made = master->update_index;
    float master_exponent;
    if (made > 0) {
      const int k = r->update_index < made ? r->update_index : made - 1;
      w0 = master->update_angle[k];
      master_exponent = master->update_exponent[k];
    } else {
      w0 = master->w0;
      master_exponent = master->last_exponent;
    }
    const int position = r->cutoff.getPosition();
    const float offset = position == 127 ? 2.0f : static_cast<float>(position - 64) * 0.03125f;
    e = c + master_exponent + offset;
  } else {
    w0 = kTwoPi * r->cutoff_smooth.value / r->sample_rate;
    e = c;
  }
  r->w0 = w0;
  r->last_exponent = e;
  if (r->update_index < kQdFilterUpdateCapacity) {
    r->update_angle[r->update_index] = w0;
    r->update_exponent[r->update_index] = e;
    ++r->update_index;
  }
  constexpr bool vowel = K == VOWEL || K == BRIGHT_VOWEL;
  if (vowel)
    design_vowel(r, resp, e, q);
  else
    design_classic(r, type, K == CASCADE, w0, e, q);
  if (r->fade.target == 0.0f) {
    // Just created, reset or declicking: the input is silent, so the new
    // coefficients can be taken at once.
    r->section[0].jump();
    if (vowel) {
      r->section[1].jump();
      r->section[2].jump();
    }
    start_fade_in(r);
  }
  r->countdown = kUpdateGap;
}

// A modulation sum that is not a number (or overflowed) reads as 0.
inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

inline float biquad(const SmoothedBiquad& s, float x, float x1, float x2, float y1, float y2) {
  return (s.b0.value * x + s.b1.value * x1 + s.b2.value * x2 - s.a1.value * y1 - s.a2.value * y2) /
         s.a0.value;
}

struct Gains {
  float kbd, lfo, env, kbd_q, lfo_q, env_q;
};

// The frames of one block in one response, in chunks that the silent block
// can stand in for unconnected inputs.
template <Response K>
void run(t_qd_multimode_filter* r, const Gains& g, int type, bool resp, float* out, int frames) {
  constexpr bool vowel = K == VOWEL || K == BRIGHT_VOWEL;
  SmoothedBiquad& A = r->section[0];
  SmoothedBiquad& B = r->section[1];
  SmoothedBiquad& C = r->section[2];
  float x1 = r->x1, x2 = r->x2, y1 = r->y1, y2 = r->y2, z1 = r->z1, z2 = r->z2;
  float b1 = r->b1_, b2 = r->b2_, c1 = r->c1_, c2 = r->c2_, hs = r->hp_state;
  float last_c = r->last_c, last_q = r->last_q;
  const t_module* m = &r->module;
  for (int start = 0; start < frames; start += kModuleBlockFrames) {
    const int n = frames - start < kModuleBlockFrames ? frames - start : kModuleBlockFrames;
    const float* in[8];
    for (int k = 1; k <= 7; ++k) {
      const float* data = module_input_buffer(m, k);
      in[k] = data ? data + start : module_input_or_silence(m, k);
    }
    float* y = out ? out + start : nullptr;
    for (int i = 0; i < n; ++i) {
      --r->countdown;
      const float c = finite_or_zero(g.kbd * in[2][i] + g.lfo * in[3][i] + g.env * in[4][i]);
      const float q = finite_or_zero(g.kbd_q * in[5][i] + g.lfo_q * in[6][i] + g.env_q * in[7][i]);
      if (std::fabs(c - last_c) > kJumpThreshold || std::fabs(q - last_q) > kJumpThreshold) {
        const int fade_out = frames_for(r->sample_rate, kFadeOutPerHertz);
        r->countdown = 3 * fade_out;
        r->fade.steps = fade_out;
        r->fade.setTarget(0.0f);
      }
      if (r->countdown < 0)
        update<K>(r, type, resp, c, q);
      const float x = r->fade.value * in[1][i] + kDenormalGuard;
      float v;
      if (vowel) {
        const float ya = biquad(A, x, x1, x2, y1, y2);
        const float yb = biquad(B, x, x1, x2, b1, b2);
        const float yc = biquad(C, x, x1, x2, c1, c2);
        v = A.gain.value * ya + C.gain.value * yc - B.gain.value * yb;
        if (K == BRIGHT_VOWEL) {
          const float w = v - r->hp_a1 * hs;
          v = r->hp_b0 * w + r->hp_b1 * hs;
          hs = w;
        }
        y2 = y1;
        y1 = ya;
        b2 = b1;
        b1 = yb;
        c2 = c1;
        c1 = yc;
      } else {
        const float ya = biquad(A, x, x1, x2, y1, y2) + kDenormalGuard;
        if (K == CASCADE) {
          const float za = (A.b0.value * A.gain.value * ya + A.b1.value * y1 + A.b2.value * y2 -
                            A.a1.value * z1 - A.a2.value * z2) /
                               A.a0.value +
                           kDenormalGuard;
          v = A.gain.value * za;
          z2 = z1;
          z1 = za;
        } else {
          v = A.gain.value * ya;
        }
        y2 = y1;
        y1 = ya;
      }
      x2 = x1;
      x1 = x;
      if (y)
        y[i] = v;
      A.step();
      if (vowel) {
        B.step();
        C.step();
      }
      r->fade.step();
      last_c = c;
      last_q = q;
    }
  }
  if (!vowel) {
    b1 = b2 = c1 = c2 = 0.0f;
    if (K == ONE_SECTION)
      z1 = z2 = 0.0f;
  }
  r->x1 = x1;
  r->x2 = x2;
  r->y1 = y1;
  r->y2 = y2;
  r->z1 = z1;
  r->z2 = z2;
  r->b1_ = b1;
  r->b2_ = b2;
  r->c1_ = c1;
  r->c2_ = c2;
  r->hp_state = hs;
  r->last_c = last_c;
  r->last_q = last_q;
  // A non-finite input sample would stay in the history for good.
  clear_unless_finite(r->x1, r->x2, r->y1, r->y2, r->z1, r->z2, r->b1_, r->b2_, r->c1_, r->c2_,
                      r->hp_state);
}

// Upper or lower part of a drive curve: the line u up to 1, then a curve
// that leaves it with slope 1 and approaches the limit.
struct DriveCurve {
  float gain;
  float upper, upper_rate; // P, 1 / (3 (P - 1))
  float lower, lower_rate; // N
};

const DriveCurve kDriveCurves[6] = {
    {1.0f, 8.0f, 0.04761905f, 8.0f, 0.04761905f},
    {1.4142135f, 4.0f, 0.11111111f, 4.0f, 0.11111111f},
    {2.0f, 2.0f, 0.33333334f, 2.0f, 0.33333334f},
    {1.0f, 4.0f, 0.11111111f, 8.0f, 0.04761905f},
    {1.4142135f, 2.0f, 0.33333334f, 8.0f, 0.04761905f},
    {2.0f, 1.3f, 1.1111112f, 8.0f, 0.04761905f},
};

} // namespace

const float* qd_formant_table(int which) {
  return which >= 0 && which < 6 ? formant_tables() + 128 * which : nullptr;
}

void qd_multimode_filter_shape(int drive, float* block, int frames) {
  if (drive < 1 || drive > 6 || !block)
    return;
  const DriveCurve& k = kDriveCurves[drive - 1];
  for (int i = 0; i < frames; ++i) {
    const float u = k.gain * block[i];
    if (u > 1.0f) {
      const float d = 1.0f + (u - 1.0f) * k.upper_rate;
      block[i] = k.upper - (k.upper - 1.0f) / (d * d * d);
    } else if (u < -1.0f) {
      const float d = 1.0f + (-u - 1.0f) * k.lower_rate;
      block[i] = -k.lower + (k.lower - 1.0f) / (d * d * d);
    } else {
      block[i] = u;
    }
  }
}

t_module* create_qd_multimode_filter(const char* line) {
  formant_tables(); // filled now rather than on the audio thread
  const t_creation_line c = read_creation_line(line);
  t_qd_multimode_filter* r =
      new_module_object<t_qd_multimode_filter>(7, 1, "qd_multimode_filter", c.name);
  if (!r)
    return nullptr;
  t_module* m = &r->module;
  r->sample_rate = c.sample_rate;
  for (SmoothedBiquad& s : r->section)
    s.prepare(c.sample_rate, kCoefficientGlide, kCoefficientGlide);
  r->on_off.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
  r->cutoff.init(2, 30.0f, 22000.0f, 1000.0f, "cutoff", 3);
  r->resonance.init(3, 0.1f, 120.0f, 1.0f, "resonance", 2);
  r->kbd_cutoff.init(4, 0.0f, 4.0f, 0.0f, "kbd_cutoff", 1);
  r->kbd_cutoff_inv.init(5, 0.0f, 1.0f, 0.0f, "kbd_cutoff_inv", 0);
  r->lfo_cutoff.init(6, 0.0f, 4.0f, 0.0f, "lfo_cutoff", 1);
  r->lfo_cutoff_inv.init(7, 0.0f, 1.0f, 0.0f, "lfo_cutoff_inv", 0);
  r->env_cutoff.init(8, 0.0f, 16.0f, 0.0f, "env_cutoff", 1);
  r->env_cutoff_inv.init(9, 0.0f, 1.0f, 0.0f, "env_cutoff_inv", 0);
  r->kbd_q.init(10, 0.0f, 4.0f, 0.0f, "kbd_Q", 1);
  r->kbd_q_inv.init(11, 0.0f, 1.0f, 0.0f, "kbd_Q_inv", 0);
  r->lfo_q.init(12, 0.0f, 4.0f, 0.0f, "lfo_Q", 1);
  r->lfo_q_inv.init(13, 0.0f, 1.0f, 0.0f, "lfo_Q_inv", 0);
  r->env_q.init(14, 0.0f, 4.0f, 0.0f, "env_Q", 1);
  r->env_q_inv.init(15, 0.0f, 1.0f, 0.0f, "env_Q_inv", 0);
  r->type.init(16, 0.0f, 5.0f, 0.0f, "type", 0);
  r->resp.init(17, 0.0f, 1.0f, 1.0f, "resp", 0);
  r->drive.init(18, 0.0f, 6.0f, 0.0f, "drive", 0);
  r->slave_mode.init(19, 0.0f, 1.0f, 0.0f, "slave_mode", 0);
  Parameter* const parameters[] = {
      &r->on_off,     &r->cutoff,     &r->resonance,     &r->kbd_cutoff, &r->kbd_cutoff_inv,
      &r->lfo_cutoff, &r->lfo_cutoff_inv, &r->env_cutoff, &r->env_cutoff_inv, &r->kbd_q,
      &r->kbd_q_inv,  &r->lfo_q,      &r->lfo_q_inv,     &r->env_q,      &r->env_q_inv,
      &r->type,       &r->resp,       &r->drive,         &r->slave_mode};
  for (Parameter* p : parameters)
    module_register_parameter(m, p, 0);
  qd_multimode_filter_reset(m);
  r->hp_state = 0.0f;
  design_bright_highpass(r);
  r->master = nullptr;
  r->update_index = 0;
  module_install_slots(m, {nullptr, qd_multimode_filter_process, nullptr, nullptr, nullptr, nullptr,
                           nullptr, qd_multimode_filter_reset, qd_multimode_filter_changed});
  m->query = qd_multimode_filter_query;
  m->control = qd_multimode_filter_control;
  return m;
}

void qd_multimode_filter_process(t_module* m, int frames) {
  if (frames <= 0)
    return;
  t_qd_multimode_filter* r = filter_of(m);
  const Gains g = {gain_of(r->kbd_cutoff, r->kbd_cutoff_inv), gain_of(r->lfo_cutoff, r->lfo_cutoff_inv),
                   gain_of(r->env_cutoff, r->env_cutoff_inv), gain_of(r->kbd_q, r->kbd_q_inv),
                   gain_of(r->lfo_q, r->lfo_q_inv),           gain_of(r->env_q, r->env_q_inv)};
  float* out = module_output_buffer(m, 1);
  if (r->on_off.value() == 0.0f) {
    const float* in = module_input_buffer(m, 1);
    if (out)
      for (int i = 0; i < frames; ++i)
        out[i] = in ? in[i] : 0.0f;
    return;
  }
  r->update_index = 0;
  const int type = static_cast<int>(r->type.value());
  const bool resp = r->resp.value() != 0.0f;
  if (type == 4)
    run<VOWEL>(r, g, type, resp, out, frames);
  else if (type == 5)
    run<BRIGHT_VOWEL>(r, g, type, resp, out, frames);
  else if (resp)
    run<CASCADE>(r, g, type, resp, out, frames);
  else
    run<ONE_SECTION>(r, g, type, resp, out, frames);
  qd_multimode_filter_shape(static_cast<int>(r->drive.value()), out, frames);
}

void qd_multimode_filter_reset(t_module* m) {
  t_qd_multimode_filter* r = filter_of(m);
  linear_ramp_init(&r->cutoff_smooth, r->cutoff.value(), kParameterGlide);
  linear_ramp_init(&r->cutoff_position, static_cast<float>(r->cutoff.getPosition()), kParameterGlide);
  linear_ramp_init(&r->resonance_smooth, r->resonance.value(), kParameterGlide);
  linear_ramp_init(&r->resonance_position, static_cast<float>(r->resonance.getPosition()), kParameterGlide);
  linear_ramp_init(&r->fade, 0.0f, frames_for(r->sample_rate, kFadeInPerHertz));
  for (SmoothedBiquad& s : r->section)
    s.jump();
  r->countdown = 0;
  r->x1 = r->x2 = r->y1 = r->y2 = r->z1 = r->z2 = 0.0f;
  r->b1_ = r->b2_ = r->c1_ = r->c2_ = 0.0f;
  r->w0 = kTwoPi * r->cutoff.value() / r->sample_rate;
}

void qd_multimode_filter_changed(t_module* m, int id, int) {
  t_qd_multimode_filter* r = filter_of(m);
  // A value that is not a number (a damaged state text) is not glided to.
  if (id == 2 && std::isfinite(r->cutoff.value())) {
    linear_ramp_to(&r->cutoff_smooth, r->cutoff.value());
    linear_ramp_to(&r->cutoff_position, static_cast<float>(r->cutoff.getPosition()));
  } else if (id == 3 && std::isfinite(r->resonance.value())) {
    linear_ramp_to(&r->resonance_smooth, r->resonance.value());
    linear_ramp_to(&r->resonance_position, static_cast<float>(r->resonance.getPosition()));
  }
}

int qd_multimode_filter_query(t_module*, int kind) { return kind == CTRL_MASTER_FILTER ? 1 : 0; }

// Kind 10 carries the data part of another module's record (what follows
// its t_module). Only another qd_multimode_filter becomes the master; any
// other module, the filter itself or none leaves it without one.
int qd_multimode_filter_control(t_module* m, int kind, ...) {
  if (kind != CTRL_MASTER_FILTER)
    return 0;
  va_list args;
  va_start(args, kind);
  void* data = va_arg(args, void*);
  va_end(args);
  t_qd_multimode_filter* r = filter_of(m);
  r->master = nullptr;
  if (!data)
    return 0;
  t_module* other = reinterpret_cast<t_module*>(static_cast<char*>(data) - sizeof(t_module));
  if (other != m && other->process == qd_multimode_filter_process && other->type_id &&
      std::strcmp(other->type_id, "qd_multimode_filter") == 0)
    r->master = filter_of(other);
  return 0;
}
