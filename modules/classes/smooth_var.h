// SmoothVar: a linear ramp record (t_smooth_var) that class-based modules keep
// as a member of their own, outside any parameter, and step themselves.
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
