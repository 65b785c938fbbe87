/*
 * Creates a string record with two polarisations in a full and a kt1 edition, and keeps its
 * parameters, filter designs and saved state in step. A message first moves a parameter through
 * position_action; follow_up then recomputes the effective value (parameter shifted by its offset)
 * and redesigns the filters that use it. The designers read the effective values and the open
 * frequency and leave coefficients and phase delays in the shared state. Since the pluck taps
 * depend on those delays, guitar_string_reset runs the steps in order of dependency. Creation and
 * loading both finish with that reset.
 */
#include "modules/instruments/guitar/guitar_string.h"

#include <cmath>
#include <cstdint>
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

// Step count of the balance and dry-wet gain ramps; retarget and jump write it again before they
// hand a ramp its value.
constexpr int kRampLength = 500;
constexpr int kKeyFieldWidth = 29;  // a blank, then the key in 28 characters
constexpr float kPluckDelay = 0.005f;
// Reset puts this value into the state and also passes it to start_at_rest; one constant keeps the
// two in agreement.
constexpr float kStringImpedance = 0.2f;
bool is_kt1(const t_guitar_string* g) { return g->variant == guitar_string_variant_kt1; }

// --- the parameter table ----------------------------------------------------

// The parameter of a message or report id; null for ids without one and for
// the rows guitar_string_kt1 does not have.
Parameter* parameter_of(t_guitar_string* g, int id) {
  GuitarStringParameters& p = g->params;
  // The lookup goes in three stages: ids handled here for both editions, then the rows common to
  // the string records, then the rows of the full edition.
  switch (id) {
    case 19: return &p.dry_wet_balance;
    case 69: return &p.placeholder;
    case 100: return &p.body_attenuation_dB;
    case 101: return &p.body_Q;
    case 102: return &p.body_size;
    default: break;
  }
  if (Parameter* shared = string_records::shared_parameter_of(p, id))
    return shared;
  // Callers in this file use the result without testing it, so their id lists must leave out 73,
  // 103, 120 and 8080 to 8083, which end here as null for kt1.
  if (is_kt1(g))
    return nullptr;
  switch (id) {
    case 73: return &p.pm_frequency_mod;
    case 103: return &p.body_on;
    case 120: return &p.variable_inharmonicity_on;
    case 8080: return &p.body_filter_amp_1;
    case 8081: return &p.body_filter_amp_2;
    case 8082: return &p.body_filter_Q_1;
    case 8083: return &p.body_filter_Q_2;
    default: return nullptr;
  }
}

// Keys of the state text, in the order of the save; a key ending in "_real"
// is written from the effective value after its parameter.
struct StateKey {
  const char* key;
  int id;       // the parameter the key names
  bool real;    // the effective value
};

// Save and load are both given this table, so renaming a key would cut the link to state texts
// already written. The ids with a "_real" row are the same fourteen that
// guitar_string_update_effective_values recomputes.
const StateKey kStateKeys[55] = {
    {"Gamma_offset", 1, false},           {"inharmonicity_offset", 2, false},
    {"mode_coupling_offset", 3, false},   {"ham_amplitude_offset", 64, false},
    {"nut_frequency_offset", 55, false},  {"pm_frequency_offset", 70, false},
    {"plectrum_stiffness_offset", 34, false}, {"plectrum_soft_hard_offset", 36, false},
    {"plectrum_position_offset", 37, false},  {"velocity_mod_offset", 4, false},
    {"body_attenuation_dB", 100, false},  {"body_Q", 101, false},
    {"body_size", 102, false},            {"delta0_s1", 5, false},
    {"Gamma_s1", 6, false},               {"Gamma_s1_real", 6, true},
    {"inharmonicity_s1", 7, false},       {"inharmonicity_s1_real", 7, true},
    {"delta0_s2", 8, false},              {"Gamma_s2", 9, false},
    {"Gamma_s2_real", 9, true},           {"inharmonicity_s2", 10, false},
    {"inharmonicity_s2_real", 10, true},  {"balance_s1_s2", 18, false},
    {"switching_time", 22, false},        {"muting_time", 23, false},
    {"Z_mute", 30, false},                {"plectrum_protrusion", 40, false},
    {"plectrum_stiffness", 41, false},    {"plectrum_stiffness_real", 41, true},
    {"plectrum_speed", 42, false},        {"plectrum_damping", 43, false},
    {"plectrum_type", 39, false},         {"plectrum_position", 46, false},
    {"plectrum_position_real", 46, true}, {"plectrum_soft_hard", 47, false},
    {"plectrum_soft_hard_real", 47, true}, {"mode_coupling", 50, false},
    {"mode_coupling_real", 50, true},     {"nut_amplitude", 56, false},
    {"nut_frequency", 57, false},         {"nut_frequency_real", 57, true},
    {"plectrum_stiffness_mod", 45, false}, {"plectrum_stiffness_mod_real", 45, true},
    {"plectrum_damping_mod", 44, false},  {"plectrum_damping_mod_real", 44, true},
    {"ham_amplitude", 66, false},         {"ham_amplitude_real", 66, true},
    {"ham_frequency", 67, false},         {"ham_amplitude_mod", 68, false},
    {"ham_amplitude_mod_real", 68, true}, {"pm_amplitude", 71, false},
    {"pm_frequency", 72, false},          {"pm_frequency_real", 72, true},
    {"dry_wet_balance", 19, false},
};

// Ids reported to the GUI after a state text is loaded, in order.
const int kLoadReports[42] = {1,  2,  3,  64, 55, 70, 34, 36, 37, 4,  100, 101, 102, 5,
                              6,  7,  8,  9,  10, 18, 22, 23, 30, 40, 41,  42,  43,  47,
                              39, 46, 50, 56, 57, 45, 44, 66, 67, 68, 69,  71,  72,  19};

