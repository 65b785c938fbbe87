// zv_resonator and zv_reso_col: creation, messages, state text, model
// selection, reset, and the modal and tube kernels. One implementation
// serves both types; a twin trait holds what differs between them.
#include "modules/modal/zv_resonator.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modular/module_queues.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "platform/locale_numbers.h"
#include "platform/random15.h"
#include "modules/classes/finite_state.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kThreshold = 0.1f;
constexpr float kPitchStep = 0.00083f;  // octaves: below this a pitch change is ignored
constexpr float kLowestPitch = -5.0f;
constexpr float kHighestPitch = 5.583333f;  // 67/12 octaves
constexpr int kControlPeriod = 199;         // a control tick every 200 frames
constexpr int kTubePeriod = 9;              // a tube tick every 10 frames
constexpr int kRampPeriod = 19;             // a listening-point step every 20 frames
constexpr int kRampSteps = 200;
constexpr int kLineMask = zv_tube_line - 1;
constexpr unsigned kWordMax = 127;
const int kModeCounts[4] = {4, 16, 30, 70};

t_zv_resonator& record(t_module* m) { return *zv_resonator_data(m); }

// A parameter's plain value held within its range (a state text may store
// any finite value): no coefficient, index or gain leaves its defined range.
template <class P>
float value_of(const P& p) {
  return bounded_value(p);
}

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// --- The twins ------------------------------------------------------------

struct ResonatorTwin {
  static constexpr bool col = false;
  static constexpr int inputs = 6;
  static constexpr const char* id = "zv_resonator";
  static constexpr float decay_mod_default = 0.0f;
  static constexpr float excitation_low = 0.0f;
  static constexpr float excitation_high = 1.0f;
  static constexpr t_module_process_fn modal = zv_resonator_process;
  static constexpr t_module_process_fn tube = zv_resonator_tube_kernel;
  static constexpr t_module_process_fn idle = zv_resonator_process_idle;
  static void harmonic(t_zv_mode_set* s, int n) { zv_resonator_modes_harmonic(s, n); }
  static void free_beam(t_zv_mode_set* s, int n) { zv_resonator_modes_free_beam(s, n); }
  static void beam_sqrt2(t_zv_mode_set* s, int n) { zv_resonator_modes_beam_sqrt2(s, n); }
  static void membrane(t_zv_mode_set* s, int n, float a) { zv_resonator_modes_rect_membrane(s, n, a); }
  static void plate(t_zv_mode_set* s, int n, float a) { zv_resonator_modes_rect_plate(s, n, a); }
  static void manual(t_zv_mode_set* s, float f1, float f2, float f3, float f4) {
    zv_resonator_modes_manual(s, f1, f2, f3, f4);
  }
};

struct ColTwin {
  static constexpr bool col = true;
  static constexpr int inputs = 10;
  static constexpr const char* id = "zv_reso_col";
  static constexpr float decay_mod_default = 1.0f;
  static constexpr float excitation_low = 0.5f;
  static constexpr float excitation_high = 0.72323f;
  static constexpr t_module_process_fn modal = zv_reso_col_process;
  static constexpr t_module_process_fn tube = zv_reso_col_tube_kernel;
  static constexpr t_module_process_fn idle = zv_reso_col_process_idle;
  static void harmonic(t_zv_mode_set* s, int n) { zv_reso_col_modes_harmonic(s, n); }
  static void free_beam(t_zv_mode_set* s, int n) { zv_reso_col_modes_free_beam(s, n); }
  static void beam_sqrt2(t_zv_mode_set* s, int n) { zv_reso_col_modes_beam_sqrt2(s, n); }
  static void membrane(t_zv_mode_set* s, int n, float a) { zv_reso_col_modes_rect_membrane(s, n, a); }
  static void plate(t_zv_mode_set* s, int n, float a) { zv_reso_col_modes_rect_plate(s, n, a); }
  static void manual(t_zv_mode_set* s, float f1, float f2, float f3, float f4) {
    zv_reso_col_modes_manual(s, f1, f2, f3, f4);
  }
};

// --- Shapes and gains -----------------------------------------------------

// Splits v (a point times P) into a sample index 0..P-1 and a fraction, so
// that the point 1 reads the last sample and no point reads past the mode.
void split(float v, int last, int* i, float* f) {
  if (!(v > 0.0f)) {
    *i = 0;
    *f = 0.0f;
    return;
  }
  int k = static_cast<int>(v);
  float frac = v - static_cast<float>(k);
  if (k >= last) {
    k = last - 1;
    frac = 1.0f;
  }
  *i = k;
  *f = frac;
}

// Mode m's shape at a point (one-dimensional sets: px alone), with the 0.5
// that belongs to every pick-up and excitation gain.
float shape_at(const t_zv_mode_set& s, int m, float px, float py) {
  const int w = s.grid_width;
  const int last = w - 1;
  if (last < 1) return 0.0f;
  int i, j;
  float fx, fy;
  split(px * static_cast<float>(last), last, &i, &fx);
  if (!s.two_dimensional) {
    const float* v = s.shapes + m * w;
    return 0.5f * ((1.0f - fx) * v[i] + fx * v[i + 1]);
  }
  split(py * static_cast<float>(last), last, &j, &fy);
  const float* v = s.shapes + m * w * w;
  const float near = (1.0f - fx) * v[i * w + j] + fx * v[(i + 1) * w + j];
  const float far = (1.0f - fx) * v[i * w + j + 1] + fx * v[(i + 1) * w + j + 1];
  return 0.5f * ((1.0f - fy) * near + fy * far);
}

void pickup_gains(t_zv_resonator& r, float lx, float ly, float rx, float ry) {
  for (int m = 0; m < r.set.mode_count; ++m) {
    r.left_gains[m] = shape_at(r.set, m, lx, ly);
    r.right_gains[m] = shape_at(r.set, m, rx, ry);
  }
}

// The bank's gains from the record: excitation gains, pick-up gains times
// b0; zero past the active modes.
void refresh_bank(t_zv_resonator& r) {
  ZvModeBank& b = r.bank;
  const int active = r.active_modes;
  for (int m = 0; m < active; ++m) {
    b.gain[m] = r.set.excitation_gains[m];
    b.left[m] = r.left_gains[m] * r.b0[m];
    b.right[m] = r.right_gains[m] * r.b0[m];
  }
  for (int m = active; m < zv_bank_capacity; ++m) b.gain[m] = b.left[m] = b.right[m] = 0.0f;
}

