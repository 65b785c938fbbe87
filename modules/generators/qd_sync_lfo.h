// "qd_sync_lfo": the voice LFO. Inputs: 1 clock, 2 gate, 3 amplitude
// modulation, 4 rate modulation; output 1 the signal.
//
// Steps 0 runs free at tempo / 60 cycles per second (times 2^(rate_mod x
// input 4)); steps 1..24 count rising edges of the clock input, one cycle
// lasting the sync_division_table entry x 60 edges, with the increment
// re-fitted at each edge. The phase runs over one cycle from the offset o
// (the "phase" parameter, random between 0 and it unless do_reset_on_gate
// is set) to o + 1. A rising gate restarts the cycle when do_reset_on_gate
// is set ("once" then runs a single cycle and holds), and starts a delayed
// linear fade-in (env_delay, env_fade). Waves: 0 the quintic sine (with the
// polarity sign), 1 triangle, 2 square, 3 random steps, 4 random ramp; the
// output is scaled by 2^(amp_mod x input 3).
//
// In polyphonic graphs the voices are slaves of the first copy: clearing
// do_reset_on_gate on it restarts every voice on their next process.
//
// Value messages take kinds 1, 2 and 7 (others are ignored). The state text
// has 17 lines: seven keyed settings, the parameters phase, env_delay,
// env_fade, the do_reset_on_gate flag, then on_off, once, rate_mod,
// rate_mod_inv, amp_mod, amp_mod_inv. Creation line "rate block name"; a
// missing, non-positive or malformed rate reads as 44100.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/clock_edges.h"

typedef Parameter_T<ExponentialDriver, ParameterFloatValue> t_qd_lfo_exp_parameter;
typedef Parameter_T<LinearDriver, ParameterFloatValue> t_qd_lfo_linear_parameter;
typedef Parameter_T<LinearDriver, ParameterIntValue> t_qd_lfo_switch_parameter;
typedef Parameter_T<CubeDriver, ParameterFloatValue> t_qd_lfo_cube_parameter;

// Shortest envelope delay and fade, seconds (2^-14).
constexpr float kQdSyncLfoMinimumTime = 0.00006103515625f;

// Parameter ids.
enum {
  QD_LFO_CLOCK_SOURCE = 2,
  QD_LFO_TEMPO_COARSE = 3,
  QD_LFO_TEMPO_FINE = 4,
  QD_LFO_STEPS = 5,
  QD_LFO_WAVE_TYPE = 6,
  QD_LFO_POLARITY = 7,
  QD_LFO_PULSE_WIDTH = 8,
  QD_LFO_RESET = 10,
  QD_LFO_ALT_TEMPO = 11,
  QD_LFO_PHASE = 12,
  QD_LFO_ENV_DELAY = 14,
  QD_LFO_ENV_FADE = 15,
  QD_LFO_RESET_ON_GATE = 16,
  QD_LFO_ONCE = 17,
  QD_LFO_RATE_MOD = 18,
  QD_LFO_RATE_MOD_INV = 19,
  QD_LFO_AMP_MOD = 20,
  QD_LFO_AMP_MOD_INV = 21,
  QD_LFO_ON_OFF = 65535
};

// Envelope states.
enum { QD_ENV_IDLE = 0, QD_ENV_DELAY = 1, QD_ENV_FADE = 2 };

struct t_qd_sync_lfo {
  t_module module;
  float sample_rate;
  // Settings.
  int clock_source; // 0 own clock, 1 clock input; set by the steps
  int tempo_coarse;
  int tempo_fine;
  int steps;        // 0 free running, 1..24 sync_division_table index
  int wave_type;    // 0 sine, 1 triangle, 2 square, 3 random steps, 4 random ramp
  int wave_polarity;
  int pulse_width;
  // Parameter objects, the first six registered.
  t_qd_lfo_exp_parameter alt_tempo;      // 11, 3..1000 BPM
  t_qd_lfo_exp_parameter env_delay;      // 14, seconds
  t_qd_lfo_exp_parameter env_fade;       // 15, seconds
  t_qd_lfo_linear_parameter phase_param; // 12, 0..1
  t_qd_lfo_switch_parameter on_off;      // 65535
  t_qd_lfo_switch_parameter once;        // 17
  t_qd_lfo_cube_parameter rate_mod;      // 18, 0..8
  t_qd_lfo_switch_parameter rate_mod_inv;// 19
  t_qd_lfo_linear_parameter amp_mod;     // 20, 0..2
  t_qd_lfo_switch_parameter amp_mod_inv; // 21
  // Derived tempo values.
  float coarse_value;
  float fine_value;
  float tempo;
  float clock_period; // samples per half cycle of the own clock
  // Derived shape values.
  float d; // segment boundary, pulse width / 127
  float t; // square threshold, from which the slopes come
  float fall_slope;
  float rise_slope;
  float rise_offset;
  float fall_offset;
  float sign;
  // Running phase state.
  float phase;
  float increment;
  int step_length; // rising edges per cycle
  int edge_count;
  unsigned char once_done;
  int gate_held;
  int restart_pending;
  int reset_message_held;
  // Phase offset.
  float offset;
  float last_phase_value;
  // Random values.
  float random_value;
  float glide_current;
  float glide_target;
  float glide_step;
  int glide_remaining;
  // Clock.
  t_clock_edges clock;
  // Envelope.
  int env_state;
  float env_sample_rate; // changes only at reset
  float env_value;
  float env_target;
  float env_step;
  int fade_remaining;
  int delay_length;
  int delay_remaining;
  float fade_time; // seconds
  unsigned char last_gate;
  float minimum_delay;
  float minimum_fade;
  int frames_zeroed; // while off
  const float* gate_cursor;
  int block_frames;
  unsigned char reset_on_gate;
  unsigned char restart_request;
  // Modulation factors and the inputs they were computed from.
  float rate_factor;
  float amp_factor;
  float rate_input;
  float amp_input;
};

t_module* create_qd_sync_lfo(const char* line);
t_module* qd_sync_lfo_construct(const char* line, float minimum_delay, float minimum_fade);

// The process slot of each wave.
void qd_sync_lfo_process_wave0(t_module* m, int frames);
void qd_sync_lfo_process(t_module* m, int frames);
void qd_sync_lfo_process_wave2(t_module* m, int frames);
void qd_sync_lfo_process_wave3(t_module* m, int frames);
void qd_sync_lfo_process_wave4(t_module* m, int frames);

int qd_sync_lfo_set_value(t_module* m, t_message* message);
int qd_sync_lfo_get_value(t_module* m, int id, t_message* out);
int qd_sync_lfo_save(t_module* m, std::ostream& out, const char* indent);
int qd_sync_lfo_load(t_module* m, std::istream& in);
int qd_sync_lfo_control(t_module* m, int kind, ...);
void qd_sync_lfo_set_sample_rate(t_module* m, int rate);
void qd_sync_lfo_reset(t_module* m);

// Keeps the derived values consistent after setting id changed.
void qd_sync_lfo_param_changed(t_qd_sync_lfo* r, int id);
// Every derived value, in the order: envelope times, tempo, steps, pulse
// width, wave, polarity, the voices' restart, phase offset, once.
void qd_sync_lfo_recompute(t_qd_sync_lfo* r);
// Passes a raised restart request on to this module and its voices.
void qd_sync_lfo_flag_restart(t_qd_sync_lfo* r);
