// "peak_limiter": a stereo peak limiter that delays nothing, for the end of
// an instrument's chain. Below its threshold it passes both inputs as they
// are, to the bit; a sample past it brings one gain for both channels down
// at that very sample, so that no output sample lies above the threshold,
// and the gain holds while the peaks go on and comes back once they end.
//
// The gain is 1 over the reduction y, the envelope of the compressors
// (kvf_dynamics.h) run on the reduction the peaks ask for: x = max(|left|,
// |right|) / threshold, at least 1. The largest x of the last `hold`
// frames is held (a new peak holds anew; a lower one takes over once the
// hold runs out), the envelope follows a rise at once (its attack set
// passes x as it is) and falls along its release set (a one-pole whose
// corner is 1 / (2 pi release)), and y is never below the x of the frame,
// which is what holds the output under the threshold at every sample. Once
// nothing asks for a reduction and y lies within 2^-16 of 1 the limiter
// rests: its gain is 1 again, exactly.
//
// Creation line "rate block threshold hold release name": the threshold in
// dBFS (-60 to 0), the hold and the release in milliseconds (0 to 1000, and
// 0.1 to 10000); "rate block name" takes -4 dBFS, 15 ms and 10 ms. A line
// that gives some of the three, or one out of its range, is refused with a
// report.
//
// Resting, it costs a look for a peak and a copy per block, and nothing once
// both inputs are declared to hold their value (a quiet output): the
// outputs then hold the same, declared so and written only when the value
// changes. Every 2000 frames or so it posts (postFloat, id 42, as the
// compressors' reduction in dB) the deepest reduction of that stretch in dB
// (0 when it did not act), when that changed.
#pragma once

#include "modular/module.h"
#include "modules/classes/held_runs.h"
#include "modules/effects/kvf_dynamics.h"

enum { PEAK_LIMITER_REDUCTION_DB = KVF_COMP_REDUCTION_DB };

struct t_peak_limiter {
  t_module module;
  float sample_rate;
  float threshold;         // linear
  float inverse;           // 1 / threshold
  int hold_frames;
  t_one_pole attack_set;   // passes its input as it is
  t_one_pole release_set;
  t_dynamics_envelope envelope;  // on the reduction y (1 at rest)
  float held;              // the reduction held
  int hold_left;           // frames the held reduction still holds
  bool resting;
  float gain_minimum;      // the lowest gain since the last post
  float reduction_posted;  // dB
  int meter_frames;        // frames since the last post
  HeldOutputs<2> held_outputs;  // what the last block declared of the outputs
};

t_module* create_peak_limiter(const char* line);
void peak_limiter_process(t_module* m, int frames);
void peak_limiter_reset(t_module* m);

