// Pi, for the tests' own formulas.
#pragma once

namespace kvf_test {

constexpr double kPi = 3.14159265358979323846;

}  // namespace kvf_test