float* effective_of(t_guitar_string* g, int id) { return string_records::effective_of(g->params, id); }

// eff(P): the effective value of the parameter of that id by its offset.
void effective(t_guitar_string* g, int id) {
  // A parameter without an offset has no effective value to refresh, so nothing is written for it.
  // The base value and the offset stay as they are; the result goes to the separate "_real" field.
  if (const Parameter* offset = string_records::offset_of(g->params, id))
    *effective_of(g, id) = guitar_held_offset_value(*parameter_of(g, id), *offset);
}

void post(t_guitar_string* g, int id) {
  module_gui_post_parameter_value(g->module.gui_writer, &g->module, id);
}

// --- rates, gains, rotation ---------------------------------------------------

void retarget(t_smooth_var& ramp, float target) {
  // Used for changes that arrive by message while the string may be sounding; creation, loading
  // and reset use jump instead.
  ramp.steps = kRampLength;
  ramp.setTarget(target);
}

void jump(t_smooth_var& ramp, float value) {
  ramp.steps = kRampLength;
  ramp.jump(value);
}

void retarget_balance(t_guitar_string* g) {
  // Both gains come from the same balance value, one by the cosine law and one by the sine law, so
  // they have to be retargeted together to keep the power equal.
  const float b = g->params.balance_s1_s2.value();
  retarget(g->state.balance_ramp_1, equal_power_gain_cos(b));
  retarget(g->state.balance_ramp_2, equal_power_gain_sin(b));
}

void jump_balance(t_guitar_string* g) {
  const float b = g->params.balance_s1_s2.value();
  jump(g->state.balance_ramp_1, equal_power_gain_cos(b));
  jump(g->state.balance_ramp_2, equal_power_gain_sin(b));
}

void retarget_dry_wet(t_guitar_string* g) {
  const float v = g->params.dry_wet_balance.value();
  // The numbering is crossed: ramp 2 takes the cos4 weight and ramp 1 the sin2cos2 weight. Reset
  // uses the same pairing, and the two places must agree.
  retarget(g->params.dry_wet_ramp_2, mode_weight_cos4(v));
  retarget(g->params.dry_wet_ramp_1, mode_weight_sin2cos2(v));
}

// --- apply commands -------------------------------------------------------

// Makes the effective value of each listed parameter its base value.
void fold(t_guitar_string* g, std::initializer_list<int> ids, Parameter& offset) {
  // The stored effective values are copied, not recomputed, so they must be current at this point.
  // Clearing the offset afterwards leaves the sound where it was, now expressed by the base values
  // alone.
  for (int id : ids)
    parameter_of(g, id)->setValue(*effective_of(g, id));
  offset.setValue(0.0f);
}

void report(t_guitar_string* g, std::initializer_list<int> ids) {
  for (int id : ids)
    post(g, id);
}

// Each fold must list all parameters that its offset shifts: the offset is set to 0, and a
// parameter left out would lose its shift. The reports follow the fold, so that the GUI is told of
// the new base values and of the cleared offset.
void apply_command(t_guitar_string* g, int id) {
  GuitarStringParameters& p = g->params;
  switch (id) {
    case 91:
      // The same three ids are refreshed in follow_up when offset 4 moves.
      fold(g, {45, 44, 68}, p.velocity_mod_offset);
      report(g, {45, 44, 68, 4});
      break;
    case 92:
      // Three offsets with one parameter each, so every pair is folded and reported on its own.
      fold(g, {41}, p.plectrum_stiffness_offset);
      report(g, {41, 34});
      fold(g, {47}, p.plectrum_soft_hard_offset);
      report(g, {47, 36});
      fold(g, {46}, p.plectrum_position_offset);
      report(g, {46, 37});
      break;
    case 93:
      // One offset serves both polarisations here: ids 6 and 9 for Gamma, and 7 and 10 for
      // inharmonicity below.
      fold(g, {6, 9}, p.Gamma_offset);
      report(g, {6, 9, 1});
      fold(g, {7, 10}, p.inharmonicity_offset);
      report(g, {7, 10, 2});
      fold(g, {50}, p.mode_coupling_offset);
      report(g, {50, 3});
      break;
    case 94:
      fold(g, {66}, p.ham_amplitude_offset);
      report(g, {66, 64});
      break;
    case 95:
      fold(g, {57}, p.nut_frequency_offset);
      report(g, {57, 55});
      break;
    case 96:
      fold(g, {72}, p.pm_frequency_offset);
      report(g, {72, 70});
      break;
    default:
      break;
  }
}

// --- messages -------------------------------------------------------------

// The position action of a kind-1 or kind-2 message; false when the message
// does nothing more (no row, or the equality short-cut of ids 57 and 72).
bool position_action(t_guitar_string* g, int id, int p) {
  switch (id) {
    case 1: case 5: case 6: case 8: case 9:
      // These five run against the controller. guitar_string_get_value turns the same five back
      // with 127 minus the position, so an id added here must be added there too.
      parameter_of(g, id)->setPosition(guitar_inverted_position(p));
      return true;
    case 39: {
      // Positions 0..2 select types 1..3; the type stays within 0..3 however
      // far the message lies outside.
      GuitarIntParameter& type = g->params.plectrum_type;
      // Adding 1 to INT32_MAX would overflow a signed int, which is undefined, so that one
      // position is passed on unshifted.
      type.setPosition(p < INT32_MAX ? p + 1 : p);
      // A position below -1 asks for a negative type: -5 becomes -4 after the shift. Such a result
      // is raised to type 0.
      if (type.value() < 0.0f)
        type.setValue(0.0f);
      return true;
    }
    case 57: case 72:
      // A message that repeats the present position returns false here, which spares the
      // recomputation that follow_up would otherwise start.
      return string_records::move_if_elsewhere(parameter_of(g, id), p);
    case 2: case 3: case 4: case 7: case 10: case 18: case 19: case 22: case 23: case 30:
    case 34: case 36: case 37: case 40: case 41: case 42: case 43: case 44: case 45: case 46:
    case 47: case 50: case 55: case 56: case 64: case 66: case 67: case 68: case 70: case 71:
    case 100: case 101: case 102:
      // The ids above exist in both editions, so the pointer may be used directly. An id of the
      // full edition alone would give null for kt1.
      parameter_of(g, id)->setPosition(p);
      return true;
    default:
      // A command moves no parameter. True still lets it go on to follow_up, whose steps include
      // apply_command; an unknown id ends here with false.
      return string_records::is_command(id);
  }
}

