// The brass model's process: per sample the note and envelope control turn
// the inputs into a mouth pressure, a lip opening ratio and a note, and the
// signal path runs the lip reed against the note's bore over four rings of
// 8192 doubles. Every delay the path reads is held below the ring length
// where it is set, so an index wraps with one addition.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "modular/gui_writer_calls.h"
#include "modular/module_ports.h"
#include "modular/toolkit/record_dsp.h"
#include "modules/wave_guide/brass.h"
#include "platform/denormals.h"
#include "random15.h"

namespace {

constexpr int kMask = kBrassRing - 1;
constexpr double kInvPi = 0.31830988618379;
// The largest pressure or flow the bore may hold, in units of the pressure
// that closes the lips (a playing bore stays near 1).
constexpr double kBoreLimit = 1.0e6;

// The ring index `delay` samples before g (delay 0 .. kBrassRing).
inline int ring(int g, int delay) { return (g - delay) & kMask; }

// tanh of x by table (see brass_table_lookup): the entry nearest |x|,
// floor(|x| * 65536 + 0.5), which is within the table exactly when
// |x| * 65536 + 0.5 is below its size (the conversion truncates as floor
// does for these values).
inline double table_lookup(const double* table, double x) {
  const double sign = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  const double v = std::fabs(x) * 65536 + 0.5;
  if (!(v < kBrassTanhSize))
    return sign;
  return sign * table[static_cast<int>(v)];
}

// An input sample; an absent input or a value that is not finite reads 0.
inline double input(const float* buffer, int i) {
  if (!buffer)
    return 0.0;
  const double v = buffer[i];
  return std::isfinite(v) ? v : 0.0;
}

inline int clamp_level(double k) {
  if (!(k >= 0))
    return 0;
  return k > 127 ? 127 : static_cast<int>(k);
}

inline void post(t_module* module, const Parameter& p) {
  module_gui_post_int(module->gui_writer, module, p.getId(), p.getPosition());
}

// The breath-noise band-pass for an envelope value (see
// brass_update_breath_noise), inline for the per-sample control.
inline void update_breath_noise(BrassParameters* s, double x) {
  const double H = static_cast<float>(s->p_reed_H.value());
  const double arg = s->reed_omega * s->reed_omega * 0.0016666666004392862 * x * H * s->p_reed_mu.value();
  const double sq = std::sqrt(arg > 0 ? arg : 0.0);
  s->noise_amplitude = s->p_noise_gain.value() * sq * sq * 0.0003600000143051148;
  double w = H > 0 ? sq * s->p_noise_color.value() * 6.283185308 * s->inv_rate / H : 0.0;
  // The band's lowest corner (w = 100), where a playing lip stays, is made
  // once, at compile time.
  struct Band {
    double a1, a2, b0;
    static constexpr Band at(double w) {
      const double a0 = w * w + 2 * w + 4;
      return {(2 * w * w - 8) / a0, (w * w - 2 * w + 4) / a0, 2 * w / a0};
    }
  };
  static constexpr Band kLowest = Band::at(100);
  const Band band = w > 100 ? Band::at(w) : kLowest;
  s->noise_a1 = band.a1;
  s->noise_a2 = band.a2;
  s->noise_b0 = band.b0;
}

// atan(x) / pi without the library's rounding-mode switch (which stalls the
// pipeline on every call) and with a short dependency chain: for |x| below
// 16 the Taylor polynomial of degree 7 around the nearest point n/64, its
// coefficients (for u = 64 x - n, |u| <= 1/2) made once at load; the next
// term is below 2e-18. Beyond 16 (and for NaN) the library.
class AtanOverPi {
public:
  static constexpr int kSteps = 64, kLimit = 16, kTerms = 8;
  AtanOverPi() {
    for (int n = 0; n <= kSteps * kLimit; ++n) {
      const double c = static_cast<double>(n) / kSteps, D = 1 + c * c;
      // The series of atan'(c + h) = 1 / (D + 2 c h + h^2), term by term.
      double b[kTerms] = {1 / D};
      b[1] = -2 * c * b[0] / D;
      for (int k = 2; k < kTerms; ++k)
        b[k] = -(2 * c * b[k - 1] + b[k - 2]) / D;
      double* t = table_[n];
      t[0] = std::atan(c) * kInvPi;
      double scale = kInvPi;
      for (int k = 1; k < kTerms; ++k) {
        scale /= kSteps;
        t[k] = b[k - 1] / k * scale;
      }
    }
  }
  double operator()(double x) const {
    const double a = std::fabs(x) * kSteps;
    if (!(a < kSteps * kLimit))
      return std::atan(x) * kInvPi;
    // a + 1.5 * 2^52 rounds a to the nearest integer in the low bits.
    const double r = a + 6755399441055744.0;
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    const double* t = table_[static_cast<std::uint32_t>(bits)];
    const double u = a - (r - 6755399441055744.0);
    const double u2 = u * u, u4 = u2 * u2;
    const double v = ((t[0] + t[1] * u) + u2 * (t[2] + t[3] * u)) +
                     u4 * ((t[4] + t[5] * u) + u2 * (t[6] + t[7] * u));
    return std::copysign(v, x);
  }

private:
  alignas(64) double table_[kSteps * kLimit + 1][kTerms];
};
const AtanOverPi atan_over_pi;

// The lip opening's shape z (atan(x) / pi + 0.5) + k, x = z / O (handed in
// as the caller made it, so its rounding is the caller's), remembering its
// last arguments: a bore at rest (a released note, silence) gives the same
// arguments sample after sample, and the atan is then not made again. Both
// are compared by their bits, so a result is only reused for exactly the
// same values (NaN never matches).
class LipShape {
public:
  explicit LipShape(double k) : k_(k) {}
  double operator()(double z, double x) {
    std::uint64_t z_bits, x_bits;
    std::memcpy(&z_bits, &z, sizeof z_bits);
    std::memcpy(&x_bits, &x, sizeof x_bits);
    if (z_bits != last_z_ || x_bits != last_x_ || !valid_) {
      last_z_ = z_bits;
      last_x_ = x_bits;
      valid_ = true;
      value_ = z * (atan_over_pi(x) + 0.5) + k_;
    }
    return value_;
  }

private:
  double k_;
  std::uint64_t last_z_ = 0, last_x_ = 0;
  bool valid_ = false;
  double value_ = 0.0;
};

// The hole's closing weight sin^2(c pi / 2) while the ramp c climbs by a
// fixed step each sample: sin and cos of the angle turned by a rotation per
// sample instead of a sine each (drifting by a few units in the last place
// over a ramp); made anew from the ramp's value when something else (a note)
// set the ramp.
class ClosingRamp {
public:
  explicit ClosingRamp(double step)
      : step_(step), cos_step_(std::cos(step * kHalfPi)), sin_step_(std::sin(step * kHalfPi)) {}
  // Climbs the ramp c by one step; the weight at its new value.
  double step(double& c) {
    if (!(c == at_)) {
      sin_ = std::sin(c * kHalfPi);
      cos_ = std::cos(c * kHalfPi);
    }
    c += step_;
    at_ = c;
    const double sn = sin_ * cos_step_ + cos_ * sin_step_;
    cos_ = cos_ * cos_step_ - sin_ * sin_step_;
    sin_ = sn;
    return sn * sn;
  }

private:
  static constexpr double kHalfPi = 1.5707963267949;
  double step_, cos_step_, sin_step_;
  double at_ = -1.0, sin_ = 0.0, cos_ = 1.0;
};

// The values the control half hands to the signal path for one sample.
struct Control {
  double vibrato_gamma = 1.0, vibrato_zeta = 1.0, bend = 0.0;
  bool quiet = false; // no breath noise (automatic tuning)
};

class Player {
public:
  Player(t_module* module, BrassParameters* s) : m_(module), s_(s) {}

