// Fixed scenarios through the reverberator and soundboard creators,
// compared to the bit with stored renders.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/effects/phaser.h"
#include "modules/effects/reverberation.h"
#include "modules/effects/spring_reverb.h"
#include "modules/effects/wah.h"
#include "tests/support/every_target.h"
#include "tests/support/exact_render.h"

namespace {

using exact_render::Step;

constexpr int P = MSG_POSITION_INT;
constexpr int V = MSG_VALUE;

// Noise for 3000 frames, then silence until a second burst at 9000.
float burst(int port, int n) {
  return n < 3000 || (n >= 9000 && n < 9400) ? exact_render::noise(port, n) : 0.0f;
}

TEST(ExactRenders, Reverberator) {
  const std::vector<Step> steps = {
      {{}, 2048, 1024},
      {{{P, 2, 80}, {P, 4, 30}, {P, 5, 100}}, 2048, 512},
      {{{P, 6, 40}, {P, 1, 2}}, 2048, 1024},
      {{{P, 11, 64}, {P, 3, 90}}, 2048, 333},
      {{{P, 7, 0}}, 1024, 1024},
      {{{P, 7, 1}, {P, 6, 100}}, 4096, 1024},
  };
  // Its stretches run through a loop picked at run time: on every
  // instruction set this processor runs.
  on_every_target([&](const std::string&) {
    t_module* m = create_reverberator("44100 1024 rev");
    ASSERT_NE(m, nullptr);
    exact_render::expect_stored("reverberator", exact_render::render(m, burst, steps));
  });
}

TEST(ExactRenders, Soundboard) {
  const std::vector<Step> steps = {
      {{}, 2048, 1024},
      {{{P, 8, 2}, {P, 9, 100}, {P, 2, 90}}, 2048, 512},
      {{{V, 4, 0.4f}, {V, 5, -0.7f}, {P, 1, 3}}, 2048, 1024},
      {{{V, 6, 1.2f}, {P, 3, 30}, {P, 9, 10}}, 2048, 333},
      {{{P, 7, 0}}, 1024, 1024},
      {{{P, 7, 1}, {P, 8, 1}}, 4096, 1024},
  };
  t_module* m = create_soundboard("44100 1024 sb");
  ASSERT_NE(m, nullptr);
  exact_render::expect_stored("soundboard", exact_render::render(m, burst, steps));
}

// A short spring with the all-pass, the junction and the far-end loss all
// at work, changed between blocks of odd sizes.
TEST(ExactRenders, SpringReverb) {
  const std::vector<Step> steps = {
      {{{V, 1, 0.01f}, {V, 6, 0.6f}, {V, 7, 9}, {V, 4, 1.8f}}, 2048, 1024},
      {{{V, 3, 0.95f}, {V, 2, 3000}}, 2048, 333},
      {{{V, 6, 0.3f}, {V, 7, 40}, {V, 4, 0.6f}}, 4096, 512},
      {{{V, 1, 0.02f}}, 2048, 1024},
  };
  t_module* m = create_spring_reverb("44100 1024 spring");
  ASSERT_NE(m, nullptr);
  exact_render::expect_stored("spring_reverb", exact_render::render(m, burst, steps));
}

// The LFO effects: audio noise, a slow modulation on the port after it,
// clock and reset inputs silent; switched off and on again on the way.
float lfo_effect_inputs(int audio_port, int port, int n) {
  if (port == audio_port)
    return 0.5f * exact_render::noise(port, n);
  if (port == audio_port + 1)
    return 0.5f + 0.4f * std::sin(0.0007f * static_cast<float>(n));
  return 0.0f;
}

TEST(ExactRenders, PhaserAndWah) {
  const std::vector<Step> steps = {
      {{}, 2048, 1024},
      {{{P, 2, 90}, {P, 4, 100}, {P, 8, 70}}, 2048, 256},
      {{{P, 65535, 0}}, 1500, 500},
      {{{P, 65535, 1}, {P, 1, 30}, {P, 6, 1}}, 3000, 1000},
  };
  t_module* phaser = create_phaser("44100 1024 500 0.5 1 0 p");
  ASSERT_NE(phaser, nullptr);
  const int phaser_audio = phaser->n_inputs == 2 ? 1 : 3;
  exact_render::expect_stored(
      "phaser", exact_render::render(phaser, [&](int p, int n) { return lfo_effect_inputs(phaser_audio, p, n); }, steps));
  const std::vector<Step> wah_steps = {
      {{}, 2048, 1024},
      {{{P, 1, 90}, {P, 2, 100}, {P, 3, 70}, {P, 5, 90}}, 2048, 256},
      {{{P, 65535, 0}}, 1500, 500},
      {{{P, 65535, 1}, {P, 6, 1}, {P, 1, 40}}, 3000, 1000},
  };
  t_module* wah = create_wah("44100 1024 w");
  ASSERT_NE(wah, nullptr);
  exact_render::expect_stored(
      "wah", exact_render::render(wah, [](int p, int n) { return lfo_effect_inputs(3, p, n); }, wah_steps));
}

}  // namespace