// The functions are matched to the fields of FollowUpSteps by position. Several share one
// signature, such as the force, nut and hammer updates, so exchanging two would still compile and
// redesign the wrong filter.
constexpr string_records::FollowUpSteps<t_guitar_string> kFollowUpSteps = {
    effective, retarget_balance, guitar_string_z_mute,
    guitar_string_update_force, guitar_string_update_nut,
    guitar_string_update_hammer, apply_command, guitar_string_reset};

void follow_up(t_guitar_string* g, int id) {
  // True means that the shared rules have dealt with the id; the switch below covers what is
  // particular to this record.
  if (string_records::shared_follow_up(g, id, kFollowUpSteps))
    return;
  switch (id) {
    // Offset 4 shifts three parameters, so all three effective values are renewed.
    case 4: effective(g, 45); effective(g, 44); effective(g, 68); break;
    case 19: retarget_dry_wet(g); break;
    case 70: case 72:
      // The offset (70) and the base (72) both feed the same effective value. It has to be renewed
      // before the kt1 filter is designed, because that design reads pm_frequency_real.
      effective(g, 72);
      if (is_kt1(g))
        guitar_string_kt1_update_palm_mute_filter(g);
      break;
    case 100: case 101: case 102: guitar_string_update_body(g); break;
    case 8080: case 8081: case 8082: case 8083:
      // The kt1 peaks are built from fixed constants, so these four values have no part in its
      // design.
      if (!is_kt1(g))
        guitar_string_update_body(g);
      break;
    default: break;
  }
}


// --- creation ---------------------------------------------------------------

void init_parameters(t_guitar_string* g, float semitones) {
  // Both editions initialise the whole set, including rows that kt1 does not register. For most
  // rows the numbers are the id, the two ends of the range and the default.
  GuitarStringParameters& p = g->params;
  p.body_attenuation_dB.init(100, -2.0f, 0.0f, 0.0f, "body_attenuation_dB", 1);
  p.body_Q.init(101, 3.0f, 34.0f, 10.0f, "body_Q", 1);
  p.body_size.init(102, 0.0f, 4.0f, 2.0f, "body_size", 1);
  p.Gamma_offset.init(1, -32.0f, 32.0f, 0.0f, "Gamma_offset", 1);
  p.inharmonicity_offset.init(2, -32.0f, 32.0f, 0.0f, "inharmonicity_offset", 1);
  p.mode_coupling_offset.init(3, -32.0f, 32.0f, 0.0f, "mode_coupling_offset", 1);
  p.ham_amplitude_offset.init(64, -32.0f, 32.0f, 0.0f, "ham_amplitude_offset", 1);
  p.nut_frequency_offset.init(55, -32.0f, 32.0f, 0.0f, "nut_frequency_offset", 1);
  p.pm_frequency_offset.init(70, -32.0f, 32.0f, 0.0f, "pm_frequency_offset", 1);
  p.plectrum_stiffness_offset.init(34, -32.0f, 32.0f, 0.0f, "plectrum_stiffness_offset", 1);
  p.plectrum_soft_hard_offset.init(36, -32.0f, 32.0f, 0.0f, "plectrum_soft_hard_offset", 1);
  p.velocity_mod_offset.init(4, -32.0f, 32.0f, 0.0f, "velocity_mod_offset", 1);
  p.plectrum_position_offset.init(37, -127.0f, 127.0f, 0.0f, "plectrum_position_offset", 1);
  p.delta0_s1.init(5, 0.05f, 32.0f, 0.05f, "delta0_s1", 1);
  p.Gamma_s1.init(6, 0.0001f, 0.05f, 0.004f, "Gamma_s1", 1);
  p.inharmonicity_s1.init(7, 0.01f, 0.25f, 0.01f, "inharmonicity_s1", 1);
  p.delta0_s2.init(8, 0.05f, 32.0f, 0.05f, "delta0_s2", 1);
  p.Gamma_s2.init(9, 0.0001f, 0.05f, 0.004f, "Gamma_s2", 1);
  p.inharmonicity_s2.init(10, 0.01f, 0.25f, 0.01f, "inharmonicity_s2", 1);
  p.balance_s1_s2.init(18, 0.0f, 1.0f, 0.0f, "balance_s1_s2", 1);
  // Needs the balance parameter just initialised above. Jumping puts both gain ramps at the
  // default balance, so a new string does not begin with a fade.
  jump_balance(g);
  p.switching_time.init(22, 0.005f, 0.04f, 0.01f, "switching_time", 1);
  p.muting_time.init(23, 0.02f, 0.6f, 0.1f, "muting_time", 1);
  p.Z_mute.init(30, 0.01f, 100.0f, 1.0f, "Z_mute", 1);
  p.plectrum_protrusion.init(40, 0.0005f, 0.01f, 0.001f, "plectrum_protrusion", 1);
  p.plectrum_stiffness.init(41, 0.5f, 500.0f, 1.0f, "plectrum_stiffness", 1);
  p.plectrum_speed.init(42, 0.1f, 2.0f, 0.4f, "plectrum_speed", 1);
  p.plectrum_damping.init(43, 0.02f, 8.0f, 0.1f, "plectrum_damping", 1);
  p.plectrum_position.init(46, 0.05f, 0.3f, 0.23f, "plectrum_position", 1);
  p.plectrum_soft_hard.init(47, 100.0f, 18000.0f, 5000.0f, "plectrum_soft_hard", 1);
  // The default, 0, lies below the types 1 to 3 that controller positions 0 to 2 select.
  p.plectrum_type.init(39, 0.0f, 3.0f, 0.0f, "plectrum_type", 0);
  p.mode_coupling.init(50, 0.01f, 7.0f, 1.0f, "mode_coupling", 1);
  p.nut_amplitude.init(56, 0.5f, 0.98f, 0.9f, "nut_amplitude", 1);
  p.nut_frequency.init(57, 0.1f, 200.0f, 1.0f, "nut_frequency", 1);
  p.plectrum_stiffness_mod.init(45, 0.0f, 6.0f, 0.0f, "plectrum_stiffness_mod", 1);
  p.plectrum_damping_mod.init(44, 0.0f, 6.0f, 0.0f, "plectrum_damping_mod", 1);
  p.ham_amplitude.init(66, 0.1f, 80.0f, 2.5f, "ham_amplitude", 1);
  p.ham_frequency.init(67, 50.0f, 2000.0f, 200.0f, "ham_frequency", 1);
  p.ham_amplitude_mod.init(68, 0.0f, 8.0f, 4.3f, "ham_amplitude_mod", 1);
  // Runs downwards: position 0 is 3 pi/8, position 127 (the default) pi/4.
  p.dry_wet_balance.init(19, 1.1780972f, 0.7853982f, 0.7853982f, "dry_wet_balance", 1);
  // Just the lengths are set here. For kt1 the ramp values follow in guitar_string_reset, which
  // create calls last.
  p.dry_wet_ramp_1.steps = kRampLength;
  p.dry_wet_ramp_2.steps = kRampLength;
  p.pm_amplitude.init(71, 0.8f, 0.999f, 0.97f, "pm_amplitude", 1);
  p.pm_frequency.init(72, 3.0f, 40.0f, 16.0f, "pm_frequency", 1);
  // The creation line supplies this value; reset derives the open frequency, and with it the line
  // lengths and pitch-dependent filters, from it.
  guitar_direct_init(p.semitone_offset, 110, semitones, "semitone_offset");
  guitar_direct_init(p.body_filter_amp_1, 8080, 0.84139514f, "__body_filter_amp_1");
  guitar_direct_init(p.body_filter_amp_2, 8081, 0.7498942f, "__body_filter_amp_2");
  guitar_direct_init(p.body_filter_Q_1, 8082, 24.2f, "__body_filter_Q_1");
  guitar_direct_init(p.body_filter_Q_2, 8083, 18.1f, "__body_filter_Q_2");
  guitar_direct_init(p.body_on, 103, 1.0f, "body_on");
  // Needed for kt1 as well, although it is not registered there: reset reads it in both editions.
  p.variable_inharmonicity_on.init(120, 0.0f, 1.0f, 1.0f, "variable_inharmonicity_on", 1);
  p.pm_frequency_mod.init(73, -1.0f, 1.0f, 0.0f, "pm_frequency_mod", 1);
}

