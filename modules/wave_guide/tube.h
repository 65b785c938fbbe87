// Waveguide filter modules: `tube` (one tube, closed or open far end),
// `tube4` (four tubes in series) and `reverb` (three tubes meeting at one
// junction, the source and the listener at that junction). One audio input,
// one audio output and one parameter, the damping (id 1), which every tube
// applies once per two-way trip.
//
// The value, save, load and free callbacks are shared with the internal
// resonator module that the organ and the flute build their pipes in.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/module.h"
#include "modules/wave_guide/resonator_elements.h"

// The record of every waveguide network module: the framework's header,
// then the network, in one allocation.
struct t_wg_module {
  t_module module;
  t_wg_network network;
};

inline t_wg_network* wg_network_of(t_module* module) {
  return &reinterpret_cast<t_wg_module*>(module)->network;
}

// Creators. Lines (fields separated by blanks, the name cut to 63
// characters):
//   tube   "rate block radius length ending name" (ending 0 closed, else open)
//   tube4  "rate block r1 l1 r2 l2 r3 l3 r4 l4 ending name"
//   reverb "rate block r1 l1 r2 l2 r3 l3 name"
// Null when a field is missing, the rate is not positive, a radius or
// length is not a positive finite number, or memory runs out.
t_module* create_tube(const char* line);
t_module* create_tube4(const char* line);
t_module* create_reverb(const char* line);

void tube_process(t_module* module, int frames);
void tube4_process(t_module* module, int frames);
void reverb_process(t_module* module, int frames);

// Parameter 1 is the damping as a position 0..127; parameter 0 sets the
// network's rate field (positive values only).
int waveguide_set_value(t_module* module, t_message* message);
// The position a message carries (kinds 1 and 2); false for other kinds and
// for a position that is not a finite number.
bool wg_message_position(const t_message* message, float* position);
int waveguide_get_value(t_module* module, int id, t_message* out);
int waveguide_save(t_module* module, std::ostream& out, const char* indent);
// Reads the key-value pairs of a state block up to its "}" (a pair with a
// word over 127 characters is skipped) and hands each key with its value
// to apply(key, value) when the value is a finite number.
void wg_load_float_pairs(std::istream& in, void (*apply)(t_module* module, const std::string& key, float value),
                         t_module* module);
// Appends the state line "<indent> <key> <value>\n" of a float to text.
void wg_append_state_line(std::string& text, const char* indent, const char* key, float value);
int waveguide_load(t_module* module, std::istream& in);
void waveguide_free(t_module* module);

// The damping for a position, and the position read back for a damping.
float waveguide_damping_for_position(float position);
int waveguide_position_for_damping(float damping);

// A zeroed waveguide record with the shared callbacks and one sample cursor
// per port; null when memory runs out.
t_wg_module* wg_new_module(const char* type_id, const char* name, float rate, int block, int inputs,
                           int outputs);
// Allocates the network's sample cursor arrays; false when memory runs out.
bool wg_alloc_sample_cursors(t_wg_network* network, int inputs, int outputs);
