// The sample loop and creation checks shared by tube, tube4 and reverb.
#pragma once

#include <cmath>

#include "modular/module.h"
#include "modules/wave_guide/tube.h"

inline bool wg_valid_rate(float rate) { return rate > 0.0f && std::isfinite(rate); }
inline bool wg_valid_size(float metres) { return metres > 0.0f && std::isfinite(metres); }

// One sample of a network in the fixed order: every cylinder with the
// damping, the input, every junction, every termination; answers the
// output.
inline float wg_network_tick(t_wg_network* n, float damping, float x) {
  for (int i = 0; i < n->cylinder_count; ++i)
    n->cylinders[i].step(&n->cylinders[i], damping);
  n->inputs[0].step(&n->inputs[0], x);
  for (int i = 0; i < n->node_count; ++i)
    n->nodes[i].step(&n->nodes[i]);
  for (int i = 0; i < n->termination_count; ++i)
    n->terminations[i].step(&n->terminations[i]);
  return n->outputs[0].step(&n->outputs[0]);
}

// One block of a one-input, one-output network module, the output scaled by
// gain. An input without a buffer is silence.
void wg_run_network(t_module* module, int frames, float gain);
