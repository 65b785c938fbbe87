// Helpers shared by the effect tests: messages, state texts and a square
// clock of 240 pulses per beat.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter.h"
#include "platform/locale_numbers.h"
#include "tests/modules/midi/record_test_util.h"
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

// The state block as the state writer writes it: indented, its numbers in
// the classic locale.
inline std::string save_text(t_module* m) {
  std::ostringstream out;
  kvf_imbue_classic(out);
  m->save(m, out, "  ");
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

// Creation lines every "rate block name" creator refuses: no rate, a rate
// of 0, a negative one, not a number, and a line cut short.
inline const std::vector<const char*>& bad_creation_lines() {
  static const std::vector<const char*> lines = {"", "1024 x", "0 1024 e", "-44100 1024 e", "nan 1024 e", "44100"};
  return lines;
}

// The largest magnitude of output 1 over `blocks` blocks of noise into input
// 1 (infinity when a sample is not finite): whether a filter stays stable.
inline float noise_peak(t_module* m, int blocks, int frames = 1024) {
  TestPorts ports(m, frames);
  fill(ports.in(1), noise(frames));
  float peak = 0.0f;
  for (int b = 0; b < blocks; ++b) {
    m->process(m, frames);
    for (float y : ports.out(1))
      peak = std::max(peak, std::isfinite(y) ? std::fabs(y) : std::numeric_limits<float>::infinity());
  }
  return peak;
}

}  // namespace effects_test
