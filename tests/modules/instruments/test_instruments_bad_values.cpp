// Bad values from a saved state, each in a small graph through the engine,
// with a note held on constant inputs: the string machine's dispersion
// all-pass and the electric piano's partials and pick-up that went to NaN,
// and the guitar strings' switching counts that had no int.
#include "tests/catalogue/bad_value_graph.h"

#include <string>
#include <vector>

namespace {

// string_machine: gate, velocity, pitch, key (low notes make the all-pass
// unstable soonest); electric_piano: gate, pitch, velocity; the guitar
// strings: palm, left-hand mute, right-hand trigger, left-hand trigger,
// fret pitch, pitch modulation, velocity.
const BadValueCase kCases[] = {
    {"string_machine", {"1", "0.8", "-2", "-2"}, "inharmonicity -1", "inharmonicity 0.02"},
    {"string_machine", {"1", "0.8", "1", "1"}, "inharmonicity -3", "inharmonicity 0.02"},
    {"electric_piano", {"1", "-1", "1"}, "fork_tone_damping_param -500", "fork_tone_damping_param 5"},
    {"electric_piano", {"1", "0", "1"}, "fork_tine_damping_param -50;fork_noise_damping_param -1000",
     "fork_tine_damping_param 50;fork_noise_damping_param 1000"},
    {"electric_piano", {"1", "0", "1"}, "pick_up_symmetry_param 1e19", "pick_up_symmetry_param 1"},
    {"electric_piano", {"1", "0", "1"}, "pick_up_symmetry_param -1e30;pick_up_model_param 1",
     "pick_up_symmetry_param 1"},
    // Amplitudes and forces far beyond any playing level: the partials' and
    // the strike's histories grow past what the pick-up laws can take.
    {"electric_piano", {"1", "0", "1"}, "fork_tone_amp_param 1e30;fork_tine_amp_param 1e30",
     "fork_tone_amp_param 1;fork_tine_amp_param 1"},
    {"electric_piano", {"1", "0", "1"}, "mallet_force_param 1e30;noise_damper_strength_param 1e30",
     "mallet_force_param 0.5;noise_damper_strength_param 0"},
    {"guitar_string", {"0", "1", "1", "1", "sine", "0", "1"}, "switching_time -4.4e34;muting_time 1e30",
     "switching_time 0.01"},
    {"electric_guitar_string", {"0", "1", "1", "1", "sine", "0", "1"}, "switching_time -4.4e34;muting_time -1e30",
     "switching_time 0.01"},
};

class InstrumentsBadValues : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(InstrumentsBadValues, StayFiniteAndComeBack) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, InstrumentsBadValues, ::testing::ValuesIn(kCases));

}  // namespace
