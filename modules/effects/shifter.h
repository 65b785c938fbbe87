// "shifter": a delay-line pitch shifter. Two taps one window apart sweep
// through a line of 8192 frames at 1 - ratio frames a sample and cross-fade,
// so the input comes out transposed by the ratio 2^E (E = coarse + fine +
// range octaves, moved per sample by two modulation inputs). The window is
// one period of 261.6 Hz x 2^input 2.
//
// Ports: 1 audio, 2 window pitch (octaves from 261.6 Hz), 3 and 4
// modulation; output 1. Creation line: "rate block name".
//
// Messages (controller positions): 1 coarse (-2.39 .. 3.26 octaves, 0 at
// 64), 2 fine (about +-1/4 octave, 0 at 64), 3 range (position - 2
// octaves), 5 and 6 modulation amounts (p/64); 9 reports the transposed
// middle C in whole hertz.
#pragma once

#include "modular/module.h"

constexpr int kShifterLineFrames = 8192;

struct t_shifter {
  t_module module;
  float sample_rate;
  float line[kShifterLineFrames];
  float coarse; // octaves
  float fine;   // octaves
  int range;    // octaves
  float exponent;
  float modulation1;
  float modulation2;
  float offset; // b: tap A's delay in frames, 0 <= b < window
  int write_index;
};

t_module* create_shifter(const char* line);
