/*
 * Keeps the record of one electric guitar string: its parameters, messages and state text, and the
 * filter designs and delay placements derived from them. A message goes through position_action,
 * which moves a parameter, and then follow_up, which recomputes the effective values and filters
 * that depend on it. Parameters with an offset have a stored effective value beside the base
 * value; the designers read that stored value, so it must be brought up to date before they run.
 * Creation sets up and registers the parameters and ends in the reset. The reset rebuilds the
 * whole state in a fixed order, because the later designs use the open frequency and the delays
 * found by the earlier ones.
 */
#include "modules/instruments/guitar/electric_guitar_string.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modules/instruments/creation_line.h"
#include "modules/instruments/guitar/guitar_state_lines.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/instruments/guitar/string_record_steps.h"

namespace {

using string_records::update_coupling;

// Length in steps of both balance gain ramps; they share it so that the two gains arrive together.
constexpr int kRampLength = 500;
constexpr float kPluckDelay = 0.005f;
constexpr float kStringImpedance = 0.2f;
// The cut-offs of the loss pairs, as multiples of Gamma x f_open.
constexpr float kFrettedLossRatio = 0.012135922f;
// This is 1.5 times the fretted ratio, so an open string is damped less at high frequencies than a
// fretted one.
constexpr float kOpenLossRatio = 0.018203883f;

typedef t_electric_guitar_string Record;

// --- the parameter table ----------------------------------------------------

// The parameter of a message or report id; null for ids without one.
Parameter* parameter_of(Record* g, int id) {
  // Only the two ids the shared lookup is not asked for are resolved here. The callers in this
  // file use the result without testing it, so an id added to their lists must have a parameter.
  ElectricGuitarStringParameters& p = g->params;
  switch (id) {
    case 48: return &p.plectrum_speed_mod;
    case 73: return &p.pm_frequency_mod;
    default: return string_records::shared_parameter_of(p, id);
  }
}

// Keys of the state text, in the order of the save: the parameter each names,
// whether it carries the effective value, and the width of " " + key.
struct StateKey {
  // Null-terminated name, without the leading space that the width counts.
  const char* key;
  // Two rows may carry the same id: Gamma_s1 and Gamma_s1_real are both 6 and differ only in the
  // flag below.
  int id;
  bool real;
  // Stored per row because it is not uniform: 27 for the plectrum_speed_mod pair, 28 for
  // pm_frequency_mod and 29 for the others.
  int width;
};

// The 54 rows are 39 base values and 15 effective ones. The effective rows must match the ids
// recomputed by electric_guitar_string_update_effective_values. The size is written out, so it has
// to change with the rows: a larger number would leave zeroed rows with a null key at the end.
const StateKey kStateKeys[54] = {
    {"Gamma_offset", 1, false, 29},
    {"inharmonicity_offset", 2, false, 29},
    {"mode_coupling_offset", 3, false, 29},
    {"ham_amplitude_offset", 64, false, 29},
    {"nut_frequency_offset", 55, false, 29},
    {"pm_frequency_offset", 70, false, 29},
    {"plectrum_stiffness_offset", 34, false, 29},
    {"plectrum_soft_hard_offset", 36, false, 29},
    {"plectrum_position_offset", 37, false, 29},
    {"velocity_mod_offset", 4, false, 29},
    {"delta0_s1", 5, false, 29},
    {"Gamma_s1", 6, false, 29},
    {"Gamma_s1_real", 6, true, 29},
    {"inharmonicity_s1", 7, false, 29},
    {"inharmonicity_s1_real", 7, true, 29},
    {"delta0_s2", 8, false, 29},
    {"Gamma_s2", 9, false, 29},
    {"Gamma_s2_real", 9, true, 29},
    {"inharmonicity_s2", 10, false, 29},
    {"inharmonicity_s2_real", 10, true, 29},
    {"balance_s1_s2", 18, false, 29},
    {"switching_time", 22, false, 29},
    {"muting_time", 23, false, 29},
    {"Z_mute", 30, false, 29},
    {"plectrum_protrusion", 40, false, 29},
    {"plectrum_stiffness", 41, false, 29},
    {"plectrum_stiffness_real", 41, true, 29},
    {"plectrum_speed", 42, false, 29},
    {"plectrum_damping", 43, false, 29},
    {"plectrum_type", 39, false, 29},
    {"plectrum_position", 46, false, 29},
    {"plectrum_position_real", 46, true, 29},
    {"plectrum_soft_hard", 47, false, 29},
    {"plectrum_soft_hard_real", 47, true, 29},
    {"mode_coupling", 50, false, 29},
    {"mode_coupling_real", 50, true, 29},
    {"nut_amplitude", 56, false, 29},
    {"nut_frequency", 57, false, 29},
    {"nut_frequency_real", 57, true, 29},
    {"plectrum_stiffness_mod", 45, false, 29},
    {"plectrum_stiffness_mod_real", 45, true, 29},
    {"plectrum_damping_mod", 44, false, 29},
    {"plectrum_damping_mod_real", 44, true, 29},
    {"plectrum_speed_mod", 48, false, 27},
    {"plectrum_speed_mod_real", 48, true, 27},
    {"ham_amplitude", 66, false, 29},
    {"ham_amplitude_real", 66, true, 29},
    {"ham_frequency", 67, false, 29},
    {"ham_amplitude_mod", 68, false, 29},
    {"ham_amplitude_mod_real", 68, true, 29},
    {"pm_amplitude", 71, false, 29},
    {"pm_frequency", 72, false, 29},
    {"pm_frequency_real", 72, true, 29},
    {"pm_frequency_mod", 73, false, 28},
};

// Ids reported to the GUI after a state text is loaded, in order.
const int kLoadReports[39] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  5,  6,  7,  8,  9,  10, 18, 22, 23, 30,
                              40, 41, 42, 43, 47, 39, 46, 50, 56, 57, 45, 44, 48, 66, 67, 68, 71, 72, 73};