void update_mode_gains(t_zv_resonator& r) {
  if (!r.set.mode_set_present) return;
  modal_glide_jump(r.list_l_x_ramp, value_of(r.list_l_x));
  modal_glide_jump(r.list_r_x_ramp, value_of(r.list_r_x));
  pickup_gains(r, r.list_l_x_ramp.current, value_of(r.list_l_y), r.list_r_x_ramp.current,
               value_of(r.list_r_y));
}

// --- Tube pieces ------------------------------------------------------------

void update_tube_filter(t_zv_resonator& r) {
  const float b = r.tube_variant_in_use == 1 ? value_of(r.tube_opening) : 1.0f;
  zv_tube_radiation(value_of(r.tube_radius), b, r.sample_rate, r.tube.radiation);
}

template <class T>
void reset_tube(t_zv_resonator& r) {
  ZvTube& t = r.tube;
  t.write_a = 10;
  t.read_a = 0;
  t.read_b = 0;
  t.write_b = 10;
  t.output_gain = 1.0f;
  t.loop_gain = 0.0f;
  std::memset(t.line_a, 0, sizeof t.line_a);
  std::memset(t.line_b, 0, sizeof t.line_b);
  t.radiation_in = t.radiation_out = 0.0f;
  r.tube_variant_in_use = r.tube_variant_selected;
  if (T::col) {
    r.radius_in_use = value_of(r.tube_radius);
    r.radiation_dirty = 1;
  } else {
    update_tube_filter(r);
  }
  r.tube_recompute = 1;
  const float weights[5] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  std::memcpy(t.weights, weights, sizeof weights);
  std::memset(t.taps_a, 0, sizeof t.taps_a);
  std::memset(t.taps_b, 0, sizeof t.taps_b);
  t.dc_state = 0.0f;
  zv_tube_dc_blocker(r.sample_rate, &t.dc_gain, &t.dc_coefficient);
}

// --- Model selection and reset ---------------------------------------------

template <class T>
void install(t_zv_resonator& r) {
  r.module.process = r.on ? r.active_kernel : T::idle;
}

template <class T>
void select_model(t_zv_resonator& r, bool reset) {
  const int n = r.quality >= 0 && r.quality <= 3 ? kModeCounts[r.quality] : 30;
  const int type = static_cast<int>(r.type.value());
  t_zv_mode_set* s = &r.set;
  switch (type) {
    case 1: T::free_beam(s, n); break;
    case 2: T::beam_sqrt2(s, n); break;
    case 4: T::membrane(s, n, value_of(r.ratio)); break;
    case 5: T::plate(s, n, value_of(r.ratio)); break;
    case 6:
    case 7:
      r.tube_variant_selected = type == 6 ? 0 : 1;
      s->mode_set_present = 0;
      r.active_kernel = T::tube;
      r.tube_recompute = 1;
      install<T>(r);
      return;
    case 8:
      T::manual(s, value_of(r.manual_f[0]), value_of(r.manual_f[1]), value_of(r.manual_f[2]),
                value_of(r.manual_f[3]));
      break;
    default: T::harmonic(s, n); break;
  }
  for (int m = 0; m < s->mode_count; ++m) r.log_ratios[m] = std::log2(s->ratios[m]);
  r.active_kernel = T::modal;
  r.recompute = 1;
  r.excitation_dirty = 1;
  if (reset) {
    for (int m = 0; m < s->mode_count; ++m) {
      r.bank.y1[m] = r.bank.y2[m] = 0.0f;
      r.omega[m] = 1643.8069f;
    }
  }
  update_mode_gains(r);
  refresh_bank(r);
  install<T>(r);
}

template <class T>
void reset(t_zv_resonator& r) {
  select_model<T>(r, true);
  r.last_pitch = 0.0f;
  r.recompute = 1;
  r.excitation_dirty = 1;
  r.damped = 1;
  r.gate_low = 1;
  r.mode_set_dirty = 0;
  r.control_countdown = 200;
  r.tube_countdown = 10;
  r.ramp_countdown = 20;
  r.inharmonicity_exponent = 0.0f;
  r.active_modes = 0;
  reset_tube<T>(r);
  r.on_off_changed = 1;
  r.tube_recompute = 1;
  r.residual_active = 0;
  r.h1 = r.h2 = 0.0f;
  if (T::col) r.aspect_dirty = 0;
  refresh_bank(r);
}

// --- Modal kernel -----------------------------------------------------------

struct Inputs {
  const float* in[11];  // 1-based
};

// The inputs from frame `offset` of a block (zv_resonator has no ports 7
// to 10: null); unbound inputs read silence.
template <class T>
Inputs inputs_of(t_module* m, int offset) {
  Inputs in;
  in.in[0] = nullptr;
  for (int k = 1; k <= 10; ++k) {
    const float* data = k <= T::inputs ? module_input_buffer(m, k) : nullptr;
    in.in[k] = data ? data + offset : (k <= T::inputs ? module_input_or_silence(m, k) : nullptr);
  }
  return in;
}

// A modulation sample that is not a number reads as 0: the clamp below
// would let NaN through into every mode's coefficients and states.
float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

float pitch_at(const t_zv_resonator& r, const Inputs& in, int n) {
  return clamp(value_of(r.frequency) + value_of(r.frequency_mod) * finite_or_zero(in.in[3][n]), kLowestPitch,
               kHighestPitch);
}

// Damper and gate of frame n: answers whether the damper changed and sets
// *onset.
bool damper_and_gate(t_zv_resonator& r, const Inputs& in, int n, bool* onset) {
  bool change = false;
  if (in.in[1][n] > kThreshold) {
    if (r.damped) {
      r.damped = 0;
      change = true;
    }
  } else if (!r.damped) {
    r.damped = 1;
    change = true;
  }
  *onset = false;
  if (in.in[6][n] > kThreshold) {
    if (r.gate_low) {
      *onset = true;
      r.gate_low = 0;
    }
  } else {
    r.gate_low = 1;
  }
  return change;
}

