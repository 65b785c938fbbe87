// Shared pieces of the clocked effect tests: messages, state texts and a
// square clock of 240 pulses per beat.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/parameter_list.h"
#include "tests/support/test_messages.h"

namespace effects_test {

// A value message through the framework's default set_value.
inline void send(t_module* m, int id, float value, int kind = MSG_POSITION_INT) {
  t_message msg = test_message(kind, id, value);
  m->set_value(m, &msg);
}

// A state block body loaded as the state reader would, for a text of that
// version.
inline void load(t_module* m, const std::string& text, int version = 1) {
  m->state_version = version;
  std::istringstream in(text);
  m->load(m, in);
}

inline std::string saved(t_module* m) {
  std::ostringstream out;
  m->save(m, out, "");
  return out.str();
}

// The value of parameter id.
inline float value_of(t_module* m, int id) {
  Parameter** p = module_find_parameter(m, id);
  EXPECT_NE(p, nullptr) << id;
  return p ? (*p)->getValue() : 0.0f;
}

// A clock that rises every `period` samples (high for the first half).
inline std::vector<float> pulses(int total, double period) {
  std::vector<float> v(static_cast<size_t>(total));
  for (int n = 0; n < total; ++n)
    v[static_cast<size_t>(n)] = std::fmod(n, period) < period / 2 ? 1.0f : 0.0f;
  return v;
}

// Uniform noise in [-1, 1) from a fixed seed.
inline std::vector<float> noise(int n, unsigned seed = 7) {
  std::vector<float> v(static_cast<size_t>(n));
  for (auto& x : v) {
    seed = seed * 1103515245u + 12345u;
    x = static_cast<float>((seed >> 9) & 0xFFFF) / 32768.0f - 1.0f;
  }
  return v;
}

// Copies into a port block (the block itself must stay where the module
// reads it).
inline void fill(std::vector<float>& block, const std::vector<float>& values) {
  std::copy(values.begin(), values.end(), block.begin());
}

}  // namespace effects_test
