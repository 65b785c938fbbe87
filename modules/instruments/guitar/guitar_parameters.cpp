/*
 * Evaluates a parameter at a shifted position on its own curve by moving it there and back, with
 * the range ends as a fallback, and mirrors controller positions.
 */
#include "modules/instruments/guitar/guitar_parameters.h"

#include <cmath>
#include <cstdint>

void guitar_direct_init(DirectParameter& p, int id, float value, const char* name) {
  p.value = value;
  p.id = id;
  p.min = -kGuitarDirectBound;
  p.max = kGuitarDirectBound;
  p.name = name;
  p.changed = true;
}

float guitar_offset_value(Parameter& p, const Parameter& offset) {
  const float q0 = p.getPositionFloat();
  float q = q0 + offset.getValue();
  if (q != q)
    q = q0;  // an offset that is not a number moves nothing
  if (q < 0.0f)
    q = 0.0f;
  if (q > 127.0f)
    q = 127.0f;
  // The parameter's own curve does the conversion, so p holds a foreign value until q0 is put back
  // below; nothing may read it in between.
  p.setPositionFloat(q);
  const float value = p.getValue();
  p.setPositionFloat(q0);
  return value;
}

float guitar_held_offset_value(Parameter& p, const Parameter& offset) {
  const float q0 = p.getPositionFloat();
  if (std::isfinite(q0))
    return guitar_offset_value(p, offset);
  float lower = 0.0f, upper = 0.0f;
  if (const auto* e = dynamic_cast<const GuitarExpParameter*>(&p)) {
    lower = e->lower;
    upper = e->upper;
  } else if (const auto* l = dynamic_cast<const GuitarLinearParameter*>(&p)) {
    lower = l->lower;
    upper = l->upper;
  }
  return q0 > 0.0f ? upper : lower;
}

int guitar_inverted_position(int p) {
  // Widened first because 127 - INT32_MIN does not fit an int: it becomes 2147483775 here and is
  // then held to INT32_MAX.
  const int64_t q = 127 - static_cast<int64_t>(p);
  return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : static_cast<int>(q));
}
