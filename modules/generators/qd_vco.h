// "qd_vco": the oscillator of the qd voice. Inputs: 1 gate (starts the pitch
// envelope), 2 and 3 frequency modulation (octaves per unit), 4 pulse width
// modulation; output 1 (output 2 is never written). Pitch from octave,
// semitones and fine, bent by the inputs and a pitch envelope that falls
// linearly to 0 after each rising gate; updated every 41 frames.
//
// Waves: 0 sine with a sub-octave sine, 1 sawtooth, 2 pulse, 3 noise, 4 the
// synced pulse. Sawtooth and pulse are band-limited impulse trains from a
// shared 833-entry kernel (26 frames at 1/32 frame, so the output lags the
// naive wave by 13 frames) on a ring of 16 edges, integrated by a leaky
// integrator and inverted; with sync they restart at every period of a
// built-in master, the slave running at the master's pitch times the sync
// ratio. A sub amount alternates the edge levels, adding a square an octave
// down. A new record runs the synced pulse while it reports wave 2.
//
// Creation line "rate block name"; a missing or unusable rate reads as
// 44100. Value messages of kinds 1, 2 and 7 (19..22 plain values only);
// other kinds are ignored. 16 state keys, on_off first.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modular/toolkit/record_dsp.h"

// Entries of the impulse kernel: 26 frames at 1/32 frame, peak (1.0) at 416.
constexpr int kQdVcoKernelSize = 833;
constexpr int kQdVcoEdges = 16;

// 0.5 sinc(x) (1 + cos(pi x / 13.5)) at x = i/32 - 13, computed once per
// process and never written again.
const float* qd_vco_step_table();

struct t_qd_vco_edge {
  float base_level;    // +1 or -1 (the synced sawtooth sets it per edge)
  float sub_slope;     // +1, -1 or 0: the edge's share of the sub amount
  float level;         // base level + sub amount x sub slope
  float age;           // frames since its impulse started
  float fraction;      // 32 age - index
  int index;           // floor(32 age), in 1/32 frames
  unsigned char active; // placed, and its impulse not over
  int selector;        // 0 even edges, 1 odd ones
  t_qd_vco_edge* next;
  t_qd_vco_edge* previous;
};

struct t_qd_vco {
  typedef Parameter_T<ExponentialDriver, ParameterFloatValue> Amount;

  t_module module;
  float sample_rate;
  int block_size; // not used
  int wave_type;  // 0..4
  int octave;     // -3..3
  int semitones;
  float fine;     // octaves, -0.25..0.25
  float log2_rate;
  t_linear_ramp base_period;   // frames; 100 updates
  t_linear_ramp period;        // frames the waves run at; 40 frames
  float envelope;              // E, octaves
  float envelope_step;
  int envelope_remaining;      // updates
  unsigned char envelope_active;
  GateDetector gate;
  float mod1;                  // octaves per unit of input 2
  float mod2;                  // of input 3
  t_linear_ramp pulse_width;   // share of the period; 100 updates
  t_linear_ramp high_time;     // frames; 40 frames
  float saw_slope;             // S
  float saw_phase;             // R, the naive sawtooth
  float pwm_amount;
  float integrator;
  t_qd_vco_edge edges[kQdVcoEdges];
  t_qd_vco_edge* current;      // the edge placed last
  int countdown;               // frames to the next pitch update
  t_linear_ramp master_period; // frames; 40 frames
  float master_phase;          // frames since the master's last restart
  float sine_phase;
  float sub_phase;
  unsigned char sync;
  float mod2_sign;
  float pwm_sign;
  float envelope_sign;
  t_linear_ramp sync_ratio;    // 100 updates
  Amount sub_amount;           // 12, 0.01..1
  Amount ratio;                // 12, 1..20
  Amount envelope_amount;      // 10, 0.01..6 octaves
  Amount envelope_time;        // 11, 0.01..10
  Parameter_T<LinearDriver, ParameterIntValue> on_off; // 65535
  int cleared;                 // leading frames of output 1 known silent
};

t_module* create_qd_vco(const char* line);
void qd_vco_tick(t_module* m);
void qd_vco_process_wave0(t_module* m, int frames);
void qd_vco_process_wave1(t_module* m, int frames);
void qd_vco_process_wave1_sync(t_module* m, int frames);
void qd_vco_process_wave2(t_module* m, int frames);
void qd_vco_process_wave3(t_module* m, int frames);
void qd_vco_process(t_module* m, int frames);
int qd_vco_set_value(t_module* m, t_message* message);
int qd_vco_get_value(t_module* m, int id, t_message* out);
int qd_vco_save(t_module* m, std::ostream& out, const char* indent);
int qd_vco_load(t_module* m, std::istream& in);
void qd_vco_set_sample_rate(t_module* m, int rate);
void qd_vco_reset(t_module* m);
