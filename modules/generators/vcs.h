// "vcs": a sine oscillator read from a 4096-entry table without
// interpolation. Pitch from coarse, fine and a harmonic range (0.5, 1 .. 25
// times), bent exponentially by input 1 (octaves per unit: Mod) at frames 0,
// 201, 402, ... of each block; input 2 adds linear frequency modulation on
// every frame (FM Mod: up to 1000 Hz per unit). Output 1. Blocks only: it has
// no tick.
//
// Creation line "rate block name"; a missing or unusable rate reads as 44100.
// Value messages 1, 2, 3, 5, 6 (kinds 1 and 2; other kinds are ignored);
// 9 reads the frequency back, 10 the range. State keys coarse_tune,
// fine_tune, range, pitch_mod1, pitch_mod2.
#pragma once

#include <iosfwd>

#include "modular/module.h"

constexpr int kVcsTableSize = 4096;

// sin(i x 2 pi / 4096), computed once per process and never written again.
const float* vcs_sine_table();

struct t_vcs {
  t_module module;
  float sample_rate;
  float coarse;     // log2 of a frequency in Hz, 0..12
  float fine;       // octaves, about -0.25..0.245
  float base_pitch; // log2 of the frequency in Hz, range included
  float range;      // 0.5 or 1..25
  float pitch_mod;  // octaves per unit of input 1
  float fm_amount;  // thousandths of a Hz per unit of input 2
  float phase;      // table entries, 0..4096
};

t_module* create_vcs(const char* line);
void vcs_process(t_module* m, int frames);
int vcs_set_value(t_module* m, t_message* message);
int vcs_get_value(t_module* m, int id, t_message* out);
int vcs_save(t_module* m, std::ostream& out, const char* indent);
int vcs_load(t_module* m, std::istream& in);
void vcs_set_sample_rate(t_module* m, int rate);
