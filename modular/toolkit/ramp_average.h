// A moving average behind a linear ramp, for gains that move under a sound
// that keeps ringing. A linear ramp's slope jumps where it starts and ends,
// and a gain whose slope jumps puts a kink into the signal it scales: a
// click whenever the move is large against the signal's own curvature (a
// level that changes 15 dB in 10 ms under a low note clicks 30 dB over the
// note). Averaged over as many samples as the ramp is long, the ramp turns
// its corners along parabolas: the largest second difference falls from
// the ramp's step s to s / length, whatever targets the ramp is given, and
// the gain lands exactly on its target one length after the ramp does. A
// gain at rest passes its value unchanged.
#pragma once

#include <algorithm>
#include <vector>

struct t_ramp_average {
  // At rest on v, averaging over `frames` samples (at least 1: none). Sizes
  // its memory: not on the audio thread.
  void init(float v, int frames) {
    ring.assign(static_cast<size_t>(frames > 1 ? frames : 1), v);
    jump(v);
  }
  // The average of the ramp's last values, x the newest.
  float next(float x) {
    const int n = static_cast<int>(ring.size());
    if (x == last) {
      if (still >= n) return x;
      ++still;
    } else {
      last = x;
      still = 1;
    }
    sum += static_cast<double>(x) - ring[static_cast<size_t>(at)];
    ring[static_cast<size_t>(at)] = x;
    at = at + 1 == n ? 0 : at + 1;
    if (still < n) return static_cast<float>(sum / n);
    // Every value held is x now: the sum starts again from them exactly.
    sum = static_cast<double>(x) * n;
    return x;
  }
  bool settledAt(float x) const { return last == x && still >= static_cast<int>(ring.size()); }
  // At rest on v at once.
  void jump(float v) {
    std::fill(ring.begin(), ring.end(), v);
    sum = static_cast<double>(v) * static_cast<double>(ring.size());
    last = v;
    still = static_cast<int>(ring.size());
    at = 0;
  }

  std::vector<float> ring;  // the last values, the oldest at `at`
  double sum = 0;           // their sum
  float last = 0;           // the newest
  int still = 0;            // how many of the newest equal it
  int at = 0;
};
