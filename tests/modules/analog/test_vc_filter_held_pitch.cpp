// The voltage-controlled filters under a modulation that holds still for
// long stretches (a voice's pitch between notes), compared to the bit with
// stored renders: the coefficients must follow every change that reaches
// them while the modulated cutoff itself holds (a resonance glide), and
// every move of the cutoff (a glide, an amount, a new held value, a
// modulation that is not a number), through both slots.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "modules/analog/vc_filters.h"
#include "tests/support/exact_render.h"

namespace {

using exact_render::P;
using exact_render::Step;

// Noise on input 1; input 2 held at 0.5, then at -0.75 from frame 5400;
// input 3 held at 0.25 but for a stretch that is not a number.
float held_inputs(int port, int n) {
  if (port == 1)
    return exact_render::noise(port, n);
  if (port == 2)
    return n < 5400 ? 0.5f : -0.75f;
  if (n >= 5700 && n < 5800)
    return std::numeric_limits<float>::quiet_NaN();
  return 0.25f;
}

const std::vector<Step> kHeldSteps = {
    {{{P, 3, 64}}, 1500, 256},   // one octave per unit: the cutoff held half an octave up
    {{{P, 2, 100}}, 1500, 97},   // the damping glides under the held cutoff
    {{{P, 1, 70}}, 1500, 1024},  // the cutoff glides
    {{{P, 4, 90}}, 600, 0},      // input 3 starts to count: one jump, then held (tick slot)
    {{}, 1500, 128},             // a new held value; input 3 not a number for 100 frames
    {{{P, 2, 100}, {P, 1, 70}}, 600, 64}, // the same positions again: nothing moves
};

TEST(VcFilterHeldPitch, RendersAsStored) {
  const struct {
    const char* name;
    t_module* (*create)(const char*);
    const char* line;
  } cases[] = {
      {"vbandpass2_held", create_vbandpass2, "44100 256 261.6256 25 f"},
      {"vlowpass4_held", create_vlowpass4, "44100 256 800 15 f"},
  };
  for (const auto& c : cases) {
    t_module* m = c.create(c.line);
    ASSERT_NE(m, nullptr) << c.name;
    exact_render::expect_stored(c.name, exact_render::render(m, held_inputs, kHeldSteps));
  }
}

}  // namespace
