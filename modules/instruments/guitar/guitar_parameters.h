// Parameter classes of the guitar parts and the offset layer some of their
// parameters carry: an offset parameter moves another parameter along its
// own controller curve, and the model uses that effective value.
#pragma once

#include "modular/parameters/parameter_t.h"
#include "modular/parameters/standalone_parameters.h"

typedef Parameter_T<LinearDriver, ParameterFloatValue> GuitarLinearParameter;
typedef Parameter_T<LinearDriver, ParameterIntValue> GuitarIntParameter;
typedef Parameter_T<ExponentialDriver, ParameterFloatValue> GuitarExpParameter;

// Bounds of the guitar parts' direct parameters.
constexpr float kGuitarDirectBound = 1.7e38f;

// Sets up a direct parameter with the wide bounds and marks it changed.
void guitar_direct_init(DirectParameter& p, int id, float value, const char* name);

// The value parameter p would have at its own float position plus the value
// of offset, the sum held to 0..127. p's position is set to that sum and
// back, so when the sum differs from the position a value that lay between
// two positions snaps to the value of its position; with an offset of 0 p is
// untouched.
float guitar_offset_value(Parameter& p, const Parameter& offset);

// guitar_offset_value for the parameters of the plucked strings, which
// also take plain values with no position on their curve: a value at or
// below 0 on an exponential curve (its position is not a number or -inf)
// lies below the curve's low end and gives lower, an infinite position
// gives upper; p is left untouched then (setting its position there and
// back would replace the stored value by one made from a non-number). The
// ends are those of p's range when p is a GuitarExpParameter or a
// GuitarLinearParameter (every parameter with an offset is one), else 0.
float guitar_held_offset_value(Parameter& p, const Parameter& offset);

// A controller position turned upside down (127 - p) without leaving the int
// range.
int guitar_inverted_position(int p);