// Gives the address of the stored effective value; it computes nothing, so the content is as old
// as the last call of effective for that id.
float* effective_of(Record* g, int id) {
  // The electric string also keeps the plectrum speed's velocity depth.
  if (id == 48)
    return &g->params.plectrum_speed_mod_real;
  return string_records::effective_of(g->params, id);
}

// eff(P): the effective value of the parameter of that id by its offset.
void effective(Record* g, int id) {
  // Id 48 takes the velocity offset (id 4), which it shares with ids 44, 45 and 68.
  const Parameter* offset = id == 48 ? &g->params.velocity_mod_offset : string_records::offset_of(g->params, id);
  // An id without an offset has no effective value to refresh, and the call does nothing.
  if (offset != nullptr)
    *effective_of(g, id) = guitar_held_offset_value(*parameter_of(g, id), *offset);
}

void post(Record* g, int id) { module_gui_post_parameter_value(g->module.gui_writer, &g->module, id); }

// --- rates, gains, rotation ---------------------------------------------------

void retarget_balance(Record* g) {
  // The two gains are the cosine and sine of one balance, so their squares add up to a constant
  // and the loudness holds while the balance moves. Setting targets lets a change glide over
  // kRampLength steps instead of clicking.
  const float b = g->params.balance_s1_s2.value();
  g->state.balance_ramp_1.steps = g->state.balance_ramp_2.steps = kRampLength;
  g->state.balance_ramp_1.setTarget(equal_power_gain_cos(b));
  g->state.balance_ramp_2.setTarget(equal_power_gain_sin(b));
}

// The counterpart of retarget_balance for creation and loading, where there is no earlier balance
// worth gliding from: the gains take their values at once.
void jump_balance(Record* g) {
  const float b = g->params.balance_s1_s2.value();
  g->state.balance_ramp_1.steps = g->state.balance_ramp_2.steps = kRampLength;
  g->state.balance_ramp_1.jump(equal_power_gain_cos(b));
  g->state.balance_ramp_2.jump(equal_power_gain_sin(b));
}

// --- apply commands -------------------------------------------------------

// Makes the effective value of each listed parameter its base value, the
// offset 0, and reports the parameters and then the offset.
void fold(Record* g, std::initializer_list<int> ids, int offset_id) {
  // The bases are copied from the stored effective values, which are not recomputed here because
  // they already hold the sum. With a base of 5 and an effective value of 7, the base becomes 7
  // and the offset 0, so the sound stays the same.
  for (int id : ids)
    parameter_of(g, id)->setValue(*effective_of(g, id));
  // The offset is cleared only after every listed parameter has taken it in, and the reports
  // follow last so that the GUI sees the finished state.
  parameter_of(g, offset_id)->setValue(0.0f);
  for (int id : ids)
    post(g, id);
  post(g, offset_id);
}

