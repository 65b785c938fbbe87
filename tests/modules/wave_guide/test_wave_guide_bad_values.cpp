// Bad values from a saved state, each in a small graph through the engine:
// the tubes' and the reverberator's damping beyond its law (the networks
// grew to NaN, and its position read back had no int), and the brass and
// flute values whose ints overflowed.
#include "tests/catalogue/bad_value_graph.h"

#include <string>
#include <vector>

namespace {

// brass: pitch, pressure, gate, vibrato, mod wheel, breath, pitch bend;
// flute_resonator and organ: gate, pressure, pitch.
const BadValueCase kCases[] = {
    {"tube", {"sine"}, "damping_coef -5", "damping_coef 0.99", 1},
    {"tube", {"sine"}, "damping_coef 1e30", "damping_coef 0.99", 1},
    {"reverb", {"sine"}, "damping_coef 3", "damping_coef 0.99", 1},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "embouchure_length -1e30", "embouchure_length 0", 39},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "embouchure_length 2.1e9", "embouchure_length 0", 0},
    // brass: the pitch tracking band-pass held to a stable Q and width (a
    // NaN, 0 or huge value gave NaN or unstable coefficients), the
    // mouthpiece network's loss to 0 .. 1 (past 1 its radiation recursion
    // grew without bound).
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "pitch_tracking_bp_Q 0", "pitch_tracking_bp_Q 0.8", 61},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "pitch_tracking_bp_Q -1", "pitch_tracking_bp_Q 0.8", 61},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "@7 61 -1", "@7 61 0.8"},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "pitch_tracking_bp_width 0", "pitch_tracking_bp_width 1.2", 62},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "pitch_tracking_bp_width 1e30", "pitch_tracking_bp_width 1.2"},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "@7 62 1e30", "@7 62 1.2"},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "embouchure_length 0.02;loss_embouchure_rad 2.1e9", "loss_embouchure_rad 1"},
    {"brass", {"0", "1", "1", "0", "0", "1", "0"}, "embouchure_length 0.02;loss_embouchure_rad -1e30", "loss_embouchure_rad 1"},
    {"flute_resonator", {"1", "1", "0"}, "labium_position 1e30", "labium_position 0", 4},
    {"organ", {"1", "1", "0"}, "labium_position -1e30", "labium_position 0", 4},
};

class WaveGuideBadValues : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(WaveGuideBadValues, StayFiniteAndComeBack) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, WaveGuideBadValues, ::testing::ValuesIn(kCases));

// The damping loaded is held to 0 .. 1 (positions 0 .. 127 read back).
using TubeBadValues = BadValueGraph;

TEST_F(TubeBadValues, DampingHeldToTheLaw) {
  const struct {
    const char* text;
    int position;
  } cases[] = {{"damping_coef -5", 0}, {"damping_coef 1e30", 127}, {"damping_coef 0.5", 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    place("tube", "", {"sine"});
    apply(c.text);
    EXPECT_EQ(get(1), c.position);
  }
}

}  // namespace