// Decay exponent of a mode of log-ratio L, before the modulation.
float tone_exponent(float tone, float L) {
  if (tone >= 0.0f) return std::fmin(tone, 1.0f) * (5.0f - L);
  return -std::fmax(tone, -1.0f) * L;
}

template <class T>
void coefficients(t_zv_resonator& r, const Inputs& in, int n, float p, bool onset) {
  float e;
  if (r.recompute || onset) {
    const float x = value_of(r.inharmonicity) + value_of(r.inharm_opening_mod) * finite_or_zero(in.in[5][n]);
    e = clamp(x * x * x, -1.0f, 1.0f);
    r.inharmonicity_exponent = e;
    if (T::col) r.tone_in_use = value_of(r.tone) + finite_or_zero(in.in[10][n]);
  } else {
    e = r.inharmonicity_exponent;
  }
  const float tone = T::col ? r.tone_in_use : value_of(r.tone);
  const float decay = value_of(r.decay);
  const float s0 = 8.0f / decay;
  const float D = decay / ((decay - 0.05f) * value_of(r.decay_muted) + 0.05f);
  const float decay_input = finite_or_zero(T::col ? in.in[9][n] : in.in[3][n]);
  const float decay_mod = value_of(r.decay_mod);
  const float pitch_input = finite_or_zero(in.in[3][n]);
  const float amp = value_of(r.amp), amp_freq = value_of(r.amp_freq), amp_mod = value_of(r.amp_mod);
  const float rate = r.sample_rate;
  const float base = 1643.807f * fast_exp2_inline(p);
  const float limit = 2.6179938f * rate;
  const int previous = r.active_modes;
  const int count = r.set.mode_count;
  ZvModeBank& b = r.bank;
  float q = 1.0f;
  auto decay_rate = [&](float L) {
    const float E = tone_exponent(tone, L) - decay_mod * decay_input;
    float s = fast_exp2_inline(E) * s0;
    if (r.damped) s = s * D;
    return s;
  };
  for (int m = 0; m < count; ++m) {
    const float L = r.log_ratios[m];
    const float w = base * r.set.ratios[m] * fast_exp2_inline(L * e);
    if (w >= limit) {
      r.active_modes = m;
      r.residual_active = 0;
      r.recompute = 0;
      r.last_pitch = p;
      return;
    }
    if (m < previous) {
      q = r.omega[m] / w;
      const float y1 = q * b.y1[m];
      b.y2[m] = y1 - (b.y1[m] - b.y2[m]);
      b.y1[m] = y1;
    } else {
      b.y1[m] = b.y2[m] = 0.0f;
    }
    r.omega[m] = w;
    const float s = decay_rate(L);
    const float th = w / rate;
    const float k = kPi / (kPi - th) * std::sin(th) * s / w;
    const float A = fast_exp2_inline((L - 2.0f) * amp_freq + amp_mod * pitch_input);
    r.b0[m] = amp * A * k / (2.0f * s) / (1.0f + k);
    b.a1[m] = -2.0f * std::cos(th) / (1.0f + k);
    b.a2[m] = (1.0f - k) / (1.0f + k);
  }
  if (count > 0) {
    if (r.residual_active) {
      const float h1 = q * r.h1;
      r.h2 = h1 - (r.h1 - r.h2);
      r.h1 = h1;
    } else {
      r.h1 = r.h2 = 0.0f;
    }
    const float wx = r.omega[count - 1];
    const float Lx = r.log_ratios[count - 1];
    const float sx = decay_rate(Lx);
    const float thx = wx / rate;
    const float kx = 32.0f * kPi / (kPi - thx) * std::sin(thx) * sx / wx;
    const float Ax = fast_exp2_inline((Lx - 2.0f) * amp_freq + amp_mod * pitch_input);
    r.bx = 0.5f * amp * (1.0f + std::cos(thx)) * Ax / (wx * (1.0f + kx));
    r.a1x = -2.0f * std::cos(thx) / (1.0f + kx);
    r.a2x = (1.0f - kx) / (1.0f + kx);
    r.residual_active = 1;
  }
  r.active_modes = count;
  r.recompute = 0;
  r.last_pitch = p;
}

template <class T>
void excitation(t_zv_resonator& r, const Inputs& in, int n) {
  const float ex = clamp(value_of(r.exci_x) + value_of(r.exci_x_mod) * finite_or_zero(in.in[4][n]),
                         T::excitation_low, T::excitation_high);
  const float error = value_of(r.exci_error);
  float sd = error * error * 0.2f;
  const float u1 = static_cast<float>(kvf_rand());
  const float u2 = static_cast<float>(kvf_rand());
  const float g = std::sqrt(-2.0f * std::log(1.0f - u1 / 32768.0f)) *
                  std::cos(kTwoPi * (1.0f - u2 / 32768.0f));
  float pos;
  if (g < 0.0f) {
    if (ex - sd < 0.0f) sd = ex;
    pos = std::fabs(ex + g * sd);
  } else {
    if (ex + sd > 1.0f) sd = 1.0f - ex;
    pos = ex + g * sd;
    if (pos > 1.0f) pos = 2.0f - pos;
  }
  pos = std::fmin(pos, 0.98f);
  pos = std::fmax(pos, 0.02f);
  float ey = 0.0f;
  if (r.set.two_dimensional) {
    ey = value_of(r.exci_y) + value_of(r.exci_y_mod) * finite_or_zero(in.in[5][n]);
    ey = std::fmin(ey, 0.95f);
    ey = std::fmax(ey, 0.05f);
  }
  for (int m = 0; m < r.set.mode_count; ++m) r.set.excitation_gains[m] = shape_at(r.set, m, pos, ey);
  r.excitation_dirty = 0;
}

// Frames [from, to): the modes, the residual and the outputs.
void render(t_zv_resonator& r, const float* x, float* out1, float* out2, bool stereo, float amp_hp,
            int from, int to) {
  if (to <= from) return;
  const int n = to - from;
  zv_mode_bank_run(r.bank, r.active_modes, x + from, out1 + from, stereo ? out2 + from : nullptr, n);
  float h1 = r.h1, h2 = r.h2;
  const float g = r.bx * amp_hp;
  for (int i = from; i < to; ++i) {
    float left = out1[i];
    float right = stereo ? out2[i] : 0.0f;
    if (r.residual_active) {
      const float u = x[i] - r.a1x * h1 - r.a2x * h2;
      const float rr = g * (u - 2.0f * h1 + h2);
      left += rr;
      if (stereo) right += rr;
      h2 = h1;
      h1 = u;
    }
    out1[i] = 3000.0f * left;
    out2[i] = stereo ? 3000.0f * right : 3000.0f * left;
  }
  r.h1 = h1;
  r.h2 = h2;
}

