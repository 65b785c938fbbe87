// "gtr_amp": a linear guitar pre-amplifier tone stack and speaker. A bass
// term (the integrator 113 / (s + w0), w0 = 2 pi (frequency_int + 50)), a
// treble term (a 2500 Hz first-order high-pass of gain highpass_amp - 0.051)
// and a dry term are summed and amplified by 8; then a first-order speaker
// low cut and a resonant second-order speaker high cut, and an output level
// in dB. Parameters glide over 400 control ticks of 10 samples (a loaded
// state jumps); coefficients are recomputed at the ticks, only for inputs
// that moved. tone_on_off and spkr_on_off bypass their stages.
//
// A parameter-object module: on_off (65535), frequency_int (1, falling law
// 2000 .. 1.25 Hz), highpass_amp (12), dry_amp (24), tone_on_off (46),
// spkr_low_freq (40), spkr_high_freq (42), spkr_high_Q (44), spkr_on_off (48)
// and amp_amp_dB (30) are set, read, saved and loaded by the framework.
// Creation line "rate block name"; a missing, non-finite or non-positive
// rate, or a short line, creates nothing.
#pragma once

#include "modular/module.h"
#include "modules/effects/clocked_effects.h"

enum {
  GTR_AMP_ON_OFF = 65535,
  GTR_AMP_FREQUENCY_INT = 1,
  GTR_AMP_HIGHPASS_AMP = 12,
  GTR_AMP_DRY_AMP = 24,
  GTR_AMP_AMP_DB = 30,
  GTR_AMP_SPKR_LOW_FREQ = 40,
  GTR_AMP_SPKR_HIGH_FREQ = 42,
  GTR_AMP_SPKR_HIGH_Q = 44,
  GTR_AMP_TONE_ON_OFF = 46,
  GTR_AMP_SPKR_ON_OFF = 48
};

// A glided parameter and the value its coefficients were last computed from.
struct t_gtr_amp_smoothed {
  t_linear_ramp ramp;
  float used;
};

struct t_gtr_amp {
  t_module module;
  float sample_rate;
  t_fx_switch on_off;
  t_fx_switch tone_on_off;
  int tone_read, tone_used;
  t_fx_exponential frequency_int;
  t_gtr_amp_smoothed frequency;
  t_fx_exponential highpass_amp;
  t_gtr_amp_smoothed highpass;
  float highpass_corner; // 2500 Hz
  t_fx_linear dry_amp;
  t_gtr_amp_smoothed dry;
  bool refresh; // re-read the parameters at the next block
  bool jump;    // and take them at once
  bool force;   // recompute every coefficient at the next tick
  t_fx_switch spkr_on_off;
  int speaker_read, speaker_used;
  t_fx_exponential spkr_low_freq;
  t_gtr_amp_smoothed low_freq;
  t_fx_exponential spkr_high_freq;
  t_gtr_amp_smoothed high_freq;
  t_fx_exponential spkr_high_q;
  t_gtr_amp_smoothed high_q;
  t_fx_linear amp_db;
  t_gtr_amp_smoothed amp;
  int control_countdown;
  float output_gain;
  float bass_b0, bass_b1, bass_a1, bass_w;
  float treble_b0, treble_a1, treble_w;
  float dry_level;
  float low_b0, low_b1, low_a1, low_w;
  float high_b0, high_b1, high_b2, high_a1, high_a2, high_w1, high_w2;
};

t_module* create_gtr_amp(const char* line);
void gtr_amp_process(t_module* m, int frames);
void gtr_amp_reset(t_module* m);
void gtr_amp_changed(t_module* m, int id, int mode);
