// The dynamics modules that share one envelope and gain computer:
// - "kvf_compressor": mono, audio on input 1, control on input 2;
// - "kvf_st_compressor": stereo, audio on inputs 1 and 2, the larger of the
//   two controls (inputs 3 and 4) drives one gain for both channels, with an
//   on/off crossfade and a dry/wet mix;
// - "kvf_limiter": a fixed stereo peak limiter (64:1 above 1/1.4 of full
//   scale) whose gain acts one sample ahead of the delayed audio, clipped
//   to +-1.
//
// The compressors detect the control's peak or RMS (x 10 x side chain gain),
// pass it through a hard or a soft knee at the threshold and a one-pole
// envelope whose corner switches between 45/attack Hz and 216/release Hz,
// and turn it into the gain y^(1/ratio - 1) above 1. Their parameters glide
// over 400 design ticks of 10 samples (jump after a load or a reset):
// side_chain_gain (10, dB), threshold (11, dB), ratio (12), attack (13),
// release (14), output_gain (30, dB), rms_on (22), soft_knee_on (24), and
// for the stereo type mix (32) and on_off (65535). Every 2001 samples they
// post LED steps of the input level (id 15), gain reduction (20) and output
// level (31), and offer the dB values under 40, 42 and 44 at the start of a
// block when they moved by more than 0.3 dB. The limiter posts 10 (gain
// went below 0.98) and 20 (an output was clipped) every 2001 samples.
//
// Creation line "rate block name" for all three.
#pragma once

#include "modular/module.h"
#include "modules/classes/cookbook_biquad.h"
#include "modules/effects/clocked_effects.h"

enum {
  KVF_COMP_SIDE_CHAIN_GAIN = 10,
  KVF_COMP_THRESHOLD = 11,
  KVF_COMP_RATIO = 12,
  KVF_COMP_ATTACK = 13,
  KVF_COMP_RELEASE = 14,
  KVF_COMP_RMS_ON = 22,
  KVF_COMP_SOFT_KNEE_ON = 24,
  KVF_COMP_OUTPUT_GAIN = 30,
  KVF_COMP_MIX = 32,
  KVF_COMP_ON_OFF = 65535,
  // GUI posts.
  KVF_COMP_INPUT_LED = 15,
  KVF_COMP_REDUCTION_LED = 20,
  KVF_COMP_OUTPUT_LED = 31,
  KVF_COMP_INPUT_DB = 40,
  KVF_COMP_REDUCTION_DB = 42,
  KVF_COMP_OUTPUT_DB = 44,
  KVF_LIMITER_REDUCTION_LED = 10,
  KVF_LIMITER_CLIP_LED = 20
};

// A bilinear one-pole low-pass b (1 + z^-1) / (1 + a z^-1) run in direct
// form II: y = d state + b x, state = x - a state, with d = b - a b.
struct t_one_pole {
  float d = 0.0f, a = 0.0f, b = 1.0f;
};

// The one-pole of corner w radians per sample: K = tan(w/2),
// a = (K - 1)/(K + 1), b = K/(K + 1).
t_one_pole one_pole_from_angle(double w);

// The envelope whose one-pole switches between an attack set (while the
// input is above the last output) and a release set; the state is rescaled
// when the pole changes so that the output stays continuous.
struct t_dynamics_envelope {
  float state = 0.0f, pole = 0.0f, y = 1.0f;

  float step(float x, const t_one_pole& attack, const t_one_pole& release) {
    const t_one_pole& s = x > y ? attack : release;
    if (s.a != pole)
      state = state * (1.0f + pole) / (1.0f + s.a);
    y = s.d * state + s.b * x;
    state = x - s.a * state;
    pole = s.a;
    return y;
  }
};

// The smoothed compressor parameters (on_off only in the stereo type).
enum {
  kCompSideChain, kCompThreshold, kCompRatio, kCompAttack, kCompRelease, kCompOutput, kCompOnOff,
  kCompSmoothed
};

// What both compressors hold.
struct t_compressor_core {
  t_fx_linear side_chain_gain;
  t_fx_linear threshold;
  t_fx_exponential ratio;
  t_fx_exponential attack;
  t_fx_exponential release;
  t_fx_linear output_gain;
  t_fx_switch rms_on;
  int rms_target, rms_in_use;
  t_fx_switch soft_knee_on;
  int knee_target, knee_in_use;
  DesignSmoother smoothed[kCompSmoothed];
  float side_chain_linear, threshold_inverse, output_linear;
  t_one_pole attack_set, release_set;
  t_dynamics_envelope envelope;
  t_one_pole rms_set; // 100 Hz
  float rms_state;
  float input_peak;
  int input_led;
  float gain_minimum;
  int reduction_led;
  float output_peak;
  int output_led;
  int meter_countdown;
  float db[3];        // input, reduction, output
  float db_posted[3];
  bool recompute, jump, first_update;
  int countdown;
};

struct t_kvf_compressor {
  t_module module;
  float sample_rate;
  t_compressor_core c;
};

struct t_kvf_st_compressor {
  t_module module;
  float sample_rate;
  t_compressor_core c;
  t_fx_switch on_off;
  t_fx_smooth_linear mix;
};

struct t_kvf_limiter {
  t_module module;
  float sample_rate;
  t_one_pole attack_set;  // 225 Hz
  t_one_pole release_set; // 0.54 Hz
  t_dynamics_envelope envelope;
  float previous_left, previous_right;
  float gain_minimum;
  int reduction_posted;
  int clip;
  int clip_posted;
  int meter_countdown;
  bool recompute, jump;
};

t_module* create_kvf_compressor(const char* line);
void kvf_compressor_process(t_module* m, int frames);
void kvf_compressor_reset(t_module* m);
void kvf_compressor_changed(t_module* m, int id, int mode);

t_module* create_kvf_st_compressor(const char* line);
void kvf_st_compressor_process(t_module* m, int frames);
void kvf_st_compressor_reset(t_module* m);
void kvf_st_compressor_changed(t_module* m, int id, int mode);

t_module* create_kvf_limiter(const char* line);
void kvf_limiter_process(t_module* m, int frames);
void kvf_limiter_reset(t_module* m);
void kvf_limiter_changed(t_module* m, int id, int mode);

// The soft knee on r (threshold = 1): 1 up to 0.2, r from 1.8, a parabola
// between that joins both with matching slope.
float compressor_soft_knee(float r);
// An LED step: x truncated toward zero and held to lo..hi; minus infinity
// and NaN give lo.
int compressor_led_step(double x, int lo, int hi);