void register_parameters(t_guitar_string* g) {
  t_module* module = &g->module;
  GuitarStringParameters& p = g->params;
  // These rows, and pm_frequency_mod further down, are missing from parameter_of for kt1, and so
  // they are not registered for it either.
  if (!is_kt1(g)) {
    for (Parameter* q : {static_cast<Parameter*>(&p.body_filter_amp_1), static_cast<Parameter*>(&p.body_filter_amp_2),
                         static_cast<Parameter*>(&p.body_filter_Q_1), static_cast<Parameter*>(&p.body_filter_Q_2),
                         static_cast<Parameter*>(&p.body_on), static_cast<Parameter*>(&p.variable_inharmonicity_on)})
      module_register_parameter(module, q, 0);
  }
  static const int kShared[] = {100, 101, 102, 1,  2,  3,  64, 55, 70, 34, 4,  36, 37, 5,
                                6,   7,   8,   9,  10, 18, 22, 23, 30, 40, 41, 45, 42, 43,
                                44,  39,  46,  47, 50, 56, 57, 66, 67, 68, 71, 72};
  for (int id : kShared)
    module_register_parameter(module, parameter_of(g, id), 0);
  if (!is_kt1(g))
    module_register_parameter(module, &p.pm_frequency_mod, 0);
  module_register_parameter(module, &p.dry_wet_balance, 0);
  module_register_parameter(module, &p.semitone_offset, 1);
}

t_module* create(const char* line, GuitarStringVariant variant) {
  float rate = 0.0f, semitones = 0.0f;
  int block = 0;
  char name[kInstanceNameMax + 1];
  // A line that cannot be read ends the creation before anything is allocated, so there is nothing
  // to release.
  if (!read_rate_block_value_name(line, true, &rate, &block, &semitones, name))
    return nullptr;
  const bool kt1 = variant == guitar_string_variant_kt1;
  // The editions differ in their port counts, 7 and 2 for kt1 against 8 and 4, but carry the same
  // type name. From here on the variant field tells them apart.
  t_guitar_string* g = new_module_object<t_guitar_string>(kt1 ? 7 : 8, kt1 ? 2 : 4, "guitar_string", name);
  if (g == nullptr)
    return nullptr;
  // Variant and rate come before the calls below: registration picks its rows by the variant, and
  // reset divides the rate by the open frequency.
  g->variant = variant;
  g->state.sample_rate = rate;
  t_module* module = &g->module;
  module->tick = guitar_string_tick;
  module->process = guitar_string_process;
  module->set_value = guitar_string_set_value;
  module->save = guitar_string_save;
  module->load = guitar_string_load;
  module->get_value = guitar_string_get_value;
  module->set_sample_rate = guitar_string_set_sample_rate;
  module->reset = guitar_string_reset;
  init_parameters(g, semitones);
  register_parameters(g);
  // Comes last because it reads the parameter defaults; it gives the lines, filters and taps their
  // first valid contents.
  guitar_string_reset(module);
  return module;
}

