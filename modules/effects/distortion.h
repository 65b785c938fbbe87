// "distortion" (and "cordwell_distortion", the same record under the type
// id "distortion"): one audio input, one output. Each sample passes a
// pre-emphasis of three sections (first-order low shelf, peak, first-order
// high shelf, chosen by the voicing), a drive gain, 8x oversampling (a 27-tap
// 4x polyphase interpolator, then an 8-tap 2x one), one of six clipping
// curves at the 8x rate, decimation back (2:1, then 4:1 with the 27-tap
// prototype), a tilt tone control (a 200 Hz low shelf above tone 1, a
// 3000 Hz high shelf at or below it) and an output level. Switching on or off
// crossfades with the dry input over 50 ms. Every coefficient change glides
// over 30 samples.
//
// A parameter-object module: on_off (65535), drive (1), tone (2), level
// (3), distortion_type (4) and bank (6) are set, read, saved and loaded by
// the framework. A voicing chosen by message (type or bank) also brings its
// drive, tone and level on "distortion" (posted to the GUI when the module
// is visible); "cordwell_distortion" keeps its own. Creation line "rate block
// name"; a missing, non-finite or non-positive rate, or a short line, creates
// nothing.
#pragma once

#include "modular/module.h"
#include "modules/classes/smoothed_biquad.h"
#include "modules/effects/clocked_effects.h"

enum {
  DISTORTION_ON_OFF = 65535,
  DISTORTION_DRIVE = 1,
  DISTORTION_TONE = 2,
  DISTORTION_LEVEL = 3,
  DISTORTION_TYPE = 4,
  DISTORTION_BANK = 6
};

typedef Parameter_T<SquareDriver, ParameterFloatValue> t_fx_square;

struct t_distortion {
  t_module module;
  float sample_rate;
  t_linear_ramp fade; // weight of the processed signal, 50 ms
  bool on;            // the switch's target state
  bool fading;        // a crossfade may still be moving
  t_fx_switch on_off;
  t_fx_exponential drive;
  t_fx_exponential tone;
  t_fx_square level;
  t_fx_switch distortion_type;
  t_fx_switch bank;
  // Oversampler memory.
  float drive_history[6]; // the last six base-rate drive outputs, newest first
  float x4_history[23];   // the last 23 four-times-rate samples, newest first
  float x4_tail[3];       // the previous frame's B, C, D for the 2x interpolator
  float x8_kept[6];       // previous frame's w1, w3, w5, w6, w7, and w7 of the frame before
  // Coefficient sets: the voicing's low shelf, peak and high shelf, then the
  // tone's low and high shelves (only their ramps are used).
  SmoothedBiquad voicing_low, voicing_peak, voicing_high, tone_low, tone_high;
  // Filter memory.
  float x1;           // previous pre-emphasis input (with its offset)
  float low1, low2;   // low-shelf output one and two samples back
  float peak1, peak2; // peak output one and two samples back
  float high1;        // high-shelf output one sample back
  float tone_in1;     // previous decimated sample
  float tone_out1;    // previous tone output
  bool no_preset;     // set on "cordwell_distortion"
};

t_module* create_distortion(const char* line);
t_module* create_cordwell_distortion(const char* line);
void distortion_process(t_module* m, int frames);
void distortion_changed(t_module* m, int id, int mode);
void distortion_reset(t_module* m);

// The clipping curve of distortion type 0..6 (6 shapes as 0).
float distortion_curve(int type, float x);

// One row of the voicing table: the drive, tone and level a voicing brings,
// then its low shelf (Hz, gain), peak (Hz, Q, gain) and high shelf (Hz, gain).
struct t_distortion_voicing {
  float drive, tone, level, low_freq, low_gain, peak_freq, peak_q, peak_gain, high_freq, high_gain;
};
extern const t_distortion_voicing distortion_voicings[7];

// The 27-tap prototype of the 4x interpolator and the 4:1 decimator, and the
// 8-tap prototype of the 2x interpolator and the 2:1 decimator's weights.
extern const float distortion_prototype27[27];
extern const float distortion_prototype8[8];
