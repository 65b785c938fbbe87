/*
 * Scales the input by a power of two whose exponent is linear in it, steeper below 0.
 */
#include "modules/effects/skewed_exp_gain.h"

#include "modular/module_helpers.h"

float skewed_exp_gain(float x) {
  float y;
  if (x > 0.0f)
    y = -0.833329975605011f * x;
  else if (x < 0.0f)
    y = -1.2000048160552979f * x;
  else
    return 0.0f; // 0 and not-a-number
  return x * fast_exp2_inline(y);
}
