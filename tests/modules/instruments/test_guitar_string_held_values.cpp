// The plucked strings (guitar_string, guitar_string_kt1,
// electric_guitar_string) under values far outside their ranges: every law
// holds its value where it is defined (loss, muting impedance, nut and palm
// gains, effective values of values with no position, body peaks, the loss
// prewarp at low rates), the stored values stay as they were set, and a
// loop that went non-finite anyway starts again from rest.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/instruments/guitar/electric_guitar_string.h"
#include "modules/instruments/guitar/guitar_string.h"
#include "tests/catalogue/bad_value_graph.h"
#include "tests/support/module_rig.h"
#include "tests/support/test_messages.h"

namespace {

enum Edition { kFull, kKt1, kElectric };
const char* const kEditionNames[] = {"guitar_string", "guitar_string_kt1", "electric_guitar_string"};

t_module* create(Edition e, const char* line) {
  switch (e) {
    case kFull: return create_guitar_string(line);
    case kKt1: return create_guitar_string_kt1(line);
    default: return create_electric_guitar_string(line);
  }
}

// Runs `blocks` blocks of 256 frames: palm up, left hand holding, the
// right hand plucking for 5 blocks of every 10, the fret moving from 5 to 7
// semitones half-way, velocity `velocity`. False when any output sample of
// the blocks from `checked_from` on is not finite.
bool play(const ModuleRig& rig, int blocks, float velocity = 0.8f, int checked_from = 0) {
  t_module* m = rig.module;
  bool finite = true;
  for (int b = 0; b < blocks; ++b) {
    for (int port = 1; port <= m->n_inputs; ++port) {
      float level = 1.0f;
      switch (port) {
        case 3: level = b % 10 < 5 ? 1.0f : 0.0f; break;
        case 4: case 6: case 8: level = 0.0f; break;
        case 5: level = (b < blocks / 2 ? 5.0f : 7.0f) / 12.0f; break;
        case 7: level = velocity; break;
        default: break;
      }
      rig.fill(port, level, 256);
    }
    rig.run(256);
    for (int o = 1; o <= m->n_outputs && b >= checked_from; ++o)
      for (int n = 0; n < 256; ++n)
        finite = finite && std::isfinite(rig.out(o)[n]);
  }
  return finite;
}

// Messages that once left the loop NaN, each sent to all three strings (an
// id a string does not have does nothing there).
struct MessageCase {
  int kind, id;
  float value;
};

const MessageCase kMessages[] = {
    {MSG_VALUE, 5, -1e30f},        {MSG_VALUE, 8, static_cast<float>(INT_MIN)},  // delta0 below 0
    {MSG_VALUE, 6, 0.0f},          {MSG_VALUE, 9, -1.0f},   // Gamma with no position
    {MSG_VALUE, 7, -1.0f},         {MSG_VALUE, 10, -1e30f}, // inharmonicity
    {MSG_POSITION_INT, 30, 0.0f},  {MSG_POSITION_FLOAT, 30, 1e30f},  // Z_mute to infinity
    {MSG_VALUE, 47, -1.0f},        {MSG_VALUE, 50, -1e30f}, {MSG_VALUE, 57, -1.0f},
    {MSG_POSITION_INT, 56, 0.0f},  {MSG_VALUE, 56, 1e30f},  {MSG_VALUE, 56, -1e30f},  // nut gain
    {MSG_VALUE, 71, -1e30f},       {MSG_VALUE, 71, 1e30f},  // palm gain
    {MSG_VALUE, 8080, 1e30f},      {MSG_VALUE, 8081, static_cast<float>(INT_MAX)},   // body peak gains
};

TEST(GuitarStringHeldValues, MessagesFarOutOfRangeKeepTheLoopFinite) {
  for (Edition e : {kFull, kKt1, kElectric}) {
    for (const MessageCase& c : kMessages) {
      ModuleRig rig(create(e, "44100 256 0 s"));
      t_message m = test_message(c.kind, c.id, c.value);
      if (c.kind == MSG_POSITION_INT)
        m.value.i = c.id == 56 ? INT_MIN : INT_MAX;
      rig.module->set_value(rig.module, &m);
      EXPECT_TRUE(play(rig, 40)) << kEditionNames[e] << " id " << c.id << " kind " << c.kind << " value " << c.value;
    }
  }
}

// A value with no position on its exponential curve is held at the curve's
// low end for the design, and stays stored as it was set.
TEST(GuitarStringHeldValues, ValuesWithNoPositionAreHeldNotStored) {
  ModuleRig full(create(kFull, "44100 256 0 s"));
  t_guitar_string* g = guitar_string_record(full.module);
  t_message m = test_message(MSG_VALUE, 6, -1.0f);
  full.module->set_value(full.module, &m);
  EXPECT_EQ(g->params.Gamma_s1.getValue(), -1.0f);
  EXPECT_EQ(g->params.Gamma_s1_real, 0.0001f);

  ModuleRig electric(create(kElectric, "44100 256 0 s"));
  t_electric_guitar_string* eg = electric_guitar_string_record(electric.module);
  m = test_message(MSG_VALUE, 57, 0.0f);
  electric.module->set_value(electric.module, &m);
  EXPECT_EQ(eg->params.nut_frequency.getValue(), 0.0f);
  EXPECT_EQ(eg->params.nut_frequency_real, 0.1f);
}

// Low creation rates: the loss one-pole's prewarp has no 10 kHz to match
// below 20 kHz and is held where its pole stays inside the unit circle;
// the body peaks stay below half the rate. Every edition stays finite.
TEST(GuitarStringHeldValues, LowRatesKeepEveryDesignStable) {
  for (const char* line : {"11025 256 0 s", "8000 256 0 s", "4000 256 0 s", "1000 256 0 s", "100 256 0 s"}) {
    for (Edition e : {kFull, kKt1, kElectric}) {
      ModuleRig rig(create(e, line));
      EXPECT_TRUE(play(rig, 40)) << kEditionNames[e] << " at " << line;
      if (e == kFull) {
        // A one-pole {b0, b1, 1, a1} has its pole at -a1.
        const GuitarStringState& s = guitar_string_record(rig.module)->state;
        EXPECT_LT(std::fabs(s.loss_filter_s1[3]), 1.0f) << line;
        EXPECT_LT(std::fabs(s.force_filter[3]), 1.0f) << line;
        EXPECT_GT(s.loss_filter_s1[0], 0.0f) << line;
      }
    }
  }
}

// A velocity of 1e30 (an input far out of 0..1) is played as the largest
// the constants allow, and the string is finite once it is back to 0.8.
TEST(GuitarStringHeldValues, AHugeVelocityLeavesTheStringFiniteAfterwards) {
  for (Edition e : {kFull, kKt1, kElectric}) {
    ModuleRig rig(create(e, "44100 256 0 s"));
    play(rig, 20, 1e30f);
    EXPECT_TRUE(play(rig, 20, 0.8f, 2)) << kEditionNames[e];
  }
}

// A NaN left in a line clears the string's memory at the end of the block:
// the next blocks are finite, and the string plucks again.
TEST(GuitarStringHeldValues, ANonFiniteLoopStartsAgainFromRest) {
  for (Edition e : {kFull, kKt1, kElectric}) {
    ModuleRig rig(create(e, "44100 256 0 s"));
    play(rig, 4);
    float* line = e == kElectric ? electric_guitar_string_record(rig.module)->state.line_l1
                                 : guitar_string_record(rig.module)->state.line_l1;
    for (int i = 0; i < kStringRing; ++i)
      line[i] = std::nanf("");
    play(rig, 1);
    EXPECT_TRUE(play(rig, 20)) << kEditionNames[e];
    double energy = 0.0;
    for (int n = 0; n < 256; ++n)
      energy += static_cast<double>(rig.out(1)[n]) * rig.out(1)[n];
    EXPECT_GT(energy, 0.0) << kEditionNames[e];
  }
}

// State texts through the engine: finite with the bad values, and again
// once the good ones are back. Inputs: palm, left hand, right hand, hammer,
// fret pitch, bend, velocity.
const BadValueCase kStateCases[] = {
    {"guitar_string", {"0", "1", "1", "1", "sine", "0", "1"},
     "pm_amplitude -4.4e34;ham_amplitude_mod -4.4e34", "pm_amplitude 0.97;ham_amplitude_mod 4.3"},
    {"guitar_string", {"0", "1", "1", "0", "sine", "0", "1"},
     "delta0_s1 -1e30;delta0_s2 -1e30;nut_amplitude 1e30", "delta0_s1 0.05;delta0_s2 0.05;nut_amplitude 0.9"},
    {"guitar_string_kt1", {"0", "1", "1", "1", "sine", "0", "1"},
     "Gamma_s1 -1;Gamma_s2 0;inharmonicity_s1 -1;pm_amplitude 1e30", "Gamma_s1 0.004;Gamma_s2 0.004;inharmonicity_s1 0.01;pm_amplitude 0.97"},
    {"electric_guitar_string", {"0", "1", "1", "1", "sine", "0", "1"},
     "delta0_s1 -1e30;Gamma_s2 -1;nut_amplitude -1e30;mode_coupling -1;pm_amplitude -4.4e34",
     "delta0_s1 0.05;Gamma_s2 0.004;nut_amplitude 0.9;mode_coupling 1;pm_amplitude 0.97"},
};

class GuitarStringHeldStates : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(GuitarStringHeldStates, StayFiniteAndComeBack) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, GuitarStringHeldStates, ::testing::ValuesIn(kStateCases));

}  // namespace
