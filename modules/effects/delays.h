// The mono delays: "delay", an echo with a feedback loop whose length is a
// knob time or a note length locked to the host tempo; "static_delay", a plain
// delay of up to 5 seconds whose length glides to each new setting; and
// "sync_delay", a delay whose length is measured on a pulse input and scaled
// by a tempo-sync division.
//
// Creation lines: "delay" "rate block seconds feedback name"; the others
// "rate block name". A line without a positive finite rate, without its
// values or without a name makes no module.
//
// Messages (controller positions 0..127, kind 1 or 2):
//   delay         1 time ((p/128)^2 s, or a note length while synced),
//                 2 feedback (p/128), 3 echo on, 4 sync on (needs an attached
//                 host sync port), 5 sync division (read only)
//   static_delay  1 time (p^2 x 0.00031 s: 5 s at 127)
//   sync_delay    1 tempo-sync division index 0..24; 2 (reported) 1 while the
//                 measured length fits, 0 when it was cut to 5 s
#pragma once

#include "modular/module.h"
#include "modules/effects/delay_line.h"

class CSyncInputPort;

// Frames of the "delay" line; lengths stay at most kDelayLineFrames - 2.
constexpr int kDelayLineFrames = 131072;

struct t_delay {
  t_module module;
  float sample_rate;
  float delay;    // seconds
  float feedback;
  float* line;    // kDelayLineFrames
  int read_index;
  int write_index;
  int on;
  CSyncInputPort* clock; // from control kind 8; not owned
  unsigned char sync_on_off;
  float sync_value;      // note length in beats while synced
  unsigned char recompute;
  float last_tempo;
};

// The line and glide of "static_delay" and "sync_delay".
struct t_glide_line {
  float* line;
  int size; // a power of two
  int mask;
  int read_index;
  int write_index;
  t_delay_glide glide;
};

struct t_static_delay {
  t_module module;
  float sample_rate;
  int time_param; // 0..127
  t_glide_line delay;
};

struct t_sync_delay {
  t_module module;
  float sample_rate;
  int steps_param;   // 0..24
  float max_delay;   // frames
  float division;
  t_pulse_measure clock;
  int led;
  t_glide_line delay;
};

t_module* create_delay(const char* line);
t_module* create_static_delay(const char* line);
t_module* create_sync_delay(const char* line);