float* output_of(t_zv_resonator& r, int port, int offset) {
  float* out = module_output_buffer(&r.module, port);
  return out ? out + offset : r.scratch[port - 1];
}

constexpr int kCleanPiece = 128;

bool inputs_finite(const Inputs& in, int frames) {
  bool bad = false;
  for (int k = 1; k <= 10; ++k)
    if (in.in[k])
      for (int i = 0; i < frames; ++i)
        bad |= !(std::fabs(in.in[k][i]) <= 3.4028235e38f); // NaN or an infinity
  return !bad;
}

// Runs a kernel over a block in pieces of at most zv_block frames.
template <class T, void (*Piece)(t_zv_resonator&, const Inputs&, float*, float*, int)>
void in_pieces(t_module* module, int frames) {
  t_zv_resonator& r = record(module);
  for (int offset = 0; offset < frames; offset += zv_block) {
    const int n = frames - offset < zv_block ? frames - offset : zv_block;
    const Inputs in = inputs_of<T>(module, offset);
    if (inputs_finite(in, n)) {
      Piece(r, in, output_of(r, 1, offset), output_of(r, 2, offset), n);
      continue;
    }
    // A non-finite input sample would stay in the modes or the coefficients
    // for good: such pieces run on copies with those samples as 0, in
    // shorter pieces so that the copies stay small.
    for (int done = 0; done < n; done += kCleanPiece) {
      const int m = n - done < kCleanPiece ? n - done : kCleanPiece;
      float clean[10][kCleanPiece];
      Inputs copy;
      copy.in[0] = nullptr;
      for (int k = 1; k <= 10; ++k) {
        if (!in.in[k]) {
          copy.in[k] = nullptr;
          continue;
        }
        for (int i = 0; i < m; ++i)
          clean[k - 1][i] = finite_or_zero(in.in[k][done + i]);
        copy.in[k] = clean[k - 1];
      }
      Piece(r, copy, output_of(r, 1, offset + done), output_of(r, 2, offset + done), m);
    }
  }
}

template <class T>
void modal_piece(t_zv_resonator& r, const Inputs& in, float* out1, float* out2, int frames) {
  const bool stereo = static_cast<int>(r.mono_stero.value()) == 1;
  const float amp_hp = value_of(r.amp_hp);
  refresh_bank(r);
  int start = 0;
  for (int n = 0; n < frames; ++n) {
    bool onset;
    const bool damper_change = damper_and_gate(r, in, n, &onset);
    const bool tick = r.control_countdown <= 0;
    const bool ramp_step = r.ramp_countdown <= 0;
    const bool gliding = r.listening_dirty || r.list_l_x_ramp.remaining > 0 || r.list_r_x_ramp.remaining > 0;
    if (!(damper_change || onset || tick || (ramp_step && gliding))) {
      --r.control_countdown;
      r.ramp_countdown = r.ramp_countdown > 0 ? r.ramp_countdown - 1 : kRampPeriod;
      continue;
    }
    // The frames before this one ran with the coefficients and gains so far.
    render(r, in.in[2], out1, out2, stereo, amp_hp, start, n);
    start = n;

    const float p = pitch_at(r, in, n);
    if (T::col && onset && std::fabs(p - r.last_pitch) > kPitchStep)
      for (int m = 0; m < r.set.mode_count; ++m) r.bank.y1[m] = r.bank.y2[m] = 0.0f;
    bool compute = damper_change;
    if (onset || tick) {
      if (r.mode_set_dirty || (T::col && onset && r.aspect_dirty)) {
        select_model<T>(r, false);
        r.excitation_dirty = 1;
        r.recompute = 1;
        r.mode_set_dirty = 0;
        r.aspect_dirty = 0;
        compute = true;
      } else if (std::fabs(p - r.last_pitch) > kPitchStep || r.recompute) {
        compute = true;
      }
    }
    if (compute) coefficients<T>(r, in, n, p, onset);
    if (onset || (tick && r.excitation_dirty)) excitation<T>(r, in, n);
    r.control_countdown = r.control_countdown > 0 ? r.control_countdown - 1 : kControlPeriod;
    if (r.ramp_countdown > 0) {
      --r.ramp_countdown;
    } else {
      if (r.listening_dirty) {
        modal_glide_aim(r.list_l_x_ramp, value_of(r.list_l_x));
        modal_glide_aim(r.list_r_x_ramp, value_of(r.list_r_x));
        r.listening_dirty = 0;
      }
      const bool left_moved = modal_glide_advance(r.list_l_x_ramp);
      const bool right_moved = modal_glide_advance(r.list_r_x_ramp);
      if ((left_moved || right_moved) && r.set.mode_set_present)
        pickup_gains(r, r.list_l_x_ramp.current, value_of(r.list_l_y), r.list_r_x_ramp.current,
                     value_of(r.list_r_y));
      r.ramp_countdown = kRampPeriod;
    }
    refresh_bank(r);
  }
  render(r, in.in[2], out1, out2, stereo, amp_hp, start, frames);
}

// --- Tube kernel ------------------------------------------------------------

float tube_loop_gain(const t_zv_resonator& r, float p, float decay_input) {
  float decay = value_of(r.decay);
  if (r.damped) decay = (decay - 0.05f) * value_of(r.decay_muted) + 0.05f;
  const float t = fast_exp2_inline(p) * fast_exp2_inline(value_of(r.decay_mod) * decay_input) * decay;
  return std::exp(-0.015289351f / t);
}

float tap_sum(const float h[5], const float t[5]) {
  return h[0] * t[0] + h[1] * t[1] + h[2] * t[2] + h[3] * t[3] + h[4] * t[4];
}

void shift_in(float t[5], float v) {
  t[4] = t[3];
  t[3] = t[2];
  t[2] = t[1];
  t[1] = t[0];
  t[0] = v;
}

