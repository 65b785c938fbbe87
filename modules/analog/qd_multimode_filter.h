// "qd_multimode_filter": the voice filter of the qd voice. Input 1 audio,
// inputs 2..4 keyboard, LFO and envelope modulation of the cutoff, inputs
// 5..7 the same for the resonance (all in octaves); output 1 the filtered
// audio.
//
// Six responses ("type"): 0 low-pass, 1 band-pass, 2 notch, 3 high-pass as
// one second-order section ("resp" 0) or two equal sections in series
// ("resp" 1); 4 and 5 three formant band-passes that imitate a vowel, the
// second formant subtracted, 5 followed by a 3 kHz high-pass with a gain of
// 4.1 at the top of the band ("resp" picks the formant Q, 20 or 45). For the
// vowels the cutoff knob moves the formants by an octave either way and the
// resonance knob (plus 64 positions per octave of resonance modulation)
// walks through the vowel table. A drive curve ("drive" 1..6) saturates the
// finished block.
//
// Coefficients are designed every 31st frame and each glides to its new
// value over the 30 frames that follow; cutoff and resonance changes reach
// the designs through 200-step glides advanced once per design. A jump of
// a modulation sum by more than 1/13 octave hides the retuning behind a
// fade of the input: out over 1 ms, designs paused for 3 ms, then the new
// coefficients are taken at once and the input fades back in over 3.3 ms.
//
// Slave mode: control kind 10 ("master_filter") hands the filter another
// qd_multimode_filter record. With "slave_mode" on it then takes the cutoff
// of its k-th design of a block from the master's k-th design of the same
// block, and its own cutoff knob becomes an offset of -2..+2 octaves
// (position 64: none). The master must run first in each block.
//
// Nineteen parameter objects with the framework's value and state
// callbacks. Creation line "rate block name"; a missing or unusable rate
// reads as 44100.
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/classes/smoothed_biquad.h"

// Designs a block can record for slaves.
constexpr int kQdFilterUpdateCapacity = 1024;

struct t_qd_multimode_filter {
  typedef Parameter_T<LinearDriver, ParameterIntValue> Switch;
  typedef Parameter_T<SquareDriver, ParameterFloatValue> Amount;

  t_module module;
  float sample_rate;
  Switch on_off;                                            // 65535
  Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;    // 2, Hz
  Parameter_T<ExponentialDriver, ParameterFloatValue> resonance; // 3, Q
  Amount kbd_cutoff;                                        // 4
  Switch kbd_cutoff_inv;                                    // 5
  Amount lfo_cutoff;                                        // 6
  Switch lfo_cutoff_inv;                                    // 7
  Parameter_T<QuadDriver, ParameterFloatValue> env_cutoff;  // 8
  Switch env_cutoff_inv;                                    // 9
  Amount kbd_q;                                             // 10
  Switch kbd_q_inv;                                         // 11
  Amount lfo_q;                                             // 12
  Switch lfo_q_inv;                                         // 13
  Amount env_q;                                             // 14
  Switch env_q_inv;                                         // 15
  Switch type;                                              // 16
  Switch resp;                                              // 17
  Switch drive;                                             // 18
  Switch slave_mode;                                        // 19
  // Coefficient glides of the three sections (only their ramps are used:
  // the histories below are the filter's own).
  SmoothedBiquad section[3];
  float w0;              // cutoff angle of the latest design, radians per frame
  int countdown;         // frames to the next design
  t_linear_ramp cutoff_smooth;     // Hz, 200 designs
  t_linear_ramp cutoff_position;   // 0..127
  t_linear_ramp resonance_smooth;  // Q
  t_linear_ramp resonance_position;
  float last_c, last_q;  // modulation sums of the previous frame
  float x1, x2;          // input history
  float y1, y2;          // section A
  float z1, z2;          // second section of the cascade
  float b1_, b2_;        // section B (second formant)
  float c1_, c2_;        // section C (third formant)
  float hp_b0, hp_b1, hp_a1, hp_state; // bright vowel high-pass
  t_qd_multimode_filter* master;       // null: none
  float update_angle[kQdFilterUpdateCapacity];
  float update_exponent[kQdFilterUpdateCapacity];
  int update_index;      // designs made in the current block
  float last_exponent;   // cutoff exponent of the latest design
  t_linear_ramp fade;    // gain on the filter input
};

t_module* create_qd_multimode_filter(const char* line);
void qd_multimode_filter_process(t_module* m, int frames);
void qd_multimode_filter_reset(t_module* m);
void qd_multimode_filter_changed(t_module* m, int id, int mode);
int qd_multimode_filter_query(t_module* m, int kind);
int qd_multimode_filter_control(t_module* m, int kind, ...);

// The vowel tables, 128 entries each by vowel position: formant 1 Hz,
// formant 1 level, formant 2 Hz, formant 2 level, formant 3 Hz, formant 3
// level.
const float* qd_formant_table(int which);

// Drive curve 1..6 over a block in place; other values leave it alone.
void qd_multimode_filter_shape(int drive, float* block, int frames);
