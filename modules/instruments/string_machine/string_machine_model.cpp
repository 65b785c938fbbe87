// The string machine's string: note events from the gate, the note-on
// setup (length, positions, filters, loss, the damper's static pre-load),
// the per-sample waveguide with its contacts, reset and the rate callback.
#include "modules/instruments/string_machine/string_machine.h"

#include <algorithm>
#include <cmath>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/instruments/string_machine/string_machine_contacts.h"

void string_machine_creation_state(t_string_machine* s);
void string_machine_key_independent_allpass(t_string_machine* s);

namespace {

// The reference note: 2 pi x 261.62 as an angular-frequency numerator and
// twice its frequency (a float constant).
constexpr double kReferenceOmega = 1643.8055828763172;
const double kTwiceReference = static_cast<double>(523.24f);
// Seconds of one half period of the reference note.
constexpr double kReferenceHalfPeriod = 0.001911168906551026;
constexpr double kGravity = 9.81;
// Stiffness of the linear spring in series with the hammer, plectrum and
// damper contacts.
constexpr double kSeriesSpring = 80.0;
constexpr float kGateThreshold = 0.1f;
// Rail B holds N + K + 5 samples of the 2048: the longest integer length
// and the largest fractional extension that keep N + K + 5 <= 2047.
constexpr double kLongestLength = 1020.0;
constexpr int kRailBudget = 2042;

enum { EVENT_HELD = 0, EVENT_IDLE = 1, EVENT_NOTE_ON = 2, EVENT_RELEASE = 3 };

inline int wrap(int i) { return i & kStringMachineRailMask; }

inline double exp2_fast(double x) { return fast_exp2_double(x); }

// A loss per end is a gain within 0..1: above 1 the string grows without
// bound, and a keyboard tracking out of all measure can make it no number
// at all (then the string is stopped).
float held_loss(double g) { return static_cast<float>(g >= 0.0 ? (g < 1.0 ? g : 1.0) : 0.0); }

// A mass, stiffness, damping or decay time as a formula may use it: a value
// that is 0, negative or not finite (a plain value from a message or a state
// text) is raised to its parameter's minimum.
double at_least_minimum(double v, float minimum) {
  return (v > 0.0 && std::isfinite(v)) ? v : static_cast<double>(minimum);
}
template <class P>
double physical(const P& p) {
  return at_least_minimum(p.value(), p.lower);
}

void fill_rail(double* rail, int from, int to, double value) {
  const int count = wrap(to - from) + 1;
  for (int k = 0; k < count; ++k)
    rail[wrap(from + k)] = value;
}

// Five-tap Lagrange read whose delay extends rail B by the fraction X.
void set_fraction(t_string_machine* s, double x) {
  const double k = std::floor(x);
  s->u = wrap(s->r - static_cast<int>(k));
  const double mu = 1.5 - k + x;
  const double m1 = mu - 1.0, m2 = mu - 2.0, m3 = mu - 3.0, m4 = mu - 4.0;
  s->lagrange[0] = m1 * m2 * m3 * m4 / 24.0;
  s->lagrange[1] = -mu * m2 * m3 * m4 / 6.0;
  s->lagrange[2] = mu * m1 * m3 * m4 / 4.0;
  s->lagrange[3] = -mu * m1 * m2 * m4 / 6.0;
  s->lagrange[4] = mu * m1 * m2 * m3 / 24.0;
}

// The fractional extension held within the rails: at most kRailBudget - N.
double held_fraction(const t_string_machine* s, double x) {
  const double top = static_cast<double>(kRailBudget - s->n - 1);
  return x > top ? top : x;
}

void termination_note_values(t_string_machine* s, double key, double velocity) {
  const StringMachineParameters& p = s->params;
  const double fs = s->fs;
  const double g = s->impedance;
  s->kf = at_least_minimum(physical(p.finger_stiffness) * exp2_fast(key), p.finger_stiffness.lower);
  const double mass = physical(p.finger_mass) *
                      exp2_fast(p.finger_mass_kbd.value() * key * p.finger_mass_kbd_sign +
                                p.finger_mass_vel.value() * velocity * p.finger_mass_vel_sign);
  s->mf = std::min(at_least_minimum(mass, p.finger_mass.lower), 100.0);
  s->ka = at_least_minimum(physical(p.anvil_stiffness) * exp2_fast(key), p.anvil_stiffness.lower);
  s->tc[0] = (-1.0 - g / (s->mf * fs)) / (g * fs);
  s->tc[1] = 1.0 / (g * fs);
  s->tc[2] = 1.0 / (g * fs);
  s->tc[3] = -1.0 / (g * fs);
}

// The loop loss moves to target in count samples (at once for none).
void glide_loss(t_string_machine* s, float target, int count) {
  if (count <= 0) {
    s->g = target;
    s->loss_count = 0;
  } else {
    s->loss_increment = (target - s->g) / static_cast<float>(count);
    s->loss_count = count;
  }
}

void note_on(t_string_machine* s, double pitch, double key, double velocity) {
  const StringMachineParameters& p = s->params;
  const double fs = s->fs;
  s->damper_latch = p.damper_on;
  s->termination_latch = p.termination_on;
  const double p3 = exp2_fast(key);
  const double p2 = exp2_fast(pitch);
  const double m = std::max(pitch, key);

  // Filters at the key and the delay they add at the fundamental.
  const double w0 = p3 * kReferenceOmega / fs;
  double wc = 6.2832 * p.string_cutoff.value() *
              exp2_fast(p.string_cutoff_kbd.value() * key * p.string_cutoff_kbd_sign) / fs;
  // The bilinear low-pass is stable for a positive corner only, and has no
  // coefficients for an infinite one: a corner out of all measure (a
  // keyboard tracking beyond every number) is held within that range.
  if (!(wc >= 1e-6))
    wc = 1e-6;
  else if (!(wc <= 1e6))
    wc = 1e6;
  s->lp_b = wc / (wc + 2.0);
  s->lp_a1 = (wc - 2.0) / (wc + 2.0);
  // The dispersion all-pass a = (1 - d) / (1 + d) is stable for d > 0: an
  // inharmonicity at or below 0 (a plain value) is raised to its minimum.
  const double d = physical(p.inharmonicity) / p3 + 1.0;
  const double a = (1.0 - d) / (1.0 + d);
  s->ap_a = a;
  s->df = std::atan(w0 / wc) / w0 + 2.5 - 2.0 * std::atan(a * std::sin(w0) / (1.0 + a * std::cos(w0))) / w0;

  // Integer length, held within the rails.
  double length = fs / (exp2_fast(m) * kTwiceReference) - s->df / 2.0;
  if (!(length >= 4.0))
    length = 4.0;
  if (length > kLongestLength)
    length = kLongestLength;
  const int n = static_cast<int>(length);
  s->n = n;
  const int half = n / 2;

  const double reference_length = fs * kReferenceHalfPeriod - s->df / 2.0;
  int e = frame_count(p.excitator_position.value() * (p.excitator_position_abs ? reference_length : length) *
                      exp2_fast(p.excitator_position_kbd.value() * m * p.excitator_position_kbd_sign +
                                p.excitator_position_vel.value() * velocity * p.excitator_position_vel_sign));
  e = e < half ? std::max(e, 1) : half - 1;
  s->e = e;

  // Both damper exponents multiply M.
  int dp = frame_count(p.damper_position.value() * (p.damper_position_abs ? reference_length : length) *
                       exp2_fast((p.damper_position_kbd.value() * p.damper_position_kbd_sign +
                                  p.damper_position_vel.value() * p.damper_position_vel_sign) *
                                 m));
  if (dp > half)
    dp = half;
  if (dp <= 0)
    dp = 1;

  int pk = frame_count(p.pickup_position.value() * length);
  if (pk == dp)
    pk = pk + 1 == half ? pk - 1 : pk + 1;
  if (pk > half)
    pk = half;
  if (pk <= 0)
    pk = 1;

  const int w = s->w;
  const int r = wrap(w - n);
  s->r = r;
  s->exc_a = wrap(w - e);
  s->exc_b = wrap(r + e);
  const int damp_a = wrap(r + dp);
  const int damp_b = wrap(w - dp);
  s->pick_a = wrap(r + pk);
  s->pick_b = wrap(w - pk);

  double x = 2.0 * (fs / (p2 * kTwiceReference) - s->df / 2.0 - n);
  if (!(x > 0.0))
    x = 0.0;
  set_fraction(s, held_fraction(s, x));

  // Loss per end for a decay of about 60 dB in string_decay_up seconds.
  const double t = physical(p.string_decay_up);
  const double pd = exp2_fast((1.0 + p.string_decay_kbd.value() * p.string_decay_kbd_sign) * key);
  const float target = held_loss(std::pow(10.0, -0.015 / (pd * t)));
  s->loss_target = target;

  if (damp_a != s->damp_a || damp_b != s->damp_b || s->recompute) {
    s->g = target;
    s->loss_count = 0;
    double preload = 0.0;
    double still_output = 0.0;
    if (!s->damper_latch) {
      fill_rail(s->rail_a, r, w, 0.0);
      fill_rail(s->rail_b, s->u - 4, w, 0.0);
      s->ap_x_prev = 0.0;
      s->ap_y_prev = 0.0;
      s->lp_state = 0.0;
    } else {
      // The damper resting on the string: its weight bends the string
      // statically; the rails start in that state.
      const double kd = physical(p.damper_stiffness) *
                        exp2_fast(p.damper_stiffness_kbd.value() * key * p.damper_stiffness_kbd_sign);
      const double md = physical(p.damper_mass) *
                        exp2_fast(p.damper_mass_kbd.value() * key * p.damper_mass_kbd_sign);
      s->kd = at_least_minimum(kd, p.damper_stiffness.lower);
      s->md = at_least_minimum(md, p.damper_mass.lower);
      s->rd = physical(p.damper_damping);
      s->cd = -(1.0 / (s->md * fs * fs) + 1.0 / (s->rd * fs + kSeriesSpring) + 0.5 / (s->impedance * fs));
      const double reflection = std::min(std::max(static_cast<double>(-s->g), static_cast<double>(-0.99999f)),
                                         static_cast<double>(0.99999f));
      preload = (kGravity * s->md / (2.0 * s->impedance)) / (1.0 - reflection);
      fill_rail(s->rail_a, r, wrap(r + dp), preload);
      fill_rail(s->rail_a, wrap(r + dp + 1), w, reflection * preload);
      fill_rail(s->rail_b, s->u - 4, wrap(w - dp), preload);
      fill_rail(s->rail_b, wrap(w - dp + 1), w, reflection * preload);
      s->damper_e = std::sqrt(kGravity * s->md / s->kd);
      s->damper_y = kGravity * s->md * 0.0125 + s->damper_e;
      s->damper_v = 0.0;
      s->damper_s = 0.0;
      s->ap_x_prev = preload;
      s->ap_y_prev = preload;
      s->lp_state = preload;
      still_output = p.pickup_on ? preload + reflection * preload : preload;
    }
    s->hp_x_prev = still_output;
    s->hp_y_prev = 0.0;
    if (s->termination_latch) {
      termination_note_values(s, key, velocity);
      s->t1 = std::sqrt(kGravity * s->mf / s->kf);
      s->t2 = std::sqrt(std::max(2.0 * s->impedance * preload + kGravity * s->mf, 0.0) / s->ka);
      s->t3 = 0.0;
    }
    s->recompute = 0;
  } else {
    glide_loss(s, target, frame_count(fs * 0.001));
    if (s->termination_latch)
      termination_note_values(s, key, velocity);
  }
  s->damp_a = damp_a;
  s->damp_b = damp_b;
}

void held(t_string_machine* s, double pitch) {
  const double p2 = exp2_fast(pitch);
  double x = 2.0 * (s->fs / (p2 * kTwiceReference) - s->df / 2.0 - s->n);
  if (!(x >= -s->e))
    x = -s->e;
  set_fraction(s, held_fraction(s, x));
}

void release(t_string_machine* s, double pitch) {
  const StringMachineParameters& p = s->params;
  const double t = physical(p.string_decay_up);
  const double pr = exp2_fast((1.0 + p.string_decay_kbd.value() * p.string_decay_kbd_sign) * pitch);
  // A negative decay factor (a plain value below the range) would make the
  // loop gain exceed 1: the string would grow without bound.
  const double factor = p.string_decay_factor.value() > 0.0f ? p.string_decay_factor.value() : 0.0;
  const float target = held_loss(std::pow(10.0, -0.015 * factor / (pr * t)));
  s->loss_target = target;
  glide_loss(s, target, frame_count(static_cast<float>(s->fs) * 0.008f));
}

// Per-block and per-note values of the exciters.
struct ExciterValues {
  double kh, mh, rh, kp, reach, vp, rp, vb, vc;
};

ExciterValues exciter_values(const t_string_machine* s) {
  const StringMachineParameters& p = s->params;
  ExciterValues v;
  v.kh = at_least_minimum(physical(p.hammer_stiffness) * s->sx, p.hammer_stiffness.lower);
  v.mh = at_least_minimum(physical(p.hammer_mass) * s->fx, p.hammer_mass.lower);
  v.rh = physical(p.hammer_damping);
  v.kp = at_least_minimum(physical(p.plectrum_stiffness) * s->sx, p.plectrum_stiffness.lower);
  v.reach = std::min(p.plectrum_protrusion.value() * s->fx, 0.01);
  v.vp = p.plectrum_velocity.value() * s->vx;
  v.rp = physical(p.plectrum_damping);
  v.vb = p.bow_velocity.value() * s->vx;
  v.vc = p.bow_vc.value() * s->sx;
  return v;
}

void note_exciter_values(t_string_machine* s, ExciterValues& v, double pitch, double velocity) {
  const StringMachineParameters& p = s->params;
  s->fx = exp2_fast(p.fx_kbd.value() * pitch * p.fx_kbd_sign + p.fx_vel.value() * velocity * p.fx_vel_sign);
  s->sx = exp2_fast(p.sx_kbd.value() * pitch * p.sx_kbd_sign + p.sx_vel.value() * velocity * p.sx_vel_sign);
  s->vx = exp2_fast(p.vx_kbd.value() * pitch * p.vx_kbd_sign + p.vx_vel.value() * velocity * p.vx_vel_sign);
  // The bow's velocity is a value of the block: it takes the new factor
  // with the next block, while everything else takes it at once.
  const double bow_velocity_of_block = v.vb;
  v = exciter_values(s);
  v.vb = bow_velocity_of_block;
  const double fs = s->fs_copy;
  s->hammer_c = -(1.0 / (v.mh * fs * fs) + 1.0 / (v.rh * fs + kSeriesSpring) + 0.5 / (s->impedance * fs));
  s->plectrum_c = -(1.0 / (v.rp * fs + kSeriesSpring) + 0.5 / (s->impedance * fs));
  s->bow_fb = p.bow_force.value() * s->fx;
}

inline void note_solve(t_string_machine* s, int iterations) {
  if (iterations > s->longest_solve)
    s->longest_solve = iterations;
}

// The exciter at the excitation point: a and b are the rail samples there.
void run_exciter(t_string_machine* s, int type, int event, const ExciterValues& v, double velocity, double& a,
                 double& b) {
  const double fs = s->fs_copy;
  const double g2 = 2.0 * s->impedance;
  switch (type) {
    case STRING_EXCITER_EXTERNAL:
      a += velocity / g2;
      b += velocity / g2;
      return;
    case STRING_EXCITER_PLECTRUM: {
      double q0;
      if (event == EVENT_NOTE_ON) {
        s->plectrum_p = -0.0001;
        s->plectrum_s = 0.0;
        q0 = 0.0;
      } else if (s->plectrum_p > 1.0) {
        s->plectrum_p = 1.0;  // parked beyond the string
        s->plectrum_s = 0.0;
        q0 = 0.0;
      } else {
        q0 = v.rp * fs * s->plectrum_q;
      }
      const double series = v.rp * fs + kSeriesSpring;
      const double tip = s->plectrum_p + v.vp / fs;
      const double string = s->plectrum_s + (a + b) / fs;
      const double q = q0 / series + kDenormalGuard;
      const double d = tip - string;
      double force = 0.0;
      if (d < v.reach && d > 0.0 && d - q > 0.0) {
        const t_contact_result c = contact_solve(d - q, s->plectrum_c, v.kp, 0.0);
        note_solve(s, c.iterations);
        force = c.force;
      }
      s->plectrum_s = string + force / (g2 * fs);
      s->plectrum_q = q + force / series;
      s->plectrum_p = tip;
      a += force / g2;
      b += force / g2;
      return;
    }
    case STRING_EXCITER_HAMMER:
    case STRING_EXCITER_PRESSED_HAMMER: {
      double gc = kGravity;
      bool start = event == EVENT_NOTE_ON;
      bool may_park = !start;
      if (type == STRING_EXCITER_PRESSED_HAMMER) {
        may_park = event == EVENT_IDLE;
        if (event == EVENT_NOTE_ON || event == EVENT_HELD)
          gc = -kGravity;  // pressed onto the string while the key is down
      }
      if (start) {
        s->hammer_v = s->params.hammer_velocity.value() * s->vx;
        s->hammer_y = -0.0001;
        s->hammer_e = -0.0001;
        s->hammer_s = 0.0;
      } else if (may_park && s->hammer_y < -1.0) {
        s->hammer_y = -1.0;
        s->hammer_v = 0.0;
        s->hammer_e = -1.0;
        s->hammer_s = 0.0;
      }
      const double series = v.rh * fs + kSeriesSpring;
      const double y = s->hammer_y + s->hammer_v / fs - gc / (fs * fs);
      const double vel = s->hammer_v - gc / fs;
      const double felt = (kSeriesSpring * s->hammer_y + v.rh * fs * s->hammer_e) / series + s->hammer_v / fs -
                          gc / (fs * fs);
      const double string = s->hammer_s + (a + b) / fs;
      const t_contact_result c = contact_solve(felt - string, s->hammer_c, v.kh, 0.0);
      note_solve(s, c.iterations);
      const double force = c.force;
      s->hammer_y = y - force / (v.mh * fs * fs);
      s->hammer_v = vel - force / (v.mh * fs);
      s->hammer_e = felt - force / series;
      s->hammer_s = string + force / (g2 * fs);
      a += force / g2;
      b += force / g2;
      return;
    }
    case STRING_EXCITER_BOW: {
      if (event == EVENT_NOTE_ON)
        s->bow_fb = s->params.bow_force.value() * s->fx;
      if (event == EVENT_RELEASE) {
        s->bow_fb = 0.0;
        return;
      }
      if (s->bow_fb == 0.0)
        return;
      const double velocity_now = bow_velocity(a + b, v.vb, v.vc, s->bow_fb, s->impedance);
      const double a_in = a;
      a = velocity_now - b;
      b = velocity_now - a_in;
      return;
    }
    default:
      return;
  }
}

void run_damper(t_string_machine* s, int event, bool gated, double pitch) {
  const StringMachineParameters& p = s->params;
  const double fs = s->fs_copy;
  double f0 = 0.0, gc = -kGravity;
  if (!gated || event == EVENT_IDLE) {
    f0 = s->md * kGravity;  // pressing on the string
  } else if (event == EVENT_NOTE_ON) {
    s->damper_v = -p.damper_velocity.value() *
                  exp2_fast(p.damper_velocity_kbd.value() * pitch * p.damper_velocity_kbd_sign);
    f0 = s->md * kGravity;
    gc = kGravity;
  } else if (event == EVENT_RELEASE) {
    s->damper_v = p.damper_velocity.value() *
                  exp2_fast(p.damper_velocity_kbd.value() * pitch * p.damper_velocity_kbd_sign);
    s->damper_y = -0.00001;
    s->damper_e = -0.00001;
    s->damper_s = 0.0;
  } else {  // lifted while the key is held
    if (s->damper_y < -1.0) {
      s->damper_y = -1.0;
      s->damper_v = 0.0;
      s->damper_e = -1.0;
      s->damper_s = 0.0;
    }
    gc = kGravity;
  }
  double& a = s->rail_a[s->damp_a];
  double& b = s->rail_b[s->damp_b];
  const double g2 = 2.0 * s->impedance;
  const double series = s->rd * fs + kSeriesSpring;
  const double felt = (kSeriesSpring * s->damper_y + s->rd * fs * s->damper_e) / series + s->damper_v / fs -
                      gc / (fs * fs);
  const double string = s->damper_s + (a + b) / fs;
  const t_contact_result c = contact_solve(felt - string, s->cd, s->kd, f0);
  note_solve(s, c.iterations);
  const double force = c.force;
  s->damper_y = s->damper_y + s->damper_v / fs - gc / (fs * fs) - force / (s->md * fs * fs);
  s->damper_v = s->damper_v - gc / fs - force / (s->md * fs);
  s->damper_e = felt - force / series;
  s->damper_s = string + force / (g2 * fs);
  a += force / g2;
  b += force / g2;
}

// The finger and anvil at the termination end: writes rail B there.
void run_termination(t_string_machine* s) {
  const double fs = s->fs_copy;
  const double g = s->impedance;
  const double a = s->rail_a[s->r];
  const double t3 = s->t3 + s->gravity_per_sample;
  const double t1 = s->t1 + (t3 - 2.0 * a) / fs;
  const double t2 = s->t2 + 2.0 * a / fs;
  const t_termination_solve f =
      termination_solve(t1, t2, s->tc, s->kf, s->ka, kGravity * s->mf, kGravity * s->mf + 2.0 * g * a);
  note_solve(s, f.iterations);
  s->t1 = t1 + (f.f2 - (g / (s->mf * fs) + 1.0) * f.f1) / (g * fs);
  s->t2 = t2 + (f.f1 - f.f2) / (g * fs);
  s->t3 = t3 - f.f1 / (s->mf * fs);
  s->rail_b[s->w] = static_cast<double>(s->g) * (a + (f.f1 - f.f2) / g);
}

}  // namespace

