// The string machine's creators, parameter objects, value messages and state
// text. The string and its contacts are in string_machine_model.cpp.
#include "modules/instruments/string_machine/string_machine.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/parameter_list.h"
#include "modular/record_creation.h"
#include "modular/state_text.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/instruments/creation_line.h"

// Called once per creation, as the last step of create_string_machine, when the parameters already
// hold their defaults and have been registered.
void string_machine_creation_state(t_string_machine* s);
// Must follow a change of inharmonicity: string_machine_set_value calls it for id 8 on both of its
// paths, after the new setting has been handed over.
void string_machine_key_independent_allpass(t_string_machine* s);

namespace {

// Longest key or value word of the state text; the rest of a longer word is
// read as the next word.
constexpr unsigned kStateWordMax = 127;

// The cast relies on the t_module being the first member of t_string_machine, because the creator
// hands out &s->module and this turns that address back into the record. Putting another member in
// front of it would make the callbacks read the wrong memory.
t_string_machine* record(t_module* module) { return reinterpret_cast<t_string_machine*>(module); }

// --- parameters ---------------------------------------------------------------

// A parameter registered under its state key (display kind 1), under an
// empty name (display kind 1) or without a name (display kind 0).
template <class P>
void init_keyed(P& p, int id, float min, float max, float def, const char* key) {
  p.init(id, min, max, def, key, 1);
}
template <class P>
void init_blank(P& p, int id, float min, float max, float def) {
  p.init(id, min, max, def, "", 1);
}
template <class P>
void init_plain(P& p, int id, float min, float max, float def) {
  p.init(id, min, max, def, nullptr, 0);
}

// Initialises the 46 parameters (signs are +1 from construction) and
// registers them in table order; each registration runs the changed slot.
void set_up_parameters(t_string_machine* s) {
  // The number after the parameter is its id, and it is the same number that value messages use.
  // For example, string_cutoff is 5 here and in target_of, while hammer_mass is 16, one of the ids
  // in delegated. Changing an id here without changing it there would separate the parameter from
  // its messages.
  StringMachineParameters& p = s->params;
  init_plain(p.string_decay_up, 1, 0.1f, 100.0f, 1.0f);
  init_plain(p.string_decay_factor, 2, 1.0f, 1000.0f, 1.0f);
  init_keyed(p.string_decay_kbd, 3, 0.1f, 16.0f, 0.1f, "string_decay_kbd");
  init_keyed(p.fx_kbd, 128, 0.1f, 16.0f, 0.01f, "fx_kbd");
  init_keyed(p.fx_vel, 130, 0.1f, 16.0f, 0.01f, "fx_vel");
  init_keyed(p.sx_kbd, 132, 0.1f, 16.0f, 0.01f, "sx_kbd");
  init_keyed(p.sx_vel, 134, 0.1f, 16.0f, 0.01f, "sx_vel");
  init_keyed(p.vx_kbd, 136, 0.1f, 16.0f, 0.01f, "vx_kbd");
  init_keyed(p.vx_vel, 138, 0.1f, 16.0f, 0.01f, "vx_vel");
  init_plain(p.hammer_mass, 16, 0.00001f, 0.01f, 0.0001f);
  init_plain(p.hammer_stiffness, 17, 1000.0f, 1e11f, 10000.0f);
  init_plain(p.hammer_velocity, 18, 0.01f, 100.0f, 1.0f);
  init_plain(p.hammer_spring, 19, 0.01f, 1e6f, 80.0f);
  init_plain(p.hammer_damping, 20, 0.01f, 1000.0f, 0.1f);
  init_plain(p.plectrum_velocity, 48, 0.01f, 5.0f, 0.1f);
  init_plain(p.plectrum_protrusion, 49, 0.0001f, 0.01f, 0.001f);
  init_plain(p.plectrum_stiffness, 50, 1000.0f, 1e11f, 100000.0f);
  init_plain(p.plectrum_damping, 52, 0.001f, 1000.0f, 0.1f);
  init_plain(p.bow_force, 56, 0.01f, 5.0f, 0.1f);
  init_plain(p.bow_vc, 58, 0.001f, 0.1f, 0.01f);
  init_plain(p.bow_velocity, 57, 0.001f, 10.0f, 0.1f);
  init_plain(p.finger_mass, 64, 0.01f, 100.0f, 0.1f);
  init_keyed(p.finger_mass_kbd, 65, 0.1f, 16.0f, 0.01f, "finger_mass_kbd");
  init_keyed(p.finger_mass_vel, 67, 0.1f, 16.0f, 0.01f, "finger_mass_vel");
  init_plain(p.finger_stiffness, 69, 1000.0f, 1e12f, 1e9f);
  init_plain(p.finger_offset, 70, 0.00001f, 0.01f, 0.0001f);
  init_plain(p.anvil_stiffness, 80, 1000.0f, 1e12f, 1e9f);
  init_plain(p.anvil_offset, 81, 0.0001f, 0.01f, 0.0001f);
  init_plain(p.damper_mass, 30, 0.0001f, 0.5f, 0.001f);
  init_keyed(p.damper_mass_kbd, 31, 0.1f, 16.0f, 0.01f, "damper_mass_kbd");
  init_plain(p.damper_stiffness, 33, 10000.0f, 1e12f, 100000.0f);
  init_keyed(p.damper_stiffness_kbd, 34, 0.1f, 16.0f, 0.01f, "damper_stiffness_kbd");
  init_plain(p.damper_velocity, 36, 0.01f, 100.0f, 1.0f);
  init_keyed(p.damper_velocity_kbd, 37, 0.1f, 16.0f, 0.01f, "damper_velocity_kbd");
  init_plain(p.damper_spring, 42, 0.01f, 1e6f, 80.0f);
  init_plain(p.damper_damping, 39, 0.01f, 1000.0f, 0.1f);
  init_blank(p.damper_position, 100, 0.05f, 0.5f, 0.77f);
  init_keyed(p.damper_position_kbd, 102, 0.1f, 16.0f, 0.01f, "damper_position_kbd");
  init_keyed(p.damper_position_vel, 104, 0.1f, 16.0f, 0.01f, "damper_position_vel");
  init_blank(p.excitator_position, 90, 0.05f, 0.5f, 0.1429f);
  init_keyed(p.excitator_position_kbd, 92, 0.1f, 16.0f, 0.01f, "excitator_position_kbd");
  init_keyed(p.excitator_position_vel, 94, 0.1f, 16.0f, 0.01f, "excitator_position_vel");
  init_blank(p.pickup_position, 106, 0.05f, 0.5f, 0.1429f);
  init_plain(p.string_cutoff, 5, 200.0f, 200000.0f, 5000.0f);
  init_keyed(p.string_cutoff_kbd, 6, 0.1f, 16.0f, 0.01f, "string_cutoff_kbd");
  init_plain(p.inharmonicity, 8, 0.02f, 20.0f, 0.02f);

  // Registration waits until the last init above is done. Since it runs the changed slot,
  // registering inside the init sequence would let that slot run while later parameters were still
  // uninitialised.
  Parameter* const order[] = {
      &p.string_decay_up, &p.string_decay_factor, &p.string_decay_kbd, &p.fx_kbd, &p.fx_vel, &p.sx_kbd,
      &p.sx_vel, &p.vx_kbd, &p.vx_vel, &p.hammer_mass, &p.hammer_stiffness, &p.hammer_velocity,
      &p.hammer_spring, &p.hammer_damping, &p.plectrum_velocity, &p.plectrum_protrusion,
      &p.plectrum_stiffness, &p.plectrum_damping, &p.bow_force, &p.bow_vc, &p.bow_velocity,
      &p.finger_mass, &p.finger_mass_kbd, &p.finger_mass_vel, &p.finger_stiffness, &p.finger_offset,
      &p.anvil_stiffness, &p.anvil_offset, &p.damper_mass, &p.damper_mass_kbd, &p.damper_stiffness,
      &p.damper_stiffness_kbd, &p.damper_velocity, &p.damper_velocity_kbd, &p.damper_spring,
      &p.damper_damping, &p.damper_position, &p.damper_position_kbd, &p.damper_position_vel,
      &p.excitator_position, &p.excitator_position_kbd, &p.excitator_position_vel, &p.pickup_position,
      &p.string_cutoff, &p.string_cutoff_kbd, &p.inharmonicity};
  for (Parameter* q : order)
    module_register_parameter(&s->module, q, 0);
}

// --- message targets ------------------------------------------------------------

// What a value message id addresses: a parameter's position, a sign or a
// byte flag, and whether the next note-on must rebuild the damper and
// termination state.
struct Target {
  Parameter* parameter = nullptr;
  double* sign = nullptr;
  unsigned char* flag = nullptr;
  bool recompute = false;
};

Target position(Parameter& p, bool recompute = false) {
  Target t;
  t.parameter = &p;
  t.recompute = recompute;
  return t;
}
Target sign(double& v, bool recompute = false) {
  Target t;
  t.sign = &v;
  t.recompute = recompute;
  return t;
}
Target flag(unsigned char& v, bool recompute = false) {
  Target t;
  t.flag = &v;
  t.recompute = recompute;
  return t;
}

// The ids that set and report one thing each (8, 10, 13-15, 20 and the
// delegated ids are handled apart).
Target target_of(t_string_machine* s, int id) {
  StringMachineParameters& p = s->params;
  switch (id) {
    case 1: return position(p.string_decay_up);
    case 2: return position(p.string_decay_factor);
    case 3: return position(p.string_decay_kbd);
    case 4: return sign(p.string_decay_kbd_sign);
    case 5: return position(p.string_cutoff);
    case 6: return position(p.string_cutoff_kbd);
    case 7: return sign(p.string_cutoff_kbd_sign);
    case 11: return flag(p.exciter_on);
    case 30: return position(p.damper_mass, true);
    case 31: return position(p.damper_mass_kbd, true);
    case 32: return sign(p.damper_mass_kbd_sign, true);
    case 33: return position(p.damper_stiffness, true);
    case 34: return position(p.damper_stiffness_kbd, true);
    case 35: return sign(p.damper_stiffness_kbd_sign, true);
    case 36: return position(p.damper_velocity, true);
    case 37: return position(p.damper_velocity_kbd, true);
    case 38: return sign(p.damper_velocity_kbd_sign, true);
    case 39: return position(p.damper_damping, true);
    case 44: return flag(p.damper_on, true);
    case 45: return flag(p.damper_gated, true);
    case 52: return position(p.plectrum_damping);
    case 63: return flag(p.termination_on, true);
    case 64: return position(p.finger_mass, true);
    case 65: return position(p.finger_mass_kbd, true);
    case 66: return sign(p.finger_mass_kbd_sign, true);
    case 67: return position(p.finger_mass_vel, true);
    case 68: return sign(p.finger_mass_vel_sign, true);
    case 69: return position(p.finger_stiffness, true);
    case 70: return position(p.finger_offset);
    case 80: return position(p.anvil_stiffness, true);
    case 81: return position(p.anvil_offset);
    case 90: return position(p.excitator_position);
    case 91: return flag(p.excitator_position_abs);
    case 92: return position(p.excitator_position_kbd);
    case 93: return sign(p.excitator_position_kbd_sign);
    case 94: return position(p.excitator_position_vel);
    case 95: return sign(p.excitator_position_vel_sign);
    case 100: return position(p.damper_position);
    case 101: return flag(p.damper_position_abs);
    case 102: return position(p.damper_position_kbd);
    case 103: return sign(p.damper_position_kbd_sign);
    case 104: return position(p.damper_position_vel);
    case 105: return sign(p.damper_position_vel_sign);
    case 106: return position(p.pickup_position);
    case 107: return flag(p.pickup_on);
    case 128: return position(p.fx_kbd);
    case 129: return sign(p.fx_kbd_sign);
    case 130: return position(p.fx_vel);
    case 131: return sign(p.fx_vel_sign);
    case 132: return position(p.sx_kbd);
    case 133: return sign(p.sx_kbd_sign);
    case 134: return position(p.sx_vel);
    case 135: return sign(p.sx_vel_sign);
    case 136: return position(p.vx_kbd);
    case 137: return sign(p.vx_kbd_sign);
    case 138: return position(p.vx_vel);
    case 139: return sign(p.vx_vel_sign);
    default: return Target();
  }
}

// The parameter behind the first, second or third exciter control (ids 13
// to 15) for the current exciter; null for the external exciter.
Parameter* exciter_control(t_string_machine* s, int id) {
  StringMachineParameters& p = s->params;
  // Gives an index of 0 to 2 into the three-entry tables below, so the id must be 13, 14 or 15;
  // both callers check this in their switch. With the plectrum selected, id 14 gives 1 and so
  // plectrum_stiffness.
  const int k = id - 13;
  switch (p.exciter_type) {
    case STRING_EXCITER_HAMMER:
    // Both hammer types share one set of parameters, so switching between them keeps the mass,
    // stiffness and velocity.
    case STRING_EXCITER_PRESSED_HAMMER: {
      Parameter* const q[] = {&p.hammer_mass, &p.hammer_stiffness, &p.hammer_velocity};
      return q[k];
    }
    case STRING_EXCITER_PLECTRUM: {
      Parameter* const q[] = {&p.plectrum_protrusion, &p.plectrum_stiffness, &p.plectrum_velocity};
      return q[k];
    }
    case STRING_EXCITER_BOW: {
      Parameter* const q[] = {&p.bow_force, &p.bow_vc, &p.bow_velocity};
      return q[k];
    }
    default: return nullptr;
  }
}

// Ids whose messages the framework's own handlers take whole.
bool delegated(int id) {
  switch (id) {
    case 16: case 17: case 18: case 42: case 48: case 49: case 50: case 56: case 57: case 58:
      return true;
    default:
      return false;
  }
}

// Kind-7 ids after which the next note-on rebuilds the damper and
// termination state.
bool recomputes_on_value(int id) {
  // Must agree with the entries marked true in target_of, which serve position messages. If the
  // two drift apart, the same setting would trigger a rebuild through one kind of message and not
  // through the other.
  return (id >= 30 && id <= 39) || id == 44 || id == 45 || (id >= 63 && id <= 69) || id == 80;
}

void post(t_module* module, int id) { module_gui_post_parameter_value(module->gui_writer, module, id); }

// --- state text -------------------------------------------------------------------

enum LineKind { LINE_PARAMETER, LINE_SIGN, LINE_FLAG, LINE_TYPE, LINE_OLDER_TYPE };

// The kind decides which pointer is set: parameter, sign or flag. The exciter type has no pointer,
// because saving and loading translate its number and go to exciter_type directly.
struct StateLine {
  const char* field;  // key field as written (a blank, the key, padding)
  LineKind kind;
  Parameter* parameter;
  double* sign;
  unsigned char* flag;
};

// These helpers fill the members by position, so the member order of StateLine must not change
// without changing them too. They also keep kind and pointer matched, which the switches in save
// and load depend on when they dereference without a null check.
StateLine param_line(const char* field, Parameter& p) { return {field, LINE_PARAMETER, &p, nullptr, nullptr}; }
StateLine sign_line(const char* field, double& v) { return {field, LINE_SIGN, nullptr, &v, nullptr}; }
StateLine flag_line(const char* field, unsigned char& v) { return {field, LINE_FLAG, nullptr, nullptr, &v}; }
StateLine type_line(const char* field, LineKind kind) { return {field, kind, nullptr, nullptr, nullptr}; }

// Must equal the number of entries in the table below. One entry too many fails to compile, but
// one too few compiles and leaves a line with a null field, which field_is_key would then read
// through.
constexpr int kSavedLines = 69;

// The 69 saved lines in their order; the loader knows one key more, the
// older "excitator_type".
void saved_lines(t_string_machine* s, StateLine out[kSavedLines]) {
  StringMachineParameters& p = s->params;
  // The spelling of these keys is the stored format, so correcting one would stop existing states
  // from loading that setting. This matters above all for exxcitator_type: load_pair treats
  // excitator_type as the older key, in which the numbers 2 and 3 stand for the opposite exciters.
  const StateLine lines[kSavedLines] = {
      param_line(" string_decay_up          ", p.string_decay_up),
      param_line(" string_decay_factor      ", p.string_decay_factor),
      param_line(" string_decay_kbd         ", p.string_decay_kbd),
      sign_line(" string_decay_kbd_inv     ", p.string_decay_kbd_sign),
      type_line(" exxcitator_type          ", LINE_TYPE),
      flag_line(" excitator_on             ", p.exciter_on),
      param_line(" fx_kbd                   ", p.fx_kbd),
      sign_line(" fx_kbd_inv               ", p.fx_kbd_sign),
      param_line(" fx_vel                   ", p.fx_vel),
      sign_line(" fx_vel_inv               ", p.fx_vel_sign),
      param_line(" sx_kbd                   ", p.sx_kbd),
      sign_line(" sx_kbd_inv               ", p.sx_kbd_sign),
      param_line(" sx_vel                   ", p.sx_vel),
      sign_line(" sx_vel_inv               ", p.sx_vel_sign),
      param_line(" vx_kbd                   ", p.vx_kbd),
      sign_line(" vx_kbd_inv               ", p.vx_kbd_sign),
      param_line(" vx_vel                   ", p.vx_vel),
      sign_line(" vx_vel_inv               ", p.vx_vel_sign),
      param_line(" hammer_mass              ", p.hammer_mass),
      param_line(" hammer_stiffness         ", p.hammer_stiffness),
      param_line(" hammer_damping           ", p.hammer_damping),
      param_line(" hammer_velocity          ", p.hammer_velocity),
      param_line(" bow_force                ", p.bow_force),
      param_line(" bow_velocity             ", p.bow_velocity),
      param_line(" bow_vc                   ", p.bow_vc),
      param_line(" damper_mass              ", p.damper_mass),
      param_line(" damper_mass_kbd          ", p.damper_mass_kbd),
      sign_line(" damper_mass_kbd_inv      ", p.damper_mass_kbd_sign),
      param_line(" damper_stiffness         ", p.damper_stiffness),
      param_line(" damper_stiffness_kbd     ", p.damper_stiffness_kbd),
      sign_line(" damper_stiffness_kbd_inv ", p.damper_stiffness_kbd_sign),
      param_line(" damper_velocity          ", p.damper_velocity),
      param_line(" damper_velocity_kbd      ", p.damper_velocity_kbd),
      sign_line(" damper_velocity_kbd_inv  ", p.damper_velocity_kbd_sign),
      param_line(" damper_damping           ", p.damper_damping),
      flag_line(" damper_on                ", p.damper_on),
      flag_line(" damper_gated             ", p.damper_gated),
      param_line(" plectrum_velocity        ", p.plectrum_velocity),
      param_line(" plectrum_protrusion      ", p.plectrum_protrusion),
      param_line(" plectrum_damping         ", p.plectrum_damping),
      param_line(" plectrum_stiffness       ", p.plectrum_stiffness),
      flag_line(" termination_on           ", p.termination_on),
      param_line(" finger_mass              ", p.finger_mass),
      param_line(" finger_mass_kbd          ", p.finger_mass_kbd),
      sign_line(" finger_mass_kbd_inv      ", p.finger_mass_kbd_sign),
      param_line(" finger_mass_vel          ", p.finger_mass_vel),
      sign_line(" finger_mass_vel_inv      ", p.finger_mass_vel_sign),
      param_line(" finger_stiffness         ", p.finger_stiffness),
      param_line(" finger_offset            ", p.finger_offset),
      param_line(" anvil_stiffness          ", p.anvil_stiffness),
      param_line(" anvil_offset             ", p.anvil_offset),
      param_line(" excitator_position       ", p.excitator_position),
      flag_line(" excitator_position_abs   ", p.excitator_position_abs),
      param_line(" excitator_position_kbd          ", p.excitator_position_kbd),
      sign_line(" excitator_position_kbd_inv      ", p.excitator_position_kbd_sign),
      param_line(" excitator_position_vel          ", p.excitator_position_vel),
      sign_line(" excitator_position_vel_inv      ", p.excitator_position_vel_sign),
      param_line(" damper_position          ", p.damper_position),
      flag_line(" damper_position_abs      ", p.damper_position_abs),
      param_line(" damper_position_kbd      ", p.damper_position_kbd),
      sign_line(" damper_position_kbd_inv  ", p.damper_position_kbd_sign),
      param_line(" damper_position_vel      ", p.damper_position_vel),
      sign_line(" damper_position_vel_inv  ", p.damper_position_vel_sign),
      param_line(" pickup_position          ", p.pickup_position),
      flag_line(" pickup_on                ", p.pickup_on),
      param_line(" string_cutoff            ", p.string_cutoff),
      param_line(" string_cutoff_kbd        ", p.string_cutoff_kbd),
      sign_line(" string_cutoff_kbd_inv    ", p.string_cutoff_kbd_sign),
      param_line(" inharmonicity            ", p.inharmonicity),
  };
  // The entries hold pointers into s, so the filled array is usable only as long as that record
  // lives. Callers build it afresh on their stack.
  for (int i = 0; i < kSavedLines; ++i)
    out[i] = lines[i];
}

// The key of a line's field: the text between the leading blank and the
// padding.
bool field_is_key(const char* field, const std::string& key) {
  // Compares the key with the text after the blank, then requires the key to end there. Key
  // "fx_kbd" matches the first six letters of " fx_kbd_inv", but the next character, field[7], is
  // '_', so the line is rejected; in " fx_kbd   " it is a blank and the line is taken. Without
  // this second test a key would also match longer keys that begin with it. An empty key matches
  // no line, because a letter follows the blank in each field.
  const std::size_t n = key.size();
  if (std::strncmp(field + 1, key.c_str(), n) != 0)
    return false;
  return field[1 + n] == ' ' || field[1 + n] == '\0';
}

// A state text written before the damper, finger and position exponents
// existed: they load neutral.
void neutralise_newer_settings(StringMachineParameters& p) {
  struct Exponent {
    Parameter* parameter;
    double* sign;
  };
  // Each exponent is paired with its sign so that both are put back together; zeroing the exponent
  // alone would leave an inverted sign behind for the next time the exponent is raised.
  const Exponent exponents[] = {
      {&p.damper_mass_kbd, &p.damper_mass_kbd_sign},
      {&p.damper_stiffness_kbd, &p.damper_stiffness_kbd_sign},
      {&p.damper_velocity_kbd, &p.damper_velocity_kbd_sign},
      {&p.finger_mass_kbd, &p.finger_mass_kbd_sign},
      {&p.finger_mass_vel, &p.finger_mass_vel_sign},
      {&p.excitator_position_kbd, &p.excitator_position_kbd_sign},
      {&p.excitator_position_vel, &p.excitator_position_vel_sign},
      {&p.damper_position_kbd, &p.damper_position_kbd_sign},
      {&p.damper_position_vel, &p.damper_position_vel_sign},
  };
  for (const Exponent& x : exponents) {
    x.parameter->setValue(0.0f);
    *x.sign = 1.0;
  }
  p.excitator_position_abs = 0;
  p.damper_position_abs = 0;
}

// One key and value of a state block.
void load_pair(t_string_machine* s, const std::string& key, const std::string& value) {
  StringMachineParameters& p = s->params;
  // Has to be tested apart from the table, since no saved line carries this key. The number goes
  // through the older numbering, so a 2 here selects the plectrum, while a 2 under the current key
  // selects the pressed hammer.
  if (key == "excitator_type") {
    p.exciter_type = string_machine_type_from_older_state(state_leading_int(value));
    // Takes effect at the moment the key is read: newer settings that come later in the same text
    // still load, while those read before this key are overwritten with neutral values.
    neutralise_newer_settings(p);
    return;
  }
  StateLine lines[kSavedLines];
  saved_lines(s, lines);
  for (const StateLine& line : lines) {
    if (!field_is_key(line.field, key))
      continue;
    switch (line.kind) {
      case LINE_PARAMETER: {
        float v;
        // A value that cannot be read as a number leaves the parameter unchanged instead of
        // setting it to some fallback.
        if (state_value_float(value, &v))
          line.parameter->setValue(v);
        break;
      }
      case LINE_SIGN: {
        const double v = parameter_text_number(value);
        // Keeps infinities and NaN out of the sign, which then stays as it was.
        if (std::isfinite(v))
          *line.sign = v;
        break;
      }
      // Reduces a nonzero number to 1, so the flag holds 0 or 1 just as it does after a message.
      case LINE_FLAG: *line.flag = state_leading_int(value) != 0 ? 1 : 0; break;
      case LINE_TYPE: p.exciter_type = string_machine_type_from_message(state_leading_int(value)); break;
      case LINE_OLDER_TYPE: break;
    }
    return;
  }
}

// Ids the load reports to the GUI, in order.
void post_loaded_values(t_module* module) {
  // Leaves out the ids in delegated. The exciter settings are reported through 13 to 15 instead,
  // whose answers depend on the exciter type, so this must run after the whole text has been read.
  static const int kFirst[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 1024, 20, 52};
  for (int id : kFirst)
    post(module, id);
  for (int id = 30; id <= 39; ++id)
    post(module, id);
  post(module, 44);
  post(module, 45);
  for (int id = 63; id <= 70; ++id)
    post(module, id);
  post(module, 80);
  post(module, 81);
  for (int id = 90; id <= 95; ++id)
    post(module, id);
  for (int id = 100; id <= 107; ++id)
    post(module, id);
  for (int id = 128; id <= 139; ++id)
    post(module, id);
}

}  // namespace

