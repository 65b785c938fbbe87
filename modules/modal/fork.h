// fork: the tine-and-tone resonator of an electric-piano voice. Four
// two-pole resonators driven by one force and summed: the tone, the tine,
// the tine's second partial (2.8169 times the tine) and a noise resonance.
// The damper input switches the decay between a sustained law and a release
// law (the release also detunes the released modes by sqrt(w^2 + sigma^2));
// the pitch input transposes tone and tine, the noise_pitch parameter the
// noise resonance. Each body is a one-mode string mode set.
//
// Ports: inputs 1 damper, 2 force, 3 pitch; output 1 signal. Attaches to the
// graph's MIDI context (control kind 0) without using it for sound.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

struct t_midi_context;

struct t_fork_model {
  int active;
  int excitation;
  int listening;
  float damp_freq;  // the tone's is never used
  float amplitude;
  float damping_per_sample;
  float damping;    // 1/s
  float frequency;  // rad/sample
  float b, a1, a2, y1, y2;
};

struct t_fork_tine {
  t_fork_model model;
  float balanced_gain;
  int partial_active;
  float partial_gain;  // the second partial's balanced gain
  float pb, pa1, pa2, py1, py2;
};

struct t_fork {
  t_module module;
  float rate;
  int gate;
  int countdown;
  float release_time;
  float x1, x2;
  t_fork_model tone;
  t_fork_tine tine;
  t_fork_model noise;
  float last_pitch;
  float last_noise_pitch;
  int midi_channel;  // 16: all channels
  t_midi_context* midi_context;
  Parameter_T<LinearDriver, ParameterIntValue> old_new;        // id 40, 0 .. 1
  Parameter_T<LinearDriver, ParameterFloatValue> tine_balance; // id 17, 0 .. 1
  Parameter_T<LinearDriver, ParameterFloatValue> noise_pitch;  // id 20, -4.5 .. 5.5 octaves
  // Changes of pitch and noise pitch not yet taken by an update; they wait
  // across block boundaries for the countdown.
  int pitch_changed;
  int noise_changed;
};

// Creator of the type "fork" from "rate block name". Null when memory runs
// out.
t_module* create_fork(const char* line);

inline t_fork* fork_data(t_module* m) { return reinterpret_cast<t_fork*>(m); }

void fork_tick(t_module* module);
void fork_process(t_module* module, int frames);
int fork_set_value(t_module* module, t_message* message);
int fork_get_value(t_module* module, int id, t_message* message);
int fork_save(t_module* module, std::ostream& out, const char* indent);
int fork_load(t_module* module, std::istream& in);
void fork_reset(t_module* module);