void apply_command(Record* g, int id) {
  // Parameters that share one offset have to be folded in the same call. If Gamma_s1 (6) were
  // folded without Gamma_s2 (9), clearing offset 1 would drop the shift from the second
  // polarisation.
  switch (id) {
    case 91: fold(g, {45, 44, 48, 68}, 4); break;
    case 92:
      // These three offsets serve one parameter each, so each gets a fold of its own.
      fold(g, {41}, 34);
      fold(g, {47}, 36);
      fold(g, {46}, 37);
      break;
    case 93:
      fold(g, {6, 9}, 1);
      fold(g, {7, 10}, 2);
      fold(g, {50}, 3);
      break;
    case 94: fold(g, {66}, 64); break;
    case 95: fold(g, {57}, 55); break;
    case 96: fold(g, {72}, 70); break;
    default: break;
  }
}


// --- messages -------------------------------------------------------------

// The position action of a kind-1 or kind-2 message; false when the message
// does nothing more (no row, or the equality short-cut of ids 57 and 72).
bool position_action(Record* g, int id, int p) {
  switch (id) {
    case 39: {
      // Positions 0..2 select types 1..3; the type stays within 0..3 however
      // far the message lies outside.
      GuitarIntParameter& type = g->params.plectrum_type;
      // The message counts from 0 and the type from 1, so position 2 gives type 3, and position -1
      // gives type 0. The largest integer is passed on unchanged because adding 1 would overflow.
      type.setPosition(p < INT32_MAX ? p + 1 : p);
      // Written as a negated comparison so that a value that is not a number also becomes 0.
      if (!(type.value() >= 0.0f))
        type.setValue(0.0f);
      if (type.value() > 3.0f)
        type.setValue(3.0f);
      return true;
    }
    // These ids report whether the position really changed, so a repeated message does not run the
    // follow-up again.
    case 57: case 72:
      return string_records::move_if_elsewhere(parameter_of(g, id), p);
    // For these ids the follow-up runs even when the position is the one already set. The list
    // must hold only ids known to parameter_of, since the result is dereferenced at once.
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 18: case 22:
    case 23: case 30: case 34: case 36: case 37: case 40: case 41: case 42: case 43: case 44: case 45:
    case 46: case 47: case 48: case 50: case 55: case 56: case 64: case 66: case 67: case 68: case 70:
    case 71: case 73:
      parameter_of(g, id)->setPosition(p);
      return true;
    default:
      // Commands have no parameter to move; returning true sends them on to follow_up, where
      // apply_command does the work. Other ids end here.
      return string_records::is_command(id);
  }
}

// The steps are matched by position. Several have the same signature, among them the two
// coefficient designers, listed b before a, so the compiler would not notice a swap.
constexpr string_records::FollowUpSteps<Record> kFollowUpSteps = {
    effective, retarget_balance, electric_guitar_string_z_mute,
    electric_guitar_string_lowpass_coeffs_b, electric_guitar_string_lowpass_coeffs_a,
    electric_guitar_string_update_lowpass, apply_command, electric_guitar_string_reset};

void follow_up(Record* g, int id) {
  // The shared steps get the first look; the switch below sees only the ids they decline.
  if (string_records::shared_follow_up(g, id, kFollowUpSteps))
    return;
  switch (id) {
    // One velocity offset feeds four depths, so moving it makes all four effective values stale.
    case 4: effective(g, 45); effective(g, 44); effective(g, 48); effective(g, 68); break;
    case 48: effective(g, 48); break;
    case 70: case 72: effective(g, 72); break;
    default: break;
  }
}

// --- creation ---------------------------------------------------------------