// --- exciter numbering ------------------------------------------------------------

int string_machine_type_to_message(int internal) {
  switch (internal) {
    case STRING_EXCITER_EXTERNAL: return 4;
    case STRING_EXCITER_PLECTRUM: return 3;
    case STRING_EXCITER_HAMMER: return 1;
    case STRING_EXCITER_PRESSED_HAMMER: return 2;
    case STRING_EXCITER_BOW: return 0;
    default: return internal;
  }
}

// Used for messages to id 10 and for the current state key. A number other than 0 to 3, negative
// ones included, selects the external exciter, so a bad number cannot leave exciter_type outside
// the known types.
int string_machine_type_from_message(int value) {
  switch (value) {
    case 0: return STRING_EXCITER_BOW;
    case 1: return STRING_EXCITER_HAMMER;
    case 2: return STRING_EXCITER_PRESSED_HAMMER;
    case 3: return STRING_EXCITER_PLECTRUM;
    default: return STRING_EXCITER_EXTERNAL;
  }
}

// Differs from string_machine_type_from_message in two numbers: here 2 is the plectrum and 3 the
// pressed hammer. Merging the two functions would swap those exciters in older states.
int string_machine_type_from_older_state(int value) {
  switch (value) {
    case 0: return STRING_EXCITER_BOW;
    case 1: return STRING_EXCITER_HAMMER;
    case 2: return STRING_EXCITER_PLECTRUM;
    case 3: return STRING_EXCITER_PRESSED_HAMMER;
    default: return STRING_EXCITER_EXTERNAL;
  }
}

