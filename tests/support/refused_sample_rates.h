// Sample rates the engine refuses (it runs at 8 kHz to 384 kHz): nothing,
// negative, not a number, infinite, a fraction of a hertz, and one hertz
// below and above the range, and far above it.
#pragma once

#include <limits>

namespace kvf_test {

constexpr float kRefusedSampleRates[] = {0.0f,
                                         -44100.0f,
                                         std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         0.001f,
                                         7999.0f,
                                         384001.0f,
                                         1e9f};

}  // namespace kvf_test