void init_parameters(Record* g, float semitones) {
  // The arguments run id, lower limit, upper limit, initial value, name. All offsets start at 0,
  // so the first effective values rest on the base values alone.
  ElectricGuitarStringParameters& p = g->params;
  p.Gamma_offset.init(1, -42.0f, 42.0f, 0.0f, "Gamma_offset", 1);
  p.inharmonicity_offset.init(2, -42.0f, 42.0f, 0.0f, "inharmonicity_offset", 1);
  p.mode_coupling_offset.init(3, -42.0f, 42.0f, 0.0f, "mode_coupling_offset", 1);
  p.ham_amplitude_offset.init(64, -80.0f, 80.0f, 0.0f, "ham_amplitude_offset", 1);
  p.nut_frequency_offset.init(55, -42.0f, 42.0f, 0.0f, "nut_frequency_offset", 1);
  p.pm_frequency_offset.init(70, -42.0f, 42.0f, 0.0f, "pm_frequency_offset", 1);
  p.plectrum_stiffness_offset.init(34, -42.0f, 42.0f, 0.0f, "plectrum_stiffness_offset", 1);
  p.plectrum_soft_hard_offset.init(36, -80.0f, 80.0f, 0.0f, "plectrum_soft_hard_offset", 1);
  p.velocity_mod_offset.init(4, -42.0f, 42.0f, 0.0f, "velocity_mod_offset", 1);
  p.plectrum_position_offset.init(37, -127.0f, 127.0f, 0.0f, "plectrum_position_offset", 1);
  p.delta0_s1.init(5, 0.05f, 32.0f, 0.05f, "delta0_s1", 1);
  p.Gamma_s1.init(6, 1000.0f, 20000.0f, 10000.0f, "Gamma_s1", 1);
  p.inharmonicity_s1.init(7, 0.02f, 0.15f, 0.02f, "inharmonicity_s1", 1);
  p.delta0_s2.init(8, 0.05f, 32.0f, 0.05f, "delta0_s2", 1);
  p.Gamma_s2.init(9, 1000.0f, 20000.0f, 10000.0f, "Gamma_s2", 1);
  p.inharmonicity_s2.init(10, 0.02f, 0.15f, 0.02f, "inharmonicity_s2", 1);
  p.balance_s1_s2.init(18, 0.0f, 1.0f, 0.0f, "balance_s1_s2", 1);
  // Reads the balance, so it has to stay below the line that initialises it.
  jump_balance(g);
  p.switching_time.init(22, 0.005f, 0.04f, 0.01f, "switching_time", 1);
  p.muting_time.init(23, 0.02f, 0.6f, 0.1f, "muting_time", 1);
  p.Z_mute.init(30, 0.01f, 100.0f, 1.0f, "Z_mute", 1);
  p.plectrum_protrusion.init(40, 0.0002f, 0.001f, 0.0005f, "plectrum_protrusion", 1);
  p.plectrum_stiffness.init(41, 0.5f, 500.0f, 1.0f, "plectrum_stiffness", 1);
  p.plectrum_speed.init(42, 0.01f, 0.3f, 0.08f, "plectrum_speed", 1);
  p.plectrum_damping.init(43, 0.006f, 0.6f, 0.1f, "plectrum_damping", 1);
  p.plectrum_position.init(46, 0.05f, 0.3f, 0.21f, "plectrum_position", 1);
  p.plectrum_soft_hard.init(47, 100.0f, 18000.0f, 5000.0f, "plectrum_soft_hard", 1);
  p.plectrum_type.init(39, 0.0f, 3.0f, 0.0f, "plectrum_type", 0);
  p.mode_coupling.init(50, 0.01f, 7.0f, 1.0f, "mode_coupling", 1);
  p.nut_amplitude.init(56, 0.5f, 0.98f, 0.9f, "nut_amplitude", 1);
  p.nut_frequency.init(57, 0.1f, 200.0f, 1.0f, "nut_frequency", 1);
  p.plectrum_stiffness_mod.init(45, 0.0f, 6.0f, 0.0f, "plectrum_stiffness_mod", 1);
  p.plectrum_damping_mod.init(44, -6.0f, 6.0f, 0.0f, "plectrum_damping_mod", 1);
  p.plectrum_speed_mod.init(48, -6.0f, 6.0f, 0.0f, "plectrum_speed_mod", 1);
  p.ham_amplitude.init(66, 0.1f, 80.0f, 2.5f, "ham_amplitude", 1);
  p.ham_frequency.init(67, 50.0f, 2000.0f, 200.0f, "ham_frequency", 1);
  p.ham_amplitude_mod.init(68, 0.0f, 8.0f, 4.3f, "ham_amplitude_mod", 1);
  p.pm_amplitude.init(71, 0.8f, 0.999f, 0.97f, "pm_amplitude", 1);
  p.pm_frequency.init(72, 3.0f, 40.0f, 16.0f, "pm_frequency", 1);
  p.pm_frequency_mod.init(73, -1.0f, 1.0f, 0.0f, "pm_frequency_mod", 1);
  // The semitone offset comes from the creation line rather than from a fixed initial value, and
  // the reset derives the open frequency from it.
  guitar_direct_init(p.semitone_offset, 110, semitones, "semitone_offset");
}

