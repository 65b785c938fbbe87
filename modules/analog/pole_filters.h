// One- and two-pole filters: one input (the signal), one output.
//
// "lowpass1", "highpass1": one-pole low- and high-pass; parameter 1 sets the
//   cutoff 2^(v/13 + 4) Hz (16 Hz at position 0, 13,962 Hz at 127). The
//   low-pass coefficient a is held within 0..1: from w = 2 pi f / rate
//   above 1 radian per sample on, the output is the input. Creation line
//   "rate block cutoff name".
// "lowpass2", "bandpass2": resonant two-poles (two_pole_laws.h); parameter 1
//   the cutoff 16 x 2^(v x 10/127) Hz, parameter 2 the resonance. Both glide
//   to new values over 100 updates, one every 12th sample, and recompute
//   their coefficients only while a glide moves. The low-pass takes its
//   input one sample late; the band-pass runs two sections in series per
//   block (one per tick) and limits w to 0.9 pi. lowpass2 saves its cutoff
//   in Hz, bandpass2 as a fraction of the rate. Creation line "rate block
//   cutoff resonance name" (resonance 0..50, its own scale).
// "sbandpass2": one fixed band-pass section from the creation line "rate
//   block cutoff damping name"; it ignores messages and has no state text.
//
// A creation line without its values creates nothing; a missing,
// non-positive or malformed rate reads as 44100. Value messages carry a
// position (kinds 1 and 2, held within 0..127); other kinds change nothing.
// The damping stays within 0.0001..1 from any source, state values that are
// not finite numbers are skipped (so is a
// cutoff that is not positive), and a new rate that is not positive is
// ignored.
#pragma once

#include "modular/module.h"
#include "modules/analog/two_pole_laws.h"

struct t_lowpass1 {
  t_module module;
  float sample_rate;
  float cutoff; // Hz
  float a;
  float b; // a - 1
  float y1;
};

struct t_highpass1 {
  t_module module;
  float sample_rate;
  float cutoff; // Hz
  float g;      // 1 / (1 + q), q = pi cutoff / rate
  float h;      // q - 1
  float x1;
  float y1;
};

struct t_lowpass2 {
  t_module module;
  float sample_rate;
  float cutoff; // Hz
  t_two_pole_glide glide;
  float g;
  float b1;
  float b2;
  float x1;
  float y1;
  float y2;
  int countdown;
};

struct t_bandpass2 {
  t_module module;
  float sample_rate;
  float cutoff; // the creation line's Hz; after a load the loaded fraction
  t_two_pole_glide glide;
  float a0;
  float b1;
  float b2;
  float u1, u2; // first section
  float y1, y2; // second section
  float x1;
  int countdown;
};

struct t_sbandpass2 {
  t_module module;
  float sample_rate;
  float cutoff; // Hz
  float w;
  float d;
  float a0;
  float b1;
  float b2;
  float y1;
  float y2;
  float x1;
};

t_module* create_lowpass1(const char* line);
t_module* create_highpass1(const char* line);
t_module* create_lowpass2(const char* line);
t_module* create_bandpass2(const char* line);
t_module* create_sbandpass2(const char* line);

// The cutoff law of the one-poles: 2^(v/13 + 4) Hz, exactly.
float one_pole_cutoff_hz(float v);