// --- reset helpers ----------------------------------------------------------

void clear_dispersion_state(float* allpass) { std::memset(allpass + 10, 0, 5 * sizeof(float)); }

// An all-pass record holds 15 floats: numerator in 0 to 4, denominator in 5 to 9, state in 10 to
// 14. The state is left untouched, so coefficients can be replaced without wiping the signal;
// clear_dispersion_state does that separately.
void set_allpass(float* allpass, const float num[5], const float den[5]) {
  std::memcpy(allpass, num, 5 * sizeof(float));
  std::memcpy(allpass + 5, den, 5 * sizeof(float));
}

}  // namespace

// --- designers ----------------------------------------------------------------

void guitar_string_junction_dispersion(float h, float half_period, float num[5], float den[5]) {
  // The limit itself belongs to the all-pass: 0.025 and 0.03 are designed as dispersion, while the
  // default inharmonicity of 0.01 gives a plain delay. Both branches fill num and den, so callers
  // can measure the phase delay in the same way.
  if (h >= 0.025f)
    string_dispersion_allpass(h, half_period, num, den);
  else
    string_four_sample_delay(num, den);
}

float guitar_string_z_mute(const t_guitar_string* g) {
  // The hold is given 0.01, which is also the low end of the range of Z_mute.
  return string_held_z_mute(g->params.Z_mute.value(), 0.01f);
}

void guitar_string_update_effective_values(t_guitar_string* g) {
  // Every parameter that has an offset must be in this list. One left out would keep an outdated
  // "_real" value through a reset or a load.
  for (int id : {6, 9, 7, 10, 50, 66, 57, 72, 41, 46, 47, 45, 44, 68})
    effective(g, id);
}

void guitar_string_update_loss(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  const float fs = s.sample_rate;
  // Phase delays are measured at the open string's frequency, so this function has to run again
  // whenever open_frequency changes.
  const double w = string_angle(s.open_frequency, fs);
  if (!is_kt1(g)) {
    string_loss_one_pole(p.Gamma_s1_real, string_held_delta0(p.delta0_s1.value()), s.open_frequency, fs,
                         s.loss_filter_s1);
    string_loss_one_pole(p.Gamma_s2_real, string_held_delta0(p.delta0_s2.value()), s.open_frequency, fs,
                         s.loss_filter_s2);
    // The one-pole record keeps two numerator coefficients followed by two denominator
    // coefficients; they are split here for the phase delay of a first-order filter.
    const float filter_s1[2] = {s.loss_filter_s1[0], s.loss_filter_s1[1]};
    const float poles_s1[2] = {s.loss_filter_s1[2], s.loss_filter_s1[3]};
    const float filter_s2[2] = {s.loss_filter_s2[0], s.loss_filter_s2[1]};
    const float poles_s2[2] = {s.loss_filter_s2[2], s.loss_filter_s2[3]};
    // This edition has one loss filter per polarisation for fretted and open strings alike, so all
    // three delays are equal.
    s.loss_delay_s1 = s.loss_delay_s1_fretted = s.loss_delay_s1_open =
        static_cast<float>(string_phase_delay(filter_s1, poles_s1, 1, w));
    s.loss_delay_s2 = s.loss_delay_s2_fretted = s.loss_delay_s2_open =
        static_cast<float>(string_phase_delay(filter_s2, poles_s2, 1, w));
  } else {
    // Whole samples in half a period: at 44100 Hz and 110 Hz, 44100 / 220 = 200.45 gives 200.
    const float n = std::floor(fs / (2.0f * s.open_frequency));
    // The row order is the index into loss_sets: fretted s1, fretted s2, open s1, open s2. The
    // open rows use 0.8 of both losses, so an open string rings longer than a fretted one.
    const struct {
      float gamma, delta0;
      float* delay;
    } sets[4] = {
        {p.Gamma_s1_real, string_held_delta0(p.delta0_s1.value()), &s.loss_delay_s1_fretted},
        {p.Gamma_s2_real, string_held_delta0(p.delta0_s2.value()), &s.loss_delay_s2_fretted},
        {0.8f * p.Gamma_s1_real, 0.8f * string_held_delta0(p.delta0_s1.value()), &s.loss_delay_s1_open},
        {0.8f * p.Gamma_s2_real, 0.8f * string_held_delta0(p.delta0_s2.value()), &s.loss_delay_s2_open},
    };
    for (int k = 0; k < 4; ++k) {
      float* set = s.loss_sets[k];
      // The loss of one half period. With delta0 at 0.05, n at 200 and a rate of 44100, the gain
      // is exp(-0.000227), about 0.99977.
      const float gain = static_cast<float>(std::exp(-static_cast<double>(sets[k].delta0) * n / fs));
      // Four numerator coefficients go to the start of the set and four denominator coefficients
      // to set + 4, which makes the filter third order in the phase delay below.
      string_shelving_loss(sets[k].gamma * n, gain, fs, set, set + 4);
      *sets[k].delay = static_cast<float>(string_phase_delay(set, set + 4, 3, w));
    }
    // Rows 0 and 1 are the fretted pair, rows 2 and 3 the open pair. The delays in use are chosen
    // by the same flag, so that filter and tuning stay matched.
    const int open = s.open_string ? 2 : 0;
    s.loss_set_in_use[0] = open;
    s.loss_set_in_use[1] = open + 1;
    s.loss_delay_s1 = s.open_string ? s.loss_delay_s1_open : s.loss_delay_s1_fretted;
    s.loss_delay_s2 = s.open_string ? s.loss_delay_s2_open : s.loss_delay_s2_fretted;
  }
  s.loss_dirty = 0;
}