void register_parameters(Record* g) {
  // This order differs from kLoadReports: here the plectrum velocity depths 45, 48 and 44 directly
  // follow the parameters they modulate, 41, 42 and 43.
  static const int kOrder[39] = {1,  2,  3,  64, 55, 70, 34, 4,  36, 37, 5,  6,  7,  8,  9,  10, 18, 22, 23, 30,
                                 40, 41, 45, 42, 48, 43, 44, 39, 46, 47, 50, 56, 57, 66, 67, 68, 71, 72, 73};
  for (int id : kOrder)
    module_register_parameter(&g->module, parameter_of(g, id), 0);
  // The fortieth parameter, registered apart from the loop because parameter_of is not relied on
  // for id 110 and its last argument differs.
  module_register_parameter(&g->module, &g->params.semitone_offset, 1);
}

// --- reset helpers ----------------------------------------------------------

void set_allpass(float* allpass, const float num[5], const float den[5]) {
  // An all-pass occupies fifteen floats: five numerator and five denominator coefficients, then
  // five of filter state. Only the first ten are written, so a redesign leaves the state as it is;
  // the reset clears it separately.
  std::memcpy(allpass, num, 5 * sizeof(float));
  std::memcpy(allpass + 5, den, 5 * sizeof(float));
}

// The junction dispersion of inharmonicity h: the all-pass, or a pure
// four-sample delay below 0.025.
void design_dispersion(float h, float half_period, float* allpass) {
  // The initial inharmonicity of 0.02 lies below the threshold, so a new string with no offset
  // starts with the plain delay. The plain delay uses neither h nor the half period.
  float num[5], den[5];
  if (h >= 0.025f)
    string_dispersion_allpass(h, half_period, num, den);
  else
    string_four_sample_delay(num, den);
  set_allpass(allpass, num, den);
}

// The delay in samples at frequency f. The order is the highest coefficient index, so b and a each
// hold order + 1 values: the loss filters pass 1 with a at b + 2, the dispersion passes 4 with a
// at b + 5.
float phase_delay(const float* b, const float* a, int order, float f, float fs) {
  return static_cast<float>(string_phase_delay(b, a, order, string_angle(f, fs)));
}

}  // namespace

// --- designers ----------------------------------------------------------------

float electric_guitar_string_z_mute(const t_electric_guitar_string* g) {
  return string_held_z_mute(g->params.Z_mute.value(), 0.0f);
}

void electric_guitar_string_update_effective_values(t_electric_guitar_string* g) {
  // These are exactly the ids with an effective row in kStateKeys. A parameter that gains an
  // offset must be added here too, or a reset would design from a stale value.
  for (int id : {6, 9, 7, 10, 50, 66, 57, 72, 41, 47, 46, 45, 44, 48, 68})
    effective(g, id);
}

