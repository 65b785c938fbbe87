// Bad values from a saved state or a plain-value message, each in a small
// graph through the engine: the meter's integration time at or below 0 (its
// RMS latched at NaN), the custom LFO's phase or rate that wrapped forever on
// the audio thread, and a micro delay whose sample count had no difference.
#include "tests/catalogue/bad_value_graph.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const BadValueCase kCases[] = {
    {"tollhart_custom_lfo", {"1", "0", "0"}, "phase 1e30", "phase 0.25"},
    {"tollhart_custom_lfo", {"1", "0", "0"}, "rate -1e30", "rate 2"},
    {"tollhart_custom_lfo", {"1", "0", "0"}, "rate 1e30;phase -1e30", "rate 2;phase 0"},
    {"micro_delay", {"sine"}, "delay -1e30", "delay 0.002", 0, 0.5},
    {"micro_delay", {"sine"}, "delay 1e30", "delay 0.002", 0, 0.5},
};

class ClassesBadValues : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(ClassesBadValues, StayFiniteAndComeBack) { check(GetParam(), 100); }

INSTANTIATE_TEST_SUITE_P(Table, ClassesBadValues, ::testing::ValuesIn(kCases));

// An integration time at or below 0 (or not a number) reads the sine's
// power sample by sample: the RMS shows levels, never a latched "-inf dB".
using MeterBadValues = BadValueGraph;

TEST_F(MeterBadValues, IntegrationTimeWithoutALaw) {
  for (const char* bad : {"IntegrationTime -1", "IntegrationTime 0", "@7 1 0", "@7 1 -3", "@7 1 nan"}) {
    SCOPED_TRACE(bad);
    place("level_rms", "", {"sine"});
    apply(bad);
    int most = 0;
    for (int b = 0; b < 40; ++b) {
      process(256);
      most = std::max(most, get(3));
    }
    // 0.5 sine: at most 10 log10(0.25) + 3 = -3 dB, index 124.
    EXPECT_GE(most, 100);
    EXPECT_LE(most, 124);
    apply("@7 1 0.1");
    for (int b = 0; b < 200; ++b)
      process(256);
    EXPECT_EQ(get(3), 127 - 6);  // mean square 0.125: -9 + 3 dB
  }
}

}  // namespace
