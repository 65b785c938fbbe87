// "comb": a feedback comb filter. The input runs through a line one period of
// a fundamental long (2^E Hz, E = coarse + fine + range octaves) whose output
// is fed back into it, so the output resonates at the fundamental and its
// multiples. Two modulation inputs move the delay exponentially per sample
// (a positive signal raises the pitch); the line is read between frames at
// 1/64 frame.
//
// Creation line: "rate block name". Messages (controller positions 0..127):
// 1 coarse (5.64 .. 11.29 octaves, 50 .. 2500 Hz), 2 fine (about +-1/4
// octave, 0 at 64), 3 range (position - 2 octaves), 5 and 6 modulation
// amounts (p/64), 7 feedback ((p/127)^(1/8)); 9 reports the fundamental in
// whole hertz.
#pragma once

#include "modular/module.h"
#include "modules/effects/delay_line.h"

constexpr int kCombLineFrames = 8192;

struct t_comb {
  t_module module;
  float sample_rate;
  float line[kCombLineFrames];
  float coarse; // octaves
  float fine;   // octaves
  int range;    // octaves
  float exponent;
  float base_delay; // frames, minus the half frame of the three-point read
  int write_index;
  t_cached_quad_tap tap;
  float feedback;
  float modulation1;
  float modulation2;
};

t_module* create_comb(const char* line);
