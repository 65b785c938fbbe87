// Pieces of the masked float delay lines of the effect modules: how long a
// line is at a sample rate, the three-point read between samples, and the
// one-pole glide of a delay length.
//
// Lines are powers of two long, so an index wraps with `& mask`; an int index
// ANDed with the mask stays within the line even when the sum before it went
// negative.
#pragma once

// The length of a line that holds `base` frames at rates up to 24000 Hz:
// twice that up to 48000 Hz, four times up to 96000 Hz and eight times above.
// With bounded set, rates above 192000 Hz get no line (0).
inline int delay_line_size(float rate, int base, bool bounded) {
  if (rate <= 24000.0f)
    return base;
  if (rate <= 48000.0f)
    return base * 2;
  if (rate <= 96000.0f)
    return base * 4;
  if (bounded && !(rate <= 192000.0f))
    return 0;
  return base * 8;
}

// The three-point (quadratic) read t frames behind d0, where d1 and d2 are the
// two frames before d0 and 0.5 <= t < 1.5: the parabola through the three
// frames at 0, 1 and 2, taken at t. A signal that is a quadratic in time
// comes out exactly.
inline float quadratic_tap(float d0, float d1, float d2, float t) {
  return d0 * 0.5f * (t - 1.0f) * (t - 2.0f) - d1 * t * (t - 2.0f) + d2 * 0.5f * t * (t - 1.0f);
}

// The same read from a line: the frame at index and the two before it.
inline float quadratic_line_tap(const float* line, int mask, int index, float t) {
  return quadratic_tap(line[index & mask], line[(index - 1) & mask], line[(index - 2) & mask], t);
}

// The glide of a delay length towards a new target: each frame the length
// covers the fraction k of the distance left (current = target x k - current x
// (k - 1)), for `counter` frames. k = 2 pi / rate makes the glide take one
// second and leave e^-2pi (0.2 %) of the distance.
struct t_delay_glide {
  float current;   // frames
  float target;    // frames
  float step;      // k
  float step_m1;   // k - 1
  int counter;     // frames left
};

// One glide frame; true while the glide ran this frame.
inline bool delay_glide_step(t_delay_glide* g) {
  if (g->counter > 0) {
    g->current = g->target * g->step - g->current * g->step_m1;
    --g->counter;
    return true;
  }
  return false;
}

// A one-second glide at rate towards target. k is held at 1 (a jump) for
// rates below 2 pi, where the law would overshoot.
inline void delay_glide_start(t_delay_glide* g, float rate, float target) {
  const float k = 6.2831855f / rate;
  g->step = k < 1.0f ? k : 1.0f;
  g->step_m1 = g->step - 1.0f;
  g->target = target;
}

// The pulse counter of the delays that measure their length on a clock
// input: a rising edge (0.1 or more after less) adds the frames since the
// last edge to the sum, and every 62nd edge since the last measurement
// hands the sum over and starts again.
struct t_pulse_measure {
  int since_edge; // frames since the last edge
  int summed;     // frames the counted edges spanned
  int edge_count;
  int gate;       // 1 while the input is high
};

// Counters stop here (more than a day at any rate) instead of wrapping.
constexpr int kPulseCountLimit = 1 << 30;

// One frame of the pulse input; true at a measuring edge, with the frames
// measured in *frames.
inline bool pulse_measure_step(t_pulse_measure* p, float pulse, int* frames) {
  const bool high = pulse >= 0.1f;
  if (!high || p->gate) {
    if (p->since_edge < kPulseCountLimit)
      ++p->since_edge;
    p->gate = high ? 1 : 0;
    return false;
  }
  p->summed = p->summed < kPulseCountLimit - p->since_edge ? p->summed + p->since_edge : kPulseCountLimit;
  p->since_edge = 1;
  p->gate = 1;
  if (p->edge_count <= 60) {
    ++p->edge_count;
    return false;
  }
  *frames = p->summed;
  p->edge_count = 0;
  p->summed = 0;
  return true;
}