void string_machine_key_independent_allpass(t_string_machine* s) {
  // Held as at a note (the all-pass must stay stable).
  const double x = physical(s->params.inharmonicity);
  s->ap_a = (1.0 - (x + 1.0)) / (x + 2.0);
}

void string_machine_creation_state(t_string_machine* s) {
  const StringMachineParameters& p = s->params;
  const double fs = s->fs;
  s->impedance = 1.0;
  s->gravity = kGravity;
  s->fs_copy = fs;
  s->n = 178;
  s->e = 26;
  s->r = 0;
  s->u = 0;
  s->w = 178;
  s->exc_a = 152;
  s->exc_b = 26;
  s->g = 0.0f;  // fully damped until the first note-on
  s->loss_count = 0;
  s->lagrange[0] = 1.0;
  s->recompute = 1;
  const double wc = 6.2832 * p.string_cutoff.value() / fs;
  s->lp_b = wc / (wc + 2.0);
  s->lp_a1 = (wc - 2.0) / (wc + 2.0);
  string_machine_key_independent_allpass(s);
  const double h = (125.6 / fs) * 0.5;  // 20 Hz
  s->hp_k = 1.0 / (1.0 + h);
  s->hp_h_minus_1 = h - 1.0;
  s->gravity_per_sample = kGravity / fs;
  s->fx = s->sx = s->vx = 1.0;

  s->hammer_y = -0.001;
  s->hammer_e = -0.001;
  const double hammer_series = p.hammer_spring.value() + fs * p.hammer_damping.value();
  s->hammer_c = -(1.0 / (fs * fs * p.hammer_mass.value()) + 0.5 / fs + 1.0 / hammer_series);
  s->plectrum_c = -(1.0 / hammer_series + 0.5 / fs);

  s->kd = p.damper_stiffness.value();
  s->md = p.damper_mass.value();
  s->rd = p.damper_damping.value();
  s->cd = -(1.0 / (fs * fs * s->md) + 0.5 / fs + 1.0 / (p.damper_spring.value() + fs * s->rd));

  s->kf = p.finger_stiffness.value();
  s->mf = std::min(static_cast<double>(p.finger_mass.value()), 100.0);
  s->ka = p.anvil_stiffness.value();
  s->tc[0] = (-1.0 - 1.0 / (s->mf * fs)) / fs;
  s->tc[1] = 1.0 / fs;
  s->tc[2] = 1.0 / fs;
  s->tc[3] = -1.0 / fs;
}

