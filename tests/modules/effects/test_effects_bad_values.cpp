// Bad values from a saved state or a message, each in a small graph through
// the engine: loops that grew to inf and NaN (comb, flanger, kvf_flanger)
// and values with no int (kvf_chorus, compressor, qd_sync_chorus) now give
// finite sound, which comes back to normal with the normal value.
#include "tests/catalogue/bad_value_graph.h"

#include <string>
#include <vector>

namespace {

const BadValueCase kCases[] = {
    // The comb's loop diverged from frame 9989 at feedback 5 (slowly at 1.01).
    {"comb", {"sine", "0", "0"}, "feedback 5", "feedback 0.5", 7},
    {"comb", {"sine", "0", "0"}, "feedback 1.1;coarse 12", "feedback 0.9", 7},
    {"comb", {"sine", "0", "0"}, "feedback -7", "feedback 0.2", 0},
    // NaN stayed in the flanger's line after the feedback came back.
    {"flanger", {"sine", "sine"}, "feedback 1.5;depth 0.7;modulation 0.3", "feedback 0.3", 2},
    {"stereo_chorus", {"sine", "sine", "sine"}, "feedback_l 3;feedback_r -3;depth 0.5", "feedback_l 0;feedback_r 0", 3},
    {"kvf_flanger", {"sine", "sine"}, "feedback 5;mix 0.5;depth 1", "feedback 0.5", 0},
    {"kvf_flanger", {"sine", "sine"}, "feedback -5;mix 0.5", "feedback 0.2", 0},
    // Values with no int: the delay shown, the switches, a tempo read back.
    {"kvf_chorus", {"sine", "sine"}, "delay -1e30;mix 0.5", "delay 10", 0},
    {"kvf_flanger", {"sine", "sine"}, "delay 1e30;mix 0.5", "delay 1", 0},
    {"compressor", {"sine", "sine"}, "on_off -1e30;level_in_out 1e30", "on_off 1", 0},
    {"qd_sync_chorus", {"", "sine", "sine"}, "tempo_coarse_param -2147483648", "tempo_coarse_param 120", 2},
};

class EffectsBadValues : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(EffectsBadValues, StayFiniteAndComeBack) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, EffectsBadValues, ::testing::ValuesIn(kCases));

}  // namespace
