// A guitar string record on its own little graph, driven by held input
// levels, for the tests that render it.
#pragma once

#include <vector>

#include "modules/instruments/guitar/guitar_string.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace guitar_test {

struct SoundRig {
  ModuleRig rig;
  explicit SoundRig(const char* line, bool kt1 = false)
      : rig(kt1 ? create_guitar_string_kt1(line) : create_guitar_string(line)) {}
  t_guitar_string* g() const { return guitar_string_record(rig.module); }
  const GuitarStringState& state() const { return g()->state; }
  void send(int kind, int id, float value) const {
    t_message m = test_message(kind, id, value);
    rig.module->set_value(rig.module, &m);
  }
  void reset() const { rig.module->reset(rig.module); }
  // Runs `frames` with the given input levels (input 1 first) and appends
  // the chosen output.
  void render(const std::vector<float>& levels, int frames, std::vector<float>* out,
              int output = 1) const {
    while (frames > 0) {
      const int n = frames < 1024 ? frames : 1024;
      for (size_t i = 0; i < levels.size(); ++i)
        rig.fill(static_cast<int>(i) + 1, levels[i], n);
      rig.run(n);
      if (out != nullptr)
        out->insert(out->end(), rig.out(output), rig.out(output) + n);
      frames -= n;
    }
  }
};

// Inputs in port order: palm up (not muting), left hand holding, right hand
// plucking, no hammer-on, the fret pitch, no bend, velocity.
inline std::vector<float> plucked(float fret) { return {1.0f, 1.0f, 1.0f, 0.0f, fret, 0.0f, 0.8f}; }

}  // namespace guitar_test
