// A class-based effect module in a module rig, fed a signal in blocks of a
// chosen length, with every output kept.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "modules/classes/class_module_adapter.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace effect_test {

// A parameter message carrying a plain value (or, with kind 1, a position).
inline void set(t_module* m, int id, float value, int kind = MSG_VALUE) {
  t_message msg = test_message(kind, id, value);
  m->set_value(m, &msg);
}

// Loads a state block body into the module (the closing "}" added).
inline void load(t_module* m, const std::string& text) {
  std::istringstream in(text + "}\n");
  m->load(m, in);
}

// The next value in [-1, 1) of the C library's classic generator from seed.
inline float classicNoise(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  return static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f;
}

// n values of it.
inline std::vector<float> noise(size_t n, unsigned seed) {
  std::vector<float> x(n);
  for (float& v : x)
    v = classicNoise(seed);
  return x;
}

template <class T> struct EffectRig {
  explicit EffectRig(const char* line = "44100 1024 fx", int capacity = 1024)
      : rig(createModule<T>(line), {1}, ModuleRig::all(T::numOutputs), capacity),
        o(class_module_object<T>(rig.module)) {}

  // Runs x through in blocks; answers every output, one vector each.
  std::vector<std::vector<float>> runAll(const std::vector<float>& x, int block = 1024) {
    std::vector<std::vector<float>> y(static_cast<size_t>(rig.module->n_outputs));
    for (size_t done = 0; done < x.size(); done += static_cast<size_t>(block)) {
      const int n = static_cast<int>(std::min(x.size() - done, static_cast<size_t>(block)));
      std::copy(x.begin() + static_cast<long>(done), x.begin() + static_cast<long>(done) + n,
                rig.in(1));
      rig.run(n);
      for (size_t k = 0; k < y.size(); ++k) {
        const float* out = rig.out(static_cast<int>(k) + 1);
        y[k].insert(y[k].end(), out, out + n);
      }
    }
    return y;
  }
  // The first output only.
  std::vector<float> run(const std::vector<float>& x, int block = 1024) { return runAll(x, block)[0]; }

  ModuleRig rig;
  T* o;
};

} // namespace effect_test
