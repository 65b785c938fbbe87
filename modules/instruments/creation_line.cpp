#include "modules/instruments/creation_line.h"

#include <cmath>

#include "modular/record_creation.h"

bool read_rate_block_name(const char* line, float* rate, int* block, char* name) {
  CreationLineReader in(line);
  float r = 0.0f;
  int b = 0;
  if (!in.read_float(&r) || !(r > 0.0f) || !std::isfinite(r))
    return false;
  if (!in.read_int(&b) || !in.read_word(name, kInstanceNameMax + 1))
    return false;
  *rate = r;
  *block = b;
  return true;
}
