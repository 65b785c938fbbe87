// Bad dampings from a saved state or a message, each in a small graph
// through the engine: the struck and bowed objects' modes grew (and met the
// pole of their coefficients at the key's release) with a negative damping,
// and gave inf x 0 with an infinite one.
#include "tests/catalogue/bad_value_graph.h"

#include <string>
#include <vector>

namespace {

// A sine on the damper input holds and releases the key 441 times a second
// (the release damps 500 times harder); a sine drives the force or bow.
const BadValueCase kCases[] = {
    {"string", {"sine", "sine", "0"}, "damping -5", "damping 5"},
    {"string", {"sine", "sine", "0"}, "@2 3 -1e30", "@1 3 64"},
    {"string", {"sine", "sine", "0"}, "damp_freq 1e30", "damp_freq 0"},
    {"beam", {"sine", "sine", "0"}, "damping -0.5;damp_freq 3", "damping 5"},
    {"membrane", {"sine", "sine", "0"}, "damping -50", "damping 5"},
    {"bowed_string", {"sine", "sine", "0"}, "damping -500", "damping 5"},
    {"bowed_plate", {"sine", "sine", "0"}, "@2 3 -1e30", "@1 3 64"},
};

class ModalBadValues : public BadValueGraph, public ::testing::WithParamInterface<BadValueCase> {};

TEST_P(ModalBadValues, StayFiniteAndComeBack) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, ModalBadValues, ::testing::ValuesIn(kCases));

}  // namespace