  double gmin(int e) const { return s_->gamma_min[e]; }
  double range(int e) const { return s_->gamma_max[e] - s_->gamma_min[e]; }
  double level(int e, int k) const { return gmin(e) + range(e) * k * 0.007874015748031496; }
  // The level index of a pressure, trunc((x - gmin) * 127 / range + round),
  // within the table; a note without a range reads level 0.
  int level_of(int e, double x, double round) const {
    const double r = range(e);
    if (!(r > 0))
      return 0;
    return clamp_level(std::trunc((x - gmin(e)) * 127 / r + round));
  }
  double zeta_at(int e, int k) const { return s_->zeta_tuning[e][clamp_level(k)]; }

  void set_zeta_glide(double target, double inv_steps) {
    s_->zeta_ramp.target = target;
    s_->zeta_ramp.increment = (target - s_->zeta) * inv_steps;
  }

  void release(double inv_n, int n, bool by_gate) {
    const int e = s_->note;
    s_->envelope_state = 90;
    s_->wheel_follow_state = 104;
    s_->gamma_env_target = 0.0;
    s_->gamma_env_increment = -s_->gamma_env * inv_n;
    const int h = level_of(e, s_->gamma_env, 0.5);
    s_->velocity_level = h;
    s_->zeta_ramp.target = zeta_at(e, h > 0 ? h - 1 : 0);
    if (h > 0 && s_->gamma_env > 0) {
      const double steps = std::trunc((s_->gamma_env - gmin(e)) / s_->gamma_env * n / h);
      s_->release_steps = steps >= 1 ? frame_count(steps) : 1;
      s_->inv_release_steps = 1.0 / s_->release_steps;
      s_->zeta_ramp.increment = (s_->zeta_ramp.target - s_->zeta) * s_->inv_release_steps;
    } else {
      s_->release_steps = 1;
      s_->inv_release_steps = 1.0;
      s_->zeta_ramp.increment = 0.0;
    }
    s_->silent_count = 0;
    if (by_gate) {
      s_->signal_present = 0;
      s_->note_sounding = 0;
      s_->pitch_ratio = 1.0;
      if (s_->tuning_on)
        s_->tuning_state = BRASS_TUNING_IDLE;
    }
  }

  template <class P, class T>
  void load(P& p, T value) {
    p.setValue(static_cast<float>(value));
    post(m_, p);
  }

