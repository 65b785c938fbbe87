// Fixed scenarios through the filter and envelope creators, compared to the
// bit with stored renders: block sizes, the tick slot, glides, modulation
// and both envelope laws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/envelope_modules.h"
#include "modules/analog/pole_filters.h"
#include "modules/analog/tone_shaping.h"
#include "modules/analog/vc_filters.h"
#include "tests/support/exact_render.h"

namespace {

using exact_render::F;
using exact_render::Message;
using exact_render::P;
using exact_render::Step;

// Noise on input 1; slow sines of about 1.5 octaves on the modulation inputs.
float filter_inputs(int port, int n) {
  if (port == 1)
    return exact_render::noise(port, n);
  return 1.5f * std::sin(0.0031f * static_cast<float>(n * port));
}

// Cutoff and resonance moves (glides), the modulation amounts and the
// inversion, a tick stretch and blocks of several sizes.
const std::vector<Step> kFilterSteps = {
    {{{P, 3, 64}, {P, 4, 90}}, 2048, 256},
    {{{P, 1, 40}, {F, 2, 100.5f}}, 2048, 97},
    {{{P, 5, 1}, {P, 1, 110}}, 600, 0},
    {{{P, 2, 20}, {P, 4, 127}}, 1024, 1024},
    {{{P, 1, 127}, {P, 2, 127}, {P, 3, 127}}, 1500, 300},
};

struct FilterCase {
  const char* name;
  t_module* (*create)(const char*);
  const char* line;
};

TEST(ExactRenders, Filters) {
  const FilterCase cases[] = {
      {"lowpass1", create_lowpass1, "44100 256 700 f"},
      {"highpass1", create_highpass1, "44100 256 300 f"},
      {"lowpass2", create_lowpass2, "44100 256 1200 12 f"},
      {"bandpass2", create_bandpass2, "44100 256 900 20 f"},
      {"sbandpass2", create_sbandpass2, "44100 256 900 0.2 f"},
      {"vlowpass2", create_vlowpass2, "44100 256 800 15 f"},
      {"vlowpass4", create_vlowpass4, "44100 256 800 15 f"},
      {"vhighpass2", create_vhighpass2, "44100 256 600 15 f"},
      {"vbandpass2", create_vbandpass2, "44100 256 1000 25 f"},
  };
  for (const FilterCase& c : cases) {
    t_module* m = c.create(c.line);
    ASSERT_NE(m, nullptr) << c.name;
    exact_render::expect_stored(c.name, exact_render::render(m, filter_inputs, kFilterSteps));
  }
}

// A gate cycle of 1500 frames (on for 850); the modulation inputs step
// every 700 frames.
float envelope_inputs(int port, int n) {
  if (port == 1)
    return n % 1500 >= 50 && n % 1500 < 900 ? 1.0f : 0.0f;
  return 0.1f * static_cast<float>(port) + 0.3f * static_cast<float>((n / 700) % 3) - 0.2f;
}

// Both laws through both slots; the amounts and adar's mode change on the way.
const std::vector<Step> kEnvelopeSteps = {
    {{{P, 6, 40}, {P, 7, 20}, {P, 8, 30}, {P, 9, 50}, {P, 20, 0}}, 3000, 256},
    {{{P, 5, 1}, {P, 20, 1}, {P, 3, 90}}, 3000, 100},
    {{{P, 5, 0}, {P, 1, 6}, {P, 4, 9}}, 1500, 0},
    {{{P, 5, 1}, {P, 20, 0}}, 1500, 0},
    {{{P, 5, 0}, {P, 2, 7}, {P, 20, 1}}, 3000, 1024},
};

TEST(ExactRenders, Envelopes) {
  const FilterCase cases[] = {
      {"adsr", create_adsr, "44100 256 0.005 0.01 0.5 0.02 e"},
      {"adar", create_adar, "44100 256 0.004 0.015 e"},
      {"vadsr", create_vadsr, "44100 256 0.005 0.01 0.5 0.02 e"},
      {"vadar", create_vadar, "44100 256 0.004 0.015 e"},
  };
  for (const FilterCase& c : cases) {
    t_module* m = c.create(c.line);
    ASSERT_NE(m, nullptr) << c.name;
    exact_render::expect_stored(c.name, exact_render::render(m, envelope_inputs, kEnvelopeSteps));
  }
}

// The tone shapers: glides from creation, after messages, switched off and
// on again.
TEST(ExactRenders, ToneShaping) {
  const std::vector<Step> steps = {
      {{}, 2048, 256},
      {{{P, 1, 90}, {P, 2, 30}, {P, 3, 100}, {P, 4, 20}, {P, 5, 110}, {P, 6, 70}}, 2048, 1000},
      {{{P, 7, 40}, {P, 8, 100}, {P, 9, 90}}, 3000, 333},
      {{{P, 65535, 0}}, 1000, 500},
      {{{P, 65535, 1}, {P, 2, 120}}, 2000, 1024},
  };
  const FilterCase cases[] = {
      {"eq_3band", create_eq_3band, "44100 1024 eq"},
      {"tone_stack", create_tone_stack, "44100 1024 ts"},
  };
  for (const FilterCase& c : cases) {
    t_module* m = c.create(c.line);
    ASSERT_NE(m, nullptr) << c.name;
    exact_render::expect_stored(c.name, exact_render::render(m, filter_inputs, steps));
  }
}

}  // namespace