// --- creators -------------------------------------------------------------------------

t_string_machine* string_machine_record(t_module* module) { return record(module); }

t_module* create_string_machine(const char* line) {
  float rate = 0.0f;
  t_string_machine* s = new_object_from_line<t_string_machine>(line, 4, 3, "string_machine", &rate);
  if (s == nullptr)
    return nullptr;
  // Stored before the parameters are registered, so the sample rate is already in place when
  // registration runs the changed slot.
  s->fs = static_cast<double>(rate);
  t_module* module = &s->module;
  const t_record_slots slots{string_machine_tick, string_machine_process, string_machine_set_value,
                             string_machine_get_value, string_machine_save, string_machine_load,
                             string_machine_set_sample_rate, string_machine_reset,
                             string_machine_changed};
  // Has to come before set_up_parameters, because registering a parameter calls the changed slot
  // that is installed here.
  module_install_slots(module, slots);
  // The default is that id 20 drives the hammer and plectrum damping together;
  // create_string_machine_registered turns this off after the record is built.
  s->independent_damping = 0;
  set_up_parameters(s);
  // Comes last, so it starts from a record with its sample rate, slots and default parameters in
  // place.
  string_machine_creation_state(s);
  return module;
}

// Builds the same record, but with separate dampings: id 20 then sets the hammer damping alone,
// and the plectrum damping is reached through id 52. A failed creation is passed on as null.
t_module* create_string_machine_registered(const char* line) {
  t_module* module = create_string_machine(line);
  if (module != nullptr)
    record(module)->independent_damping = 1;
  return module;
}

