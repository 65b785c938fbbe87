// The pulse clock that the clock-counted modules follow: a square clock of
// their own (toggling every `period` samples) or a clock signal at an input,
// with its rising edges found at the threshold 0.1 and the samples between
// two rising edges counted. The modules re-fit their phase increment at each
// rising edge from that count, so a cycle of n edges ends on the n-th edge
// whatever the clock's speed.
#pragma once

#include <climits>

struct t_clock_edges {
  float level;   // the clock value in use
  int high;      // 1 after a rising edge until the falling edge
  float counter; // samples counted towards the next toggle of the own clock
  int interval;  // samples since the last rising edge, counting this one

  void clear() {
    level = 0.0f;
    high = 0;
    counter = 0.0f;
    interval = 0;
  }

  // One sample of the own clock: the level toggles between 1.0 and 0.0 each
  // time the counter passes the period.
  void runOwnClock(float period) {
    counter += 1.0f;
    if (counter > period) {
      counter -= period;
      level = level <= 0.5f ? 1.0f : 0.0f;
    }
  }

  // True on a rising edge (level at or above 0.1 while low): the caller reads
  // interval, acts, then calls rose(). Every other sample (a falling edge
  // included, and a level that is not a number) counts into the interval.
  bool rising() {
    if (!high && level >= 0.1f)
      return true;
    if (high && level < 0.1f)
      high = 0;
    if (interval < INT_MAX) // a clock that stopped for good never overflows it
      ++interval;
    return false;
  }

  void rose() {
    interval = 1;
    high = 1;
  }
};