  void note_on(double pitch, double pressure) {
    noise_stale_ = true;
    s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
    const double kk = std::trunc(12 * pitch + 60.5);
    int interval = 0;
    double period = s_->note_period[s_->note];
    if (kk >= 1 && kk <= 127) {
      const int k = static_cast<int>(kk);
      int mm = s_->note_corresp_table[k];
      mm = mm < 0 ? 0 : (mm > 127 ? 127 : mm);
      interval = mm - s_->note;
      period = s_->note_period[mm];
      load(s_->p_note_selector, s_->note_corresp_table[mm]);
      double reed_frequency;
      if (s_->coarse_on != 0.0) {
        brass_update_reed_loss_target(s_);
        brass_update_reed_gain_target(s_);
        reed_frequency = s_->p_reed_frequency.value();
      } else {
        // The note's own values shown in the selectors, in this order.
        const std::pair<Parameter*, float> shown[] = {
            {&s_->p_gamma_selector, s_->gamma_coef[mm]},
            {&s_->p_gamma_min_selector, s_->gamma_min[mm]},
            {&s_->p_gamma_max_selector, s_->gamma_max[mm]},
            {&s_->p_frequency_shift, s_->freq_shift[mm]},
            {&s_->p_reed_frequency, s_->reed_freq[mm]},
            {&s_->p_reed_phase_lag, s_->reed_deph[mm]},
            {&s_->p_reed_quality_factor, s_->reed_Q[mm]},
            {&s_->p_reed_mu, s_->reed_mass[mm]},
            {&s_->p_reed_H, s_->reed_height[mm]},
            {&s_->p_reed_W, s_->reed_width[mm]},
            {&s_->p_vel_ref, static_cast<float>(s_->vel_ref_tuning[mm])},
            {&s_->p_gamma_ref, s_->gamma_ref_tuning[mm]},
            {&s_->p_tuning_done_led, static_cast<float>(s_->tuning_done[mm])}};
        for (const auto& [p, value] : shown)
          load(*p, value);
        s_->baU_ramp.target = static_cast<const float*>(s_->baU_ramp.table)[mm];
        s_->baU_ramp.increment = (s_->baU_ramp.target - *s_->baU_ramp.value) * s_->inv_N_gamma;
        s_->betax.target = s_->reed_loss_note[mm];
        s_->betax.increment = (s_->betax.target - s_->betax.current) * s_->inv_N_gamma;
        s_->betau.target = s_->reed_gain_note[mm];
        s_->betau.increment = (s_->betau.target - s_->betau.current) * s_->inv_N_gamma;
        reed_frequency = s_->reed_freq[mm];
      }
      s_->closing_ramp = 0.0;
      if (reed_frequency >= s_->min_reed_frequency && reed_frequency <= s_->max_reed_frequency) {
        s_->phase_crossfade = s_->reed_crossfade = 0.0;
        s_->Da_saved = s_->Da;
        s_->Dm_saved = s_->Dm;
        const double c[12] = {s_->aa1, s_->aa2, s_->aa3, s_->aaD, s_->aaDm1, s_->aaDm2,
                              s_->ba1, s_->ba2, s_->ba3, s_->ba4, s_->baDm1, s_->baDm2};
        for (int j = 0; j < 12; ++j)
          s_->saved_coefficients[j] = c[j];
        s_->reed_omega = s_->p_reed_frequency.value() * 6.28318530717958;
        s_->Na = s_->Da + s_->N_gamma;
        brass_update_reed_filter(s_);
        s_->Da_target = s_->Da;
        s_->Da_increment = (s_->Da_target - s_->Da_current) / s_->Na;
      }
      s_->note_prev = s_->note;
      s_->note = mm;
      note_changed_ = true;
    }
    const int n = static_cast<int>(s_->p_overblow_note.value());
    const double hole = s_->p_register_hole.value();
    s_->register_weight = s_->note >= n ? hole : 1.0;
    s_->register_weight_prev = s_->note_prev < n ? 1.0 : s_->register_weight;
    s_->note_pressure = pressure;
    const double samples = std::floor(s_->p_transient_nb_periods.value() * period * s_->rate);
    s_->transient_samples = frame_count(samples);
    s_->transient_counter = 0;
    s_->pitch_tracking_active = 0;

    if (s_->tuning_on) {
      start_tuning();
      s_->note_sounding = 1;
      return;
    }
    const int e = s_->note;
    double target = s_->gamma_env_target;
    const bool fresh = s_->silent_count > 20;
    bool attack = false;
    if (fresh && !s_->mod_wheel_on) {
      s_->wheel_state = BRASS_WHEEL_IDLE;
      s_->wheel_first = 1;
      attack = true;
    } else {
      s_->legato = fresh ? 0 : 1;
      if (s_->wheel_state == BRASS_WHEEL_IDLE) {
        if (fresh) {
          attack = true;
        } else {
          const int h = clamp_level(std::floor(pressure * 127));
          s_->gamma_sustain = level(e, h);
          s_->velocity_level = h;
          target = s_->gamma_env_target = s_->gamma_sustain;
          s_->gamma_env_increment = (target - s_->gamma_env) * s_->inv_N_legato;
          set_zeta_glide(zeta_at(e, h), s_->inv_N_legato);
        }
      } else {
        s_->wheel_follow_state = 103;
        const int h = clamp_level(s_->wheel_level);
        set_zeta_glide(zeta_at(e, h), s_->inv_N_gamma);
        target = s_->gamma_sustain = s_->gamma_env_target = level(e, h);
        s_->gamma_env_increment = (target - s_->gamma_env) * s_->inv_N_gamma;
      }
    }
    if (attack) {
      const int h = clamp_level(std::floor(pressure * 127));
      s_->gamma_sustain = level(e, h);
      s_->velocity_level = h;
      target = s_->gamma_sustain * s_->inv_sustain_time;
      if (target > s_->gamma_max[e])
        target = s_->gamma_max[e];
      s_->gamma_env_target = target;
      const double x = s_->p_attack_mod.value() * (64 - h);
      const double i = std::floor(x), a = (x - i) * 0.6931471805599453;
      const double F = std::ldexp(1 + a + a * a * (0.5 + 0.20006400346755981 * a), static_cast<int>(i));
      s_->gamma_env_increment = (target - s_->gamma_env) * s_->inv_N_attack1 / F;
      s_->zeta_ramp.target = zeta_at(e, level_of(e, target, 0.0));
      s_->zeta_ramp.increment = (s_->zeta_ramp.target - s_->zeta) * s_->inv_N_attack1 / F;
      s_->legato = 0;
    }
    if (target - s_->gamma_env > 1) {
      s_->envelope_state = 87;
    } else if (interval < -7 && s_->gamma_env > 0) {
      s_->envelope_state = 90;
      s_->gamma_env_target = 0.0;
      s_->gamma_env_increment = -s_->gamma_env * s_->inv_N_legato;
      s_->reattack_pending = 1;
      s_->reattack_target = target;
    } else {
      s_->envelope_state = 87;
    }
    s_->note_sounding = 1;
  }

  // Moves the envelope one step; true when it reached its target.
  bool step_envelope(bool with_zeta) {
    const double diff = s_->gamma_env_target - s_->gamma_env;
    if (std::fabs(diff) > std::fabs(s_->gamma_env_increment)) {
      s_->gamma_env += s_->gamma_env_increment;
      if (with_zeta)
        s_->zeta += s_->zeta_ramp.increment;
      return false;
    }
    s_->gamma_env = s_->gamma_env_target;
    if (with_zeta)
      s_->zeta = s_->zeta_ramp.target;
    return true;
  }

  void wheel(double w) {
    if (!s_->note_sounding || w == s_->wheel_value)
      return;
    const int e = s_->note;
    s_->wheel_state = 100;
    s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
    const int o = clamp_level(std::floor(w * 127));
    s_->wheel_level = o;
    int& h = s_->velocity_level;
    if (s_->wheel_first) {
      s_->wheel_first = 0;
      s_->wheel_follow_state = o < h ? 101 : (o == h ? 103 : 102);
    } else if (s_->wheel_follow_state == 102) {
      if (o <= h)
        s_->wheel_follow_state = 103;
    } else if (s_->wheel_follow_state == 101) {
      if (o >= h)
        s_->wheel_follow_state = 103;
    } else if (s_->wheel_follow_state == 103) {
      if (o != h) {
        s_->gamma_sustain = s_->gamma_env_target = level(e, o);
        s_->envelope_state = 87;
        s_->gamma_env_increment = (s_->gamma_env_target - s_->gamma_env) * s_->inv_N_gamma;
        set_zeta_glide(zeta_at(e, o), s_->inv_N_gamma);
        h = o;
      }
    } else if (s_->wheel_follow_state == 104) {
      s_->gamma_sustain = level(e, o);
      h = o;
    }
    s_->wheel_value = w;
  }