void guitar_string_update_dispersion(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  // The bridge all-passes are designed when the dispersion sits at the bridge: in kt1, or with
  // variable inharmonicity switched off. Otherwise the delays stay those that reset measured on
  // the junction all-passes.
  if (is_kt1(g) || g->params.variable_inharmonicity_on.value() == 0.0f) {
    const float p = s.sample_rate / (2.0f * s.open_frequency);
    const double w = string_angle(s.open_frequency, s.sample_rate);
    float num[5], den[5];
    string_dispersion_allpass(g->params.inharmonicity_s1_real, p, num, den);
    // Replaces the coefficients and keeps the running state, so a redesign does not cut off a
    // sounding string.
    set_allpass(s.bridge_dispersion_s1, num, den);
    s.dispersion_delay_s1 = static_cast<float>(string_phase_delay(num, den, 4, w));
    string_dispersion_allpass(g->params.inharmonicity_s2_real, p, num, den);
    set_allpass(s.bridge_dispersion_s2, num, den);
    s.dispersion_delay_s2 = static_cast<float>(string_phase_delay(num, den, 4, w));
  }
  s.dispersion_dirty = 0;
}

void guitar_string_update_body(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  // Angular frequencies in radians per second, equal to 97 and 187 Hz at size factor 1. Divided by
  // the rate they become an angle per sample: 609.469 / 44100 is about 0.0138.
  static const double kPeakFrequency[2] = {609.4689917564392, 1174.9556851387024};
  double* peaks[2] = {s.body_peak_1, s.body_peak_2};
  const float q = string_body_size_factor(parameter_trunc_int(p.body_size.value()));
  if (!is_kt1(g)) {
    // Fetched for the designs that once used them; the peaks do not.
    (void)p.body_attenuation_dB.value();
    (void)p.body_Q.value();
    // The peaks sit inside the loop: a gain above 1 (a boost; the hidden
    // values are plain numbers, 1e30 as well) would make the loop gain
    // exceed 1 and the string grow without end, so the design holds each
    // at 1 at most (the stored value stays as it was set). A gain at or
    // below 0 is held by the peak's own design.
    const float gains[2] = {std::fmin(p.body_filter_amp_1.getValue(), 1.0f),
                            std::fmin(p.body_filter_amp_2.getValue(), 1.0f)};
    const float qs[2] = {p.body_filter_Q_1.getValue(), p.body_filter_Q_2.getValue()};
    for (int i = 0; i < 2; ++i)
      string_body_peak(string_held_angle(kPeakFrequency[i] * q / s.sample_rate), gains[i], qs[i], peaks[i]);
  } else {
    // The second row holds the reciprocals of the first (0.83416 times 1.19881 is 1), so each peak
    // gets alpha multiplied and divided by the same factor. This fixes its gain whatever the
    // amplitude parameters hold.
    static const double kAlphaA[2] = {0.83416125539370389, 0.83416122938588544};
    static const double kAlphaOverA[2] = {1.1988089755235924, 1.1988090129005469};
    for (int i = 0; i < 2; ++i) {
      const double w = string_held_angle(kPeakFrequency[i] * q / s.sample_rate);
      const double alpha = 0.02 * std::sin(w);
      string_body_peak_fixed(w, kAlphaA[i] * alpha, kAlphaOverA[i] * alpha, peaks[i]);
    }
  }
}

void guitar_string_update_nut(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  // The parameter is a multiple of the open frequency, not a frequency in Hz: 3 on a 110 Hz string
  // asks for 330 Hz. A new open frequency therefore needs a new design.
  string_tangent_one_pole(s.open_frequency * g->params.nut_frequency_real, s.sample_rate, true, s.nut_lowpass);
}

void guitar_string_update_force(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  // The editions use different one-pole designs for the same parameter, which is in Hz here and
  // does not follow the pitch.
  if (is_kt1(g))
    string_tangent_one_pole(g->params.plectrum_soft_hard_real, s.sample_rate, true, s.force_filter);
  else
    string_force_one_pole(g->params.plectrum_soft_hard_real, s.sample_rate, s.force_filter);
  // The history was built with the previous coefficients, so the filter restarts from rest. The
  // hammer designer does the same, whereas the nut and palm designers leave their states alone.
  s.force_state[0] = s.force_state[1] = 0.0f;
}

void guitar_string_update_hammer(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  string_hammer_lowpass(g->params.ham_frequency.value(), s.sample_rate, s.hammer_filter);
  std::memset(s.hammer_state, 0, sizeof s.hammer_state);
}

void guitar_string_kt1_update_palm_mute_filter(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  // As with the nut, the parameter multiplies the open frequency, so reset calls this after the
  // pitch has been set.
  string_tangent_one_pole(s.open_frequency * g->params.pm_frequency_real, s.sample_rate, true, s.palm_lowpass);
  const float b[2] = {s.palm_lowpass[0], s.palm_lowpass[1]};
  const float a[2] = {s.palm_lowpass[2], s.palm_lowpass[3]};
  // The write lies ahead of the bridge by the filter's delay: a negative
  // offset into the outgoing line.
  const double w = 6.28318596 * s.open_frequency / s.sample_rate;
  // Worked through for a filter delay of 1.3 samples: p is -1.3, the offset is floor(-1.8) = -2,
  // and the remaining fraction is 0.7. By this rounding the fraction lies from 0.5 up to, but not
  // including, 1.5.
  const float p = -static_cast<float>(string_phase_delay(b, a, 1, w));
  const float offset = std::floor(p - 0.5f);
  // The offset is already a whole number, so truncation changes nothing. Truncating without the
  // floor would round negative offsets the other way, -1.8 to -1.
  s.palm_offset = parameter_trunc_int(offset);
  string_lagrange3(p - offset, s.palm_weights);
}