void electric_guitar_string_update_coefficients(t_electric_guitar_string* g) {
  ElectricGuitarStringState& s = g->state;
  ElectricGuitarStringParameters& p = g->params;
  // Needs the open frequency and the effective Gammas of both polarisations to be current.
  const float fs = s.sample_rate, f0 = s.open_frequency;
  // One row per filter: two polarisations, each fretted and open. The rows of a polarisation
  // differ only in the cut-off ratio and in where the results go.
  const struct {
    float gamma, delta0, ratio;
    float* filter;
    float* delay;
  } filters[4] = {
      {p.Gamma_s1_real, string_held_delta0(p.delta0_s1.value()), kFrettedLossRatio, s.loss_filter_fretted_s1, &s.loss_delay_s1_fretted},
      {p.Gamma_s1_real, string_held_delta0(p.delta0_s1.value()), kOpenLossRatio, s.loss_filter_open_s1, &s.loss_delay_s1_open},
      {p.Gamma_s2_real, string_held_delta0(p.delta0_s2.value()), kFrettedLossRatio, s.loss_filter_fretted_s2, &s.loss_delay_s2_fretted},
      {p.Gamma_s2_real, string_held_delta0(p.delta0_s2.value()), kOpenLossRatio, s.loss_filter_open_s2, &s.loss_delay_s2_open},
  };
  for (const auto& f : filters) {
    // The filter array is {b0, b1, a0, a1}, which is why the denominator handed to the phase delay
    // starts at index 2.
    string_electric_loss_one_pole(f.gamma, f.delta0, f0, fs, f.ratio, f.filter);
    *f.delay = phase_delay(f.filter, f.filter + 2, 1, f0, fs);
  }
  // All four delays are kept, so a change between open and fretted needs only this choice and no
  // new design. The taps depend on the chosen delays and have to be placed afterwards.
  s.loss_delay_s1 = s.open_string ? s.loss_delay_s1_open : s.loss_delay_s1_fretted;
  s.loss_delay_s2 = s.open_string ? s.loss_delay_s2_open : s.loss_delay_s2_fretted;
  s.loss_dirty = 0;
}

void electric_guitar_string_lowpass_coeffs_a(t_electric_guitar_string* g) {
  ElectricGuitarStringState& s = g->state;
  // The effective nut frequency is a factor, not a frequency: a value of 2 puts the cut-off at
  // twice the open frequency. The filter states are left alone here; the reset clears them.
  string_tangent_one_pole(s.open_frequency * g->params.nut_frequency_real, s.sample_rate, true, s.nut_lowpass);
}

void electric_guitar_string_lowpass_coeffs_b(t_electric_guitar_string* g) {
  ElectricGuitarStringState& s = g->state;
  string_tangent_one_pole(g->params.plectrum_soft_hard_real, s.sample_rate, true, s.force_filter);
  // Old state belongs to the old coefficients, so the force filter restarts from zero with each
  // design.
  s.force_state[0] = s.force_state[1] = 0.0f;
}

void electric_guitar_string_update_lowpass(t_electric_guitar_string* g) {
  ElectricGuitarStringState& s = g->state;
  // ham_frequency has no offset, so the base value is read directly.
  string_hammer_lowpass(g->params.ham_frequency.value(), s.sample_rate, s.hammer_filter);
  std::memset(s.hammer_state, 0, sizeof s.hammer_state);
}

void electric_guitar_string_place_taps(t_electric_guitar_string* g) {
  ElectricGuitarStringState& s = g->state;
  // Half a period in samples: at 48000 Hz and an open frequency of 110 Hz it is about 218.18.
  const float period = s.sample_rate / (2.0f * s.open_frequency);
  // Half the loss delay is taken off each direction, so that both directions and the filter
  // together last one full period. With 218.18 and a loss delay of 1, the length is 217.68, and 2
  // x 217.68 + 1 gives 436.36 samples.
  const float length[2] = {period - s.loss_delay_s1 / 2.0f, period - s.loss_delay_s2 / 2.0f};
  string_steps::place_pluck_taps(s, length, g->params.plectrum_position_real);
}

// --- callbacks ----------------------------------------------------------------