  void envelope() {
    const int e = s_->note;
    switch (s_->envelope_state) {
    case 87:
      if (step_envelope(true)) {
        s_->envelope_state = 88;
        s_->gamma_env_target = s_->gamma_sustain;
        s_->gamma_env_increment = (s_->gamma_sustain - s_->gamma_env) * s_->inv_N_attack2;
        set_zeta_glide(zeta_at(e, level_of(e, s_->gamma_sustain, 0.5)), s_->inv_N_attack2);
      }
      break;
    case 88:
      if (step_envelope(true)) {
        s_->envelope_state = 89;
        s_->sustain_counter = 0;
      }
      break;
    case 89:
      ++s_->sustain_counter;
      if (s_->sustain_counter > s_->N_sustain_auto && s_->wheel_state != 100)
        release(s_->inv_N_release_auto, s_->N_release_auto, false);
      break;
    case 90: {
      const bool reached = step_envelope(true);
      int& h = s_->velocity_level;
      if (!reached && !s_->reattack_pending && h > 0 && level_of(e, s_->gamma_env, 0.5) <= h - 1) {
        s_->zeta = zeta_at(e, h);
        h = h - 1 > 0 ? h - 1 : 0;
        set_zeta_glide(zeta_at(e, h), s_->inv_release_steps);
      }
      if (reached) {
        if (s_->reattack_pending) {
          s_->envelope_state = 87;
          s_->gamma_env_target = s_->reattack_target;
          s_->gamma_env_increment = s_->reattack_target * s_->inv_N_legato;
          set_zeta_glide(zeta_at(e, h), s_->inv_N_legato);
          s_->reattack_pending = 0;
        } else {
          ++s_->silent_count;
        }
      }
      break;
    }
    default:
      break;
    }
  }

  void breath(double b, double q) {
    const int e = s_->note;
    const double T = b != 0 ? s_->gamma_max[e] * b : 0.0;
    s_->gamma_env_target = T;
    s_->gamma_env_increment = (T - s_->gamma_env) * s_->inv_N_gamma;
    const double z = T > gmin(e) ? (1 - q * s_->p_breath_sensitivity.value()) * zeta_at(e, level_of(e, T, 0.0))
                                  : zeta_at(e, 0);
    set_zeta_glide(z, s_->inv_N_gamma);
    step_envelope(true);
  }

  // Control half of one sample.
  Control control(int i, const float* const* in) {
    Control c;
    const double G = input(in[2], i), v = input(in[3], i), w = input(in[4], i), b = input(in[5], i);
    c.bend = input(in[6], i);
    const double d = G - s_->gate_prev;
    s_->gate_prev = G;
    if (d < -0.5)
      release(s_->inv_N_release, s_->N_release, true);
    else if (d > 0.5)
      note_on(input(in[0], i), input(in[1], i));
    // The band-pass follows the envelope; a held level (or silence) keeps
    // the filter of the sample before.
    if (noise_stale_ || !(s_->gamma_env == noise_level_)) {
      update_breath_noise(s_, s_->gamma_env);
      noise_level_ = s_->gamma_env;
      noise_stale_ = false;
    }
    if (s_->breath_state == BRASS_BREATH_ON) {
      breath(b, c.bend);
      c.bend = 0.0;
      return c;
    }
    wheel(w);
    if (s_->tuning_on) {
      tune();
      c.quiet = true;
      return c;
    }
    envelope();
    c.vibrato_gamma = 1 + v * s_->p_vibrato_gain_gamma.value();
    c.vibrato_zeta = 1 + v * s_->p_vibrato_gain_zeta.value();
    return c;
  }

  // Pitch measurement on the fundamental of this sample and the one before.
  void measure(double fd, double prev) {
    ++s_->crossing_count;
    if (s_->correct_pitch_on) {
      if (s_->envelope_state == 89 && !s_->pitch_tracking_active) {
        if (++s_->transient_counter > s_->transient_samples) {
          s_->transient_counter = 0;
          s_->pitch_tracking_active = 1;
          s_->first_correction = 1;
          s_->crossing_total = 0;
        }
      }
      if (std::fabs(fd) > s_->signal_peak)
        s_->signal_peak = std::fabs(fd);
    }
    if (!(prev < 0 && 0 <= fd))
      return;
    s_->signal_present = s_->signal_peak > s_->signal_threshold;
    if (!s_->signal_present)
      s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
    s_->signal_peak = 0.0;
    if (++s_->crossing_total > pitchtrack_wait_) {
      s_->crossing_total = 0;
      s_->pitch_ready = 1;
    }
    const double cf = fd / (fd - prev);
    s_->measured_period = (s_->crossing_count + s_->crossing_fraction - cf) * s_->inv_rate;
    s_->crossing_count = 0;
    s_->crossing_fraction = cf;
    const double expected = s_->note_period[s_->note];
    s_->frequency_error = 1 / s_->measured_period - 1 / expected;
    s_->pitch_ratio = expected / s_->measured_period;
    if (!(s_->pitch_tracking_active && s_->pitch_ready))
      return;
    s_->pitch_ready = 0;
    judge(s_->pitch_ratio);
  }

  // Judges a due measurement: a ratio near 1 corrects the tuning value, a
  // ratio within 0.05 % of 1 marks the note in tune.
  void judge(double t) {
    if ((t > 1.0005 && t < 1.05946) || (t > 0.943874 && t < 0.9995)) {
      s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
      correct(t);
    } else if (t > 0.9995 && t < 1.0005) {
      s_->pitch_verdict = 123;
    } else if (t > 1.5) {
      s_->pitch_verdict = 125;
    } else if (t < 0.7) {
      s_->pitch_verdict = 126;
    }
  }

  void correct(double t) {
    double* value = s_->tuning_value;
    if (!value)
      return;
    const double fe = s_->frequency_error, fp = s_->frequency_error_prev;
    // A secant step over a vanishing error difference would jump anywhere:
    // take a first step again instead.
    if (!s_->first_correction && !(std::fabs(fe - fp) > 1e-9))
      s_->first_correction = 1;
    if (s_->first_correction) {
      s_->first_correction = 0;
      s_->tuning_value_prev = *value;
      const double step = s_->p_tuning_param_first_step.value() * s_->tuning_direction;
      *value += t > 1 ? -step : step;
      s_->frequency_error_prev = fe;
      return;
    }
    const double V = *value, Vp = s_->tuning_value_prev;
    s_->tuning_value_prev = V;
    double next = V + fe * (Vp - V) / (fe - fp);
    s_->frequency_error_prev = fe;
    if (!std::isfinite(next))
      next = V;
    if (next > s_->tuning_max) {
      next = s_->tuning_max;
      s_->first_correction = 1;
    } else if (next < s_->tuning_min) {
      next = s_->tuning_min;
      s_->first_correction = 1;
    }
    *value = next;
  }

