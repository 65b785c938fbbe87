// Checks of the modules that compute runs of held inputs once
// (modules/classes/held_runs.h): a table of input blocks (held, with changes
// at early and late frames, moving at audio rate, +0 against -0, a held NaN),
// each run with and without the inputs' nets declaring how far they hold
// (and, for a block that repeats the last, that their content is as it
// was); every output frame must be the one the module gives that frame's
// inputs in a block of one frame (computed frame by frame), and the run the
// output declares must hold.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "modular/buffer_pool.h"
#include "modular/module_ports.h"
#include "modular/module_tree.h"
#include "tests/support/module_rig.h"

namespace held_blocks {

constexpr int kFrames = 512;

inline uint32_t bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The leading frames that hold the value of frame 0.
inline int leadingRun(const float* x, int frames) {
  int n = 1;
  while (n < frames && bits(x[n]) == bits(x[0]))
    ++n;
  return n;
}

// Input k's frames (k from 0) of one case.
struct Case {
  const char* name;
  std::function<float(int k, int frame)> value;
};

inline std::vector<Case> cases() {
  auto noise = [](int k, int i) {
    uint32_t s = static_cast<uint32_t>(i * 2654435761u + static_cast<uint32_t>(k) * 40503u);
    s ^= s >> 13;
    return static_cast<float>(s % 2001u) / 1000.0f - 1.0f;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  return {
      {"held", [](int k, int) { return 0.25f + 0.5f * static_cast<float>(k); }},
      {"change at 1", [](int k, int i) { return i < 1 ? -0.5f : 0.75f + static_cast<float>(k); }},
      {"change at 7", [](int k, int i) { return i < 7 ? 0.125f : -0.25f * static_cast<float>(k + 1); }},
      {"change at 300 on one input", [](int k, int i) { return k == 0 && i >= 300 ? 2.0f : 0.5f; }},
      {"change at the last frame", [](int k, int i) { return i == kFrames - 1 ? 3.0f : 1.5f + static_cast<float>(k); }},
      {"note-on with a gap", [](int k, int i) {
         const float v = i < 100 ? 0.3f : i < 108 ? 0.3f + static_cast<float>(k) : -0.7f;
         return v;
       }},
      {"one input moving", [noise](int k, int i) { return k == 0 ? noise(k, i) : 0.5f; }},
      {"all moving", noise},
      {"+0 then -0", [](int k, int i) { return i < 200 || k > 0 ? 0.0f : -0.0f; }},
      {"held NaN", [nan](int k, int) { return k == 0 ? nan : 1.0f; }},
  };
}

// Output `output` of a module that `make` creates over the frames of case
// c, each frame in a block of its own.
inline std::vector<uint32_t> frameByFrame(const std::function<t_module*()>& make, int inputs, const Case& c,
                                          int output = 1) {
  ModuleRig single(make());
  std::vector<uint32_t> out(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    for (int k = 0; k < inputs; ++k)
      single.in(k + 1)[0] = c.value(k, i);
    single.run(1);
    out[static_cast<size_t>(i)] = bits(single.out(output)[0]);
  }
  return out;
}

// Runs every case through a module that `make` creates with `inputs` inputs
// and compares each of its first `outputs` outputs with the frame-by-frame
// output: the case's block, a
// block of other held values, the case's block twice (the second finds its
// output holding the value already when the case is held, and its inputs
// declared unchanged), and the case's block after the nets were cleared (a
// reset).
inline void expectHeldRunsAsFrameByFrame(const std::function<t_module*()>& make, int inputs, int outputs = 1) {
  const std::vector<Case> all = cases();
  const Case& held = all[0];
  std::vector<std::vector<uint32_t>> heldWant, want;
  for (int o = 1; o <= outputs; ++o)
    heldWant.push_back(frameByFrame(make, inputs, held, o));
  for (const Case& c : all) {
    want.clear();
    for (int o = 1; o <= outputs; ++o)
      want.push_back(frameByFrame(make, inputs, c, o));
    for (bool declared : {false, true}) {
      ModuleRig rig(make());
      const Case* sequence[] = {&c, &held, &c, &c, &c};
      for (int pass = 0; pass < 5; ++pass) {
        const Case& now = *sequence[pass];
        if (pass == 4)
          buffer_pool_reset(rig.pool);
        for (int k = 0; k < inputs; ++k) {
          for (int i = 0; i < kFrames; ++i)
            rig.in(k + 1)[i] = now.value(k, i);
          module_set_output_held(rig.source, k + 1, declared ? leadingRun(rig.in(k + 1), kFrames) : 0,
                                 declared && pass == 3);
        }
        rig.run(kFrames);
        for (int o = 1; o <= outputs; ++o) {
          const std::vector<uint32_t>& expected = (&now == &held ? heldWant : want)[static_cast<size_t>(o - 1)];
          const std::string where = std::string(now.name) + (declared ? ", declared" : "") +
                                    ", block " + std::to_string(pass) + ", output " + std::to_string(o);
          for (int i = 0; i < kFrames; ++i)
            ASSERT_EQ(bits(rig.out(o)[i]), expected[static_cast<size_t>(i)]) << where << ", frame " << i;
          const int run = module_output_held(rig.module, o);
          EXPECT_LE(run, leadingRun(rig.out(o), kFrames)) << where;
          // A block of inputs held throughout says so.
          if (&now == &held) {
            EXPECT_EQ(run, kFrames) << where;
          }
        }
      }
    }
  }
}

}  // namespace held_blocks
