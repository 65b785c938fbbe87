// The linear ramp: a value that moves to a new target in equal steps, one per
// call of step(), so that gains, cutoffs and coefficients change without
// clicks. Smoothed parameters keep one (under the name t_smooth_var), and
// record-based modules embed them in their records (as t_linear_ramp): the
// five fields are laid out in this order, current value first.
#pragma once

struct t_smooth_var {
  float value;     // current value, read by process code
  float target;    // value being moved to
  float increment; // amount added per step
  int remaining;   // steps still to go; 0 when at rest
  int steps;       // ramp length in steps, set by the owner

  // Starts a ramp of `steps` steps from the current value to t. A target equal
  // to the current value ends any ramp at once; a ramp length below 1 jumps to
  // the target at once.
  void setTarget(float t) {
    if (value == t) {
      target = t;
      remaining = 0;
    } else if (steps < 1) {
      value = t;
      target = t;
      remaining = 0;
    } else {
      target = t;
      increment = (t - value) / static_cast<float>(steps);
      remaining = steps;
    }
  }
  // Advances one step; false when the record was at rest. The last step lands
  // exactly on the target.
  bool step() {
    if (remaining == 0) return false;
    if (remaining == 1) {
      value = target;
      remaining = 0;
    } else {
      value = value + increment;
      --remaining;
    }
    return true;
  }
  // Ends any ramp at the target.
  void snap() {
    value = target;
    remaining = 0;
  }
  // Sets value and target at once, with no ramp.
  void jump(float v) {
    value = v;
    target = v;
    remaining = 0;
  }
  bool isRamping() const { return value != target; }
};

// The name record-based modules use for it.
typedef t_smooth_var t_linear_ramp;

// A ramp at rest on value; later ramps take `length` steps.
inline void linear_ramp_init(t_linear_ramp* r, float value, int length) {
  r->value = value;
  r->target = value;
  r->increment = 0.0f;
  r->remaining = 0;
  r->steps = length;
}

// Starts a ramp to target from wherever the value stands, replacing a running
// one. A target that is not different from the current value (equal, or not
// comparable with it) ends the ramp there: target is stored, no step is left.
inline void linear_ramp_to(t_linear_ramp* r, float target) {
  if (target < r->value || target > r->value) {
    r->setTarget(target);
  } else {
    r->target = target;
    r->remaining = 0;
  }
}

// Applies a running ramp to the start of a block: for each frame while steps
// remain, one step, then out = in x value (+ guard with Guarded). Answers the
// number of frames written; from there on the ramp is at rest. The same steps
// as step(), with the value kept in a register: a gain that ramps costs
// little more than one at rest.
template <bool Guarded>
inline int linear_ramp_apply(t_linear_ramp* r, const float* in, float* out, int frames,
                             float guard = 0.0f) {
  if (r->remaining <= 0 || frames <= 0)
    return 0;
  const int plain = r->remaining - 1 < frames ? r->remaining - 1 : frames;
  float value = r->value;
  const float increment = r->increment;
  int i = 0;
  for (; i < plain; ++i) {
    value = value + increment;
    out[i] = Guarded ? in[i] * value + guard : in[i] * value;
  }
  r->value = value;
  r->remaining -= plain;
  if (i < frames) { // the last step lands on the target
    r->step();
    out[i] = Guarded ? in[i] * r->value + guard : in[i] * r->value;
    ++i;
  }
  return i;
}
