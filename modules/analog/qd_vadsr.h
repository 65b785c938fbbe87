// "qd_vadsr": the envelope of the qd voice. Input 1 the gate (on above 0.1),
// input 2 the velocity (0.5 neutral), output 1 the envelope.
//
// Attack, decay, a sustain that itself falls to 0 over "sustain_time", and
// release, with linear or exponential segments ("lin_exp"). The peak is
// 2^(amp_mod (v - 0.5)) and the attack time attack / 2^(attack_mod (v -
// 0.5)) for the velocity v on the frame an attack starts. A retrigger while
// the envelope still sounds first dips to 0 over 1 ms, unless "legato" is
// on: then the attack starts from the present level, and gate gaps shorter
// than about 45 frames are bridged. "free_run" completes attack and decay
// after a short gate; "loop" 1 repeats attack and decay, 2 replaces the
// sustain by a fall over the release time and attacks again, 3 answers a
// note off with one more attack before the release.
//
// An exponential segment moves toward an aim 3.1 % beyond its target at
// k = 3.4906588 / frames per frame, arriving after its length. Segments
// shorter than about 3.5 frames (k above 1) jump to their target, as
// zero-length ones do: the law would overshoot there.
//
// Query kind 12 ("can_stop_voice") answers 1 once the envelope has been
// idle for a whole block. Switched off ("on_off" 0) it outputs silence, or
// passes input 1 through when the creation line's pass-through integer is
// above 0; kind 12 then answers 1 while the output is all zero.
//
// Twelve parameter objects with the framework's value and state callbacks.
// Creation line "rate block attack decay sustain release [pass] name"; a
// missing or malformed value takes the catalogue's default (0.1 s, 0.1 s,
// 1, 0.1 s), a line without the pass-through integer passes nothing.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

struct t_qd_vadsr_linear_segment {
  float value, target, step;
  int remaining;
};

struct t_qd_vadsr_exp_segment {
  float value, target, aim, k_minus_1, k;
  int remaining;
};

struct t_qd_vadsr {
  typedef Parameter_T<ExponentialDriver, ParameterFloatValue> Time;
  typedef Parameter_T<LinearDriver, ParameterFloatValue> Level;
  typedef Parameter_T<LinearDriver, ParameterIntValue> Switch;

  t_module module;
  float sample_rate;
  Time attack;         // 1, s
  Time decay;          // 2, s
  Level sustain;       // 3, fraction of the peak
  Time release;        // 4, s
  Level amp_mod;       // 7
  Level attack_mod;    // 8
  Time sustain_time;   // 6, s
  Switch lin_exp;      // 5: 0 linear, 1 exponential
  Switch legato;       // 15
  Switch free_run;     // 16
  Switch loop;         // 17: 0..3
  Switch on_off;       // 65535
  int state;           // 0 idle .. 9, see qd_vadsr.cpp
  t_qd_vadsr_linear_segment linear;
  t_qd_vadsr_exp_segment exponential;
  float peak;          // attack target
  float attack_time;   // s
  float gate_memory;   // legato
  int silenced;        // frames output 1 was last cleared for while off
  unsigned char segment_started; // a segment started, or the envelope fell idle, this block
  unsigned char silent;          // off, and the last block all zero
  unsigned char pass_through;
};

t_module* create_qd_vadsr(const char* line);
void qd_vadsr_process(t_module* m, int frames);
int qd_vadsr_query(t_module* m, int kind);
void qd_vadsr_set_sample_rate(t_module* m, int rate);
void qd_vadsr_reset(t_module* m);