template <class T>
void tube_piece(t_zv_resonator& r, const Inputs& in, float* out1, float* out2, int frames) {
  ZvTube& t = r.tube;
  const float rate = r.sample_rate;
  // The radius is refreshed on the first frame of a block when message 71
  // or a reset asked for it (radiation dirty); the flag is cleared after it.
  const bool refresh_pending = T::col && r.radiation_dirty;
  for (int n = 0; n < frames; ++n) {
    const float p = pitch_at(r, in, n);
    bool onset;
    const bool damper_change = damper_and_gate(r, in, n, &onset);
    const bool tick = r.tube_countdown <= 0;
    if (T::col) {
      const bool first_refresh = n == 0 && refresh_pending;
      if (first_refresh) onset = true;
      if (onset) r.radius_in_use = value_of(r.tube_radius) / fast_exp2_inline(finite_or_zero(in.in[7][n]));
      if (onset || tick) {
        const float b = r.tube_variant_in_use == 0
                            ? 1.0f
                            : std::fmin(std::fmax(value_of(r.tube_opening) * fast_exp2_inline(finite_or_zero(in.in[8][n])), 0.1f),
                                        1.0f);
        zv_tube_radiation(r.radius_in_use, b, rate, t.radiation);
      }
    }
    const float decay_input = finite_or_zero(T::col ? in.in[9][n] : in.in[3][n]);
    if ((std::fabs(p - r.last_pitch) > kPitchStep || r.tube_recompute) && (onset || tick)) {
      r.tube_variant_in_use = r.tube_variant_selected;
      t.loop_gain = tube_loop_gain(r, p, decay_input);
      t.output_gain = value_of(r.amp) * fast_exp2_inline((value_of(r.amp_mod) - 1.0f) * finite_or_zero(in.in[3][n]));
      const float length = rate / ((r.tube_variant_in_use == 0 ? 1046.48f : 523.24f) * fast_exp2_inline(p));
      int i;
      float d;
      zv_tube_delay(length, &i, &d);
      zv_tube_lagrange(d, t.weights);
      t.read_a = (t.write_a - i) & kLineMask;
      t.read_b = (t.write_b - i) & kLineMask;
      for (int k = 0; k < 4; ++k) {
        t.taps_a[k] = t.line_a[(t.read_a - k) & kLineMask];
        t.taps_b[k] = t.line_b[(t.read_b - k) & kLineMask];
      }
      r.tube_recompute = 0;
      r.last_pitch = p;
    } else if (damper_change) {
      t.loop_gain = tube_loop_gain(r, r.last_pitch, decay_input);
    }
    r.tube_countdown = r.tube_countdown > 0 ? r.tube_countdown - 1 : kTubePeriod;
    t.write_a = (t.write_a + 1) & kLineMask;
    t.read_b = (t.read_b + 1) & kLineMask;
    t.read_a = (t.read_a + 1) & kLineMask;
    t.write_b = (t.write_b + 1) & kLineMask;
    shift_in(t.taps_b, t.line_b[t.read_b]);
    const float q = tap_sum(t.weights, t.taps_b);
    const float u = in.in[2][n] - t.dc_coefficient * t.dc_state;
    t.line_a[t.write_a] = t.dc_gain * (u - t.dc_state) - 0.999f * q;
    t.dc_state = u;
    shift_in(t.taps_a, t.line_a[t.read_a]);
    const float s = tap_sum(t.weights, t.taps_a);
    const float y = t.radiation[1] * s + t.radiation[2] * t.radiation_in - t.radiation[0] * t.radiation_out;
    t.radiation_out = y;
    t.radiation_in = s;
    const float reflected = r.tube_variant_in_use == 0 ? -y : y;
    t.line_b[t.write_b] = t.loop_gain * reflected;
    out1[n] = out2[n] = t.output_gain * reflected;
  }
  if (T::col) r.radiation_dirty = 0;
}

template <class T>
void idle(t_module* module, int frames) {
  t_zv_resonator& r = record(module);
  if (!r.on_off_changed) return;
  for (int m = 0; m < r.set.mode_count; ++m) r.bank.y1[m] = r.bank.y2[m] = 0.0f;
  const int n = frames < 0 ? 0 : (frames > zv_block ? zv_block : frames);
  for (int port = 1; port <= 2; ++port)
    if (float* out = module_output_buffer(module, port)) std::memset(out, 0, sizeof(float) * n);
  r.on_off_changed = 0;
}

// --- Messages ---------------------------------------------------------------

Parameter* positioned(t_zv_resonator& r, int id) {
  switch (id) {
    case 1: return &r.frequency;
    case 2: return &r.inharmonicity;
    case 3: return &r.frequency_mod;
    case 10: return &r.amp;
    case 11: return &r.amp_freq;
    case 12: return &r.amp_mod;
    case 15: return &r.amp_hp;
    case 20: return &r.decay;
    case 21: return &r.decay_mod;
    case 22: return &r.tone;
    case 23: return &r.decay_muted;
    case 34: return &r.exci_x;
    case 36: return &r.ratio;
    case 37: return &r.exci_x_mod;
    case 39: return &r.exci_error;
    case 40: return &r.mono_stero;
    case 60: return &r.type;
    case 71: return &r.tube_radius;
    case 72: return &r.tube_opening;
    case 81: case 82: case 83: case 84: return &r.manual_f[id - 81];
    case 90: return &r.inharm_opening_mod;
    default: return nullptr;
  }
}

// The listening point that message 30 (left) or 32 (right) moves.
ZvLinearParameter& listening(t_zv_resonator& r, bool left) {
  return (left != (r.invert != 0)) ? r.list_l_x : r.list_r_x;
}

ZvRamp& ramp_of(t_zv_resonator& r, const ZvLinearParameter& p) {
  return &p == &r.list_l_x ? r.list_l_x_ramp : r.list_r_x_ramp;
}

template <class T>
void type_button(t_zv_resonator& r, int id, int value) {
  KvfGuiQueueWriter* gui = r.module.gui_writer;
  if (value != 0) {
    if (id != r.selected_button) {
      if (gui) gui->postInt(&r.module, r.selected_button, 0);
      r.type.setPosition(id - 50);
      r.selected_button = id;
    }
  } else if (id == r.selected_button) {
    if (gui) gui->postInt(&r.module, r.selected_button, 1);
  }
  select_model<T>(r, true);
}

