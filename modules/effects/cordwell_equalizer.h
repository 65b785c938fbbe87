// "cordwell_equalizer": a mono four-band equaliser (low shelf, two peaks,
// high shelf, in the order low, mid1, mid2, high) with a smoothed on/off.
// It carries two designs and "cw1_compat" chooses one per block:
// - standard (0): second-order cookbook bands (the shelves with Q 0.7)
//   redesigned every 10 samples from parameters that glide over 400 design
//   ticks; switching off crossfades to the dry input over 4000 samples;
// - compatible (1): first-order shelves and second-order peaks designed when
//   a parameter changes, whose coefficients glide over 30 samples; it stays
//   filtered until the on value reaches 0 and then copies.
// The design ticks run in both designs; rms_on and soft_knee_on are kept
// and saved but change nothing.
//
// A parameter-object module: low_gain (10), low_freq (14), high_gain (40),
// high_freq (44), mid1_gain (20), mid1_freq (22), mid1_Q (24), mid2_gain
// (30), mid2_freq (32), mid2_Q (34), rms_on (50), soft_knee_on (52), on_off
// (65535) and cw1_compat (1010) are set, read, saved and loaded by the
// framework. Creation line "rate block name"; a missing, non-finite or
// non-positive rate, or a short line, creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/cookbook_biquad.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/effects/clocked_effects.h"

enum {
  CORDWELL_EQ_LOW_GAIN = 10,
  CORDWELL_EQ_LOW_FREQ = 14,
  CORDWELL_EQ_MID1_GAIN = 20,
  CORDWELL_EQ_MID1_FREQ = 22,
  CORDWELL_EQ_MID1_Q = 24,
  CORDWELL_EQ_MID2_GAIN = 30,
  CORDWELL_EQ_MID2_FREQ = 32,
  CORDWELL_EQ_MID2_Q = 34,
  CORDWELL_EQ_HIGH_GAIN = 40,
  CORDWELL_EQ_HIGH_FREQ = 44,
  CORDWELL_EQ_RMS_ON = 50,
  CORDWELL_EQ_SOFT_KNEE_ON = 52,
  CORDWELL_EQ_ON_OFF = 65535,
  CORDWELL_EQ_CW1_COMPAT = 1010
};

// The smoothed parameters, in the order of their parameters.
enum {
  kEqLowGain, kEqLowFreq, kEqHighGain, kEqHighFreq, kEqMid1Gain, kEqMid1Freq, kEqMid1Q,
  kEqMid2Gain, kEqMid2Freq, kEqMid2Q, kEqOnOff, kEqSmoothed
};

struct t_cordwell_equalizer {
  t_module module;
  float sample_rate;
  t_fx_linear low_gain;
  t_fx_exponential low_freq;
  t_fx_linear high_gain;
  t_fx_exponential high_freq;
  t_fx_linear mid1_gain;
  t_fx_exponential mid1_freq;
  t_fx_exponential mid1_q;
  t_fx_linear mid2_gain;
  t_fx_exponential mid2_freq;
  t_fx_exponential mid2_q;
  t_fx_switch rms_on;
  int rms_cached, rms_copy;
  t_fx_switch soft_knee_on;
  int soft_knee_cached, soft_knee_copy;
  t_fx_switch on_off;
  t_fx_switch cw1_compat;
  DesignSmoother smoothed[kEqSmoothed];
  // The standard design's bands.
  NormalisedBiquad low, high, mid1, mid2;
  bool first_block; // re-target the ramps at the next block
  bool jump;        // and take the values at once
  bool force;       // redesign every band at the next design tick
  int countdown;    // samples until the next design tick
  // The compatible design's coefficient sets (only their ramps are used)
  // and its memory.
  SmoothedBiquad compat_low, compat_mid1, compat_mid2, compat_high;
  float x1, low1, low2, mid1_1, mid1_2, mid2_1, mid2_2, high1;
};

t_module* create_cordwell_equalizer(const char* line);
// "kvf_equalizer": the same equaliser with the standard design only (no
// cw1_compat) and two inputs, of which the second is not read.
t_module* create_kvf_equalizer(const char* line);
void cordwell_equalizer_process(t_module* m, int frames);
void cordwell_equalizer_changed(t_module* m, int id, int mode);
void cordwell_equalizer_reset(t_module* m);
