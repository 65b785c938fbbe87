// "qd_voltage_vibrato": a delayed, faded-in sine vibrato added to a pitch
// signal (octaves). Inputs: 1 gate, 2 pitch; output 1 pitch.
//
// A rising gate (at or above 0.1) drops the vibrato and restarts it: silent
// for "delay" seconds, then fading in over "fade" seconds, then running
// until the next rising gate. Depth = (2 - e) ("amount" + "modwheel_depth" x
// wheel / 127) with the modulation wheel (controller 1) of the module's
// MIDI channel, rate = e x "rate" Hz, e a random factor 1 +- "error" drawn at
// each start. Without a MIDI context, or without its channel's summary, the
// wheel reads 0.
//
// Parameters (framework messages and state text): on_off (65535), error
// (2), delay (3), fade (4), rate (5), modwheel_depth (6), amount (7).
// Creation line "rate block channel name": channel 0 follows the context's
// channel (16 when it is in omni mode), 1..16 fixes channel - 1. A missing,
// non-finite or non-positive rate, a channel outside 0..16 or a short line
// creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/effects/clocked_effects.h"

struct t_midi_context;

enum {
  VIBRATO_ON_OFF = 65535,
  VIBRATO_ERROR = 2,
  VIBRATO_DELAY = 3,
  VIBRATO_FADE = 4,
  VIBRATO_RATE = 5,
  VIBRATO_MODWHEEL_DEPTH = 6,
  VIBRATO_AMOUNT = 7
};

// Stages after a rising gate.
enum { VIBRATO_DELAYING = 1, VIBRATO_FADING = 2, VIBRATO_RUNNING = 3 };

struct t_qd_voltage_vibrato {
  t_module module;
  float sample_rate;
  t_fx_switch on_off;
  t_fx_linear error;
  t_fx_exponential_zero delay;
  t_fx_exponential_zero fade;
  t_fx_linear rate;
  t_fx_exponential modwheel_depth;
  t_fx_exponential_zero amount;
  int stage;
  float envelope;
  float envelope_target;
  float envelope_step;
  int countdown;
  float phase;
  float error_factor;
  bool gate_was_on;
  t_midi_context* context; // not owned
  bool follow_context_channel;
  int channel; // 0..16
};

t_module* create_qd_voltage_vibrato(const char* line);
void qd_voltage_vibrato_process(t_module* m, int frames);
void qd_voltage_vibrato_reset(t_module* m);
// Holds a value read from a state text within its parameter's range.
void qd_voltage_vibrato_changed(t_module* m, int id, int mode);
int qd_voltage_vibrato_control(t_module* m, int kind, ...);
int qd_voltage_vibrato_query(t_module* m, int kind);