void string_machine_reset(t_module* module) {
  t_string_machine* s = string_machine_record(module);
  s->impedance = 1.0;
  s->gravity = kGravity;
  s->fs_copy = s->fs;
  s->lagrange[0] = 1.0;
  s->lagrange[1] = s->lagrange[2] = s->lagrange[3] = s->lagrange[4] = 0.0;
  string_machine_key_independent_allpass(s);
  s->ap_x_prev = 0.0;
  s->ap_y_prev = 0.0;
  s->recompute = 1;
  s->damper_latch = 0;
  s->termination_latch = 0;
  s->u = s->r;
  fill_rail(s->rail_a, s->r - 4, s->w, 0.0);
  fill_rail(s->rail_b, s->r - 4, s->w, 0.0);
  s->lp_state = 0.0;
  s->hp_x_prev = 0.0;
  s->hp_y_prev = 0.0;
  s->plectrum_p = 1.0;
  s->plectrum_s = 0.0;
  s->plectrum_q = 0.0;
  s->hammer_y = -0.001;
  s->hammer_v = 0.0;
  s->hammer_e = -0.001;
  s->hammer_s = 0.0;
  s->bow_fb = 0.0;
}

void string_machine_changed(t_module* module, int id, int /*mode*/) {
  if (id == 8)
    string_machine_key_independent_allpass(string_machine_record(module));
}

