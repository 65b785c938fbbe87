// Small signal pieces shared by the record-based modules: the denormal guard,
// frame counts of times and rates, and the polynomial sine approximations of
// the oscillators, LFOs and panners (single precision, with the evaluation
// order every user shares, so that outputs of different modules agree to the
// bit).
#pragma once

// Added to recursive paths and ramped gains (1e-22 as a float) so that a
// decaying signal never reaches the denormal range, where every operation
// costs many times more.
constexpr float kDenormalGuard = 1e-22f;

// 2 pi as the float the one-pole and oscillator laws use (cutoff x 2 pi / rate).
constexpr float kTwoPi = 6.2831855f;

// The most frames a count made by frame_count holds either way: 1e9 (over
// five hours at 48000 Hz), so that a sum or difference of two counts, or a
// count and a line length, still fits an int.
constexpr int kMostFrames = 1000000000;

// A number of frames (a time or a rate times the sample rate) truncated
// toward zero into an int. Out of range it saturates: a value at or beyond
// +-1e9 (+-inf, an absurd rate from a creation line, a time far past its
// parameter's range) becomes +-kMostFrames, and not-a-number becomes 0, so
// that no input makes the conversion undefined.
inline int frame_count(double frames) {
  if (!(frames == frames))
    return 0;
  if (frames >= kMostFrames)
    return kMostFrames;
  if (frames <= -kMostFrames)
    return -kMostFrames;
  return static_cast<int>(frames);
}

// trunc(seconds x rate) as a frame count (a fade's, a ramp's or a glide's
// length), the product taken in the arguments' precision, then frame_count.
inline int frames_in(float seconds, float rate) { return frame_count(seconds * rate); }
inline int frames_in(double seconds, double rate) { return frame_count(seconds * rate); }

// The cubic 10.392633 p (2p - 1)(p - 1): zeros at 0, 0.5 and 1, peaks of
// +-1.0000316 near p = 0.2113 and 0.7887. On 0..0.25 it is the quarter sine of
// the constant-power pan laws (S(0.25) = 0.9743093); over 0..1 the sine wave
// of the LFOs.
inline float sine_cubic(float p) {
  const float p2 = p * p;
  return p * (20.785267f * p2 + 10.392633f) - 31.177902f * p2;
}

// One cycle of sin 2 pi p over p in 0..1 as a quintic: 0 at 0 and 0.5,
// 0.99984 at 0.25, about -1 at 0.75.
inline float sine_quintic(float p) {
  const float p2 = p * p;
  const float p3 = p2 * p;
  const float p4 = p3 * p;
  const float p5 = p4 * p;
  return 6.094263f * (p + p2) - 85.31969f * p3 + 121.88526f * p4 - 48.754105f * p5;
}

// A table of N floats shared by every record of a type, filled by entry(i)
// on the first call and only read after that: the function-local static is
// initialised once under the language's guard, so records created by
// engines on different threads never see it written. Each caller passes its
// own lambda, and with it gets its own table.
template <int N, class Entry>
const float* shared_table(Entry entry) {
  struct Table {
    float values[N];
    explicit Table(Entry e) {
      for (int i = 0; i < N; ++i)
        values[i] = e(i);
    }
  };
  static const Table table(entry);
  return table.values;
}

// Rising and falling edges of a gate signal (on above 0.1), for modules
// that start something when a gate rises.
struct GateDetector {
  enum { kStayedLow = 1, kRose = 2, kStayedHigh = 0, kFell = 3 };
  unsigned char high = 0;

  // kRose when the sample is above 0.1 and the gate was low, kStayedHigh
  // when it was high already; kFell when the sample is at or below 0.1 and
  // the gate was high; kStayedLow otherwise.
  int update(float sample) {
    if (sample > 0.1f) {
      if (high)
        return kStayedHigh;
      high = 1;
      return kRose;
    }
    if (high) {
      high = 0;
      return kFell;
    }
    return kStayedLow;
  }
};
