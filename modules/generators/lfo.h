// "lfo": a low-frequency control signal, no inputs, one output, in one of
// four shapes: 0 triangle (falling from +1 to -1 and back), 1 square, 2 the
// cubic sine, 3 random steps (a new value from -1..1 at each wrap).
//
// It runs free at 0.15 e^(0.03819241 v) Hz for a controller position v
// (0.15 .. 19.169416 Hz), or, with sync on and the synth's tempo-sync port
// attached (control kind 8), with a cycle of one note length of
// sync_beat_table at the port's tempo; a transport start aligns the phase to
// the song position. Lamps 3 and 4 follow the two halves of the cycle,
// checked every 2502 samples.
//
// Value messages (kinds 1 and 2; others are ignored): 1 frequency or sync
// length, 2 wave type, 7 sync on/off; get_value also answers 5 (rate
// display, frequency x 15) and 8 (sync_beat_table index). State keys
// " frequency   ", " wave_type   ", " sync_on_off ", " sync_value  " (and
// "srate" read). Creation line "rate block name"; a missing, non-positive or
// malformed rate reads as 44100.
#pragma once

#include <iosfwd>

#include "modular/module.h"

class CSyncInputPort;

struct t_lfo {
  t_module module;
  float sample_rate;
  float frequency; // free-running frequency, Hz
  float increment; // phase advance per sample
  float phase;     // 0..1
  int lamp_countdown;
  int wave_type;   // 0 triangle, 1 square, 2 sine, 3 random
  float value;     // the triangle's, square's or random wave's current value
  int lamp_state;  // 1 while the second half of the cycle is shown
  CSyncInputPort* sync_port; // not owned
  unsigned char sync_on;
  float sync_length; // quarter notes, an entry of sync_beat_table
  unsigned char recompute;
  unsigned char last_playing;
  float last_tempo;
  double last_position;
};

// Parameter ids.
enum {
  LFO_FREQUENCY = 1,
  LFO_WAVE_TYPE = 2,
  LFO_LAMP_FIRST_HALF = 3,
  LFO_LAMP_SECOND_HALF = 4,
  LFO_RATE_DISPLAY = 5,
  LFO_SYNC_ON_OFF = 7,
  LFO_SYNC_INDEX = 8
};

t_module* create_lfo(const char* line);

// The tick / process pair of each wave, installed together.
void lfo_tick(t_module* m);
void lfo_process(t_module* m, int frames);
void lfo_tick_square(t_module* m);
void lfo_process_square(t_module* m, int frames);
void lfo_tick_sine(t_module* m);
void lfo_process_sine(t_module* m, int frames);
void lfo_tick_random(t_module* m);
void lfo_process_random(t_module* m, int frames);

int lfo_set_value(t_module* m, t_message* message);
int lfo_get_value(t_module* m, int id, t_message* out);
int lfo_save(t_module* m, std::ostream& out, const char* indent);
int lfo_load(t_module* m, std::istream& in);
// The control slot's take of kind CTRL_HOST_SYNC: the host sync port.
void lfo_attach(t_module* m, void* port);
void lfo_set_sample_rate(t_module* m, int rate);

// Runs at the start of every process call while sync is on: recomputes the
// increment when asked to, at a transport start or at a tempo change, and
// aligns the phase to the song position at a transport start.
void lfo_follow_clock(t_lfo* r);
