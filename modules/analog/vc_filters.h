// Voltage-controlled two-pole filters: input 1 the signal, inputs 2 and 3
// modulation signals, output 1 the filtered signal.
//
// "vlowpass2": resonant low-pass; "vlowpass4": two such sections in series;
// "vhighpass2": the input minus the low-pass; "vbandpass2": resonant
// band-pass. Cutoff and resonance follow the laws and glides of lowpass2
// (two_pole_laws.h); at every coefficient update (every 12th sample) the
// cutoff is multiplied by 2^e, e = input 2 x amount 1 + input 3 x amount 2,
// so the amounts are octaves per unit of input, and the result is limited to
// 0.9 pi radians per sample. Unlike the plain two-poles they recompute at
// every update whose modulated cutoff or damping moved (one that lands on
// the values of the last design keeps its coefficients).
//
// Parameters: 1 cutoff, 2 resonance, 3 and 4 the amounts ((16^(v/128) - 1)/3:
// 1 octave per unit at position 64, 4.8857 at 127), 5 the inversion of
// amount 2 (position 0 off, any other on). Creation line "rate block cutoff
// resonance name" (resonance 0..50 as for lowpass2); a line without its
// values creates nothing. The damping stays within 0.0001..1 from any
// source, messages of kinds other than 1 and 2 change nothing, and state
// values that are not finite numbers are skipped (so is a cutoff that
// is not positive).
#pragma once

#include "modular/module.h"
#include "modules/analog/two_pole_laws.h"

// The modulation controls, after each type's filter states.
struct t_vc_controls {
  float amount1;   // octaves per unit of input 2
  float amount2;   // octaves per unit of input 3, carrying the inversion's sign
  float inversion; // +1, or -1 when inverted
  int countdown;
  // The cutoff (radians per sample) and damping the coefficients were last
  // designed for: an update that lands on both again keeps them.
  float designed_w;
  float designed_d;
  // The modulated cutoff that a held design's check last computed, and the
  // modulation values, amounts and unmodulated cutoff it came from (bits):
  // a check on the same bits takes it without computing it again.
  float checked_mod1, checked_mod2, checked_base, checked_amount1, checked_amount2;
  float checked_w;
  bool checked;
};

struct t_vc_lowpass_states {
  float x1;     // previous input
  float l1, l2; // previous low-pass outputs
};

struct t_vc_lowpass4_states {
  float x1;
  float u1, u2; // first section
  float y1, y2; // second section
};

struct t_vc_bandpass_states {
  float y1, y2;
  float x1;
};

template <class States>
struct t_vc_filter {
  t_module module;
  float sample_rate;
  float cutoff; // Hz; vbandpass2: the creation line's Hz, after a load the loaded fraction
  t_two_pole_glide glide;
  float gain; // g of the low-pass types, a0 of the band-pass
  float b1;
  float b2;
  States s;
  t_vc_controls c;
};

typedef t_vc_filter<t_vc_lowpass_states> t_vlowpass2;
typedef t_vc_filter<t_vc_lowpass_states> t_vhighpass2;
typedef t_vc_filter<t_vc_lowpass4_states> t_vlowpass4;
typedef t_vc_filter<t_vc_bandpass_states> t_vbandpass2;

// The amount law: (e^(0.02166084939 v) - 1) / 3.
float vc_modulation_amount(float v);

t_module* create_vlowpass2(const char* line);
t_module* create_vlowpass4(const char* line);
t_module* create_vhighpass2(const char* line);
t_module* create_vbandpass2(const char* line);
