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

// --- three-point reads at 1/64 frame -------------------------------------------
//
// The modulated delays read their lines at fractional delays quantised to
// 1/64 frame: with an integer delay D and a fraction index k (0..63), the
// weights below, applied to the frame D behind the write index and the two
// before it, give the line's value at D + 0.5 + k/64 frames. A delay of L
// frames is therefore asked for as L - 0.5.

constexpr int kQuadFractions = 64;

// The quadratic Lagrange basis for the nodes 0, 1, 2 at x = 0.5 + i/64:
// w0 = (x - 1)(x - 2)/2, w1 = x(2 - x), w2 = x(x - 1)/2. Every value is
// exact in single precision.
struct t_quad_weight_tables {
  float w0[kQuadFractions];
  float w1[kQuadFractions];
  float w2[kQuadFractions];
};

constexpr t_quad_weight_tables make_quad_weight_tables() {
  t_quad_weight_tables t{};
  for (int i = 0; i < kQuadFractions; ++i) {
    const float x = 0.5f + static_cast<float>(i) * 0.015625f;
    t.w0[i] = (x - 2.0f) * (x - 1.0f) * 0.5f;
    t.w1[i] = (2.0f - x) * x;
    t.w2[i] = x * 0.5f * (x - 1.0f);
  }
  return t;
}

// One constant copy for every module: nothing writes it.
inline constexpr t_quad_weight_tables kQuadWeights = make_quad_weight_tables();

// The fraction index of a delay d >= 0 with integer part whole.
inline int quad_fraction_index(float d, int whole) {
  const int k = static_cast<int>((d - static_cast<float>(whole)) * 64.0f);
  return k < 0 ? 0 : (k > kQuadFractions - 1 ? kQuadFractions - 1 : k);
}

// A delay held within 0..limit frames; not-a-number gives 0.
inline float delay_within(float d, float limit) { return d >= 0.0f ? (d <= limit ? d : limit) : 0.0f; }

// A three-point read that remembers the last integer delay: while it stays,
// one new frame a sample is read (the read index advancing with the write
// index) and the two older taps come from the reads before; the weights are
// reloaded only when the fraction index moves.
struct t_cached_quad_tap {
  int delay;    // D of the last read
  int fraction; // k of the last read
  int read;     // index of the newest tap; the caller advances it with the write index
  float w0, w1, w2;
  float t1, t2; // the two taps before the newest
};

inline void cached_quad_tap_load_weights(t_cached_quad_tap* c, int k) {
  c->w0 = kQuadWeights.w0[k];
  c->w1 = kQuadWeights.w1[k];
  c->w2 = kQuadWeights.w2[k];
}

// The line at delay d (0 <= d <= mask - 2) behind write, where the current
// frame was just stored.
inline float cached_quad_tap_read(t_cached_quad_tap* c, const float* line, int mask, int write, float d) {
  const int whole = static_cast<int>(d);
  const int k = quad_fraction_index(d, whole);
  float t0;
  if (whole == c->delay) {
    t0 = line[c->read & mask];
    if (k != c->fraction)
      cached_quad_tap_load_weights(c, k);
  } else {
    cached_quad_tap_load_weights(c, k);
    c->read = (write - whole) & mask;
    t0 = line[c->read];
    c->t1 = line[(c->read - 1) & mask];
    c->t2 = line[(c->read - 2) & mask];
  }
  const float y = c->w0 * t0 + c->w1 * c->t1 + c->w2 * c->t2;
  c->t2 = c->t1;
  c->t1 = t0;
  c->delay = whole;
  c->fraction = k;
  return y;
}

// --- voices whose delay moves at most one frame a sample -------------------------
//
// A voice keeps three frames of history (h1 the newest) and its read index
// (the next frame to take). Each sample its integer delay c steps toward the
// asked delay by at most one frame: staying takes one new frame, growing by
// one takes none (the same three frames, one sample older), shrinking by
// one takes two. The output is the three-point read of the history.
struct t_slew_voice {
  int delay;    // c
  int fraction; // 0..63
  int read;
  float w0, w1, w2;
  float h1, h2, h3;
};

// A voice at delay d (frames, >= 0) behind write, with a silent history.
inline void slew_voice_start(t_slew_voice* v, float d, int write, int mask) {
  v->delay = static_cast<int>(d);
  v->fraction = quad_fraction_index(d, v->delay);
  v->read = (write - v->delay) & mask;
  v->w0 = kQuadWeights.w0[v->fraction];
  v->w1 = kQuadWeights.w1[v->fraction];
  v->w2 = kQuadWeights.w2[v->fraction];
  v->h1 = v->h2 = v->h3 = 0.0f;
}

// One sample of a voice asked for delay t, already held within 2..mask - 2.
inline float slew_voice_read(t_slew_voice* v, const float* line, int mask, float t) {
  const int n = static_cast<int>(t);
  const int c = v->delay;
  if (n >= c - 1 && n <= c + 1) {
    const int k = quad_fraction_index(t, n);
    if (k != v->fraction) {
      v->fraction = k;
      v->w0 = kQuadWeights.w0[k];
      v->w1 = kQuadWeights.w1[k];
      v->w2 = kQuadWeights.w2[k];
    }
  }
  const int step = n > c ? 1 : (n < c ? -1 : 0);
  v->delay = c + step;
  if (step == 0) {
    v->h3 = v->h2;
    v->h2 = v->h1;
    v->h1 = line[v->read];
    v->read = (v->read + 1) & mask;
  } else if (step < 0) {
    v->h3 = v->h1;
    v->h2 = line[v->read];
    v->h1 = line[(v->read + 1) & mask];
    v->read = (v->read + 2) & mask;
  }
  return v->w0 * v->h1 + v->w1 * v->h2 + v->w2 * v->h3;
}
