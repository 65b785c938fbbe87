// "flanger" (mono) and "stereo_chorus" (two channels with cross feedback):
// value-message delay effects on lines of 8192 frames. A modulation input
// scales each delay around its base value; the line is read at 1/64 frame
// by a voice whose integer delay moves at most one frame a sample, so a
// changed delay glides instead of clicking. Parameters change at once (no
// ramps).
//
// Creation line: "rate block delay feedback modulation depth name" (delay in
// seconds; the stereo chorus gives both channels the one delay and
// feedback, and starts without cross feedback).
//
// Messages (controller positions): flanger 1 delay ((p/127)^3 x 4096
// frames), 2 feedback (p/128), 3 modulation ((p/128)^3), 4 depth (the wet
// share, p/127), 5 the delay in whole ms (read-only). Stereo chorus: 1 and 2
// the left and right delays, 3 to 5 the left, right and cross feedbacks, 6
// modulation, 7 depth, 8 and 9 the delays in ms (read-only), 10 inv (the
// right delay moves against the left).
#pragma once

#include "modular/module.h"
#include "modules/effects/delay_line.h"

constexpr int kFlangerLineFrames = 8192;

// One delay channel: its base delay and the voice that reads it.
struct t_flanger_channel {
  float delay;      // seconds
  float fractional; // frames: delay x rate - 0.5
  t_slew_voice voice;
};

struct t_flanger {
  t_module module;
  float sample_rate;
  float line[kFlangerLineFrames];
  t_flanger_channel channel;
  int write_index;
  float feedback;
  float modulation;
  float depth;
};

struct t_stereo_chorus {
  t_module module;
  float sample_rate;
  float left_line[kFlangerLineFrames];
  float right_line[kFlangerLineFrames];
  t_flanger_channel left;
  t_flanger_channel right;
  int write_index;
  float feedback_l;
  float feedback_r;
  float feedback_c;
  float modulation;
  float depth;
  int inv;
};

t_module* create_flanger(const char* line);
t_module* create_stereo_chorus(const char* line);