void string_machine_set_sample_rate(t_module* module, int rate) {
  if (rate > 0)  // the note-on divides by it
    string_machine_record(module)->fs = static_cast<double>(rate);
}

void string_machine_tick(t_module* /*module*/) {}

void string_machine_process(t_module* module, int frames) {
  t_string_machine* s = string_machine_record(module);
  if (frames > kModuleBlockFrames)
    frames = kModuleBlockFrames;
  if (frames < 0)
    frames = 0;
  const float* gate = module_input_or_silence(module, 1);
  const float* velocity_in = module_input_or_silence(module, 2);
  const float* pitch_in = module_input_or_silence(module, 3);
  const float* key_in = module_input_or_silence(module, 4);
  float* out = module_output_buffer(module, 1);
  for (int k = 2; k <= 3; ++k) {
    if (float* silent = module_output_buffer(module, k))
      std::fill(silent, silent + frames, 0.0f);
  }
  const StringMachineParameters& p = s->params;
  const int type = p.exciter_on ? p.exciter_type : -1;
  const bool gated = p.damper_gated != 0;
  const bool pickup = p.pickup_on != 0;
  ExciterValues v = exciter_values(s);
  double* rail_a = s->rail_a;
  double* rail_b = s->rail_b;

  for (int i = 0; i < frames; ++i) {
    const double pitch = pitch_in[i];
    const double velocity = velocity_in[i];
    int event;
    if (gate[i] > kGateThreshold) {
      event = s->note ? EVENT_HELD : EVENT_NOTE_ON;
      s->note = 1;
    } else {
      event = s->note ? EVENT_RELEASE : EVENT_IDLE;
      s->note = 0;
    }
    if (event == EVENT_NOTE_ON)
      note_on(s, pitch, key_in[i], velocity);
    else if (event == EVENT_HELD)
      held(s, pitch);
    else if (event == EVENT_RELEASE)
      release(s, pitch);

    if (s->loss_count != 0) {
      s->g += s->loss_increment;
      --s->loss_count;
    }
    s->r = wrap(s->r + 1);
    s->u = wrap(s->u + 1);
    s->w = wrap(s->w + 1);
    s->exc_a = wrap(s->exc_a + 1);
    s->exc_b = wrap(s->exc_b + 1);
    s->damp_a = wrap(s->damp_a + 1);
    s->damp_b = wrap(s->damp_b + 1);
    s->pick_a = wrap(s->pick_a + 1);
    s->pick_b = wrap(s->pick_b + 1);

    // Filter end: fractional read, dispersion, loss, reflection.
    const int u = s->u;
    const double* c = s->lagrange;
    // The denormal guard on the newest tap keeps denormal numbers out of the loop.
    const double x = c[0] * (rail_b[u] + kDenormalGuard) + c[1] * rail_b[wrap(u - 1)] +
                     c[2] * rail_b[wrap(u - 2)] + c[3] * rail_b[wrap(u - 3)] + c[4] * rail_b[wrap(u - 4)];
    const double y = s->ap_a * x + (s->ap_x_prev - s->ap_a * s->ap_y_prev);
    const double lp = s->lp_b * (y + s->ap_y_prev) - s->lp_a1 * s->lp_state;
    s->ap_x_prev = x;
    s->ap_y_prev = y;
    s->lp_state = lp;
    rail_a[s->w] = -static_cast<double>(s->g) * lp;

    const double picked = rail_a[s->pick_a] + rail_b[s->pick_b];

    if (event == EVENT_NOTE_ON)
      note_exciter_values(s, v, pitch, velocity);
    if (type >= STRING_EXCITER_EXTERNAL && type <= STRING_EXCITER_BOW)
      run_exciter(s, type, event, v, velocity, rail_a[s->exc_a], rail_b[s->exc_b]);
    if (s->damper_latch)
      run_damper(s, event, gated, pitch);
    if (s->termination_latch)
      run_termination(s);
    else
      rail_b[s->w] = -static_cast<double>(s->g) * rail_a[s->r];

    // 20 Hz high-pass of the creation rate.
    const double heard = pickup ? picked : lp;
    const double hp = (heard - s->hp_x_prev - s->hp_h_minus_1 * s->hp_y_prev) * s->hp_k;
    s->hp_x_prev = heard;
    s->hp_y_prev = hp;
    if (out != nullptr)
      out[i] = static_cast<float>(2.0 * hp);
  }
  s->kh = v.kh;
  s->mh = v.mh;
  s->kp = v.kp;
  s->plectrum_reach = v.reach;
  s->vp = v.vp;
  s->vc = v.vc;
}