template <class T>
int set_value(t_module* module, t_message* message) {
  if (!module || !message) return 0;
  int value;
  if (!message_whole_position(message, &value)) return 0;  // kinds 1 and 2 only
  t_zv_resonator& r = record(module);
  const int id = message->id;
  switch (id) {
    case 1: case 3: case 15: case 37: case 39: case 90:
      positioned(r, id)->setPosition(value);
      break;
    case 2: case 11: case 22:
      positioned(r, id)->setPosition(value);
      r.recompute = 1;
      break;
    case 10: case 12: case 20: case 21:
      positioned(r, id)->setPosition(value);
      r.recompute = 1;
      r.tube_recompute = 1;
      break;
    case 23:
      r.decay_muted.setPosition(value);
      if (r.damped) r.recompute = 1;
      break;
    case 30:
    case 32: {
      ZvLinearParameter& p = listening(r, id == 30);
      p.setPosition(value);
      modal_glide_aim(ramp_of(r, p), value_of(p));
      r.listening_dirty = 1;
      break;
    }
    case 34:
      r.exci_x.setPosition(value);
      r.excitation_dirty = 1;
      break;
    case 36:
      r.ratio.setPosition(value);
      if (r.set.two_dimensional) {
        if (T::col)
          r.aspect_dirty = 1;
        else
          r.mode_set_dirty = 1;
      }
      break;
    case 40: r.mono_stero.setPosition(value); break;
    case 45:
      r.quality = value;
      r.mode_set_dirty = 1;
      break;
    case 60:
      r.type.setPosition(value);
      select_model<T>(r, true);
      break;
    case 71:
      r.tube_radius.setPosition(value);
      if (T::col)
        r.radiation_dirty = 1;
      else
        update_tube_filter(r);
      break;
    case 72:
      r.tube_opening.setPosition(value);
      if (!T::col) update_tube_filter(r);
      break;
    case 81: case 82: case 83: case 84:
      r.manual_f[id - 81].setPosition(value);
      r.mode_set_dirty = 1;
      break;
    case 65535:
      r.on = value != 0 ? 1 : 0;
      install<T>(r);
      r.on_off_changed = 1;
      break;
    default:
      if (id >= 50 && id <= 58) type_button<T>(r, id, value);
      break;
  }
  return 0;
}

int get_value(t_module* module, int id, t_message* message) {
  if (!module || !message) return 1;
  t_zv_resonator& r = record(module);
  if (Parameter* p = positioned(r, id)) return answer_position(module, id, message, p->getPosition());
  switch (id) {
    case 30: return answer_position(module, id, message, listening(r, true).getPosition());
    case 32: return answer_position(module, id, message, listening(r, false).getPosition());
    case 38: return answer_position(module, id, message, r.exci_error.getPosition());
    case 31: case 33: case 35: {
      const int v = message->value.i;
      answer_header(module, id, message);
      message->value.i = v < 0 ? 0 : (v > 127 ? 127 : v);
      return 0;
    }
    case 45: return answer_position(module, id, message, r.quality);
    case 65535: return answer_position(module, id, message, r.on);
    default: break;
  }
  if (id >= 50 && id <= 58)
    return answer_position(module, id, message, static_cast<int>(r.type.value()) == id - 50 ? 1 : 0);
  answer_header(module, id, message);
  return 1;
}

// --- State text ---------------------------------------------------------------

// The saved keys of the parameters, in the saved order.
struct SavedParameter {
  const char* key;
  Parameter* parameter;
};

void saved_parameters(t_zv_resonator& r, SavedParameter (&out)[17]) {
  const SavedParameter list[17] = {
      {"frequency", &r.frequency},   {"inharmonicity", &r.inharmonicity},
      {"frequency_mod", &r.frequency_mod}, {"amp", &r.amp},
      {"amp_freq", &r.amp_freq},     {"amp_mod", &r.amp_mod},
      {"amp_hp", &r.amp_hp},         {"decay0", &r.decay},
      {"gamma", &r.tone},            {"decay0_mod", &r.decay_mod},
      {"decay0_damped", &r.decay_muted}, {"list_l_x", &r.list_l_x},
      {"exci_x", &r.exci_x},         {"ratio", &r.ratio},
      {"exci_x_mod", &r.exci_x_mod}, {"exci_error", &r.exci_error},
      {"list_r_x", &r.list_r_x}};
  for (int i = 0; i < 17; ++i) out[i] = list[i];
}

void saved_tail(t_zv_resonator& r, SavedParameter (&out)[7]) {
  const SavedParameter list[7] = {{"tube_radius", &r.tube_radius}, {"tube_opening", &r.tube_opening},
                                  {"manual_f1", &r.manual_f[0]},   {"manual_f2", &r.manual_f[1]},
                                  {"manual_f3", &r.manual_f[2]},   {"manual_f4", &r.manual_f[3]},
                                  {"inharm_opening_mod", &r.inharm_opening_mod}};
  for (int i = 0; i < 7; ++i) out[i] = list[i];
}

// "<indent> <key><blanks to 29 characters, 30 for decay0_damped><value>".
void write_line(std::ostream& out, const char* indent, const char* key, const std::string& value) {
  std::string field = std::string(" ") + key;
  const size_t width = std::strcmp(key, "decay0_damped") == 0 ? 30 : 29;
  if (field.size() < width) field.append(width - field.size(), ' ');
  out << (indent ? indent : "") << field << value << '\n';
}

// Doubles as the stream's default format prints them (six significant digits).
void write_line(std::ostream& out, const char* indent, const char* key, double value) {
  write_line(out, indent, key, kvf_float_to_string(value));
}

int save(t_module* module, std::ostream& out, const char* indent) {
  t_zv_resonator& r = record(module);
  SavedParameter head[17];
  SavedParameter tail[7];
  saved_parameters(r, head);
  saved_tail(r, tail);
  for (const SavedParameter& s : head) write_line(out, indent, s.key, s.parameter->getValue());
  write_line(out, indent, "mono_stereo", r.mono_stero.getValue());
  write_line(out, indent, "quality", std::to_string(r.quality));
  write_line(out, indent, "type", r.type.getValue());
  for (const SavedParameter& s : tail) write_line(out, indent, s.key, s.parameter->getValue());
  write_line(out, indent, "module_on_off", std::string(r.on ? "1" : "0"));
  out.flush();
  return 0;
}