// --- value messages --------------------------------------------------------------------

int string_machine_set_value(t_module* module, t_message* message) {
  if (module == nullptr || message == nullptr)
    return 0;
  t_string_machine* s = record(module);
  StringMachineParameters& p = s->params;
  const int id = message->id;
  // Messages of this kind carry the value itself and the framework's handler deals with them; what
  // follows adds the side effects it has no knowledge of. This is also the one path whose result
  // is handed back to the caller, as the position path returns 0 throughout.
  if (message->kind == MSG_VALUE) {
    const int result = module_default_set_value(module, message);
    // These steps come after the default handler so that they work from the new setting. With
    // independent damping, id 20 falls through to the last test, which does not list it, so
    // nothing more happens.
    if (id == 8)
      string_machine_key_independent_allpass(s);
    else if (id == 20 && !s->independent_damping)
      p.plectrum_damping.setValue(message->value.f);
    else if (recomputes_on_value(id))
      s->recompute = 1;
    return result;
  }
  int v;
  if (!message_whole_position(message, &v))
    return 0;  // other kinds carry no position
  // The handler's result is dropped here, so a delegated position message returns 0 like the
  // others on this path.
  if (delegated(id)) {
    module_default_set_value(module, message);
    return 0;
  }
  switch (id) {
    case 8:
      p.inharmonicity.setPosition(v);
      string_machine_key_independent_allpass(s);
      return 0;
    case 10:
      p.exciter_type = string_machine_type_from_message(v);
      // Cleared on every type message, even when the same exciter is chosen again.
      s->bow_fb = 0.0;
      // The controls 13 to 15 now stand for other parameters. After a change from hammer to bow,
      // for instance, 13 means bow_force instead of hammer_mass, so the GUI needs the new
      // positions. They are posted after exciter_type is set because string_machine_get_value
      // picks the parameter by it.
      post(module, 13);
      post(module, 14);
      post(module, 15);
      post(module, 1024);
      return 0;
    case 13:
    case 14:
    case 15:
      // With the external exciter there is no parameter behind these controls, and the message is
      // ignored.
      if (Parameter* q = exciter_control(s, id))
        q->setPosition(v);
      return 0;
    case 20:
      // The plectrum damping is given the same position here, whereas the value path above gives
      // it the same value.
      p.hammer_damping.setPosition(v);
      if (!s->independent_damping)
        p.plectrum_damping.setPosition(v);
      return 0;
    default:
      break;
  }
  // Reached by ids with no special handling. A sign is stored as a factor: position 1 on id 4
  // makes string_decay_kbd_sign -1.0, and any other position makes it 1.0. A flag becomes 1 for
  // any nonzero position.
  const Target t = target_of(s, id);
  if (t.parameter)
    t.parameter->setPosition(v);
  else if (t.sign)
    *t.sign = v == 1 ? -1.0 : 1.0;
  else if (t.flag)
    *t.flag = v != 0 ? 1 : 0;
  else
    return 0;  // not a message id of this type
  // Only marks the work as due. An unknown id has already returned above, so it cannot cause a
  // rebuild.
  if (t.recompute)
    s->recompute = 1;
  return 0;
}