void guitar_string_place_taps(t_guitar_string* g) {
  GuitarStringState& s = g->state;
  const float period = s.sample_rate / (2.0f * s.open_frequency);
  // Dispersion shortens the lines here when its all-pass sits at the bridge. The flag is the copy
  // that reset takes of the switch, so a changed switch counts from the next reset.
  const bool subtract_dispersion = is_kt1(g) || g->params.variable_dispersion == 0;
  const float dispersion[2] = {s.dispersion_delay_s1, s.dispersion_delay_s2};
  const float loss[2] = {s.loss_delay_s1, s.loss_delay_s2};
  float length[2];
  for (int k = 0; k < 2; ++k) {
    // Half of each filter's delay comes off the half period. With 200.45 samples, a loss delay of
    // 1 and a dispersion delay of 4, the length is 200.45 - 0.5 - 2 = 197.95. Both delays must
    // therefore be up to date before this runs.
    length[k] = period - loss[k] / 2.0f;
    if (subtract_dispersion)
      length[k] -= dispersion[k] / 2.0f;
  }
  string_steps::place_pluck_taps(s, length, g->params.plectrum_position_real);
}

// --- callbacks ----------------------------------------------------------------

t_module* create_guitar_string(const char* line) { return create(line, guitar_string_variant_full); }
t_module* create_guitar_string_kt1(const char* line) { return create(line, guitar_string_variant_kt1); }

void guitar_string_tick(t_module*) {}

int guitar_string_set_value(t_module* module, t_message* message) {
  if (module == nullptr || message == nullptr)
    return 0;
  t_guitar_string* g = guitar_string_record(module);
  // The first callback moves the parameter and tells whether there is more to do; the second
  // brings the dependent values up to date. 102 is the highest id in the lists of position_action.
  return string_records::set_value(
      module, message, 102, [g](int id, int p) { return position_action(g, id, p); },
      [g](int id) { follow_up(g, id); });
}

int guitar_string_get_value(t_module* module, int id, t_message* out) {
  if (module == nullptr || out == nullptr)
    return 0;
  t_guitar_string* g = guitar_string_record(module);
  out->kind = MSG_POSITION_FLOAT;
  out->id = id;
  out->slot = module->slot_number;
  // An id may stand in this list if parameter_of finds a row for it in both editions, because the
  // pointer is used below without a test.
  const bool reported = (id >= 1 && id <= 10) || id == 18 || id == 19 || id == 22 || id == 23 ||
                        id == 30 || id == 34 || id == 36 || id == 37 || (id >= 39 && id <= 47) ||
                        id == 50 || (id >= 55 && id <= 57) || id == 64 || (id >= 66 && id <= 72) ||
                        (id >= 100 && id <= 102);
  // For an id outside the list the caller's own number stays, and is still limited to 0..127
  // below.
  float value = out->value.f;
  if (reported) {
    value = parameter_of(g, id)->getPositionFloat();
    // Undoes the mappings of position_action: an inverted parameter at position 100 answers 27,
    // and the plectrum type gives back the 1 that was added. Type 0 would become -1 and is lifted
    // to 0 below.
    if (id == 1 || id == 5 || id == 6 || id == 8 || id == 9)
      value = 127.0f - value;
    else if (id == 39)
      value -= 1.0f;
  }
  if (!(value >= 0.0f))
    value = 0.0f;  // not a number as well
  if (value > 127.0f)
    value = 127.0f;
  // The answer is a whole number stored as a float: 63.9 becomes 63. The limits above have to come
  // first, since converting a float that does not fit an int is undefined.
  out->value.f = static_cast<float>(static_cast<int>(value));
  return 0;
}

// Stores the rate and nothing else. Half period, tap positions and coefficients belong to the old
// rate until guitar_string_reset has run.
void guitar_string_set_sample_rate(t_module* module, int rate) {
  // A rate that is not positive would leave every design without meaning.
  if (module != nullptr && rate > 0)
    guitar_string_record(module)->state.sample_rate = static_cast<float>(rate);
}

int guitar_string_save(t_module* module, std::ostream& out, const char* indent) {
  t_guitar_string* g = guitar_string_record(module);
  return string_records::write_state(
      out, indent, kStateKeys, [](const StateKey&) { return kKeyFieldWidth; },
      [g](int id) { return parameter_of(g, id); }, [g](int id) { return effective_of(g, id); });
}

int guitar_string_load(t_module* module, std::istream& in) {
  t_guitar_string* g = guitar_string_record(module);
  // The reset handed over here recomputes the effective values from the loaded parameters and
  // offsets, so those decide the sound rather than the "_real" numbers in the text.
  return string_records::load_state(module, g, in, kStateKeys, kLoadReports,
                                    [g](int id) { return parameter_of(g, id); }, jump_balance, guitar_string_reset);
}

