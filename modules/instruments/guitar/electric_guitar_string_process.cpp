// The electric string per sample: control decisions (fret changes and the
// crossfade between two junction configurations, mutes, plucks, hammer-on,
// bend, palm), then the bridge with its loss filters and polarisation
// coupling, the palm's write-back, the excitation, the fret junction with
// the fret's own dispersion, and the nut.
#include <cmath>
#include <cstring>

#include "modular/module_helpers.h"
#include "modular/module_ports.h"
#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/string_record_steps.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/instruments/guitar/string_ringing_steps.h"

namespace {

using namespace string_steps;

typedef t_electric_guitar_string Record;
typedef ElectricGuitarStringState State;

constexpr float kFretThreshold = 0.041666668f;  // 1/24 octave
constexpr float kTwelfth = 0.083333336f;
// Type 3's Newton iteration: at most 20 steps, stopping at a step of 0.01.
constexpr int kNewtonSteps = 20;
constexpr float kNewtonTolerance = 0.01f;

// The incoming configuration at fret pitch q, on the sets not in use: the
// loss pair, the fret's dispersion and the junction placed so that the
// round trip is the note's period.
void design_configuration(Record* g, float q) {
  State& s = g->state;
  ElectricGuitarStringParameters& p = g->params;
  const float semitones = p.semitone_offset.getValue();
  choose_loss_delays(s, q >= (semitones + 0.5f) * kTwelfth);
  if (q < (semitones - 0.25f) * kTwelfth) {
    q = semitones * kTwelfth;
    s.open_string = 1;
  }
  const float f = 261.625f * fast_exp2(q);
  s.half_period = s.sample_rate / (2.0f * f);
  const int incoming = 1 - s.active_set;
  const float inharmonicity[2] = {p.inharmonicity_s1_real, p.inharmonicity_s2_real};
  float* dispersion_delay[2] = {&s.dispersion_delay_s1, &s.dispersion_delay_s2};
  const float loss_delay[2] = {s.loss_delay_s1, s.loss_delay_s2};
  const double w = string_angle(f, s.sample_rate);
  for (int k = 0; k < 2; ++k) {
    const int set = interpolation_set(k, incoming);
    float* allpass = s.junction_dispersion[set];
    if (inharmonicity[k] >= 0.025f)
      string_dispersion_allpass(inharmonicity[k], s.half_period, allpass, allpass + 5);
    else
      string_four_sample_delay(allpass, allpass + 5);
    std::memset(allpass + 10, 0, 5 * sizeof(float));
    *dispersion_delay[k] = static_cast<float>(string_phase_delay(allpass, allpass + 5, 4, w));
    const float position = s.half_period - *dispersion_delay[k] / 2.0f - loss_delay[k] / 2.0f;
    place_incoming_junction(s.index[k], position, s.junction_interpolation[set], string_lagrange5_reciprocal);
  }
}

// The plectrum meets the string: its constants for this pluck, the
// velocity moving each by 2^((v - 0.5) x depth). The protrusion follows the
// damping depth and the damping the stiffness depth.
void start_contact(Record* g, float velocity) {
  State& s = g->state;
  ElectricGuitarStringParameters& p = g->params;
  // The contact's rate and force relations keep what the reset stored.
  s.stiffness = p.plectrum_stiffness_real * velocity_factor(velocity, p.plectrum_stiffness_mod_real);
  s.protrusion = p.plectrum_protrusion.value() * velocity_factor(velocity, p.plectrum_damping_mod_real);
  s.speed = p.plectrum_speed.value() * velocity_factor(velocity, p.plectrum_speed_mod_real);
  s.damping = p.plectrum_damping.value() * velocity_factor(velocity, p.plectrum_stiffness_mod_real);
  s.compression = -0.0001f;
  s.plectrum_idle = 0;
}

// The force F' of one sample of contact: type 0 a single unit sample,
// unfiltered; types 1 to 3 their law through the force low-pass, the
// filtered force then pushing the compression.
float contact_force(State& s, int type) {
  const ContactSample t(s);
  float force = 0.0f;
  switch (type) {
    case 0:
      s.plectrum_idle = 1;
      return 1.0f;
    case 1: {
      force = t.linear();
      const float y = force * t.cf + t.c0;
      if (y < 0.0f || y > t.p)
        force = 0.0f;
      break;
    }
    case 2:
      force = t.two_sided();
      break;
    default:
      if (!(t.c >= t.p || t.c <= 0.0f))
        force = contact_newton(t.k, t.r, t.p, t.cf, t.vf, t.c0, t.e, kNewtonSteps, kNewtonTolerance);
      break;
  }
  const float filtered = one_pole(s.force_filter, s.force_state, force);
  s.compression = t.c0 + t.cf * filtered;
  if (s.compression > 0.1f)
    s.plectrum_idle = 1;
  return filtered;
}

// A right-hand edge brings the designs that messages asked for in: the loss
// filters, the dispersion (with the next configuration) and the taps.
void refresh_at_pluck(Record* g) {
  State& s = g->state;
  if (s.loss_dirty) {
    electric_guitar_string_update_coefficients(g);
    s.taps_dirty = 1;
    s.pitch_changed = 1;
  }
  if (s.dispersion_dirty) {
    s.dispersion_dirty = 0;
    s.pitch_changed = 1;
  } else if (!s.taps_dirty) {
    return;
  }
  electric_guitar_string_place_taps(g);
}

// The samples from i on while the string only rings (string_ringing::
// at_rest and controls_keep_rest hold): the loop below without its control
// steps, its histories in locals. Answers the first sample it did not take.
// Kept out of the loop below, so that the loop is compiled as it would be
// without it.
__attribute__((noinline)) int ring(Record* g, const float* const* in, float* out_plus, float* out_minus, int i, int frames, float g1, float g2,
         float nut_gain, Scatter active) {
  using namespace string_ringing;
  State& s = g->state;
  const bool muted = s.muted != 0;
  const float last_fret = s.last_fret_pitch;
  bool right_hand_down = s.right_hand_down != 0;
  auto keeps_rest = [&](int n) {
    return controls_keep_rest(muted, last_fret, right_hand_down, finite_or_zero(in[0][n]), finite_or_zero(in[1][n]),
                              finite_or_zero(in[2][n]), finite_or_zero(in[3][n]), finite_or_zero(in[4][n]),
                              finite_or_zero(in[5][n]), kFretThreshold);
  };
  const auto right_hand = [in](int n) { return finite_or_zero(in[2][n]); };
  const int end = run_end(in, i, frames, right_hand_down, keeps_rest, right_hand);
  if (end == i)
    return i;
  Waveguide<true> wg;
  wg.load(s);
  OnePole loss[2];
  ForceTail force;
  loss[0].load(s.open_string ? s.loss_filter_open_s1 : s.loss_filter_fretted_s1, s.loss_state_s1);
  loss[1].load(s.open_string ? s.loss_filter_open_s2 : s.loss_filter_fretted_s2, s.loss_state_s2);
  force.load(s.force_filter, s.force_state);
  const float cc = s.coupling_cos, cs = s.coupling_sin;
  int t = 0;
  // Chunks in which no index wraps around its ring.
  while (i < end) {
    const int span = wg.chunk(t, end - i);
    for (int j = 0; j < span; ++j, ++i) {
      const float x1 = wg.bridge_read(0, j), x2 = wg.bridge_read(1, j);
      const float y1 = loss[0].step(x1);
      const float y2 = loss[1].step(x2);
      const float out1 = -(cc * y1 + cs * y2);
      const float out2 = cs * y1 - cc * y2;
      wg.bridge_write(0, j, out1);
      wg.bridge_write(1, j, out2);
      const float f = force.step();
      wg.excite(0, j, f);
      wg.excite(1, j, f);
      wg.junctions_and_nut(j, active, true, nut_gain, 1e-22f);
      out_plus[i] = g1 * out1 + g2 * out2;
      out_minus[i] = g1 * x1 + g2 * x2;
    }
    t += span;
  }
  wg.store(s, t);
  loss[0].store(s.loss_state_s1);
  loss[1].store(s.loss_state_s2);
  force.store(s.force_state, t);
  s.right_hand_down = right_hand_down ? 1 : 0;
  s.pitch_changed = 0;
  return i;
}

}  // namespace

