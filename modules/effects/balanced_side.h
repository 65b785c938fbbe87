// "balanced_side": a stereo mix of a dry sound and the echo added to it (a
// room), whose echo's side signal is kept from leaning either channel.
//
// Inputs: 1 and 2 the mix (left, right), 3 and 4 the dry sound in it; the
// echo is the mix less the dry sound. Outputs: the mix, its echo's side
// signal changed as below; the mid signal and the dry sound's own side are
// left as they are.
//
// With mid m = (left + right) / 2 and the echo's side s, left = m + s and
// right = m - s, so each channel's energy differs from the other's by
// 4 m s: where the echo's side runs in step with the mid (a ringing partial
// meeting its own echo at its frequency, in a phase that differs from key
// to key), one channel gains what the other loses. The module takes that
// part out: the side is s - w m, w = <m s> / <m m>, the averages one-poles
// over kBalancedSideFollowMs, so that over that time the side is
// uncorrelated with the mid and both channels hold the same energy. What is
// left is then raised back to the side's energy, by g = 1 / sqrt(1 - r^2)
// (r = <m s> / sqrt(<m m> <s s>), the correlation over the same time; g at
// most kBalancedSideMostGain), so that the echo keeps its width: a tail's
// diffuse side, uncorrelated with the mid already, passes nearly as it is.
// The averages, w and g move at every frame, so that how blocks cut the
// frames changes nothing.
//
// A mix that is the dry sound to the bit throughout a block (no echo: the
// room switched off) with the averages at rest passes as it is, and inputs
// that are all declared held at 0 give outputs declared held at 0 once the
// averages have come to rest (below 1e-30). A
// sample that is not finite is left out of the averages, and averages that
// stop being finite or grow past all measure start again from 0.
//
// Parameters "type" (id 1) and "quality" (id 2): the body codes the voices'
// resonators are given (kvf_resonator's type_a and quality_a). A new value
// of either starts every ringing voice's body from rest, its old ring
// fading out over kvf_resonator_fade_seconds: the dry sound then stops
// under its own echo at once, and with the averages following it w would
// swing over to the echo's own share within that fade and the averages'
// time after it (a note's end the player did not play: a damper's release
// keeps the averages following). So from such a change w and g stand where
// they were for the fade and kBalancedSideSettleFollows follow times after
// it, while the averages keep running, and then move to the averages' own
// along a straight line over kBalancedSideGlideFollows follow times: the
// echo left bare takes a larger share of the mid into its side than the
// note under it did (up to 0.6 of it against 0.1), and taken in over one
// follow time that share's rise stood out of the echo as a click. A value
// set again to what it was changes nothing, and a change that finds no
// side in the averages (no echo), or one where the dry sound holds half the
// mid's energy or less (<d d>, d the dry sound's mid, over the same time:
// an echo ringing on its own, which no fade leaves bare), holds nothing. Neither is saved nor loaded with the graph: the
// sound that sets the resonators' sets them.
//
// Creation line "rate block name".
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modules/classes/held_runs.h"

constexpr float kBalancedSideFollowMs = 10.0f;
constexpr float kBalancedSideMostGain = 4.0f;
constexpr float kBalancedSideSettleFollows = 2.0f;
constexpr float kBalancedSideGlideFollows = 4.0f;

using BalancedSideBodyParameter = Parameter_T<LinearDriver, ParameterIntValue>;

struct t_balanced_side {
  t_module module;
  float sample_rate;
  float follow;      // the one-pole step of the averages, a frame's
  float ms, mm, ss;  // <m s>, <m m>, <s s>
  float dd;          // <d d>, d the dry sound's mid
  HeldOutputs<2> held_outputs;  // what the last block declared of the outputs
  BalancedSideBodyParameter type, quality;
  int hold_frames, glide_frames;  // of a body's change, at this rate
  int hold_left, glide_left;      // frames of the change under way
  float held_share, held_gain;    // w and g where the change found them
};

t_module* create_balanced_side(const char* line);
void balanced_side_process(t_module* m, int frames);
void balanced_side_set_sample_rate(t_module* m, int rate);
void balanced_side_reset(t_module* m);