template <class T>
int load(t_module* module, std::istream& in) {
  t_zv_resonator& r = record(module);
  SavedParameter head[17];
  SavedParameter tail[7];
  saved_parameters(r, head);
  saved_tail(r, tail);
  std::string key, word;
  // Over-long words skip their pair; values that are not finite numbers are
  // skipped, so no NaN or infinity reaches a coefficient.
  while (state_next_bounded_pair(in, key, word, kWordMax)) {
    if (key == "quality") {
      r.quality = state_leading_int(word);
      continue;
    }
    if (key == "module_on_off") {
      r.on = state_leading_int(word) != 0 ? 1 : 0;
      continue;
    }
    Parameter* target = nullptr;
    for (const SavedParameter& s : head)
      if (key == s.key) target = s.parameter;
    for (const SavedParameter& s : tail)
      if (key == s.key) target = s.parameter;
    if (key == "mono_stereo") target = &r.mono_stero;
    if (key == "type") target = &r.type;
    if (!target) continue;  // unknown keys, and list_l_y, exci_y, exci_y_mod, list_r_y
    float v;
    if (!state_value_float(word, &v)) continue;
    target->setValue(v);
    if (target == &r.type) {
      const float whole = std::trunc(v);
      if (whole >= 0.0f && whole <= 8.0f) r.selected_button = 50 + static_cast<int>(whole);
    }
  }
  reset<T>(r);
  KvfGuiQueueWriter* gui = module->gui_writer;
  if (module->save_flag && gui) {
    for (int id : {1, 2, 3, 10, 11, 12, 15, 20, 22, 21, 23, 30, 34, 36, 37, 39, 32, 40, 45})
      gui->postParameterValue(module, id);
    const int type = static_cast<int>(r.type.value());
    for (int k = 0; k <= 8; ++k) gui->postInt(module, 50 + k, type == k ? 1 : 0);
    for (int id : {71, 72, 81, 82, 83, 84, 90, 65535}) gui->postParameterValue(module, id);
  }
  return 0;
}

// --- Creation -------------------------------------------------------------------

void init_ramp(ZvRamp& ramp, float v) {
  ramp.current = ramp.target = v;
  ramp.step = 0.0f;
  ramp.remaining = 0;
  ramp.length = kRampSteps;
}

template <class T>
t_module* create(const char* line, const t_record_slots& slots) {
  CreationLineReader in(line);
  float rate = 0.0f;
  int block = 0;
  int invert = 0;
  char name[64] = "";
  if (!in.read_float(&rate) || !(rate > 0.0f) || !std::isfinite(rate)) return nullptr;
  if (in.read_int(&block)) {
    // "rate block invert name"; a line without the setting reads as 0.
    CreationLineReader before = in;
    if (!(in.read_int(&invert) && in.at_word_end())) {
      in = before;
      invert = 0;
    }
    in.read_word(name, sizeof name);
  }
  t_zv_resonator* r = new_module_object<t_zv_resonator>(T::inputs, 2, T::id, name);
  if (!r) return nullptr;
  t_module* m = &r->module;
  module_install_slots(m, slots);
  r->sample_rate = rate;

  r->frequency.init(1, -2, 2, 0, "frequency", 1);
  r->inharmonicity.init(2, -1, 1, 0, "inharmonicity", 1);
  r->frequency_mod.init(3, 0, 2, 0, "frequency_mod", 1);
  r->amp.init(10, 0.25f, 4, 1, "amp", 1);
  r->amp_freq.init(11, -1, 1, 0.6f, "amp_freq", 1);
  r->amp_mod.init(12, -1, 1, 0, "amp_mod", 1);
  r->amp_hp.init(15, 0.01f, 1, 0.01f, "amp_hp", 1);
  r->decay.init(20, 0.05f, 35, 1, "decay", 1);
  r->tone.init(22, -1, 1, 0, "tone", 1);
  r->decay_mod.init(21, -1, 1, T::decay_mod_default, "decay_mod", 1);
  r->decay_muted.init(23, 0, 1, 0.2f, "decay_muted", 1);
  r->list_l_x.init(30, 0.01f, 0.99f, 0.5f, "list_l_x", 1);
  r->list_l_y.init(31, 0.01f, 0.99f, 0.44375f, "list_l_y", 1);
  r->exci_x.init(34, 0.05f, 0.95f, 0.5f, "exci_x", 1);
  r->exci_y.init(35, 0.05f, 0.95f, 0.44375f, "exci_y", 1);
  r->exci_error.init(39, 0, 1, 0, "exci_error", 1);
  r->ratio.init(36, 1, 20, 1.5f, "ratio", 1);
  r->exci_x_mod.init(37, -1, 1, 0, "exci_x_mod", 1);
  r->exci_y_mod.init(38, -1, 1, 0, "exci_y_mod", 1);
  r->list_r_x.init(32, 0.01f, 0.99f, 0.5f, "list_r_x", 1);
  r->list_r_y.init(33, 0.01f, 0.99f, 0.44375f, "list_r_y", 1);
  r->mono_stero.init(40, 0, 1, 0, "mono_stero", 1);
  r->type.init(60, 0, 8, 0, "type", 1);
  r->tube_radius.init(71, 0.005f, 0.4f, 0.02f, "tube_radius", 1);
  r->tube_opening.init(72, 0.005f, 1, 1, "tube_opening", 1);
  for (int k = 0; k < 4; ++k) {
    const std::string n = "manual_f" + std::to_string(k + 1);
    r->manual_f[k].init(81 + k, 1, 100, 1, n.c_str(), 1);
  }
  r->inharm_opening_mod.init(90, -0.2f, 0.2f, 0, "inharm_opening_mod", 1);
  init_ramp(r->list_l_x_ramp, 0.5f);
  init_ramp(r->list_l_y_ramp, 0.44375f);
  init_ramp(r->list_r_x_ramp, 0.5f);
  init_ramp(r->list_r_y_ramp, 0.44375f);
  r->tone_in_use = 0.0f;
  r->radius_in_use = 0.02f;
  r->quality = 2;
  Parameter* registered[] = {&r->frequency,  &r->inharmonicity, &r->frequency_mod, &r->amp,
                             &r->amp_freq,   &r->amp_mod,       &r->amp_hp,        &r->decay,
                             &r->tone,       &r->decay_mod,     &r->decay_muted,   &r->list_l_x,
                             &r->exci_x,     &r->ratio,         &r->exci_x_mod,    &r->exci_error,
                             &r->list_r_x,   &r->mono_stero,    &r->type,          &r->tube_radius,
                             &r->tube_opening, &r->manual_f[0], &r->manual_f[1],   &r->manual_f[2],
                             &r->manual_f[3], &r->inharm_opening_mod};
  for (Parameter* p : registered) module_register_parameter(m, p, 0);
  r->selected_button = 50;
  r->invert = invert > 0 ? 1 : 0;
  r->on = 1;
  reset<T>(*r);
  return m;
}

}  // namespace

