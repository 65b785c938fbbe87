// "sync_ping_pong_delay": a stereo echo whose two lines feed each other, so
// repeats alternate between left and right. Each line takes its own input,
// weighted by a pan law, plus the other line's tap times the feedback,
// through a one-pole low-pass. The length is a free time (parameter 5,
// 0.05..3 s) or, synchronised, a tempo-sync division times the frames that
// 60 pulses of the clock input (input 1) span; a new length glides over one
// second.
//
// Ports: input 1 clock pulses (0.1 or more is high), 2 left, 3 right;
// outputs 1 left, 2 right.
//
// Messages: 1 division index (0 = free), 3 pan (127 - p) / 127, 4 cutoff
// 2^(p/13 + 4) Hz, 5 delay, 6 feedback p/128, 7 mix (wet p/127, dry the
// rest), 8 sync on, 9 dry, 10 wet, 65535 on (0 bypasses).
//
// The registered creator ("rate block name") allocates two lines of 1, 2, 4
// or 8 Mi frames by rate (each holds more than 40 s up to 192 kHz) and frees
// them with the module. The multi-effect's creator ("rate block left right
// size name", the lines as "%p" prints them) builds records on lines it owns;
// several records may share one pair, and none of them frees it. It is
// registered under no type id: a script must never hand it addresses.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/effects/delay_line.h"

using t_square_parameter = Parameter_T<SquareDriver, ParameterFloatValue>;

struct t_ping_pong_delay {
  t_module module;
  float sample_rate;
  int steps_param; // 0 free, 1..24 synchronised
  float* left_line;
  float* right_line;
  unsigned char owns_lines;
  float max_delay; // frames: 40 s, or what the lines hold
  int size;        // frames per line, a power of two
  int mask;
  int read_index;
  int write_index;
  float cutoff; // Hz
  float feedback;
  unsigned char synced;
  float division;
  // The clock measurement. The block path counts every frame in
  // clock.summed and edges in clock.edge_count; the tick path sums the
  // intervals between edges as the mono sync delay does, and keeps in fits
  // whether its last measurement fitted.
  t_pulse_measure clock;
  int fits;
  float fraction; // of the last interpolated read
  t_square_parameter dry;   // id 9, 0..2
  t_square_parameter wet;   // id 10, 0..2
  t_square_parameter delay; // id 5, seconds 0.05..3
  t_delay_glide glide;
  unsigned char first_measurement; // the next measured length is taken at once
  float lowpass;    // a
  float lowpass_m1; // a - 1
  float left_state;
  float right_state;
  float angle; // 0 right .. 1 left
  t_linear_ramp left_gain;
  t_linear_ramp right_gain;
  int measured_period; // frames of the last 60 clock pulses
  unsigned char bypass;
  unsigned char clear_request; // the next clear zeroes the lines
};

// Builds a record on the given lines (size a power of two, at least 4);
// null when a line is missing or memory runs out.
t_ping_pong_delay* sync_ping_pong_delay_construct(const char* name, float rate, float* left,
                                                  float* right, int size, bool owns_lines);

t_module* create_sync_ping_pong_delay(const char* line);
t_module* create_sync_ping_pong_delay_multi_effect(const char* line);

// Empties the lines when audio ran since the last clear, and aims the length
// at the free time or the measured one.
void sync_ping_pong_delay_clear(t_ping_pong_delay* d);

// What changed: 1 the division index, 3 the pan angle, 4 the cutoff, 5 the
// read position; other kinds do nothing.
void sync_ping_pong_delay_update(t_ping_pong_delay* d, int kind);
