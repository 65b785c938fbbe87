// The run of gate samples on one side of a threshold against a plain count,
// for runs ending at every position around the four-sample groups.
#include "modules/classes/gate_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

int plain_run(const std::vector<float>& x, int n, float t, bool inclusive, bool above) {
  int i = 0;
  while (i < n && (inclusive ? x[i] >= t : x[i] > t) == above) ++i;
  return i;
}

TEST(GateRun, MatchesAPlainCount) {
  const float t = 0.5f;
  // Samples on the threshold itself (inclusive or not decides), far on
  // either side, and not a number (never above).
  const float breakers[] = {0.5f, 0.0f, 1.0f, std::nanf(""), -0.0f};
  for (bool inclusive : {true, false})
    for (bool above : {true, false}) {
      const float side = above ? 1.0f : 0.0f;
      for (float b : breakers)
        for (int n : {0, 1, 3, 4, 5, 8, 13, 17})
          for (int at = 0; at <= n; ++at) {  // at == n: no breaker
            // Samples past the end on the same side: a run counted past n
            // would show.
            std::vector<float> x(static_cast<size_t>(n) + 4, side);
            if (at < n)
              x[static_cast<size_t>(at)] = b;
            EXPECT_EQ(gate_run(x.data(), n, t, inclusive, above), plain_run(x, n, t, inclusive, above))
                << inclusive << above << " breaker " << b << " n " << n << " at " << at;
          }
    }
}

}  // namespace