// Mirrors string_machine_set_value: it tests the delegated ids first, then the special ones, then
// target_of. Null arguments return 1 here, unlike the 0 the setter gives.
int string_machine_get_value(t_module* module, int id, t_message* out) {
  if (module == nullptr || out == nullptr)
    return 1;
  t_string_machine* s = record(module);
  StringMachineParameters& p = s->params;
  if (delegated(id))
    return module_default_get_value(module, id, out);
  // The message brings a number in and carries the answer out, so its number is read before an
  // answer is written. It is sent back unchanged for ids without a setting: 13 to 15 under the
  // external exciter, and ids that target_of does not know.
  const double own = message_number(out);
  switch (id) {
    case 8: return answer_position(module, id, out, p.inharmonicity.getPosition());
    case 10:
    // A second id that reports the exciter type. It exists for reading only: the setter finds no
    // target for 1024 and ignores it.
    case 1024: return answer_position(module, id, out, string_machine_type_to_message(p.exciter_type));
    case 13:
    case 14:
    case 15:
      if (Parameter* q = exciter_control(s, id))
        return answer_position(module, id, out, q->getPosition());
      return answer_position(module, id, out, own);
    // Reports the hammer damping even when the plectrum damping follows it; the plectrum's own
    // position is read through id 52.
    case 20: return answer_position(module, id, out, p.hammer_damping.getPosition());
    default: break;
  }
  const Target t = target_of(s, id);
  if (t.parameter)
    return answer_position(module, id, out, t.parameter->getPosition());
  // Turns the factor back into the switch position the setter takes: -1.0 is reported as 1 and 1.0
  // as 0.
  if (t.sign)
    return answer_position(module, id, out, *t.sign == -1.0 ? 1.0 : 0.0);
  if (t.flag)
    return answer_position(module, id, out, *t.flag != 0 ? 1.0 : 0.0);
  return answer_position(module, id, out, own);
}

