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
// Creation line "rate block name".
#pragma once

#include "modular/module.h"
#include "modules/classes/held_runs.h"

constexpr float kBalancedSideFollowMs = 10.0f;
constexpr float kBalancedSideMostGain = 4.0f;

struct t_balanced_side {
  t_module module;
  float sample_rate;
  float follow;      // the one-pole step of the averages, a frame's
  float ms, mm, ss;  // <m s>, <m m>, <s s>
  HeldOutputs<2> held_outputs;  // what the last block declared of the outputs
};

t_module* create_balanced_side(const char* line);
void balanced_side_process(t_module* m, int frames);
void balanced_side_set_sample_rate(t_module* m, int rate);
void balanced_side_reset(t_module* m);