  void start_tuning() {
    const int e = s_->note;
    s_->tuning_state = 114;
    s_->tuning_mode_code = BRASS_TUNING_BAU;
    s_->tuning_row = s_->reed_baU[e];
    s_->baU = 0.0;
    s_->tuning_value = &s_->baU;
    s_->tuning_min = s_->baU_tuning_min;
    s_->tuning_max = s_->baU_tuning_max;
    s_->tuning_direction = 1;
    s_->tuning_timer = 0.0;
    s_->tuning_wait_done = 0;
    s_->zeta = s_->zeta_note[e];
    s_->baU_ramp = {s_->zeta_note, &s_->zeta, 0.0, static_cast<double>(s_->zeta_note[e])};
    s_->gamma_env_target = s_->gamma_ref_tuning[e];
    s_->gamma_env_increment = (s_->gamma_env_target - s_->gamma_env) * s_->inv_N_attack1;
    s_->envelope_state = 87;
    s_->signal_present = 0;
    brass_clear_lines(s_);
    lines_cleared_ = true;
  }

  void retarget(double target, double rate) {
    s_->gamma_env_target = target;
    s_->gamma_env_increment = (target - s_->gamma_env) * rate;
    s_->envelope_state = 87;
  }

  void end_run(double release_rate, bool clear_mark) {
    s_->tuning_state = BRASS_TUNING_IDLE;
    s_->gamma_env_target = 0.0;
    s_->gamma_env_increment = -s_->gamma_env * release_rate;
    s_->envelope_state = 90;
    if (clear_mark) {
      s_->tuning_done[s_->note] = 0;
      s_->p_tuning_done_led.setValue(0);
      post(m_, s_->p_tuning_done_led);
    }
  }

  // One sample of the automatic tuning procedure.
  void tune() {
    const int e = s_->note;
    if (s_->envelope_state == 87) {
      if (step_envelope(false))
        s_->envelope_state = 89;
    } else if (s_->envelope_state == 90) {
      step_envelope(false);
    }
    const bool sustain = s_->envelope_state == 89;
    const bool speaks = s_->signal_present != 0;
    const int verdict = s_->pitch_verdict;
    const bool judged = verdict == 123 || verdict == 125 || verdict == 126;
    int& h = s_->velocity_level;
    h = clamp_level(h);
    const double step = h > 19 ? s_->fifty_over_rate : s_->ten_over_rate;
    switch (s_->tuning_state) {
    case 114:
      if (sustain && !s_->tuning_wait_done) {
        s_->pitch_tracking_active = 0;
        s_->transient_counter = 0;
        if (speaks) {
          s_->tuning_timer += s_->inv_rate;
          if (s_->tuning_timer > 1) {
            s_->tuning_timer = 0;
            s_->tuning_wait_done = 1;
          }
        }
      } else if (s_->tuning_wait_done && verdict == 123) {
        s_->baU_pitch[e] = static_cast<float>(s_->baU);
        s_->tuning_mode_code = BRASS_TUNING_ZETA;
        s_->tuning_state = 115;
        s_->tuning_row = s_->zeta_tuning[e];
        s_->tuning_value = &s_->zeta;
        s_->tuning_min = s_->zeta_tuning_min;
        s_->tuning_max = s_->zeta_tuning_max;
        s_->tuning_direction = -1;
        s_->baU_ramp = {s_->baU_pitch, &s_->baU, 0.0, s_->baU};
        retarget(s_->gamma_env_target + 1.0 / 127, s_->fifty_over_rate);
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
      }
      break;
    case 115:
      if (judged && speaks) {
        double target = s_->gamma_env_target + 1.0 / 127;
        if (target >= s_->gamma_max[e]) {
          target = s_->gamma_max[e];
          s_->tuning_state = 116;
        }
        retarget(target, s_->fifty_over_rate);
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
      }
      break;
    case 116:
      if (!speaks) {
        s_->gamma_min[e] = static_cast<float>(s_->gamma_env - (s_->gamma_max[e] - s_->gamma_env) * 0.016);
        const int j = level_of(e, s_->gamma_ref_tuning[e], 0.0);
        s_->vel_ref_tuning[e] = j;
        s_->reed_baU[e][j] = s_->baU_pitch[e];
        s_->zeta_tuning[e][j] = s_->zeta_note[e];
        s_->zeta_tuning[e][0] = s_->zeta_tuning[e][1] = s_->zeta;
        s_->tuning_state = 117;
        s_->gamma_env_target = 0.0;
        s_->gamma_env_increment = -s_->gamma_env * s_->inv_N_release;
        s_->envelope_state = 90;
      } else if (judged) {
        const double target = s_->gamma_env_target - 1.0 / 127;
        retarget(target, target < 0.45 ? s_->ten_over_rate : s_->fifty_over_rate);
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
      }
      break;
    case 117:
      if (s_->gamma_env == 0.0) {
        s_->tuning_state = 118;
        h = clamp_level(s_->vel_ref_tuning[e]);
        const double target = level(e, h);
        s_->gamma_env_target = target;
        s_->gamma_env_increment = target * s_->inv_N_attack1;
        s_->envelope_state = 87;
        s_->zeta = zeta_at(e, h);
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
        s_->tuning_wait_done = 0;
      }
      break;
    case 118:
      if (sustain && speaks) {
        s_->tuning_timer += s_->inv_rate;
        if (s_->tuning_timer > 1) {
          s_->tuning_timer = 0;
          s_->tuning_state = 119;
        }
      }
      break;
    case 119:
      if (verdict == 123 && sustain) {
        if (h < s_->vel_ref_tuning[e] || h >= 127)
          s_->tuning_state = 120;
        else
          ++h;
        retarget(level(e, h), step);
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
      }
      break;
    case 120:
      if (judged) {
        const double value = *s_->tuning_value;
        s_->tuning_row[h] = value > 0 ? value : s_->tuning_row[h < 127 ? h + 1 : 127];
        s_->pitch_verdict = BRASS_PITCH_UNKNOWN;
        if (h == 0) {
          end_run(step, s_->tuning_mode_code == BRASS_TUNING_BAU);
          break;
        }
        retarget(level(e, h - 1), s_->ten_over_rate);
        --h;
      } else if (!speaks) {
        if (h >= 8) {
          s_->tuning_state = 114;
          h = clamp_level(s_->vel_ref_tuning[e]);
          s_->zeta = zeta_at(e, h);
          retarget(level(e, h), step);
        } else {
          for (int k = h; k >= 0; --k)
            s_->tuning_row[k] = s_->tuning_row[k + 1];
          end_run(s_->tuning_mode_code == BRASS_TUNING_ZETA ? s_->inv_N_release : step, true);
        }
      }
      break;
    default:
      break;
    }
  }