// --- state text ------------------------------------------------------------------------

int string_machine_save(t_module* module, std::ostream& out, const char* indent) {
  t_string_machine* s = record(module);
  StateLine lines[kSavedLines];
  saved_lines(s, lines);
  // Writes the lines in table order. Since load_pair looks lines up by key, the order does not
  // matter for loading what is written here.
  for (const StateLine& line : lines) {
    switch (line.kind) {
      // Writes the value and not the position, because load_pair hands the number to setValue.
      case LINE_PARAMETER: state_write_key(out, indent, line.field, line.parameter->getValue()); break;
      case LINE_SIGN: state_write_key(out, indent, line.field, static_cast<float>(*line.sign)); break;
      case LINE_FLAG: state_write_key(out, indent, line.field, static_cast<int>(*line.flag)); break;
      // Writes the message number, not the internal one, since load_pair reads it back through
      // string_machine_type_from_message. A bow, for example, is saved as 0.
      case LINE_TYPE:
        state_write_key(out, indent, line.field, string_machine_type_to_message(s->params.exciter_type));
        break;
      case LINE_OLDER_TYPE: break;
    }
  }
  return 0;
}

int string_machine_load(t_module* module, std::istream& in) {
  t_string_machine* s = record(module);
  std::string key, value;
  // Stops at the block's "}" and also where the text ends or breaks off;
  // what was read takes effect all the same.
  while (state_next_cut_pair(in, key, value, kStateWordMax))
    load_pair(s, key, value);
  // Runs once, after the last pair, so the reset sees the complete set of loaded values. It also
  // comes before the posts, so the GUI is told about the state after the reset.
  string_machine_reset(module);
  // Without this flag the load is silent and the GUI gets no message from here.
  if (module->save_flag)
    post_loaded_values(module);
  return 0;
}
