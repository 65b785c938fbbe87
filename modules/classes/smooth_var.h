// Smoothing records as small classes: a linear ramp (t_smooth_var) that
// modules keep as members and step themselves.
#pragma once

#include "modular/toolkit/linear_ramp.h"

// A smoothing record with access to its plain part.
struct SmoothVar : t_smooth_var {
  SmoothVar() : t_smooth_var{} {}
  virtual ~SmoothVar() = default;
  SmoothVar(const SmoothVar&) = default;
  SmoothVar& operator=(const SmoothVar&) = default;
  virtual t_smooth_var* smoothVar() { return this; }
};

namespace ep {

// The output gain ramp of the electric-piano voice's pick-up while it changes
// models: a fade-out with the old model, then a fade-in with the new one.
// It has no behaviour of its own; its owner sets and steps the fields.
struct SmoothModelSwitcher : SmoothVar {
  int rampLength = 0; // frames of each fade
};

}  // namespace ep
