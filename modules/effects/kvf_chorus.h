// The multi-voice chorus and flanger family: "kvf_chorus" (mono),
// "kvf_stereo_chorus" (mono in, stereo out), "kvf_stst_chorus" (stereo in and
// out; its records carry the type id "kvf_stereo_chorus", as saved texts
// expect) and "kvf_flanger" (one voice, with feedback).
//
// None has an oscillator of its own: a modulation input (an LFO, usually)
// moves the read delays of two or four voices (one for the flanger) in lines
// of 8192 frames, read at 1/64 frame; each voice's integer delay moves by at
// most one frame a sample. Parameters are objects in the record's list (the
// framework's messages and state text) and reach the sound through linear
// ramps of 400 steps, one step every 10 samples.
//
// Ports: audio 1 (2 for the stereo input's right), then the modulation input;
// outputs left (and right).
//
// Creation line: "rate block name".
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/effects/delay_line.h"

constexpr int kChorusLineFrames = 8192;

enum t_chorus_kind { KVF_CHORUS, KVF_STEREO_CHORUS, KVF_STST_CHORUS, KVF_FLANGER };

using t_chorus_linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using t_chorus_exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using t_chorus_int = Parameter_T<LinearDriver, ParameterIntValue>;

struct t_kvf_chorus {
  t_module module;
  t_chorus_kind kind;
  float sample_rate;
  t_chorus_exponential delay; // ms
  t_linear_ramp delay_ramp;
  t_chorus_int two_four;      // choruses: 0 two voices, 1 four
  t_chorus_linear feedback;   // flanger
  t_linear_ramp feedback_ramp;
  t_chorus_linear depth;
  t_linear_ramp depth_ramp;
  t_chorus_linear spread;     // stereo choruses
  t_linear_ramp spread_ramp;
  t_chorus_linear mix;
  t_linear_ramp mix_ramp;
  // The values the gains and delays were last derived from.
  float used_delay;
  int used_selector;
  float used_depth;
  float used_mix;
  float used_spread;
  int selector; // two_four, read at the start of each changed block
  float line[kChorusLineFrames];       // the left line of the stereo input
  float right_line[kChorusLineFrames]; // kvf_stst_chorus only
  float base_delay; // frames, minus the half frame of the three-point read
  int write_index;
  t_slew_voice voices[4];
  int voice_count;
  float dry_gain;
  float wet_gain;
  float spread_c;
  float spread_s;
  int last_posted;
  unsigned char changed;
  unsigned char reset_pending;
  unsigned char first_update;
  int countdown;
};

t_module* create_kvf_chorus(const char* line);
t_module* create_kvf_stereo_chorus(const char* line);
t_module* create_kvf_stst_chorus(const char* line);
t_module* create_kvf_flanger(const char* line);
