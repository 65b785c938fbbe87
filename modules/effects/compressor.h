// "compressor": the older feed-forward compressor driven by an external
// control (input 1 the signal, input 2 the control; one output). A one-pole
// follower tracks the rectified control times the input gain; above the
// threshold the gain glides toward make-up x D^(ratio - 1) with the attack
// factor, below it back to 1 with the release factor. Two smoothed meters
// feed LED bars (level: id 10, gain reduction: id 8) every 2002 frames.
//
// A value-message module: ids 1 in gain, 2 out gain, 3 threshold, 4 ratio,
// 5 on/off (position 0 = compressing), 6 attack, 7 release, 9 level meter
// source (position 0 = input) take controller positions; its state text
// holds eight keyed lines. A new compressor is bypassed with both gains 0,
// so it is silent until its gains are set. Creation line "rate block name".
#pragma once

#include "modular/module.h"

enum {
  COMPRESSOR_IN_GAIN = 1,
  COMPRESSOR_OUT_GAIN = 2,
  COMPRESSOR_THRESHOLD = 3,
  COMPRESSOR_RATIO = 4,
  COMPRESSOR_ON_OFF = 5,
  COMPRESSOR_ATTACK = 6,
  COMPRESSOR_RELEASE = 7,
  COMPRESSOR_REDUCTION_LED = 8,
  COMPRESSOR_LEVEL_IN_OUT = 9,
  COMPRESSOR_LEVEL_LED = 10
};

// A glide: x := gamma x_target - (gamma - 1) x, kept as {gamma - 1, gamma}.
struct t_compressor_glide {
  float gamma_minus_one, gamma;
};

struct t_compressor {
  t_module module;
  float sample_rate;
  int on_off;        // 1 compressing, 0 bypassed
  int reduction_led; // last posted for id 8
  float gain_meter_keep, gain_meter_take; // 1 - k and k
  float gain_meter;
  int gain_meter_countdown;
  int level_in_out;  // 1 the level meter follows the detector, 0 the output
  int level_led;     // last posted for id 10
  float level_meter_keep, level_meter_take;
  float level_meter;
  int level_meter_countdown;
  int led_countdown;
  float in_gain, out_gain;
  float threshold;
  float ratio;       // the gain exponent 1/r
  float make_up;     // threshold^(1 - ratio)
  t_compressor_glide attack_glide;
  float attack;      // seconds
  t_compressor_glide release_glide;
  float release;     // seconds
  t_compressor_glide active;
  float gain;
  float detector_keep_minus_one, detector_take; // a - 1 and a
  float detector;
  int phase;         // 0 none yet, 1 attack, 2 release
};

t_module* create_compressor(const char* line);
void compressor_process(t_module* m, int frames);
int compressor_set_value(t_module* m, t_message* msg);
int compressor_get_value(t_module* m, int id, t_message* out);
int compressor_save(t_module* m, std::ostream& out, const char* indent);
int compressor_load(t_module* m, std::istream& in);
// The glide of a time in seconds at rate: gamma = 2 pi / (time x rate),
// with gamma 1 (the target in one step) where it would reach 2 or more, or
// is not a number, since such a glide diverges.
t_compressor_glide compressor_glide(float seconds, float rate);
