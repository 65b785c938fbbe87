// kvf_mallet and zv_mallet: the instrument's mallet exciter. Each rising
// trigger (input 1 above 0.1) emits a low-passed force pulse whose width
// follows the stiffness and whose height follows the strength, amplitude
// modulated by high-passed white noise. Inputs: trigger, strength modulation,
// stiffness modulation, noise amount modulation; output: the force.
//
// zv_mallet is the same module with another force gain and other noise laws
// (mallet_filters.h).
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

typedef Parameter_T<ExponentialDriver, ParameterFloatValue> MalletExpParameter;
typedef Parameter_T<LinearDriver, ParameterFloatValue> MalletLinearParameter;
typedef Parameter_T<LinearDriver, ParameterIntValue> MalletIntParameter;

// Message ids beyond the eleven parameters (ids 1 .. 11).
enum { kvf_mallet_strike_id = 12, kvf_mallet_on_off_id = 65535 };

// Skipped stretches a mallet remembers (see t_kvf_mallet).
constexpr int kvf_mallet_skip_slots = 32;

struct t_kvf_mallet {
  t_module module;
  float sample_rate;
  float force_den[3];   // {1, a1, a2}
  float force_num[3];   // {b0, b1, b2}
  float force_state[3]; // w1, w2 (third word spare)
  float noise_den[3];
  float noise_num[3];
  float noise_state[3];
  unsigned char noise_dirty;    // redesign the noise filter at the next strike
  unsigned char latched;        // struck; waiting for the trigger to fall below 0.1
  unsigned char strike_request; // message 12 asked for a strike
  float noise_level;            // noise share L of the current strike
  unsigned char on;             // message 65535, state key "module_on_off"
  unsigned char clear_pending;  // the idle process clears state and output once
  MalletExpParameter strenght;             // 1
  MalletLinearParameter strenght_mod;      // 2
  MalletExpParameter stiffness;            // 3
  MalletIntParameter force_type;           // 4
  MalletExpParameter stiffness_emphasis;   // 5
  MalletLinearParameter stiffness_mod;     // 6
  MalletLinearParameter noise_amount;      // 7
  MalletExpParameter noise_frequency;      // 8
  MalletIntParameter noise_type;           // 9
  MalletExpParameter noise_emphasis;       // 10
  MalletLinearParameter noise_amount_mod;  // 11
  // Stretches after a strike whose force had settled into a repeating
  // cycle of tiny values: their output is the force cycle alone, and the
  // noise filter is not run. Per stretch, oldest first: the generator's
  // state before its first draw and its number of draws. The filter
  // catches up on them before it is next used (skipped_whole: all of them
  // since the filter's state was last made are here).
  uint32_t skipped_state[kvf_mallet_skip_slots];
  int skipped_draws[kvf_mallet_skip_slots];
  int skipped_count;
  unsigned char skipped_whole;
};

// Creators: "%f %d %63s" (sample rate, block size, instance name). Null when
// the line does not hold a positive rate, a block size and a name, or memory
// runs out.
t_module* create_kvf_mallet(const char* line);
t_module* create_zv_mallet(const char* line);

// Callbacks of kvf_mallet.
void kvf_mallet_tick(t_module* module);
void kvf_mallet_process(t_module* module, int frames);
void kvf_mallet_process_idle(t_module* module, int frames);
int kvf_mallet_set_value(t_module* module, t_message* message);
int kvf_mallet_get_value(t_module* module, int id, t_message* out);
int kvf_mallet_save(t_module* module, std::ostream& out, const char* indent);
int kvf_mallet_load(t_module* module, std::istream& in);
void kvf_mallet_set_sample_rate(t_module* module, int rate);
void kvf_mallet_reset(t_module* module);
// Of both variants: nothing (no value of the mallet glides).
void kvf_mallet_snap(t_module* module);

// Callbacks of zv_mallet.
void zv_mallet_tick(t_module* module);
void zv_mallet_process(t_module* module, int frames);
void zv_mallet_process_idle(t_module* module, int frames);
int zv_mallet_set_value(t_module* module, t_message* message);
int zv_mallet_get_value(t_module* module, int id, t_message* out);
int zv_mallet_save(t_module* module, std::ostream& out, const char* indent);
int zv_mallet_load(t_module* module, std::istream& in);
void zv_mallet_set_sample_rate(t_module* module, int rate);
void zv_mallet_reset(t_module* module);
