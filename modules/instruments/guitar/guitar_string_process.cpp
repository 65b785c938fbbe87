// The per-sample string: control decisions (trigger, mute, fret changes and
// the crossfade between two junction configurations, pluck scheduling),
// then the bridge, the contact force, the fret junction and the nut, in a
// fixed order so that pitch and decay follow from the loop itself.
#include <cmath>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "modules/instruments/guitar/string_record_steps.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/instruments/guitar/string_ringing_steps.h"

namespace {

using namespace string_steps;

constexpr float kFretThreshold = 0.07692308f;  // 1/13 octave

// The body's biquad recursion, over doubles or over lanes of both
// polarisations (each lane the same sums in the same order).
template <class T>
inline T biquad_step(const double* c, T& w1, T& w2, T x) {
  const T w = x - c[4] * w1 - c[5] * w2;
  const T y = c[0] * w + c[1] * w1 + c[2] * w2;
  w2 = w1;
  w1 = w;
  return y;
}

inline double biquad(const double* c, double* st, double x) {
  const double y = biquad_step(c, st[1], st[2], x);
  st[0] = st[1];
  return y;
}

// The bridge's third-order loss recursion, state {w0, w1, w2}.
inline float third_order(const float* c, float* st, float x) {
  const float w = x - c[5] * st[0] - c[6] * st[1] - c[7] * st[2];
  const float y = c[0] * w + c[1] * st[0] + c[2] * st[1] + c[3] * st[2];
  st[2] = st[1];
  st[1] = st[0];
  st[0] = w;
  return y;
}

// Every history of the string: the shared ones, the bridge's third-order
// loss, body and dispersion states and the output low-pass.
void clear_memory(GuitarStringState& s) {
  clear_string_memory(s);
  zero_each(s.loss_state3_s1, s.loss_state3_s2, s.body_state_1_s1, s.body_state_2_s1, s.body_state_1_s2,
            s.body_state_2_s2);
  std::memset(s.bridge_dispersion_s1 + 10, 0, 5 * sizeof(float));
  std::memset(s.bridge_dispersion_s2 + 10, 0, 5 * sizeof(float));
  s.output_lowpass[4] = s.output_lowpass[5] = 0.0f;
}

// The incoming configuration at fret pitch q on the sets not in use.
template <bool kKt1>
void design_configuration(t_guitar_string* g, float q) {
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  const float semitones = p.semitone_offset.getValue();
  choose_loss_delays(s, q >= (semitones + 0.5f) / 12.0f);
  if (q < (semitones - 0.5f) / 12.0f) {
    q = semitones / 12.0f;
    s.open_string = 1;
  }
  if (kKt1) {
    s.loss_set_in_use[0] = s.open_string ? 2 : 0;
    s.loss_set_in_use[1] = s.open_string ? 3 : 1;
  }
  const float power = fast_exp2(q);
  const float f = 261.625f * power;
  s.half_period = s.sample_rate / (523.25f * power);
  const int incoming = 1 - s.active_set;
  const float inharmonicity[2] = {p.inharmonicity_s1_real, p.inharmonicity_s2_real};
  float* dispersion_delay[2] = {&s.dispersion_delay_s1, &s.dispersion_delay_s2};
  const float loss_delay[2] = {s.loss_delay_s1, s.loss_delay_s2};
  for (int k = 0; k < 2; ++k) {
    const int set = interpolation_set(k, incoming);
    if (!kKt1 && p.variable_dispersion) {
      float* allpass = s.junction_dispersion[set];
      guitar_string_junction_dispersion(inharmonicity[k], s.half_period, allpass, allpass + 5);
      std::memset(allpass + 10, 0, 5 * sizeof(float));
      *dispersion_delay[k] =
          static_cast<float>(string_phase_delay(allpass, allpass + 5, 4, string_angle(f, s.sample_rate)));
    }
    float position = s.half_period - *dispersion_delay[k] / 2.0f - loss_delay[k] / 2.0f;
    place_incoming_junction(s.index[k], position, s.junction_interpolation[set]);
  }
}

void start_contact(t_guitar_string* g, float velocity, int type) {
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  // The velocity moves each constant by 2^((v - 0.5) x depth), held so
  // that no velocity far out of 0..1 overflows it.
  s.compression_per_force = -0.5f / (s.sample_rate * s.string_impedance);
  s.velocity_per_force = -0.5f / s.string_impedance;
  s.contact_rate = s.sample_rate;
  s.stiffness = p.plectrum_stiffness_real * velocity_factor(velocity, p.plectrum_stiffness_mod_real) * (type == 3 ? 10.0f : 1.0f);
  s.protrusion = p.plectrum_protrusion.value();
  s.speed = p.plectrum_speed.value() * velocity_factor(velocity, p.plectrum_damping_mod_real);
  s.damping = p.plectrum_damping.value() * velocity_factor(velocity, p.plectrum_stiffness_mod_real) * (type == 3 ? 6.0f : 1.0f);
  s.compression = -0.0001f;
  s.contact_spare = 0.0f;
  s.plectrum_idle = 0;
}

// The contact force of one sample (before the force filter of
// guitar_string); kt1 filters inside the law, so `filter` is given there.
inline float type3_force(float k, float r, float p, float cf, float vf, float c0, float e) {
  return contact_newton(k, r, p, cf, vf, c0, e, 100, 1e-5f);
}

// B2 steps 1 to 3: the filtered force F' of this sample.
template <bool kKt1>
float contact_force(GuitarStringState& s, int type) {
  const ContactSample t(s);
  float force = 0.0f;
  switch (type) {
    case 0:
      s.plectrum_idle = 1;
      return kKt1 ? 1.0f : one_pole(s.force_filter, s.force_state, 1.0f);
    case 1: {
      force = t.linear();
      if (kKt1) {
        const float y = force * t.cf + t.c0;
        if (y < 0.0f || y > t.p)
          force = 0.0f;
        force = one_pole(s.force_filter, s.force_state, force);
        s.compression = force * t.cf + t.c0;
      } else {
        s.compression = force * t.cf + t.c0;
        if (s.compression < 0.0f || s.compression > t.p) {
          force = 0.0f;
          s.compression = t.c0;
        }
      }
      break;
    }
    case 2:
    case 3:
    default: {
      if (type == 2)
        force = t.two_sided();
      else if (!(t.c >= t.p || t.c <= 0.0f))
        force = type3_force(t.k, t.r, t.p, t.cf, t.vf, t.c0, t.e);
      if (kKt1)
        force = one_pole(s.force_filter, s.force_state, force);
      s.compression = t.c0 - force / (0.4f * t.fs);
      break;
    }
  }
  if (s.compression > 0.1f)
    s.plectrum_idle = 1;
  return kKt1 ? force : one_pole(s.force_filter, s.force_state, force);
}

constexpr float kBendShortEdge[5] = {-0.038172163f, 0.44632065f, 0.72527105f, -0.15681535f, 0.02339584f};
constexpr float kBendLongEdge[5] = {0.02339584f, -0.15681536f, 0.72527105f, 0.44632068f, -0.038172167f};

// Input 6 in octaves moves the bridge read of the returning line by
// D = (1 - 2^p) x period: the loop becomes period x (2 - 2^p).
void bend(GuitarStringState& s, float octaves) {
  update_bend(
      s, octaves, [&s](float b) { return (1.0f - fast_exp2(b)) * 2.0f * s.half_period; }, kBendShortEdge,
      kBendLongEdge);
}

// biquad() and third_order() with their coefficients and histories in
// locals (see string_ringing_steps.h).
struct BodyBiquad {
  double c[6], w1, w2;
  void load(const double* coefficients, const double* st) {
    for (int j = 0; j < 6; ++j)
      c[j] = coefficients[j];
    w1 = st[1];
    w2 = st[2];
  }
  void store(double* st) const {
    st[0] = st[1] = w1;
    st[2] = w2;
  }
  double step(double x) { return biquad_step(c, w1, w2, x); }
};

// Both polarisations through one body biquad, a lane each.
typedef double BodyLanes __attribute__((vector_size(16)));
struct BodyBiquadPair {
  double c[6];
  BodyLanes w1, w2;
  void load(const double* coefficients, const double* st1, const double* st2) {
    for (int j = 0; j < 6; ++j)
      c[j] = coefficients[j];
    w1 = BodyLanes{st1[1], st2[1]};
    w2 = BodyLanes{st1[2], st2[2]};
  }
  void store(double* st1, double* st2) const {
    st1[0] = st1[1] = w1[0];
    st1[2] = w2[0];
    st2[0] = st2[1] = w1[1];
    st2[2] = w2[1];
  }
  BodyLanes step(BodyLanes x) { return biquad_step(c, w1, w2, x); }
};

// Both polarisations' first-order losses (string_steps::one_pole), a lane
// each.
typedef float LossLanes __attribute__((vector_size(8)));
struct LossPair {
  LossLanes b0, b1, a1, w, w1;
  void load(const float* c1, const float* st1, const float* c2, const float* st2) {
    b0 = LossLanes{c1[0], c2[0]};
    b1 = LossLanes{c1[1], c2[1]};
    a1 = LossLanes{c1[3], c2[3]};
    w = LossLanes{st1[0], st2[0]};
    w1 = LossLanes{st1[1], st2[1]};
  }
  void store(float* st1, float* st2) const {
    st1[0] = w[0];
    st1[1] = w1[0];
    st2[0] = w[1];
    st2[1] = w1[1];
  }
  LossLanes step(LossLanes x) { return one_pole_step(b0, b1, a1, w, w1, x); }
};

struct ThirdOrder {
  float c[8], w[3];
  void load(const float* coefficients, const float* st) {
    for (int j = 0; j < 8; ++j)
      c[j] = coefficients[j];
    for (int j = 0; j < 3; ++j)
      w[j] = st[j];
  }
  void store(float* st) const {
    for (int j = 0; j < 3; ++j)
      st[j] = w[j];
  }
  float step(float x) { return third_order(c, w, x); }
};

// The samples from i on while the string only rings (string_ringing::
// at_rest and controls_keep_rest hold): the loop of run() without its
// control steps, its histories in locals. Answers the first sample it did
// not take. With kDispersion the fret junctions carry the dispersion
// all-passes (the variable dispersion), else the bridge does. Kept out of
// run(), so that run()'s own loop is compiled as it would be without it.
template <bool kKt1, bool kDispersion>
__attribute__((noinline)) int ring(t_guitar_string* g, const float* const* in, float* const* out, int i, int frames, float g1, float g2,
         float nut_gain, int type, float out_scale, Scatter active) {
  using namespace string_ringing;
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  const bool muted = s.muted != 0;
  const float last_fret = s.last_fret_pitch;
  bool right_hand_down = s.right_hand_down != 0;
  auto keeps_rest = [&](int n) {
    return controls_keep_rest(muted, last_fret, right_hand_down, in[0][n], in[1][n], in[2][n], in[3][n],
                              finite_or_zero(in[4][n]), finite_or_zero(in[5][n]), kFretThreshold);
  };
  const int end = run_end(in, i, frames, right_hand_down, keeps_rest, [in](int n) { return in[2][n]; });
  if (end == i)
    return i;
  Waveguide<kDispersion> wg;
  wg.load(s);
  Allpass4 bridge_dispersion[2];
  if (!kDispersion) {
    bridge_dispersion[0].load(s.bridge_dispersion_s1);
    bridge_dispersion[1].load(s.bridge_dispersion_s2);
  }
  const bool body = kKt1 || p.body_on.getValue() > 0.5f;
  // guitar_string with the body on: both polarisations through the pair.
  const bool body_pair = !kKt1 && body;
  BodyBiquadPair pair_1, pair_2;
  pair_1.load(s.body_peak_1, s.body_state_1_s1, s.body_state_1_s2);
  pair_2.load(s.body_peak_2, s.body_state_2_s1, s.body_state_2_s2);
  BodyBiquad body_1[2], body_2[2];
  body_1[0].load(s.body_peak_1, s.body_state_1_s1);
  body_2[0].load(s.body_peak_2, s.body_state_2_s1);
  body_1[1].load(s.body_peak_1, s.body_state_1_s2);
  body_2[1].load(s.body_peak_2, s.body_state_2_s2);
  ThirdOrder loss3[2];
  OnePole loss[2];
  if (kKt1) {
    loss3[0].load(s.loss_sets[s.loss_set_in_use[0]], s.loss_state3_s1);
    loss3[1].load(s.loss_sets[s.loss_set_in_use[1]], s.loss_state3_s2);
  } else {
    loss[0].load(s.loss_filter_s1, s.loss_state_s1);
    loss[1].load(s.loss_filter_s2, s.loss_state_s2);
  }
  LossPair loss_pair;
  loss_pair.load(s.loss_filter_s1, s.loss_state_s1, s.loss_filter_s2, s.loss_state_s2);
  OnePole output;
  ForceTail force;
  force.load(s.force_filter, s.force_state);
  output.load(s.output_lowpass, s.output_lowpass + 4);
  const float cc = s.coupling_cos, cs = s.coupling_sin, impedance = s.string_impedance;
  const float wet_1 = p.dry_wet_ramp_1.value, wet_2 = p.dry_wet_ramp_2.value;
  int t = 0;
  // The bridge's filters up to the body: the pair {b1r, b2r} of sample j.
  auto body_of = [&](int j) __attribute__((always_inline)) {
    float x1 = wg.bridge_read(0, j), x2 = wg.bridge_read(1, j);
    if (!kDispersion) {
      x1 = bridge_dispersion[0].step(x1, 0.0f, false);
      x2 = bridge_dispersion[1].step(x2, 0.0f, false);
    }
    if (body_pair)
      return __builtin_convertvector(
          pair_2.step(pair_1.step(__builtin_convertvector(LossLanes{x1, x2}, BodyLanes))), LossLanes);
    float b1r = x1, b2r;
    if (body)
      b1r = static_cast<float>(body_2[0].step(body_1[0].step(x1)));
    if (kKt1)
      b2r = x2;
    else
      b2r = static_cast<float>(body_2[1].step(body_1[1].step(x2)));
    return LossLanes{b1r, b2r};
  };
  // The rest of sample j (at i + j) from its body pair.
  auto sample = [&](int j, LossLanes b) __attribute__((always_inline)) {
    const int n = i + j;
    const float b1r = b[0], b2r = b[1];
    float y1, y2;
    if (body_pair) {
      const LossLanes y = loss_pair.step(b);
      y1 = y[0];
      y2 = y[1];
    } else if (kKt1) {
      y1 = loss3[0].step(b1r);
      y2 = loss3[1].step(b2r);
    } else {
      y1 = loss[0].step(b1r);
      y2 = loss[1].step(b2r);
    }
    const float u = cc * y1 + cs * y2;
    const float v = cs * y1 - cc * y2;
    wg.bridge_write(0, j, -u);
    wg.bridge_write(1, j, v);
    float y = (g1 * (u + b1r) + g2 * (b2r - v)) * impedance;
    if (type == 0)
      y = 70.0f * output.step(y);
    else if (type == 1 || type == 2)
      y *= 4.0f;
    // The force filter rings out into s1; the hammer's floor goes to both.
    const float f = force.step();
    wg.excite(0, j, f);
    wg.excite(1, j, kHammerFloor);
    wg.junctions_and_nut(j, active, false, nut_gain, 0.0f);
    if (kKt1) {
      out[0][n] = y * wet_1;
      out[1][n] = y * wet_2;
    } else {
      out[0][n] = y;
      out[1][n] = 0.0f;
      out[2][n] = (g2 * v - g1 * u) * out_scale;
      out[3][n] = (g1 * b1r + g2 * b2r) * out_scale;
    }
  };
  // Chunks in which no index wraps around its ring. Where nothing a sample
  // writes is what the bridge reads next, the bridge's filters run one
  // sample ahead, so that their chain of roundings overlaps the sample
  // before.
  while (i < end) {
    const int span = wg.chunk(t, end - i);
    if (wg.bridge_reads_ahead()) {
      LossLanes next = body_of(0);
      for (int j = 0; j < span; ++j) {
        const LossLanes b = next;
        if (j + 1 < span)
          next = body_of(j + 1);
        sample(j, b);
      }
    } else {
      for (int j = 0; j < span; ++j)
        sample(j, body_of(j));
    }
    i += span;
    t += span;
  }
  wg.store(s, t);
  if (!kDispersion) {
    bridge_dispersion[0].store(s.bridge_dispersion_s1);
    bridge_dispersion[1].store(s.bridge_dispersion_s2);
  }
  if (body_pair) {
    pair_1.store(s.body_state_1_s1, s.body_state_1_s2);
    pair_2.store(s.body_state_2_s1, s.body_state_2_s2);
  } else {
    if (body) {
      body_1[0].store(s.body_state_1_s1);
      body_2[0].store(s.body_state_2_s1);
    }
    if (!kKt1) {
      body_1[1].store(s.body_state_1_s2);
      body_2[1].store(s.body_state_2_s2);
    }
  }
  if (kKt1) {
    loss3[0].store(s.loss_state3_s1);
    loss3[1].store(s.loss_state3_s2);
  } else if (body_pair) {
    loss_pair.store(s.loss_state_s1, s.loss_state_s2);
  } else {
    loss[0].store(s.loss_state_s1);
    loss[1].store(s.loss_state_s2);
  }
  force.store(s.force_state, t);
  if (type == 0)
    output.store(s.output_lowpass + 4);
  s.right_hand_down = right_hand_down ? 1 : 0;
  s.pitch_changed = 0;
  return i;
}

template <bool kKt1>
void run(t_guitar_string* g, int frames) {
  t_module* module = &g->module;
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  const float* in[7];
  for (int i = 0; i < 7; ++i)
    in[i] = module_input_or_silence(module, i + 1);
  float* out[4] = {module_output_buffer(module, 1), module_output_buffer(module, 2), nullptr, nullptr};
  if (!kKt1) {
    out[2] = module_output_buffer(module, 3);
    out[3] = module_output_buffer(module, 4);
  }
  float g1 = s.balance_ramp_1.value, g2 = s.balance_ramp_2.value;
  const float body_on = p.body_on.getValue();
  const float impedance = s.string_impedance;
  const float nut_gain = string_held_loop_gain(p.nut_amplitude.value());
  const int type = static_cast<int>(p.plectrum_type.value());
  const float out_scale = type == 3 ? 0.05f : 0.2f;
  if (!kKt1 && p.variable_dispersion != (p.variable_inharmonicity_on.value() != 0.0f ? 1 : 0))
    s.dispersion_dirty = 1;
  Scatter active = scatter(s.junction_z);
  Scatter incoming = scatter(s.incoming_z);
  // Palm muting: its gain, and kt1's taps formed again from the offset its
  // designer keeps (set_value may have moved it).
  float palm_gain = s.palm_active ? string_held_loop_gain(p.pm_amplitude.getValue()) : 0.0f;
  if (kKt1 && s.palm_active) {
    for (GuitarStringIndexes& x : s.index)
      x.palm_tap = (x.write_r + s.palm_offset) & kStringRingMask;
  }
  // guitar_string's palm modulation: only the block's first frame counts.
  const float palm_modulation = kKt1 ? 0.0f : finite_or_zero(module_input_or_silence(module, 8)[0]);

  for (int i = 0; i < frames; ++i) {
    // A string that only rings takes the samples it can in one run.
    if (string_ringing::at_rest(s) && s.balance_ramp_1.remaining == 0 &&
        (!kKt1 || p.dry_wet_ramp_2.remaining == 0)) {
      const auto ring_run = kKt1 || !p.variable_dispersion ? ring<kKt1, false> : ring<kKt1, true>;
      i = ring_run(g, in, out, i, frames, g1, g2, nut_gain, type, out_scale, active);
      if (i == frames)
        break;
    }
    const float palm = in[0][i];
    const float left_hand = in[1][i];
    const float right_hand = in[2][i];
    const float hammer = in[3][i];
    const float fret = finite_or_zero(in[4][i]);

    // A1 to A3.
    detect_hands(s, p, fret, kFretThreshold, left_hand, hammer, &in[6][i]);

    // Step 3: pitch bend.
    bend(s, finite_or_zero(in[5][i]));

    // Step 4: palm-mute engagement.
    if (kKt1) {
      if (palm >= 0.1f) {
        s.palm_active = 0;
      } else if (!s.palm_active) {
        s.palm_start_countdown = 16;
        s.palm_state_s1[0] = s.palm_state_s1[1] = s.palm_state_s2[0] = s.palm_state_s2[1] = 0.0f;
        palm_gain = string_held_loop_gain(p.pm_amplitude.getValue());
        place_palm_taps(s, s.palm_offset);
        s.palm_active = 1;
      }
    } else {
      palm_control(s, palm, palm_modulation, string_held_loop_gain(p.pm_amplitude.getValue()), p.pm_frequency_real,
                   p.pm_frequency_mod.getValue(), &palm_gain);
    }

    // A4: a right-hand edge brings pending designs in.
    const bool edge = !s.right_hand_down && right_hand > 0.1f;
    if (edge) {
      if (s.loss_dirty) {
        guitar_string_update_loss(g);
        s.taps_dirty = 1;
        s.pitch_changed = 1;
      }
      bool place = s.taps_dirty != 0;
      if (s.dispersion_dirty) {
        guitar_string_update_dispersion(g);
        if (!kKt1)
          p.variable_dispersion = p.variable_inharmonicity_on.value() != 0.0f ? 1 : 0;
        s.pitch_changed = 1;
        place = true;
      }
      if (place)
        guitar_string_place_taps(g);
    }

    // A5: the junction state machine.
    if (!s.pluck_pending) {
      if (s.junction_mode != 1 && s.pitch_changed) {
        string_records::begin_crossfade(g, fret, left_hand, guitar_string_z_mute(g));
        design_configuration<kKt1>(g, fret);
      } else if (s.junction_mode != 1 && s.mute_change_pending) {
        string_records::set_mute_target(g, left_hand, guitar_string_z_mute(g));
        s.junction_mode = 2;
      }
    }

    // A6: pluck scheduling.
    if (string_records::pluck_due(s, edge, right_hand))
      start_contact(g, finite_or_zero(in[6][i]), type);

    // A8: junction ramps.
    junction_ramps(s, active, incoming);

    // Step 6: every index moves one sample on.
    advance_indexes(s.index);
    GuitarStringIndexes& i1 = s.index[0];
    GuitarStringIndexes& i2 = s.index[1];

    // Steps 7 and 8: the bridge.
    float x1, x2;
    read_bridge(s, x1, x2);
    if (kKt1 || !p.variable_dispersion) {
      x1 = allpass4(s.bridge_dispersion_s1, x1, 0.0f);
      x2 = allpass4(s.bridge_dispersion_s2, x2, 0.0f);
    }
    float b1r = x1, b2r;
    if (kKt1 || body_on > 0.5f)
      b1r = static_cast<float>(biquad(s.body_peak_2, s.body_state_2_s1, biquad(s.body_peak_1, s.body_state_1_s1, x1)));
    if (kKt1)
      b2r = x2;
    else
      b2r = static_cast<float>(biquad(s.body_peak_2, s.body_state_2_s2, biquad(s.body_peak_1, s.body_state_1_s2, x2)));
    float y1, y2;
    if (kKt1) {
      y1 = third_order(s.loss_sets[s.loss_set_in_use[0]], s.loss_state3_s1, b1r);
      y2 = third_order(s.loss_sets[s.loss_set_in_use[1]], s.loss_state3_s2, b2r);
    } else {
      y1 = one_pole(s.loss_filter_s1, s.loss_state_s1, b1r);
      y2 = one_pole(s.loss_filter_s2, s.loss_state_s2, b2r);
    }

    // Step 9: coupling and inverted reflection.
    const float u = s.coupling_cos * y1 + s.coupling_sin * y2;
    const float v = s.coupling_sin * y1 - s.coupling_cos * y2;
    s.line_r1[i1.write_r] = -u;
    s.line_r2[i2.write_r] = v;

    // Step 10: the palm's low-passed copy replaces the outgoing wave ahead
    // of the bridge, after a short wait from engagement.
    if (s.palm_active)
      palm_write_back(s, -u, v, palm_gain);

    // Steps 11 and 12: the bridge signal.
    float y = (g1 * (u + b1r) + g2 * (b2r - v)) * impedance;
    if (type == 0)
      y = 70.0f * one_pole(s.output_lowpass, s.output_lowpass + 4, y);
    else if (type == 1 || type == 2)
      y *= 4.0f;

    // Step 13: hammer pulse and plectrum force.
    const float h = hammer_sample(s);
    if (s.plectrum_idle == 0) {
      const float force = contact_force<kKt1>(s, type) / 0.4f;
      s.line_r1[i1.pluck_tap_r] += h + force;
      s.line_l1[i1.pluck_tap_l] += h + force;
      if (!kKt1) {
        s.line_r2[i2.pluck_tap_r] += h + force;
        s.line_l2[i2.pluck_tap_l] += h + force;
      }
    } else {
      // The force filter rings out into s1 (kt1's filter too: it runs
      // inside the contact law, and its tail follows the contact alike).
      const float force = one_pole(s.force_filter, s.force_state, 0.0f) / 0.4f;
      s.line_r1[i1.pluck_tap_r] += force + h;
      s.line_l1[i1.pluck_tap_l] += force + h;
      if (!kKt1 || !s.hammer_active) {
        const float h2 = kKt1 ? kHammerFloor : h;
        s.line_r2[i2.pluck_tap_r] += h2;
        s.line_l2[i2.pluck_tap_l] += h2;
      }
    }

    // Step 14: the fret junction, then the incoming one of a crossfade.
    const int active_set = s.active_set;
    float* lines_r[2] = {s.line_r1, s.line_r2};
    float* lines_l[2] = {s.line_l1, s.line_l2};
    for (int k = 0; k < 2; ++k) {
      const GuitarStringIndexes& x = s.index[k];
      const int set = interpolation_set(k, active_set);
      float* dispersion = (!kKt1 && p.variable_dispersion) ? s.junction_dispersion[set] : nullptr;
      junction(lines_r[k], lines_l[k], x.junction_r, x.junction_l, x.junction_r_source,
                 x.junction_l_source, s.junction_interpolation[set], dispersion, active);
    }
    if (s.junction_mode == 1) {
      for (int k = 0; k < 2; ++k) {
        const GuitarStringIndexes& x = s.index[k];
        const int set = interpolation_set(k, 1 - active_set);
        float* dispersion = (!kKt1 && p.variable_dispersion) ? s.junction_dispersion[set] : nullptr;
        junction(lines_r[k], lines_l[k], x.incoming_junction_r, x.incoming_junction_l,
                 x.incoming_junction_r_source, x.incoming_junction_l_source,
                 s.junction_interpolation[set], dispersion, incoming);
      }
    }

    // Step 15: the nut.
    nut(s, nut_gain, 0.0f);

    // Step 16: outputs.
    if (kKt1) {
      out[0][i] = y * p.dry_wet_ramp_1.value;
      out[1][i] = y * p.dry_wet_ramp_2.value;
      if (p.dry_wet_ramp_2.remaining > 0) {
        if (p.dry_wet_ramp_1.remaining > 0)
          step_ramp(p.dry_wet_ramp_1);
        step_ramp(p.dry_wet_ramp_2);
      }
    } else {
      out[0][i] = y;
      out[1][i] = 0.0f;
      out[2][i] = (g2 * v - g1 * u) * out_scale;
      out[3][i] = (g1 * b1r + g2 * b2r) * out_scale;
    }

    // Step 17: gain ramps.
    if (s.balance_ramp_1.remaining > 0) {
      g1 = step_ramp(s.balance_ramp_1);
      if (s.balance_ramp_2.remaining > 0)
        g2 = step_ramp(s.balance_ramp_2);
    }
  }

  // Output 1 carries every line and filter of the loop (a product with a
  // gain of 0 is not finite either when its factor is not): when it went
  // non-finite the string starts again from rest.
  if (any_not_finite(out[0], frames)) {
    clear_memory(s);
    // Within this block the loop still ran away: those frames are silent
    // rather than not a number.
    for (float* o : out)
      if (o)
        zero_non_finite_samples(o, frames);
  }
}

}  // namespace

void guitar_string_process(t_module* module, int frames) {
  if (module == nullptr || frames <= 0)
    return;
  t_guitar_string* g = guitar_string_record(module);
  if (g->variant == guitar_string_variant_kt1)
    run<true>(g, frames);
  else
    run<false>(g, frames);
}
