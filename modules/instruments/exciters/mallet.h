// mallet and mallet_wz4: the general-purpose mallet exciter. Each rising
// trigger (input 1 above 0.1) fires, after a short delay, one impulse into a
// four-stage low-pass chain (strike_pulse.h): a smooth force pulse whose width
// follows the stiffness and whose height follows the strength. Inputs:
// trigger, stiffness up, stiffness down, strength modulation.
//
// mallet_wz4 is the same module with a fixed creation line and other curves
// for its three modulation amounts; its records carry the type id "mallet".
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modules/instruments/exciters/strike_pulse.h"

struct t_mallet {
  t_module module;
  float sample_rate;
  float log2_rate;
  float strength;
  float mod_amount[3];
  t_strike_pulse pulse; // a1, b1, a2, b2 and the four stage states
  int trig_request;     // message 3 asked for a strike
  int latched;          // struck; input 1 has not yet fallen below 0.1
  int waiting;          // the delay before the impulse runs
  int delay_base;       // 111 frames
  int countdown;
  float stiffness;      // Hz
  unsigned char variant; // 0 mallet, 1 mallet_wz4
};

// "rate block stiffness strength name"; null when a field is missing, the
// rate is not positive or there is no name.
t_module* create_mallet(const char* line);
// "rate block name": stiffness 500 and strength 1; null for fewer words.
t_module* create_mallet_wz4(const char* line);
t_module* mallet_construct(const char* line, int variant);

void mallet_tick(t_module* module);
void mallet_process(t_module* module, int frames);
void mallet_set_sample_rate(t_module* module, int rate);
void mallet_reset(t_module* module);
// The resting pulse designed for the stiffness now; the latch, the pulse's
// stages and a waiting strike kept.
void mallet_snap(t_module* module);