// --- Tube pieces ------------------------------------------------------------------

void zv_tube_radiation(float radius, float opening, float rate, float c[3]) {
  float d = 344.0f / (radius * rate);
  if (!(d <= 2.8274333f)) d = 2.8274333f;
  const float b = opening;
  const float e = (d + b) * b;
  const float f = 1.0f / (1.0f + e);
  c[0] = f * ((d - b) * b - 1.0f);
  c[1] = f * (1.0f - e);
  c[2] = f * (b * (b - d) - 1.0f);
}

void zv_tube_lagrange(float d, float h[5]) {
  h[0] = (d - 1.0f) * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) / 24.0f;
  h[1] = -d * (d - 2.0f) * (d - 3.0f) * (d - 4.0f) / 6.0f;
  h[2] = d * (d - 1.0f) * (d - 3.0f) * (d - 4.0f) / 4.0f;
  h[3] = -d * (d - 1.0f) * (d - 2.0f) * (d - 4.0f) / 6.0f;
  h[4] = d * (d - 1.0f) * (d - 2.0f) * (d - 3.0f) / 24.0f;
}

void zv_tube_dc_blocker(float rate, float* g, float* a) {
  const float t = std::tan(0.5f * 188.49599f / rate);
  *g = 1.0f / (1.0f + t);
  *a = (t - 1.0f) / (t + 1.0f);
}

void zv_tube_delay(float n, int* i, float* d) {
  const float whole = std::floor(n - 0.75f);
  if (!(whole >= 2.0f)) {
    *i = 2;
    *d = 1.5f;
  } else if (whole > 2046.0f) {
    *i = 2046;
    *d = 1.5f;
  } else {
    *i = static_cast<int>(whole);
    *d = n - whole + 0.75f;
  }
}

// --- zv_resonator ---------------------------------------------------------------------

t_module* create_zv_resonator(const char* line) {
  const t_record_slots slots{zv_resonator_tick, zv_resonator_process, zv_resonator_set_value,
                             zv_resonator_get_value, zv_resonator_save, zv_resonator_load,
                             zv_resonator_set_sample_rate, zv_resonator_reset};
  return create<ResonatorTwin>(line, slots);
}

void zv_resonator_tick(t_module*) {}
void zv_resonator_process(t_module* m, int frames) { in_pieces<ResonatorTwin, modal_piece<ResonatorTwin>>(m, frames); }
void zv_resonator_tube_kernel(t_module* m, int frames) { in_pieces<ResonatorTwin, tube_piece<ResonatorTwin>>(m, frames); }
void zv_resonator_process_idle(t_module* m, int frames) { idle<ResonatorTwin>(m, frames); }
int zv_resonator_set_value(t_module* m, t_message* message) { return set_value<ResonatorTwin>(m, message); }
int zv_resonator_get_value(t_module* m, int id, t_message* message) { return get_value(m, id, message); }
int zv_resonator_save(t_module* m, std::ostream& out, const char* indent) { return save(m, out, indent); }
int zv_resonator_load(t_module* m, std::istream& in) { return load<ResonatorTwin>(m, in); }
void zv_resonator_set_sample_rate(t_module* m, int rate) {
  if (m && rate > 0) record(m).sample_rate = static_cast<float>(rate);
}
void zv_resonator_reset(t_module* m) { reset<ResonatorTwin>(record(m)); }
void zv_resonator_select_model(t_module* m, unsigned char reset) {
  select_model<ResonatorTwin>(record(m), reset != 0);
}
void zv_resonator_update_mode_gains(t_module* m) {
  update_mode_gains(record(m));
  refresh_bank(record(m));
}
void zv_resonator_update_tube_filter(t_module* m) { update_tube_filter(record(m)); }

// --- zv_reso_col ----------------------------------------------------------------------

t_module* create_zv_reso_col(const char* line) {
  const t_record_slots slots{zv_reso_col_tick, zv_reso_col_process, zv_reso_col_set_value,
                             zv_reso_col_get_value, zv_reso_col_save, zv_reso_col_load,
                             zv_reso_col_set_sample_rate, zv_reso_col_reset};
  return create<ColTwin>(line, slots);
}

void zv_reso_col_tick(t_module*) {}
void zv_reso_col_process(t_module* m, int frames) { in_pieces<ColTwin, modal_piece<ColTwin>>(m, frames); }
void zv_reso_col_tube_kernel(t_module* m, int frames) { in_pieces<ColTwin, tube_piece<ColTwin>>(m, frames); }
void zv_reso_col_process_idle(t_module* m, int frames) { idle<ColTwin>(m, frames); }
int zv_reso_col_set_value(t_module* m, t_message* message) { return set_value<ColTwin>(m, message); }
int zv_reso_col_get_value(t_module* m, int id, t_message* message) { return get_value(m, id, message); }
int zv_reso_col_save(t_module* m, std::ostream& out, const char* indent) { return save(m, out, indent); }
int zv_reso_col_load(t_module* m, std::istream& in) { return load<ColTwin>(m, in); }
void zv_reso_col_set_sample_rate(t_module* m, int rate) {
  if (m && rate > 0) record(m).sample_rate = static_cast<float>(rate);
}
void zv_reso_col_reset(t_module* m) { reset<ColTwin>(record(m)); }
void zv_reso_col_select_model(t_module* m, unsigned char reset) {
  select_model<ColTwin>(record(m), reset != 0);
}
void zv_reso_col_update_mode_gains(t_module* m) {
  update_mode_gains(record(m));
  refresh_bank(record(m));
}
