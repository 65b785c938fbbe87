// "vco": the general oscillator. Five waves (0 sine, 1 pulse with width
// modulation, 2 sawtooth, 3 noise, 4 band-limited impulse train); pitch from
// coarse, fine and range, bent exponentially by inputs 1 and 2 (octaves per
// unit: Mod #1, Mod #2); input 3 modulates the pulse width. Output 1.
//
// Pulse, sawtooth and impulse train place one windowed-sinc impulse per edge
// of the wave, read from a shared 385-entry kernel at 1/32 frame; pulse and
// sawtooth integrate the impulses with a leaky integrator. Four edge records
// in a ring carry the impulses. The pitch (and the inputs) are read once every
// 21 frames; the base period and the pulse width glide over 100 such updates.
//
// Every wave has a per-frame `tick` form and a block `process` form; they
// differ on purpose (read/advance order, width limits, sawtooth slope and
// leak), and choosing a wave installs both.
//
// Creation line "rate block name"; a missing or unusable rate reads as 44100.
// Value messages 1..8 (kinds 1 and 2; other kinds are ignored), 9 reads the
// frequency back. State keys coarse, fine, range, wave_type, freq_mod1,
// freq_mod2, pulse_width, pulse_width_mod.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/toolkit/linear_ramp.h"

// Entries of the impulse kernel: 12 frames at 1/32 frame, peak (1.0) at 192.
constexpr int kVcoKernelSize = 385;

// The shared kernel: 0.5 sinc(x) (1 + cos(pi x / 6.5)) at x = i/32 - 6,
// computed once per process and never written again.
const float* vco_step_table();

struct t_vco_edge {
  float sign;     // +1 or -1
  float age;      // frames since the edge; negative while it lies ahead
  float fraction; // 32 age - index, in [0, 1)
  int index;      // floor(32 age): the kernel position in 1/32 frames
  float duration; // frames to the next edge (tick forms, impulse train)
  int selector;   // which block duration the pulse's block form uses
  t_vco_edge* next;
};

struct t_vco {
  t_module module;
  float sample_rate; // set_sample_rate stores only this
  int block_size;    // not used
  int wave_type;
  float range;  // octaves, -2..2
  float fine;   // octaves, -0.25..0.25
  float coarse; // log2 of a frequency in Hz, 0..12
  float log2_rate;
  t_linear_ramp base_period; // frames; 100 updates per glide
  float mod1;                // octaves per unit of input 1
  float mod2;                // octaves per unit of input 2
  t_linear_ramp pulse_width; // share of the period; 100 updates per glide
  float saw_slope;           // 1/period (block), 1.107/period (tick)
  float held_saw_slope;      // the tick sawtooth's slope, taken at each edge
  float pwm_amount;          // 0..1
  float integrator;          // block forms of pulse and sawtooth
  t_vco_edge edges[4];       // A, B, C, D, linked in a ring
  t_vco_edge* current;       // the edge last scheduled by a block form
  int countdown;             // frames to the next pitch update
  float period;              // frames, from the last update
  float sine_phase;          // [0, 1)
  float sine_increment;      // cycles per frame
  float block_duration[2];   // the block pulse's high and low lengths
};

t_module* create_vco(const char* line);

void vco_tick_sine(t_module* m);
void vco_process_sine(t_module* m, int frames);
void vco_tick(t_module* m);
void vco_process(t_module* m, int frames);
void vco_tick_saw(t_module* m);
void vco_process_saw(t_module* m, int frames);
void vco_tick_noise(t_module* m);
void vco_process_noise(t_module* m, int frames);
void vco_tick_pulse(t_module* m);
void vco_process_pulse(t_module* m, int frames);

int vco_set_value(t_module* m, t_message* message);
int vco_get_value(t_module* m, int id, t_message* out);
int vco_save(t_module* m, std::ostream& out, const char* indent);
int vco_load(t_module* m, std::istream& in);
void vco_set_sample_rate(t_module* m, int rate);
