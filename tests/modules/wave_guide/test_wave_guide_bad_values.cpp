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
    // The jet's and the mouth's set-up values beyond their laws (the jet
    // went NaN and stayed so).
    {"flute_resonator", {"1", "1", "0"}, "canal_height -1;delta_d -1", "canal_height 0.001;delta_d 0.004"},
    {"flute_resonator", {"1", "1", "0"}, "canal_height 1e30", "canal_height 0.001"},
    {"flute_resonator", {"1", "1", "0"}, "canal_length 1e-6", "canal_length 0.065512"},
    {"flute_resonator", {"1", "1", "0"}, "jet_width -1", "jet_width 0.012961"},
    {"flute_resonator", {"1", "1", "0"}, "jet_width 1e30", "jet_width 0.012961"},
    {"flute_resonator", {"1", "1", "0"}, "constriction_end_correction -1e30", "constriction_end_correction 0.00899"},
    {"flute_resonator", {"1", "1", "0"}, "mouth_end_correction 1e30", "mouth_end_correction 0.00674"},
    {"flute_resonator", {"1", "1", "0"}, "b_constant -1e30", "b_constant 0.4"},
    {"flute_resonator", {"1", "1", "0"}, "b_constant 1e30", "b_constant 0.4"},
    {"flute_resonator", {"1", "1", "0"}, "vortex_ampli -1e30", "vortex_ampli 0.98"},
    {"flute_resonator", {"1", "1", "0"}, "vortex_ampli 1e30", "vortex_ampli 0.98"},
    {"flute_resonator", {"1", "1", "0"}, "noise_ampli 1e30", "noise_ampli 0.12"},
    {"flute_resonator", {"1", "1", "0"}, "St_max_noise -1", "St_max_noise 0.1"},
    {"flute_resonator", {"1", "1", "0"}, "St_max_noise 1e30", "St_max_noise 0.1"},
    // Values each within its hold that together overran the mouth: both end
    // corrections near 0, and the widest channel flow on the shortest canal.
    {"flute_resonator", {"1", "1", "0"}, "constriction_end_correction 6.4e-6;mouth_end_correction 1e-6",
     "constriction_end_correction 0.00899;mouth_end_correction 0.00674"},
    {"flute_resonator", {"1", "1", "0"}, "b_constant 1e6;canal_height 1e6;canal_length 1e-30",
     "b_constant 0.4;canal_height 0.001;canal_length 0.065512"},
    {"organ", {"1", "1", "0"}, "canal_height -0.001", "canal_height 0.002"},
    {"organ", {"1", "1", "0"}, "noise_ampli -1e30", "noise_ampli 1.181"},
    {"organ", {"1", "1", "0"}, "St_max_noise -1e30", "St_max_noise 0.1"},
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

namespace {

// What a loaded set-up value is held to: the bounds of its law (the
// messages' range where the key has one) and values inside kept as they are.
using JetBadValues = BadValueGraph;

TEST_F(JetBadValues, LoadedValuesHeldToTheirLaws) {
  const struct {
    const char* type;
    const char* text;
    const char* saved;  // the line saved after the load
  } cases[] = {
      {"flute_resonator", "canal_height -1", "canal_height 0.0001"},
      {"flute_resonator", "canal_height 1e30", "canal_height 0.003"},
      {"flute_resonator", "canal_height 0.0021", "canal_height 0.0021"},
      {"flute_resonator", "canal_length 1e-30", "canal_length 0.01"},
      {"flute_resonator", "jet_width 1e30", "jet_width 0.05"},
      {"flute_resonator", "jet_width -1", "jet_width 0.001"},
      {"flute_resonator", "mouth_end_correction -1", "mouth_end_correction 0"},
      {"flute_resonator", "constriction_end_correction 1e30", "constriction_end_correction 1"},
      {"flute_resonator", "b_constant 1e-30", "b_constant 0.1"},
      {"flute_resonator", "b_constant 1e30", "b_constant 1"},
      {"flute_resonator", "vortex_ampli 1e30", "vortex_ampli 5"},
      {"flute_resonator", "noise_ampli -1", "noise_ampli 0"},
      {"flute_resonator", "noise_ampli 7.5", "noise_ampli 7.5"},
      {"flute_resonator", "St_max_noise 1e30", "St_max_noise 100"},
      {"organ", "noise_ampli 1e30", "noise_ampli 120"},
      {"organ", "vortex_ampli -1", "vortex_ampli 0"},
      {"organ", "St_max_noise -1e30", "St_max_noise 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.text);
    place(c.type, "", {"1", "1", "0"});
    apply(c.text);
    EXPECT_NE(saveRoot().find(std::string(" ") + c.saved + "\n"), std::string::npos) << saveRoot();
  }
}

}  // namespace
