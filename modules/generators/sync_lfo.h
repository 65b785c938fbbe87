// "sync_lfo": an LFO whose cycle is counted in clock pulses. Inputs: 1 clock,
// 2 reset. Outputs: 1 the clock in use, 2 a one-sample reset pulse, 3 the
// signal.
//
// The clock is its own square clock (clock source 0; sample rate / (8 x
// tempo) samples per half cycle, tempo = coarse + fine / 10 BPM) or the
// clock input (source 1); other sources stop the clock. One cycle lasts
// "step length" rising edges (the sync_division_table entry at steps, x 60);
// at every rising edge the increment is re-fitted so that the phase reaches
// 1 on the edge that ends the cycle. While the phase stands at 1 (a late or
// missing edge) the signal holds its last value.
//
// Waves (times the polarity sign, except the random one): 0 triangle with
// symmetry d = pulse width / 127, 1 square, 2 the cubic sine from phase 0.25,
// 3 random steps. A rising reset input or a reset message (id 9, value 1)
// restarts the cycle and emits the reset pulse.
//
// Value messages (kinds 1 and 2; others are ignored): 1 clock source,
// 2 tempo coarse (position + 1), 3 tempo fine, 4 steps (held within 0..24),
// 5 wave type, 6 polarity, 7 pulse width, 9 reset. The state text has seven
// keyed integer lines; a block that starts with a digit is the older form
// without keys, seven values in the same order. Creation line "rate block
// name"; a missing, non-positive or malformed rate reads as 44100.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/toolkit/clock_edges.h"

struct t_sync_lfo {
  t_module module;
  float sample_rate;
  // The settings that messages and the state text carry.
  int clock_source;  // 0 own clock, 1 clock input, other values: no clock
  int tempo_coarse;  // whole BPM
  int tempo_fine;    // tenths of BPM
  int steps;         // sync_division_table index, 0..24
  int wave_type;     // 0 triangle, 1 square, 2 sine, 3 random; others run the triangle
  int wave_polarity; // 0 normal, 1 inverted
  int pulse_width;   // 0..127
  // Derived values.
  float coarse_value;
  float fine_value;
  float tempo;
  float sign;             // +1 or -1
  float d;                // triangle symmetry, pulse width / 127
  float square_threshold; // 0.05 .. 0.95
  float rise_slope;
  float fall_slope;
  float rise_offset;
  float fall_offset;
  // Running state.
  float phase;
  float increment;
  int step_length; // rising edges per cycle
  int edge_count;  // rising edges counted in the current cycle
  float random_value;
  int reset_input_held;
  int reset_pending;
  int reset_message_held;
  float clock_period; // samples per half cycle of the own clock
  t_clock_edges clock;
  float held; // the last signal value written
};

t_module* create_sync_lfo(const char* line);

// The tick / process pair of each wave, installed together; both compute the
// same samples.
void sync_lfo_tick(t_module* m);
void sync_lfo_process(t_module* m, int frames);
void sync_lfo_tick_wave1(t_module* m);
void sync_lfo_process_wave1(t_module* m, int frames);
void sync_lfo_tick_wave2(t_module* m);
void sync_lfo_process_wave2(t_module* m, int frames);
void sync_lfo_tick_wave3(t_module* m);
void sync_lfo_process_wave3(t_module* m, int frames);

int sync_lfo_set_value(t_module* m, t_message* message);
int sync_lfo_get_value(t_module* m, int id, t_message* out);
int sync_lfo_save(t_module* m, std::ostream& out, const char* indent);
int sync_lfo_load(t_module* m, std::istream& in);
void sync_lfo_set_sample_rate(t_module* m, int rate);

// Tempo and clock period, step length, shape values, the tick / process pair
// and the polarity sign, from the settings.
void sync_lfo_recompute(t_sync_lfo* r);