void electric_guitar_string_process(t_module* module, int frames) {
  if (module == nullptr || frames <= 0)
    return;
  Record* g = electric_guitar_string_record(module);
  State& s = g->state;
  ElectricGuitarStringParameters& p = g->params;
  const float* in[8];
  for (int i = 0; i < 8; ++i)
    in[i] = module_input_or_silence(module, i + 1);
  float* out_plus = module_output_buffer(module, 1);
  float* out_minus = module_output_buffer(module, 2);
  float g1 = s.balance_ramp_1.value, g2 = s.balance_ramp_2.value;
  const float nut_gain = string_held_loop_gain(p.nut_amplitude.value());
  int type = static_cast<int>(p.plectrum_type.value());
  if (type < 0 || type > 3)
    type = type < 0 ? 0 : 3;
  Scatter active = scatter(s.junction_z);
  Scatter incoming = scatter(s.incoming_z);
  float palm_gain = string_held_loop_gain(p.pm_amplitude.getValue());
  const auto bend_delay = [&s](float b) { return (fast_exp2(-b) - 1.0f) * 2.0f * s.half_period; };

  for (int i = 0; i < frames; ++i) {
    // A string that only rings takes the samples it can in one run.
    if (string_ringing::at_rest(s) && s.balance_ramp_1.remaining == 0) {
      i = ring(g, in, out_plus, out_minus, i, frames, g1, g2, nut_gain, active);
      if (i == frames)
        break;
    }
    const float palm = finite_or_zero(in[0][i]);
    const float left_hand = finite_or_zero(in[1][i]);
    const float right_hand = finite_or_zero(in[2][i]);
    const float hammer = finite_or_zero(in[3][i]);
    const float fret = finite_or_zero(in[4][i]);
    const float bend = finite_or_zero(in[5][i]);

    // Fret, left-hand and hammer-on detection.
    detect_hands(s, p, fret, kFretThreshold, left_hand, hammer, &in[6][i]);

    update_bend(s, bend, bend_delay, nullptr, nullptr, string_lagrange5_reciprocal);
    palm_control(s, palm, finite_or_zero(in[7][i]), string_held_loop_gain(p.pm_amplitude.getValue()), p.pm_frequency_real,
                 p.pm_frequency_mod.getValue(), &palm_gain, true);

    const bool edge = !s.right_hand_down && right_hand > 0.1f;
    if (edge)
      refresh_at_pluck(g);

    // The junction state machine waits while a pluck is pending.
    bool fret_change = false;
    if (!s.pluck_pending) {
      if (s.junction_mode != 1 && s.pitch_changed) {
        string_records::begin_crossfade(g, fret, left_hand, electric_guitar_string_z_mute(g));
        fret_change = true;
      } else if (s.junction_mode != 1 && s.mute_change_pending) {
        string_records::set_mute_target(g, left_hand, electric_guitar_string_z_mute(g));
        s.junction_mode = 2;
      }
    }

    // Pluck scheduling: 5 ms after the edge, or right after a transition.
    if (string_records::pluck_due(s, edge, right_hand))
      start_contact(g, finite_or_zero(in[6][i]));

    if (fret_change)
      design_configuration(g, fret);
    junction_ramps(s, active, incoming);
    advance_indexes(s.index);
    GuitarStringIndexes& i1 = s.index[0];
    GuitarStringIndexes& i2 = s.index[1];

    // The bridge: loss filters of the pair in use, then the coupling.
    float x1, x2;
    read_bridge(s, x1, x2);
    const float* loss1 = s.open_string ? s.loss_filter_open_s1 : s.loss_filter_fretted_s1;
    const float* loss2 = s.open_string ? s.loss_filter_open_s2 : s.loss_filter_fretted_s2;
    const float y1 = one_pole(loss1, s.loss_state_s1, x1);
    const float y2 = one_pole(loss2, s.loss_state_s2, x2);
    const float out1 = -(s.coupling_cos * y1 + s.coupling_sin * y2);
    const float out2 = s.coupling_sin * y1 - s.coupling_cos * y2;
    s.line_r1[i1.write_r] = out1;
    s.line_r2[i2.write_r] = out2;

    if (s.palm_active)
      palm_write_back(s, out1, out2, palm_gain);

    // Excitation: the plectrum into both polarisations, the hammer-on into
    // s1 only.
    const float h = hammer_sample(s);
    const float force = (s.plectrum_idle == 0 ? contact_force(s, type) : one_pole(s.force_filter, s.force_state, 0.0f)) / 0.4f;
    s.line_r1[i1.pluck_tap_r] += force + h;
    s.line_l1[i1.pluck_tap_l] += force + h;
    s.line_r2[i2.pluck_tap_r] += force + kHammerFloor;
    s.line_l2[i2.pluck_tap_l] += force + kHammerFloor;

    // The fret junction, then the incoming one of a crossfade.
    float* lines_r[2] = {s.line_r1, s.line_r2};
    float* lines_l[2] = {s.line_l1, s.line_l2};
    for (int k = 0; k < 2; ++k) {
      const GuitarStringIndexes& x = s.index[k];
      const int set = interpolation_set(k, s.active_set);
      junction(lines_r[k], lines_l[k], x.junction_r, x.junction_l, x.junction_r_source, x.junction_l_source,
               s.junction_interpolation[set], s.junction_dispersion[set], active, true);
    }
    if (s.junction_mode == 1) {
      for (int k = 0; k < 2; ++k) {
        const GuitarStringIndexes& x = s.index[k];
        const int set = interpolation_set(k, 1 - s.active_set);
        junction(lines_r[k], lines_l[k], x.incoming_junction_r, x.incoming_junction_l,
                 x.incoming_junction_r_source, x.incoming_junction_l_source, s.junction_interpolation[set],
                 s.junction_dispersion[set], incoming, true);
      }
    }

    nut(s, nut_gain, 1e-22f);

    out_plus[i] = g1 * out1 + g2 * out2;
    out_minus[i] = g1 * x1 + g2 * x2;

    if (s.balance_ramp_1.remaining != 0) {
      g1 = step_ramp(s.balance_ramp_1);
      g2 = s.balance_ramp_2.remaining != 0 ? step_ramp(s.balance_ramp_2) : s.balance_ramp_2.value;
    }
  }
  // Output + carries every line and filter of the loop (a product with a
  // gain of 0 is not finite either when its factor is not): when it went
  // non-finite the string starts again from rest.
  if (any_not_finite(out_plus, frames)) {
    clear_string_memory(s);
    // Within this block the loop still ran away: those frames are silent
    // rather than not a number.
    zero_non_finite_samples(out_plus, frames);
    zero_non_finite_samples(out_minus, frames);
  }
}
