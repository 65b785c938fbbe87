// Control steps both plucked-string records take alike (the acoustic
// string in its two editions and the electric string): the junction's ramp
// rates, the coupling rotation and the message handler. Each works on a
// record whose state and parameters name their fields alike
// (switching_time, muting_time, mode_coupling_real; sample_rate,
// switching_rate, muting_rate, coupling_cos, coupling_sin); the records
// differ in the ids they answer, given as callables.
#pragma once

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/gui_writer_calls.h"
#include "modular/module.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_drivers.h"
#include "modules/instruments/guitar/guitar_state_lines.h"
#include "modules/instruments/guitar/string_designers.h"
#include "modules/instruments/guitar/string_waveguide_steps.h"

namespace string_records {

// c - 1 and c of a junction ramp rate, each in single precision.
inline void store_rate_pair(double c, float* minus_one, float* rate) {
  *minus_one = static_cast<float>(c - 1.0);
  *rate = static_cast<float>(c);
}

template <class Record>
void update_switching_rate(Record* g) {
  store_rate_pair(string_ramp_rate(g->params.switching_time.value(), g->state.sample_rate),
                  &g->state.switching_rate_minus_one, &g->state.switching_rate);
}

template <class Record>
void update_muting_rate(Record* g) {
  store_rate_pair(string_ramp_rate(g->params.muting_time.value(), g->state.sample_rate),
                  &g->state.muting_rate_minus_one, &g->state.muting_rate);
}

// The rotation of the two polarisations by the mode coupling in degrees.
template <class Record>
void update_coupling(Record* g) {
  const double theta = static_cast<double>(g->params.mode_coupling_real) * static_cast<double>(0.017453279f);
  g->state.coupling_cos = static_cast<float>(std::cos(theta));
  g->state.coupling_sin = static_cast<float>(std::sin(theta));
}

// Ids 90 to 96 are commands: a message to one runs it, whatever it carries.
inline bool is_command(int id) { return id >= 90 && id <= 96; }

// The message handler of a string record g on `module`: positions (kinds 1
// and 2) of ids up to last_position_id go through position_action(id, p)
// and, when it says so, follow_up(id); plain values (kind 7) set the
// registered parameter of the id and follow up, except that ids 57 and 72
// do nothing more when the value is unchanged; other kinds run the
// commands 90 to 96 and release any text.
template <class PositionAction, class FollowUp>
int set_value(t_module* module, t_message* message, int last_position_id, PositionAction position_action,
              FollowUp follow_up) {
  const int id = message->id;
  switch (message->kind) {
    case MSG_POSITION_INT:
    case MSG_POSITION_FLOAT: {
      if (id > last_position_id)
        return 0;
      const float position =
          message->kind == MSG_POSITION_INT ? static_cast<float>(message->value.i) : message->value.f;
      if (position_action(id, parameter_trunc_int(position)))
        follow_up(id);
      return 0;
    }
    case MSG_VALUE: {
      const float value = message->value.f;
      // A plain value that is not a finite number would reach every design
      // that reads the parameter; the commands need no value.
      if (!std::isfinite(value) && !is_command(id))
        return 0;
      bool unchanged = false;
      for (t_parameter_node* node = module->parameters ? module->parameters->first : nullptr; node;
           node = node->next) {
        if ((node->flags & PARAM_NO_SET) || node->parameter->getId() != id)
          continue;
        const float old = node->parameter->getValue();
        node->parameter->setValue(value);
        unchanged = node->parameter->getValue() == old;
        break;
      }
      if ((id == 57 || id == 72) && unchanged)
        return 0;
      follow_up(id);
      return 0;
    }
    default:
      // Other kinds carry no position; the commands take none.
      if (is_command(id))
        follow_up(id);
      module_message_release_text(message);
      return 0;
  }
}

// The left hand's change of this sample as an impedance ramp: held (at
// 1000, by the switching time) or muted (at z_mute, by the muting time).
template <class Record>
void set_mute_target(Record* g, float left_hand, float z_mute) {
  auto& s = g->state;
  const float fs = s.sample_rate;
  if (left_hand >= 0.1f) {
    s.countdown = string_countdown(g->params.switching_time.value(), fs);
    string_steps::use_rate(s, s.switching_rate_minus_one, s.switching_rate);
    s.junction_z_target = string_steps::kHeldImpedance;
    s.muted = 0;
  } else {
    s.countdown = string_countdown(g->params.muting_time.value(), fs);
    string_steps::use_rate(s, s.muting_rate_minus_one, s.muting_rate);
    s.junction_z_target = z_mute;
    s.muted = 1;
  }
  s.mute_change_pending = 0;
}

// A fret change starts the crossfade to the incoming junction (the caller
// designs it): the countdown and rate of the switching time, a pending
// mute change taken along, the incoming impedance's target (z_mute when
// muted, else held) and both impedances transparent to begin with.
template <class Record>
void begin_crossfade(Record* g, float fret, float left_hand, float z_mute) {
  auto& s = g->state;
  s.last_fret_pitch = fret;
  s.countdown = string_countdown(g->params.switching_time.value(), s.sample_rate);
  string_steps::use_rate(s, s.switching_rate_minus_one, s.switching_rate);
  if (s.mute_change_pending) {
    s.muted = left_hand < 0.1f ? 1 : 0;
    s.mute_change_pending = 0;
  }
  s.incoming_z_target = s.muted ? z_mute : string_steps::kHeldImpedance;
  s.junction_z_target = string_steps::kOpenImpedance;
  s.incoming_z = string_steps::kOpenImpedance;
  s.pitch_changed = 0;
  s.junction_mode = 1;
}

// A new string at rest: hands off and muted, no hammer-on, bend, palm or
// pluck, the plectrum clear of a string of `impedance`, and the rates of
// the switching, muting and pluck ramps at rate fs.
template <class Record>
void start_at_rest(Record* g, float fs, float impedance, float pluck_delay) {
  auto& s = g->state;
  s.pitch_changed = s.open_string = s.mute_change_pending = s.right_hand_down = 0;
  s.hammer_active = s.glide_active = s.palm_active = s.pluck_pending = 0;
  s.muted = 1;
  s.glide_delay = 0.0f;
  s.palm_modulation = 0.0f;
  s.plectrum_idle = 1;
  s.contact_rate = fs;
  s.compression_per_force = -0.5f / (fs * impedance);
  s.velocity_per_force = -0.5f / impedance;
  update_switching_rate(g);
  update_muting_rate(g);
  store_rate_pair(string_ramp_rate(pluck_delay, fs), &s.pluck_rate_minus_one, &s.pluck_rate);
  s.pluck_delay = pluck_delay;
}

// Pluck scheduling of one sample: a right-hand edge starts the 5 ms wait
// (at the pluck rate when a transition runs), which counts down only while
// the junction is steady. True when the plectrum meets the string now.
template <class State>
inline bool pluck_due(State& s, bool edge, float right_hand) {
  bool count = false;
  if (edge) {
    if (s.junction_mode != 0)
      string_steps::use_rate(s, s.pluck_rate_minus_one, s.pluck_rate);
    s.countdown = string_countdown(s.pluck_delay, s.sample_rate);  // a huge rate has no int
    s.right_hand_down = 1;
    count = true;
  } else {
    if (s.right_hand_down)
      s.right_hand_down = right_hand >= 0.1f ? 1 : 0;
    count = s.pluck_pending != 0;
  }
  if (!count)
    return false;
  if (s.junction_mode == 0)
    --s.countdown;
  s.pluck_pending = 1;
  if (s.countdown >= 1)
    return false;
  s.pluck_pending = 0;
  return true;
}

// Reads the key and value pairs of a string's state text: a key that names
// a parameter (one of `keys` not ending in "_real", found by
// parameter_of(id)) takes a value that is a number; "plectrum_frequency"
// is the older name of plectrum_soft_hard. Other keys are passed over.
template <class Keys, class ParameterOf>
void read_state_pairs(std::istream& in, const Keys& keys, Parameter* plectrum_soft_hard, ParameterOf parameter_of) {
  std::string key, value;
  while (guitar_state_next_pair(in, key, value)) {
    Parameter* parameter = nullptr;
    if (key == "plectrum_frequency") {
      parameter = plectrum_soft_hard;
    } else {
      for (const auto& k : keys) {
        if (!k.real && key == k.key) {
          parameter = parameter_of(k.id);
          break;
        }
      }
    }
    float number = 0.0f;
    if (parameter != nullptr && guitar_state_number(value, &number))
      parameter->setValue(number);
  }
}

// The parameter of an id both records keep; null for the ids a record has
// alone (its own table asks for those).
template <class Parameters>
Parameter* shared_parameter_of(Parameters& p, int id) {
  switch (id) {
    case 1: return &p.Gamma_offset;
    case 2: return &p.inharmonicity_offset;
    case 3: return &p.mode_coupling_offset;
    case 4: return &p.velocity_mod_offset;
    case 5: return &p.delta0_s1;
    case 6: return &p.Gamma_s1;
    case 7: return &p.inharmonicity_s1;
    case 8: return &p.delta0_s2;
    case 9: return &p.Gamma_s2;
    case 10: return &p.inharmonicity_s2;
    case 18: return &p.balance_s1_s2;
    case 22: return &p.switching_time;
    case 23: return &p.muting_time;
    case 30: return &p.Z_mute;
    case 34: return &p.plectrum_stiffness_offset;
    case 36: return &p.plectrum_soft_hard_offset;
    case 37: return &p.plectrum_position_offset;
    case 39: return &p.plectrum_type;
    case 40: return &p.plectrum_protrusion;
    case 41: return &p.plectrum_stiffness;
    case 42: return &p.plectrum_speed;
    case 43: return &p.plectrum_damping;
    case 44: return &p.plectrum_damping_mod;
    case 45: return &p.plectrum_stiffness_mod;
    case 46: return &p.plectrum_position;
    case 47: return &p.plectrum_soft_hard;
    case 50: return &p.mode_coupling;
    case 55: return &p.nut_frequency_offset;
    case 56: return &p.nut_amplitude;
    case 57: return &p.nut_frequency;
    case 64: return &p.ham_amplitude_offset;
    case 66: return &p.ham_amplitude;
    case 67: return &p.ham_frequency;
    case 68: return &p.ham_amplitude_mod;
    case 70: return &p.pm_frequency_offset;
    case 71: return &p.pm_amplitude;
    case 72: return &p.pm_frequency;
    case 110: return &p.semitone_offset;
    default: return nullptr;
  }
}

// Moves a parameter to a position; false, and nothing done, where it is
// there already (the nut and palm filters are then not designed again).
inline bool move_if_elsewhere(Parameter* parameter, int position) {
  if (position == parameter->getPosition())
    return false;
  parameter->setPosition(position);
  return true;
}

// The effective value of an id among the fourteen both records keep
// (Gamma, inharmonicity, mode coupling, plectrum, nut, hammer and palm
// values moved by an offset); null for other ids.
template <class Parameters>
float* effective_of(Parameters& p, int id) {
  switch (id) {
    case 6: return &p.Gamma_s1_real;
    case 7: return &p.inharmonicity_s1_real;
    case 9: return &p.Gamma_s2_real;
    case 10: return &p.inharmonicity_s2_real;
    case 41: return &p.plectrum_stiffness_real;
    case 44: return &p.plectrum_damping_mod_real;
    case 45: return &p.plectrum_stiffness_mod_real;
    case 46: return &p.plectrum_position_real;
    case 47: return &p.plectrum_soft_hard_real;
    case 50: return &p.mode_coupling_real;
    case 57: return &p.nut_frequency_real;
    case 66: return &p.ham_amplitude_real;
    case 68: return &p.ham_amplitude_mod_real;
    case 72: return &p.pm_frequency_real;
    default: return nullptr;
  }
}

// The offset that moves the parameter of such an id; null for other ids.
template <class Parameters>
const Parameter* offset_of(const Parameters& p, int id) {
  switch (id) {
    case 6: case 9: return &p.Gamma_offset;
    case 7: case 10: return &p.inharmonicity_offset;
    case 50: return &p.mode_coupling_offset;
    case 66: return &p.ham_amplitude_offset;
    case 57: return &p.nut_frequency_offset;
    case 72: return &p.pm_frequency_offset;
    case 41: return &p.plectrum_stiffness_offset;
    case 46: return &p.plectrum_position_offset;
    case 47: return &p.plectrum_soft_hard_offset;
    case 44: case 45: case 68: return &p.velocity_mod_offset;
    default: return nullptr;
  }
}

// A record's own steps that the shared follow-up calls.
template <class Record>
struct FollowUpSteps {
  void (*effective)(Record*, int);
  void (*retarget_balance)(Record*);
  float (*z_mute)(const Record*);
  void (*design_force)(Record*);   // after ids 36 and 47
  void (*design_nut)(Record*);     // after ids 55 and 57
  void (*design_hammer)(Record*);  // after id 67
  void (*apply_command)(Record*, int);
  void (*reset)(t_module*);
};

// The follow-up of a message on the ids both records take alike: effective
// values recomputed, designs marked for redoing or redone, the commands and
// the reset, through the record's own `steps`. False for an id it leaves to
// the record.
template <class Record>
bool shared_follow_up(Record* g, int id, const FollowUpSteps<Record>& steps) {
  auto& s = g->state;
  switch (id) {
    case 1: steps.effective(g, 6); steps.effective(g, 9); s.loss_dirty = 1; break;
    case 2: steps.effective(g, 7); steps.effective(g, 10); s.dispersion_dirty = 1; break;
    case 3: case 50: steps.effective(g, 50); update_coupling(g); break;
    case 5: case 8: s.loss_dirty = 1; break;
    case 6: steps.effective(g, 6); s.loss_dirty = 1; break;
    case 7: steps.effective(g, 7); s.dispersion_dirty = 1; break;
    case 9: steps.effective(g, 9); s.loss_dirty = 1; break;
    case 10: steps.effective(g, 10); s.dispersion_dirty = 1; break;
    case 18: steps.retarget_balance(g); break;
    case 22: update_switching_rate(g); break;
    case 23: update_muting_rate(g); break;
    case 30:
      if (s.muted)
        s.junction_z = s.junction_z_target = steps.z_mute(g);
      break;
    case 34: case 41: steps.effective(g, 41); break;
    case 36: case 47: steps.effective(g, 47); steps.design_force(g); break;
    case 37: case 46: steps.effective(g, 46); s.taps_dirty = 1; break;
    case 44: steps.effective(g, 44); break;
    case 45: steps.effective(g, 45); break;
    case 55: case 57: steps.effective(g, 57); steps.design_nut(g); break;
    case 64: case 66: steps.effective(g, 66); break;
    case 67: steps.design_hammer(g); break;
    case 68: steps.effective(g, 68); break;
    case 90:
      for (int command = 91; command <= 96; ++command)
        steps.apply_command(g, command);
      break;
    case 91: case 92: case 93: case 94: case 95: case 96: steps.apply_command(g, id); break;
    case 110: steps.reset(&g->module); break;
    default: return false;
  }
  return true;
}

// Writes a string's state text: a line per key, the value of its parameter
// (parameter_of(id)) or, for a key ending in "_real", the effective value
// (effective_of(id)); width(key) is the key's field width.
template <class Keys, class Width, class ParameterOf, class EffectiveOf>
int write_state(std::ostream& out, const char* indent, const Keys& keys, Width width, ParameterOf parameter_of,
                EffectiveOf effective_of) {
  for (const auto& key : keys) {
    const float value = key.real ? *effective_of(key.id) : parameter_of(key.id)->getValue();
    guitar_state_line(out, indent, key.key, width(key), value);
  }
  return 0;
}

// Loads a string's state text into g on `module`: the key and value pairs,
// the output gains jumped to the balance, the ids of `reports` posted when
// the module keeps a save, then the record's reset.
template <class Record, class Keys, class Reports, class ParameterOf>
int load_state(t_module* module, Record* g, std::istream& in, const Keys& keys, const Reports& reports,
               ParameterOf parameter_of, void (*jump_balance)(Record*), void (*reset)(t_module*)) {
  read_state_pairs(in, keys, &g->params.plectrum_soft_hard, parameter_of);
  jump_balance(g);
  if (module->save_flag)
    for (int id : reports)
      module_gui_post_parameter_value(g->module.gui_writer, &g->module, id);
  reset(module);
  return 0;
}

}  // namespace string_records
