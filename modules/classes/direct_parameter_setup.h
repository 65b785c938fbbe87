// Setting up the direct parameters that class-based modules hold as members.
#pragma once

#include "modular/parameters/standalone_parameters.h"

// The widest range of the direct parameters: the floats nearest to +-1.7e38.
constexpr float kDirectParameterLimit = 1.7e38f;

// Id, name, range and value; changed is set.
inline void direct_parameter_setup(DirectParameter& p, int id, const char* name, float min,
                                   float max, float value) {
  p.id = id;
  p.name = name;
  p.min = min;
  p.max = max;
  p.value = value;
  p.changed = true;
}

// Id, name, range, a value at rest (value = target) and the ramp length.
inline void direct_smooth_setup(DirectSmoothParameter& p, int id, const char* name, float min,
                                float max, float value, int steps) {
  p.id = id;
  p.name = name;
  p.min = min;
  p.max = max;
  p.smooth.value = value;
  p.smooth.target = value;
  p.smooth.increment = 0.0f;
  p.smooth.remaining = 0;
  p.smooth.steps = steps;
}
