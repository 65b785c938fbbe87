// electric_piano: one monophonic electric-piano voice in one record. A mallet
// strikes a tuning fork (a tone bar and a two-partial tine) and a mechanical
// noise resonance, a damper rubs when it is lifted and dropped, and a magnetic
// pick-up with two transfer models turns the fork's motion into the output.
//
// Inputs (counted from 0 here, as the graph script wires them): 0 gate (on
// strictly above 0.1), 1 pitch in octaves (pitch 0 puts the tone at about
// 261.62 Hz), 2 velocity in -1..1, 3 and 4 present but not read. Output 0 the
// pick-up signal. The damper pedal (controller 64) of the MIDI context that
// control kind 0 delivers holds the damper up.
#pragma once

#include "modular/module.h"
#include "modular/parameters/standalone_parameters.h"
#include "modules/classes/smooth_var.h"
#include "modules/instruments/exciters/damper_noise.h"
#include "modules/instruments/exciters/strike_pulse.h"

struct t_midi_context;

// Parameter ids (1-based; parameters[id - 1] holds each).
enum {
  EP_FORK_RELEASE_TIME = 1,
  EP_FORK_TONE_DAMPING,
  EP_FORK_TONE_AMP,
  EP_FORK_TINE_DAMPING,
  EP_FORK_TINE_AMP_MOD,
  EP_FORK_TINE_AMP,
  EP_FORK_TINE_BALANCE,
  EP_FORK_NOISE_PITCH,
  EP_FORK_NOISE_DAMPING,
  EP_FORK_NOISE_DAMP_FREQ,
  EP_FORK_NOISE_AMP,
  EP_PICK_UP_SYMMETRY,
  EP_PICK_UP_DISTANCE,
  EP_PICK_UP_AMP_IN,
  EP_PICK_UP_AMP_OUT,
  EP_PICK_UP_AMP_OUT_KBD,
  EP_PICK_UP_MODEL,
  EP_MALLET_STIFFNESS_KEY,
  EP_MALLET_STIFFNESS_VEL,
  EP_MALLET_FORCE,
  EP_MALLET_FORCE_KEY,
  EP_MALLET_FORCE_VEL,
  EP_MALLET_STIFFNESS,
  EP_NOISE_DAMPER_STRENGTH,
  EP_NOISE_DAMPER_BALANCE,
  EP_NOISE_DAMPER_STIFFNESS,
  EP_PARAMETER_COUNT = EP_NOISE_DAMPER_STIFFNESS
};

// One two-pole partial: y = b (x[n] - x[n-2]) - a1 y1 - a2 y2. An inactive
// partial (its angle above its limit) keeps its states and adds nothing.
struct t_ep_partial {
  int active;
  float b, a1, a2;
  float y1, y2;
};

struct t_ep_mallet {
  float sample_rate;
  float log2_rate;
  t_strike_pulse pulse; // the strike filter: its coefficients and four stages
  int struck;           // 1 from a note-on until the gate falls
  int waiting;          // 1 while the strike is delayed
  int onset_delay_base; // 111 samples at pitch 0, shorter by 2^pitch
  int onset_countdown;
};

struct t_ep_damper {
  float sample_rate;
  t_damper_coeffs coeffs;
  unsigned char previous_gate;
  unsigned char armed; // a note has been on since the last drop
  float envelope[2];
  float noise[2];
  int midi_channel;    // 0..15, 16 for all channels
  t_midi_context* midi_context;
};

struct t_ep_fork {
  float sample_rate;
  int note_state;       // 1 while a note sounds with its attack coefficients
  int update_countdown; // samples to the next check (one in 21)
  float release_time;   // seconds
  float previous_excitation;
  float excitation_2;   // excitation two samples back
  // Tone bar.
  int tone_strike_index, tone_pick_up_index;
  float tone_amplitude;
  float tone_damping_per_sample, tone_damping_per_second;
  float tone_omega; // rad/sample at pitch 0
  t_ep_partial tone;
  // Tine: two partials, the second 2.8169 times the first.
  int tine_strike_index, tine_pick_up_index;
  float tine_amp_key_exponent;
  float tine_amplitude;
  float tine_gain1, tine_gain2;
  float tine_damping_per_sample, tine_damping_per_second;
  float tine_omega;
  t_ep_partial tine1, tine2;
  // Mechanical noise.
  int noise_strike_index, noise_pick_up_index;
  float noise_amp_key_exponent;
  float noise_amplitude;
  float noise_damping_per_sample, noise_damping_per_second;
  float noise_omega;
  t_ep_partial noise;
  float previous_pitch;       // pitch of the last coefficient update
  float previous_noise_pitch; // noise pitch parameter of the previous sample
};

struct t_ep_pick_up {
  float symmetry, latched_symmetry;
  float distance, latched_distance;
  float previous_input;
  float integrator;
  float previous_shaped;
  float integrator_input_gain, integrator_feedback;
  float input_gain, latched_input_gain;
  float output_amplitude, latched_output_gain;
  int requested_model, running_model;
  unsigned char latch_request;
  unsigned char released; // the gate has been off since the last latch
  ep::SmoothModelSwitcher switcher;
};

struct t_electric_piano {
  t_module module;
  t_ep_mallet mallet;
  t_ep_damper damper;
  t_ep_fork fork;
  t_ep_pick_up pick_up;
  DirectParameter parameters[EP_PARAMETER_COUNT];
};

// "rate block name": null when the rate is missing or not positive, the name
// is missing, or the fork's mode sets cannot be built.
t_module* create_electric_piano(const char* line);

void electric_piano_process(t_module* module, int frames);
void electric_piano_changed(t_module* module, int id, int mode);
void electric_piano_reset(t_module* module);
// Kind 0: the MIDI channel + 1; 0 for other kinds.
int electric_piano_query(t_module* module, int kind);
// Kind 0 takes the graph's t_midi_context; other kinds do nothing.
int electric_piano_control(t_module* module, int kind, ...);