  int pitchtrack_wait_ = 20;
  // Set when the rings were cleared (a tuning starts) for the process's own
  // copies of the newest bore values.
  bool lines_cleared_ = false;
  // Set when a note's records (and the reed's saved filter) were taken up.
  bool note_changed_ = true;
  // The envelope value the breath-noise filter was last made for; stale
  // when the block starts and after a note's reed values were loaded.
  double noise_level_ = 0.0;
  bool noise_stale_ = true;

private:
  t_module* m_;
  BrassParameters* s_;
};

// Whether every weight the process lays on the pressure and flow rings for
// the bore's history of notes e and f and the radiation is finite (so that
// rings of 0 give sums of 0).
bool records_finite(const BrassParameters* s, int e, int f) {
  double sum = 0.0;
  for (int n : {e, f}) {
    for (int k = 0; k <= 5; ++k)
      sum += std::fabs(s->bc[n][k]) + std::fabs(s->ac[n][k]) + std::fabs(s->bcD[n][k]) + std::fabs(s->acD[n][k]);
  }
  const double rad[10] = {s->rad_u_1, s->rad_u_2, s->rad_u_3, s->rad_u_4, s->rad_u_5,
                          s->rad_p_1, s->rad_p_2, s->rad_p_3, s->rad_p_4, s->rad_p_5};
  for (double v : rad)
    sum += std::fabs(v);
  return std::isfinite(sum);
}

}  // namespace

double brass_table_lookup(const BrassParameters* s, double x) { return table_lookup(s->tanh_table, x); }

double brass_pressure_curve(const BrassParameters* s, double x) {
  const double kb = s->p_burger_coef.value();
  const double e = 1 - kb * x;
  const double m = e * (std::atan(5 * e) * kInvPi + 0.5) + 0.06360900502471;
  return (1 - std::pow(std::fabs(m), 0.4)) * 2.5 / kb;
}

void brass_update_breath_noise(BrassParameters* s, double x) { update_breath_noise(s, x); }

void brass_measure_pitch(t_module* module, double fd, double previous) {
  BrassParameters* s = brass_state(module);
  Player player(module, s);
  player.pitchtrack_wait_ = static_cast<int>(s->p_pitchtrack_wait.value());
  player.measure(fd, previous);
}

void brass_judge_pitch(t_module* module, double ratio) {
  BrassParameters* s = brass_state(module);
  s->pitch_ratio = ratio;
  Player(module, s).judge(ratio);
}

