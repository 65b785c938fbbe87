// Gate-driven envelopes, 0 to 1 (more when the sustain modulation of "vadsr"
// raises them). The gate is on above 0.1.
//
// "adsr": attack, decay, sustain, release. Input 1 gate.
// "adar": attack, then in mode AD a release at once, in mode AR a hold at the
//   peak until the gate falls. Input 1 gate.
// "vadsr", "vadar": the same with one modulation input per time (and the
//   sustain level of vadsr): inputs 2.. are sampled when an attack starts and
//   divide the times by 2^(input x amount). The block forms take input - 0.5
//   (0.5 changes nothing) and vadsr's block form also scales its peak by the
//   sustain factor; the per-sample forms take the input itself.
//
// Two curve laws, exponential (default) and linear, each with a per-sample
// `tick` and a block `process`; parameter 5 installs a law's pair. The laws
// keep separate states, so a switch mid-envelope goes on from the other
// law's last value. An exponential segment closes all but e^-2pi of its
// distance in its time and then lands on its target; one shorter than 2 pi
// samples jumps there. The block forms of adar and vadar know a fifth stage
// (released, idle) and start an attack only from it; their per-sample forms
// restart the attack of an AD cycle while the gate stays on.
//
// Creation lines "rate block attack release name" (adar, vadar) and
// "rate block attack decay sustain release name" (adsr, vadsr), times in
// seconds: a line without them creates nothing. Messages of kinds 1 and 2
// (vadar reads other kinds as position 0; the others ignore them). Stage
// changes light the panel's LEDs through the GUI writer.
#pragma once

#include "modular/module.h"

// The linear law's state: the value moves by step each sample.
struct t_envelope_linear {
  float value;
  float target;
  float step;
  int steps_left;
};

// The exponential law's state: value = a target - b value each sample.
struct t_envelope_exponential {
  float value;
  float target;
  float b; // a - 1
  float a; // 2 pi / (time x rate), at most 1
  int steps_left;
};

// Stages: 1 attack, 2 decay, 3 sustain or hold, 4 release (idle at
// creation), 5 released with the gate off (block forms of adar and vadar).
enum {
  ENVELOPE_ATTACK = 1,
  ENVELOPE_DECAY = 2,
  ENVELOPE_SUSTAIN = 3,
  ENVELOPE_RELEASE = 4,
  ENVELOPE_RELEASED = 5
};

struct t_adsr {
  t_module module;
  float sample_rate;
  float attack;  // s
  float decay;   // s
  float sustain; // level
  float release; // s
  int stage;
  int reported_stage;
  t_envelope_linear linear;
  t_envelope_exponential exponential;
};

struct t_adar {
  t_module module;
  float sample_rate;
  float attack;
  float release;
  int mode; // 0 AD, otherwise AR
  int stage;
  int reported_stage;
  t_envelope_linear linear;
  t_envelope_exponential exponential;
};

struct t_vadar {
  t_module module;
  float sample_rate;
  float attack;
  float release;
  float attack_mod;  // octaves of time per unit of input 2
  float release_mod; // input 3
  float effective_attack;
  float effective_release;
  int mode;
  int stage;
  int reported_stage;
  t_envelope_linear linear;
  t_envelope_exponential exponential;
};

struct t_vadsr {
  t_module module;
  float sample_rate;
  float attack;
  float decay;
  float sustain;
  float release;
  float attack_mod;  // input 2
  float decay_mod;   // input 3
  float sustain_mod; // input 4: octaves of level
  float release_mod; // input 5
  float effective_attack;
  float effective_decay;
  float effective_sustain;
  float effective_release;
  int stage;
  int reported_stage;
  t_envelope_linear linear;
  t_envelope_exponential exponential;
};

// The creators, and the curve callbacks that parameter 5 installs.
t_module* create_adsr(const char* line);
void adsr_tick(t_module* m);
void adsr_tick_linear(t_module* m);
void adsr_process(t_module* m, int frames);
void adsr_process_linear(t_module* m, int frames);

t_module* create_adar(const char* line);
void adar_tick(t_module* m);
void adar_tick_linear(t_module* m);
void adar_process(t_module* m, int frames);
void adar_process_linear(t_module* m, int frames);

t_module* create_vadsr(const char* line);
void vadsr_tick(t_module* m);
void vadsr_tick_linear(t_module* m);
void vadsr_process(t_module* m, int frames);
void vadsr_process_linear(t_module* m, int frames);

t_module* create_vadar(const char* line);
void vadar_tick(t_module* m);
void vadar_tick_linear(t_module* m);
void vadar_process(t_module* m, int frames);
void vadar_process_linear(t_module* m, int frames);