// Brings the string to silence and rebuilds what is derived from rate, pitch and parameters. Base
// values and offsets are kept, which is why create and load can both finish with it.
void guitar_string_reset(t_module* module) {
  t_guitar_string* g = guitar_string_record(module);
  GuitarStringState& s = g->state;
  GuitarStringParameters& p = g->params;
  const bool kt1 = is_kt1(g);
  const float fs = s.sample_rate;

  // Has to be first: the loss, dispersion, nut, palm mute and force designs and the pluck taps
  // below read the "_real" fields.
  guitar_string_update_effective_values(g);
  p.variable_dispersion = p.variable_inharmonicity_on.value() != 0.0f ? 1 : 0;
  std::memset(s.line_r1, 0, sizeof s.line_r1);
  std::memset(s.line_l1, 0, sizeof s.line_l1);
  std::memset(s.line_r2, 0, sizeof s.line_r2);
  std::memset(s.line_l2, 0, sizeof s.line_l2);

  // The open half period stays within the ring (nut included) and above two
  // samples, whatever the offset and the rate.
  const float s_offset = p.semitone_offset.getValue();
  const float f = string_steps::open_frequency_in_ring(s_offset, fs);
  s.open_frequency = f;
  // Follows from the limited frequency f rather than from the raw semitone offset, so it keeps
  // within the ring.
  s.half_period = fs / (2.0f * f);
  s.string_impedance = kStringImpedance;

  const double w = string_angle(f, fs);
  const float inharmonicity[2] = {p.inharmonicity_s1_real, p.inharmonicity_s2_real};
  float* dispersion_delay[2] = {&s.dispersion_delay_s1, &s.dispersion_delay_s2};
  for (int k = 0; k < 2; ++k) {
    if (!kt1) {
      // Both sets of the polarisation start alike; the bridge designer below
      // takes the phase delay over when the dispersion sits at the bridge.
      float num[5], den[5];
      guitar_string_junction_dispersion(inharmonicity[k], s.half_period, num, den);
      // Polarisation k owns the sets 2k and 2k + 1, that is 0 and 1 for the first and 2 and 3 for
      // the second.
      set_allpass(s.junction_dispersion[2 * k], num, den);
      set_allpass(s.junction_dispersion[2 * k + 1], num, den);
      *dispersion_delay[k] = static_cast<float>(string_phase_delay(num, den, 4, w));
    }
    // Outside the test above, so kt1 gets its open junction as well; the even set of each
    // polarisation is the one placed.
    string_steps::place_open_junction(s.index[k], s.half_period, s.junction_interpolation[2 * k]);
  }

  s.junction_mode = 0;
  s.active_set = 1;
  // Pitch counted in octaves, two semitones below the string's own offset: an offset of 5 gives (5
  // - 2) / 12 = 0.25.
  s.last_fret_pitch = (s_offset - 2.0f) / 12.0f;
  string_records::start_at_rest(g, fs, kStringImpedance, kPluckDelay);
  s.junction_z = guitar_string_z_mute(g);

  std::memset(s.body_state_1_s1, 0, sizeof s.body_state_1_s1);
  std::memset(s.body_state_2_s1, 0, sizeof s.body_state_2_s1);
  std::memset(s.body_state_1_s2, 0, sizeof s.body_state_1_s2);
  std::memset(s.body_state_2_s2, 0, sizeof s.body_state_2_s2);
  guitar_string_update_body(g);
  std::memset(s.loss_state_s1, 0, sizeof s.loss_state_s1);
  std::memset(s.loss_state_s2, 0, sizeof s.loss_state_s2);
  std::memset(s.loss_state3_s1, 0, sizeof s.loss_state3_s1);
  std::memset(s.loss_state3_s2, 0, sizeof s.loss_state3_s2);
  // Needs open_frequency from above and supplies the loss delays that guitar_string_place_taps
  // takes off the lengths.
  guitar_string_update_loss(g);
  clear_dispersion_state(s.bridge_dispersion_s1);
  clear_dispersion_state(s.bridge_dispersion_s2);
  // set_allpass does not touch the state, so the junction sets designed above still hold old
  // samples until this loop.
  for (float* allpass : s.junction_dispersion)
    clear_dispersion_state(allpass);
  guitar_string_update_dispersion(g);

  // Must come after the loss and dispersion designs, whose phase delays it subtracts.
  guitar_string_place_taps(g);

  // A one-pole low-pass at 20 Hz (125.66 radians per second) by the bilinear transform. At 44100
  // Hz, t is about 0.001425, giving numerator coefficients of 0.001423 and a feedback coefficient
  // of -0.99715, so a constant signal passes with gain 1.
  const double t = std::tan(125.663704 / (2.0 * fs));
  s.output_lowpass[0] = s.output_lowpass[1] = static_cast<float>(t / (t + 1.0));
  s.output_lowpass[2] = 1.0f;
  s.output_lowpass[3] = static_cast<float>((t - 1.0) / (t + 1.0));
  // The last two entries are the filter's state.
  s.output_lowpass[4] = s.output_lowpass[5] = 0.0f;

  guitar_string_update_nut(g);
  // The nut designer leaves these states alone, so they are cleared here; the hammer and force
  // designers clear their own.
  std::memset(s.nut_state_s1, 0, sizeof s.nut_state_s1);
  std::memset(s.nut_state_s2, 0, sizeof s.nut_state_s2);
  guitar_string_update_hammer(g);
  std::memset(s.palm_state_s1, 0, sizeof s.palm_state_s1);
  std::memset(s.palm_state_s2, 0, sizeof s.palm_state_s2);
  // Entries 5 to 14 are zeroed and the first five are left as they are, so this may run after the
  // junction has been placed.
  for (float* set : s.junction_interpolation)
    std::memset(set + 5, 0, 10 * sizeof(float));

  update_coupling(g);
  if (kt1) {
    guitar_string_kt1_update_palm_mute_filter(g);
    // Jumps rather than ramps, so that the first samples after a reset already have the chosen
    // balance. The weights pair with the ramps as in retarget_dry_wet.
    const float v = p.dry_wet_balance.value();
    jump(p.dry_wet_ramp_2, mode_weight_cos4(v));
    jump(p.dry_wet_ramp_1, mode_weight_sin2cos2(v));
  }
  guitar_string_update_force(g);
  p.variable_dispersion = p.variable_inharmonicity_on.value() != 0.0f ? 1 : 0;
}