t_module* create_electric_guitar_string(const char* line) {
  float rate = 0.0f, semitones = 0.0f;
  int block = 0;
  char name[kInstanceNameMax + 1];
  // The line is read before anything is allocated, so a malformed one returns null with nothing to
  // release.
  if (!read_rate_block_value_name(line, true, &rate, &block, &semitones, name))
    return nullptr;
  Record* g = new_module_object<Record>(8, 2, "electric_guitar_string", name);
  if (g == nullptr)
    return nullptr;
  // Set before the reset below, which divides by the open frequency scaled from this rate and
  // designs every filter with it.
  g->state.sample_rate = rate;
  // The callbacks receive this pointer and cast it back to the record, which relies on module
  // being the first member.
  t_module* module = &g->module;
  module->tick = electric_guitar_string_tick;
  module->process = electric_guitar_string_process;
  module->set_value = electric_guitar_string_set_value;
  module->save = electric_guitar_string_save;
  module->load = electric_guitar_string_load;
  module->get_value = electric_guitar_string_get_value;
  module->set_sample_rate = electric_guitar_string_set_sample_rate;
  module->reset = electric_guitar_string_reset;
  // The order matters: registration hands out the parameters just initialised, and the reset reads
  // their values.
  init_parameters(g, semitones);
  register_parameters(g);
  electric_guitar_string_reset(module);
  return module;
}

// Nothing to do here; the samples are made in electric_guitar_string_process.
void electric_guitar_string_tick(t_module*) {}

int electric_guitar_string_set_value(t_module* module, t_message* message) {
  if (module == nullptr || message == nullptr)
    return 0;
  Record* g = electric_guitar_string_record(module);
  // The last command id, 96, goes along with the two callbacks: the first moves the parameter, the
  // second brings the dependent values up to date.
  return string_records::set_value(
      module, message, 96, [g](int id, int p) { return position_action(g, id, p); },
      [g](int id) { follow_up(g, id); });
}

int electric_guitar_string_get_value(t_module* module, int id, t_message* out) {
  if (module == nullptr || out == nullptr)
    return 0;
  Record* g = electric_guitar_string_record(module);
  // The reply is taken to be a position unless the id is 110, which is answered with the plain
  // value and skips the limiting below.
  out->kind = MSG_POSITION_FLOAT;
  out->id = id;
  out->slot = module->slot_number;
  if (id == 110) {
    out->kind = MSG_VALUE;
    out->value.f = g->params.semitone_offset.getValue();
    return 0;
  }
  // The same 39 ids as in kLoadReports. The test keeps parameter_of from being dereferenced for an
  // id it does not know.
  const bool reported = (id >= 1 && id <= 10) || id == 18 || id == 22 || id == 23 || id == 30 || id == 34 ||
                        id == 36 || id == 37 || (id >= 39 && id <= 48) || id == 50 || (id >= 55 && id <= 57) ||
                        id == 64 || (id >= 66 && id <= 68) || (id >= 70 && id <= 73);
  // For an id that is not reported, the number the caller left in the message is kept, limited to
  // 0..127 like the others.
  float value = out->value.f;
  if (reported) {
    value = parameter_of(g, id)->getPositionFloat();
    // Undoes the shift made in position_action: type 3 reads as position 2. Type 0 would read as
    // -1 and is raised to 0 below, the same as type 1.
    if (id == 39)
      value -= 1.0f;
  }
  if (!(value >= 0.0f))
    value = 0.0f;  // not a number as well
  if (value > 127.0f)
    value = 127.0f;
  out->value.f = value;
  return 0;
}

// Only the number is stored. The open frequency, delays and filters still belong to the old rate
// until the reset designs them again.
void electric_guitar_string_set_sample_rate(t_module* module, int rate) {
  // A rate that is not positive would leave every design without meaning.
  if (module != nullptr && rate > 0)
    electric_guitar_string_record(module)->state.sample_rate = static_cast<float>(rate);
}

int electric_guitar_string_save(t_module* module, std::ostream& out, const char* indent) {
  Record* g = electric_guitar_string_record(module);
  // Both lookups are passed because a row may ask for the base value or for the effective one of
  // the same id.
  return string_records::write_state(
      out, indent, kStateKeys, [](const StateKey& key) { return key.width; },
      [g](int id) { return parameter_of(g, id); }, [g](int id) { return effective_of(g, id); });
}

int electric_guitar_string_load(t_module* module, std::istream& in) {
  Record* g = electric_guitar_string_record(module);
  // The balance is handed over as a jump, so a loaded string does not fade from the previous
  // balance, and the reset is passed to rebuild the state from the loaded parameters.
  return string_records::load_state(module, g, in, kStateKeys, kLoadReports,
                                    [g](int id) { return parameter_of(g, id); }, jump_balance, electric_guitar_string_reset);
}