void brass_process(t_module* module, int frames) {
  // A released note's bore decays into denormal numbers, where every
  // operation of the lip law costs many times more; they are read as 0 (as
  // the plug-in's audio thread does anyway).
  KvfDenormalGuard denormals;
  BrassParameters* s = brass_state(module);
  Player player(module, s);
  const float* in[7];
  for (int k = 0; k < 7; ++k)
    in[k] = module_input_buffer(module, k + 1);
  float* out_sound = module_output_buffer(module, 1);
  float* out_fundamental = module_output_buffer(module, 2);

  const double O = s->p_reed_opening.value(), V = s->p_reed_viscosity.value();
  const double I = s->p_reed_flow_inertia.value(), H = s->p_hole_closing_time.value();
  const float loss_rad = brass_radiation_loss(s);
  player.pitchtrack_wait_ = static_cast<int>(s->p_pitchtrack_wait.value());
  const double k_off = 4 * (0.5 - std::atan(4 / O) * kInvPi);
  const double c_flow = (2 / s->rate) * -500;
  const double four_v = 4 * V, half_over_v = 0.5 / V, inv_v = 1 / V;
  const bool burger = s->p_burger_coef.value() != 0.0f;
  LipShape shape_1(k_off), shape_2(k_off);
  ClosingRamp closing(s->inv_N_hole);
  const double inv_o = 1 / O;

  const double* tanh_table = s->tanh_table;
  // The set-up the loop reads but never changes (only brass_changed does).
  const double out_divisor = s->rate * s->apex_distance * 0.0029411764705882353;
  const double unit_gain = s->unit_gain;
  const double phase_step = 44.1 / s->sample_rate;
  double* p = s->lines[0];
  double* u = s->lines[1];
  double* y = s->lines[2];
  double* f3 = s->lines[3];
  int g = s->line_position;
  bool blown = false;
  bool finite_records = false;
  // The bore's newest pressure and flow, kept at hand for the next sample.
  double p1 = p[ring(g, 1)], u1 = u[ring(g, 1)];

  for (int i = 0; i < frames; ++i) {
    const Control c = player.control(i, in);
    const int e = s->note, f = s->note_prev;

    if (player.lines_cleared_) {
      player.lines_cleared_ = false;
      p1 = p[ring(g, 1)];
      u1 = u[ring(g, 1)];
    }
    if (player.note_changed_) {
      player.note_changed_ = false;
      finite_records = records_finite(s, s->note, s->note_prev);
    }
    // A bore at rest (its pressure and flow rings all 0, finite weights)
    // gives 0 for every sum of the bore's history and the radiation taps:
    // they are left out.
    const bool rest = s->rest_samples >= kBrassRing && finite_records;

    // Transient filter.
    if (s->transient_filter_on) {
      const double* b = s->transient_b[e];
      const double* a = s->transient_a[e];
      s->gamma = b[0] * s->gamma_env + b[1] * s->transient_x1 + b[2] * s->transient_x2 -
                 a[1] * s->transient_y1 - a[2] * s->transient_y2;
      s->transient_y2 = s->transient_y1;
      s->transient_y1 = s->gamma;
      s->transient_x2 = s->transient_x1;
      s->transient_x1 = s->gamma_env;
    } else {
      s->gamma = s->gamma_env;
    }

    // Breath noise.
    const double xn = kvf_rand() * s->rand_scale - 1;
    const double vn = s->noise_b0 * (xn - s->noise_x2) - s->noise_a1 * s->noise_y1 - s->noise_a2 * s->noise_y2;
    const double N = c.quiet ? 0.0 : vn * s->noise_amplitude;

    // Crossfades.
    double hw;
    if (s->closing_ramp < 1) {
      hw = closing.step(s->closing_ramp);
    } else {
      s->closing_ramp = 1;
      hw = 1;
    }
    if (s->phase_crossfade < 1)
      s->phase_crossfade += phase_step;
    else
      s->phase_crossfade = 1;
    const double cp = s->phase_crossfade;
    if (s->reed_crossfade < 1)
      s->reed_crossfade += s->inv_N_slide;
    else
      s->reed_crossfade = 1;
    const double cr = s->reed_crossfade;

    // Ramps.
    auto glide = [](double& current, double target, double increment) {
      if (std::fabs(target - current) > std::fabs(increment))
        current += increment;
      else
        current = target;
    };
    glide(*s->baU_ramp.value, s->baU_ramp.target, s->baU_ramp.increment);
    glide(s->betax.current, s->betax.target, s->betax.increment);
    glide(s->betau.current, s->betau.target, s->betau.increment);
    int D;
    if (s->mode_sign != 1.0) {
      glide(s->Da_current, s->Da_target, s->Da_increment);
      const double fd = std::floor(s->Da_current);
      D = fd >= 1 ? (fd <= kBrassRing - 3 ? static_cast<int>(fd) : kBrassRing - 3) : 1;
    } else {
      D = s->Da;
    }

    // Mouth pressure, and the lip opening's second shape, which reads only
    // older lip values: made before the reed filter, whose result the next
    // steps wait for, so that its work runs meanwhile.
    s->gamma *= c.vibrato_gamma;
    const double P = s->gamma;
    const bool two_shapes = s->Dm != 0;
    double e2 = 0.0;
    if (two_shapes) {
      const double z2 = (1 - P) + cp * y[ring(g, s->Dm)] + (1 - cp) * y[ring(g, s->Dm_saved)];
      e2 = shape_2(z2, z2 * inv_o);
    }

    // Reed filter. The path from one sample to the next runs through the
    // previous sample's bore (p1, u1): the filter's other terms, the noise
    // and the mouth pressure are summed first, that one is added last.
    const double bu = s->betau.current;
    auto xr = [&](int k) {
      const int j = ring(g, k);
      return p[j] + bu * u[j] * u[j];
    };
    auto reed = [&](int Dr, const double* co) {
      // co: aa1 aa2 aa3 aaD aaDm1 aaDm2 ba1 ba2 ba3 ba4 baDm1 baDm2, the
      // weight of the newest input (ba1) left to the caller.
      return co[7] * xr(2) + co[10] * xr(Dr + 1) + co[1] * y[ring(g, 2)] + co[3] * y[ring(g, Dr)] +
             co[4] * y[ring(g, Dr + 1)] + co[0] * y[ring(g, 1)];
    };
    const double now[12] = {s->aa1, s->aa2, s->aa3, s->aaD, s->aaDm1, s->aaDm2,
                            s->ba1, s->ba2, s->ba3, s->ba4, s->baDm1, s->baDm2};
    const int Dr = H == 0 ? D : s->Da;
    double older = reed(Dr, now), newest = now[6];
    if (H != 0 && cr != 1) {
      older = cr * older + (1 - cr) * reed(s->Da_saved, s->saved_coefficients);
      newest = cr * newest + (1 - cr) * s->saved_coefficients[6];
    }
    older += N;
    const double xr1 = p1 + bu * u1 * u1;
    const double Y = older + newest * xr1;

    // Lip opening.
    const double z_older = older + (1 - P);
    const double z1 = z_older + newest * xr1;
    const double e1 = shape_1(z1, z_older * inv_o + (newest * inv_o) * xr1);
    double E = e1;
    if (two_shapes)
      E = 0.5 * ((e2 + e1) + table_lookup(tanh_table, e2 - e1) * (e1 - e2));
    double lip = s->choc_sign == 1.0 ? P + e1 - 1 : Y;
    // Without lip losses the divisor is sqrt(1) = 1: the division and the
    // root (both on the path from one sample to the next) are left out.
    const double bx = s->betax.current;
    double S = c.vibrato_zeta * s->zeta * E;
    if (bx != 0.0)
      S = S / std::sqrt(1 + bx * E * E);
    if (!(S >= 1e-6))
      S = 1e-6;


    // Bore history.
    auto direct = [&](int n) {
      double sum = 0;
      for (int k = 1; k <= 5; ++k)
        sum += s->bc[n][k] * u[ring(g, k)] + s->ac[n][k] * p[ring(g, k)];
      return sum;
    };
    auto delayed = [&](int n, int delay) {
      double sum = 0;
      for (int k = 0; k <= 4; ++k)
        sum += s->bcD[n][k] * u[ring(g, delay + k)] + s->acD[n][k] * p[ring(g, delay + k)];
      return sum;
    };
    auto delay_of = [](int d) { return d < 0 ? 0 : (d > kBrassMaxBoreDelay ? kBrassMaxBoreDelay : d); };
    const int B = delay_of(s->bore_delay[e]);
    double P_hist, c0;
    if (H == 0) {
      P_hist = rest ? 0.0 : direct(e) + delayed(e, B);
      c0 = s->bc[e][0];
    } else if (rest) {
      P_hist = 0.0;
      c0 = hw * s->bc[e][0] + (1 - hw) * s->bc[f][0];
    } else {
      const double W = s->register_weight * hw + s->register_weight_prev * (1 - hw);
      const int Rg = delay_of(s->reg_delay[e]);
      // The register path weighs 1 - W: below the register hole's note W
      // is 1 and that path's taps are left out (they would add 0).
      P_hist = hw * direct(e) + W * hw * delayed(e, B);
      if (W != 1)
        P_hist += (1 - W) * hw * delayed(e, Rg);
      if (hw != 1) {
        const int Bf = delay_of(s->bore_delay[f]);
        double old = direct(f) + W * delayed(f, Bf);
        if (W != 1)
          old += (1 - W) * delayed(f, delay_of(s->reg_delay[f]));
        P_hist += (1 - hw) * old;
      }
      c0 = hw * s->bc[e][0] + (1 - hw) * s->bc[f][0];
    }

    // Flow.
    const double h = c_flow * (c.bend + s->baU) * p1 + 0.999 * s->inertia_state_2;
    // Without flow inertia its two terms are 0: their divisions are left
    // out. What does not wait for S is summed first.
    const double r_older = P - P_hist - c0 * h;
    double r = r_older, inv_s = 0.0;
    if (I != 0) {
      inv_s = 1 / S;
      r += I * s->flow_prev * inv_s;
    }
    // Without a pressure difference there is no flow through the lips (a
    // bore at rest makes none of this), nor with one that is not a number.
    double un = h, pn = P_hist + c0 * h;
    double F = 0.0;
    if (r > 0 || r < 0) {
      double l = c0, mm = S * c0;
      if (I != 0) {
        l += I * s->opening_prev * inv_s * inv_s;
        mm += I * s->opening_prev * inv_s;
      }
      const double sg = r > 0 ? 1.0 : -1.0;
      const double w = half_over_v * mm * (mm + std::sqrt(mm * mm + four_v));
      const double t = table_lookup(tanh_table, r * inv_v);
      // F = sg (S q - l S^2) / 2 with q the root below: the flow and the
      // pressure each take one multiply-add once q is known.
      const double arg = mm * mm + 4 * r * (t + sg * w) / (w + 1);
      const double q = std::sqrt(arg > 0 ? arg : 0.0);
      const double half = 0.5 * sg * S, lS2 = -(half * l * S);
      F = lS2 + half * q;
      un = (h + lS2) + half * q;
      pn = (P_hist + c0 * (h + lS2)) + (c0 * half) * q;
    }
    // A bore driven far past any pressure the lips can close against (a
    // huge input or a set-up the flow law cannot follow) writes silence, and
    // the whole bore is cleared at the end of the block: what the rings hold
    // would otherwise ring on at that size, or overflow, for ever.
    if (!(std::fabs(un) <= kBoreLimit) || !(std::fabs(pn) <= kBoreLimit)) {
      un = pn = 0.0;
      blown = true;
    }

    // Fundamental.
    const double* pb = s->pitch_tracking_b[e];
    const double* pa = s->pitch_tracking_a[e];
    double Fd = pb[0] * pn;
    for (int k = 1; k <= 4; ++k)
      Fd += pb[k] * p[ring(g, k)] - pa[k] * f3[ring(g, k)];
    // The same for the lip's and the fundamental's own rings (the band-pass
    // of a set-up that gave no finite filter, say).
    if (!(std::fabs(Fd) <= kBoreLimit) || !(std::fabs(lip) <= kBoreLimit)) {
      Fd = lip = 0.0;
      blown = true;
    }
    if (s->note_sounding)
      player.measure(Fd, f3[ring(g, 1)]);

    p[g] = p1 = pn;
    u[g] = u1 = un;
    y[g] = lip;
    f3[g] = Fd;

    // Radiation.
    double A;
    if (loss_rad == 1.0f) {
      A = un + pn;
    } else if (rest && pn == 0 && un == 0) {
      // (a tap may read this sample's own values)
      A = s->rad_feedback * s->rad_input_prev;
    } else {
      const int d1 = s->rad_delay_1, d2 = s->rad_delay_2, d3 = s->rad_delay_3, d4 = s->rad_delay_4;
      A = s->rad_u_1 * u[ring(g, d1)] + s->rad_u_2 * u[ring(g, d1 + 1)] + s->rad_u_3 * u[ring(g, d2)] +
          s->rad_u_4 * u[ring(g, d3)] + s->rad_u_5 * u[ring(g, d4)] + s->rad_p_1 * p[ring(g, d1)] +
          s->rad_p_2 * p[ring(g, d1 + 1)] + s->rad_p_3 * p[ring(g, d2)] + s->rad_p_4 * p[ring(g, d3)] +
          s->rad_p_5 * p[ring(g, d4)] + s->rad_feedback * s->rad_input_prev;
    }
    double o;
    if (burger)
      o = s->be[e] * (brass_pressure_curve(s, A) - brass_pressure_curve(s, s->rad_input_prev)) +
          s->ae[e] * s->output_prev;
    else
      o = s->be[e] * (A - s->rad_input_prev) + s->ae[e] * s->output_prev;
    double Out = o - pn * unit_gain / out_divisor;
    // The output's own filters past their limit (coefficients from a far
    // geometry): silence, and the histories cleared at the end of the block.
    if (!(std::fabs(Out) <= kBoreLimit)) {
      Out = 0.0;
      blown = true;
    }
    if (out_sound)
      out_sound[i] = static_cast<float>(Out);
    if (out_fundamental)
      out_fundamental[i] = static_cast<float>(Fd);

    if (pn == 0 && un == 0) {
      if (s->rest_samples < kBrassRing)
        ++s->rest_samples;
    } else {
      s->rest_samples = 0;
    }
    s->inertia_state_2 = s->inertia_state_1;
    s->inertia_state_1 = h;
    s->flow_prev = F;
    s->opening_prev = S;
    s->rad_input_prev = A;
    s->output_prev = Out;
    s->noise_x2 = s->noise_x1;
    s->noise_x1 = xn;
    s->noise_y2 = s->noise_y1;
    s->noise_y1 = vn;
    g = (g + 1) & kMask;
  }
  s->line_position = g;
  // A history that is no longer finite (or a bore that went past its limit)
  // would keep every later sample from being finite: start from silence.
  if (blown || !std::isfinite(s->output_prev + s->rad_input_prev + s->inertia_state_1 + s->inertia_state_2 +
                              s->flow_prev + s->opening_prev + s->transient_y1 + s->transient_y2 +
                              s->noise_y1 + s->noise_y2))
    brass_clear_signal(s);

  s->p_U_a.setValue(static_cast<float>(s->baU));
  s->p_zeta.setValue(static_cast<float>(s->zeta));
  s->p_gamma_meter.setValue(static_cast<float>(s->gamma));
  s->p_pitch_detected.setValue(static_cast<float>(s->pitch_ratio));
  post(module, s->p_gamma_meter);
  post(module, s->p_U_a);
  post(module, s->p_pitch_detected);
  post(module, s->p_zeta);
}
