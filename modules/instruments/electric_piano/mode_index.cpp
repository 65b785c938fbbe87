#include "modules/instruments/electric_piano/mode_index.h"

#include <cmath>

int mode_index_for_position(float length, float position, int count) {
  const double x = static_cast<double>(position) / static_cast<double>(length) * (count + 1) + 0.4;
  // Saturate before converting: x may be infinite or NaN for a zero length.
  int k;
  if (!(x == x))
    k = 0;
  else if (x >= static_cast<double>(count) + 1.0)
    k = count - 1;
  else if (x < 1.0)
    k = 0;
  else
    k = static_cast<int>(std::trunc(x)) - 1;
  if (k >= count)
    k = count - 1;
  if (k < 0)
    k = 0;
  return k;
}