void electric_guitar_string_reset(t_module* module) {
  Record* g = electric_guitar_string_record(module);
  ElectricGuitarStringState& s = g->state;
  ElectricGuitarStringParameters& p = g->params;
  const float fs = s.sample_rate;

  // Comes first because the designs below read the stored effective values.
  electric_guitar_string_update_effective_values(g);
  // The four delay lines hold the travelling waves of both polarisations; clearing them silences
  // whatever was still ringing.
  std::memset(s.line_r1, 0, sizeof s.line_r1);
  std::memset(s.line_l1, 0, sizeof s.line_l1);
  std::memset(s.line_r2, 0, sizeof s.line_r2);
  std::memset(s.line_l2, 0, sizeof s.line_l2);

  // The open half period stays within the ring, nut included.
  const float semitones = p.semitone_offset.getValue();
  // The exponent is the offset times the single-precision twelfth.
  s.open_frequency = string_steps::frequency_in_ring(string_octave_frequency(semitones * 0.083333336f), fs);
  // Taken from the limited frequency, not from the requested one, so that it matches the space in
  // the ring.
  s.half_period = fs / (2.0f * s.open_frequency);
  s.string_impedance = kStringImpedance;

  // Both polarisations: the dispersion of set 1, then the junction just
  // before the nut with no delay made up for (the first frame designs the
  // real one).
  const float inharmonicity[2] = {p.inharmonicity_s1_real, p.inharmonicity_s2_real};
  float* dispersion_delay[2] = {&s.dispersion_delay_s1, &s.dispersion_delay_s2};
  for (int k = 0; k < 2; ++k) {
    // Set 1 of each polarisation is designed because active_set is made 1 below; the two have to
    // agree.
    float* allpass = s.junction_dispersion[string_steps::interpolation_set(k, 1)];
    // The numerator and denominator written here are used at once to find the delay at the open
    // frequency, which is 4 samples when the plain delay was chosen.
    design_dispersion(inharmonicity[k], s.half_period, allpass);
    *dispersion_delay[k] = phase_delay(allpass, allpass + 5, 4, s.open_frequency, fs);
    string_steps::place_open_junction(s.index[k], s.half_period,
                                      s.junction_interpolation[string_steps::interpolation_set(k, 1)],
                                      string_lagrange5_reciprocal);
  }

  s.junction_mode = 0;
  s.active_set = 1;
  // In octaves, and two semitones below the open string: an offset of 5 semitones gives 0.4167 -
  // 0.1667 = 0.25. It therefore differs from the open pitch itself.
  s.last_fret_pitch = semitones * 0.083333336f - 0.16666667f;
  string_records::start_at_rest(g, fs, kStringImpedance, kPluckDelay);
  s.junction_z = electric_guitar_string_z_mute(g);

  std::memset(s.loss_state_s1, 0, sizeof s.loss_state_s1);
  std::memset(s.loss_state_s2, 0, sizeof s.loss_state_s2);
  // Runs after the open frequency is known and before the taps are placed, which use the loss
  // delays it finds.
  electric_guitar_string_update_coefficients(g);
  // The state of every set is cleared, not just that of the active one, so a later change of set
  // does not bring back old sound. The coefficients in the first ten floats stay.
  for (float* allpass : s.junction_dispersion)
    std::memset(allpass + 10, 0, 5 * sizeof(float));
  // The dispersion has just been designed from the current inharmonicities, so no redesign is
  // pending.
  s.dispersion_dirty = 0;
  electric_guitar_string_place_taps(g);
  electric_guitar_string_lowpass_coeffs_a(g);
  std::memset(s.nut_state_s1, 0, sizeof s.nut_state_s1);
  std::memset(s.nut_state_s2, 0, sizeof s.nut_state_s2);
  electric_guitar_string_update_lowpass(g);
  std::memset(s.palm_state_s1, 0, sizeof s.palm_state_s1);
  std::memset(s.palm_state_s2, 0, sizeof s.palm_state_s2);
  // Each interpolation set has five coefficients followed by ten floats of state; only the state
  // is cleared, since the coefficients were placed above.
  for (float* set : s.junction_interpolation)
    std::memset(set + 5, 0, 10 * sizeof(float));
  update_coupling(g);
  electric_guitar_string_lowpass_coeffs_b(g);
}
