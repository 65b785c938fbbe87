// Parameter messages for tests: kind 1 carries an int position, every other
// kind a float.
#pragma once

#include "modular/module.h"

inline t_message test_message(int kind, int id, float value) {
  t_message m{};
  m.kind = kind;
  m.id = id;
  if (kind == MSG_POSITION_INT)
    m.value.i = static_cast<int>(value);
  else
    m.value.f = value;
  return m;
}
