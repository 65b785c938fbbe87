// "auto_wah" and "auto_wah_minus_20_db" (both type id "auto_wah"): an
// envelope-controlled resonant filter. Ten one-pole low-passes in series
// follow the rectified input (variant 0) or its power (variant 1, whose
// envelope is the root x 14.125376 and whose cutoff is halved); every 401
// frames the envelope E moves the filter chosen by filter_selector:
// 0 a wah band-pass whose Q falls as its frequency rises, 1-4 the resonant
// low-pass, band-pass, high-pass and notch at cutoff x 2^(E x depth), 5 and 6
// a pedal-wah band-pass (backward difference) with a linear or exponential
// sweep whose Q and level follow the frequency. The coefficients glide over
// 30 frames; switching on or off crossfades with the dry input over 50 ms.
//
// A parameter-object module: on_off (65535), cutoff (1), resonance (2),
// depth (3), env_follow_freq (4) and filter_selector (5) are set, read,
// saved and loaded by the framework. Creation line "rate block name"; a
// missing, non-finite or non-positive rate, or a short line, creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/effects/clocked_effects.h"

enum {
  AUTO_WAH_ON_OFF = 65535,
  AUTO_WAH_CUTOFF = 1,
  AUTO_WAH_RESONANCE = 2,
  AUTO_WAH_DEPTH = 3,
  AUTO_WAH_ENV_FOLLOW_FREQ = 4,
  AUTO_WAH_FILTER_SELECTOR = 5
};

struct t_auto_wah {
  t_module module;
  float sample_rate;
  SmoothedBiquad coefficients; // b0 .. a2 and the output level g (its memory is unused)
  int countdown;               // frames until the next coefficient update
  t_linear_ramp cutoff_ramp;   // 10 updates
  t_linear_ramp resonance_ramp;
  float x1, x2, y1, y2; // filter states
  int filter_type;      // the type the coefficients are designed for
  unsigned char variant;
  float env_a, env_b; // a = corner x 2 pi / rate, b = a - 1
  float envelope[10];
  t_linear_ramp fade; // weight of the filtered signal, 50 ms
  bool on;
  bool fading;
  t_fx_switch on_off;
  t_fx_exponential cutoff;
  t_fx_exponential resonance;
  t_fx_cube depth;
  t_fx_exponential env_follow_freq;
  t_fx_switch filter_selector;
};

t_module* create_auto_wah(const char* line);
t_module* create_auto_wah_minus_20_db(const char* line);
t_module* auto_wah_construct(const char* line, float cutoff_min, float cutoff_max,
                             float cutoff_default, int variant);
void auto_wah_tick(t_module* m);
void auto_wah_process(t_module* m, int frames);
void auto_wah_changed(t_module* m, int id, int mode);
void auto_wah_reset(t_module* m);

// Sets the coefficient targets of filter type 0..6 into s (with the ramp
// rule) for cutoff f0 (already halved in variant 1), resonance, envelope E
// and depth: the sweep is f0 x 2^(E x depth), or f0 + 885 Hz x E x depth
// for type 5. False, designing nothing, for a type outside 0..6.
bool auto_wah_targets(SmoothedBiquad& s, int type, int variant, float f0, float resonance,
                      float env, float depth, float rate);
