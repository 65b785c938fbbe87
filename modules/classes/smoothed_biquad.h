// Second-order filter section with ramped coefficients.
//
// Each of the six coefficients (and a seventh gain value) glides linearly from
// its present value to a newly designed value over `length` steps, so a filter
// can be re-tuned every block or every sample without clicks. The owner runs
// the filter equation once per sample (filter() / filterFirstOrder(), or the
// same expression written out) and steps the ramps once per sample.
#pragma once

#include "modules/classes/finite_state.h"

// One linearly ramped coefficient.
struct BiquadRamp {
  float value = 0.0f;     // the coefficient as used now
  float target = 0.0f;    // the value the ramp moves to
  float increment = 0.0f; // added to value at each step
  int remaining = 0;      // steps left; 0 = at rest
  int length = 30;        // number of steps a new target takes

  // Starts a glide to v over `length` steps (at rest when v is the present
  // value). A length below 1 takes v at once.
  void set(float v) {
    if (value == v) {
      target = v;
      remaining = 0;
    } else if (length < 1) {
      value = target = v;
      remaining = 0;
    } else {
      target = v;
      increment = (v - value) / length;
      remaining = length;
    }
  }

  // One step; the last step lands exactly on the target.
  void step() {
    if (remaining == 0) {
      return;
    }
    if (remaining == 1) {
      value = target;
      remaining = 0;
    } else {
      value = value + increment;
      remaining = remaining - 1;
    }
  }

  // Takes the target at once.
  void jump() {
    value = target;
    remaining = 0;
  }
};

struct SmoothedBiquad {
  // A default-made section is in the usual starting state: every ramp at rest,
  // a0 = 0.1 and gain 1 (so it outputs zeros until designed), ramps of 30
  // steps, 44100 Hz and a cleared memory. Owners still set what they need
  // before the first design (prepare() does the usual).
  BiquadRamp b0, b1, b2;                    // feed-forward coefficients
  BiquadRamp a0{0.1f, 0.1f, 0.0f, 0, 30};   // a0 divides the sum
  BiquadRamp a1, a2;                        // feedback coefficients
  BiquadRamp gain{1.0f, 1.0f, 0.0f, 0, 30}; // set to 1 by the designs; not part of the equation
  int defaultLength = 30; // length given to b2 and a2 when the first-order design retires them
  float sampleRate = 44100.0f; // Hz, for the designs that take a frequency in Hz
  float x1 = 0.0f, x2 = 0.0f;  // previous inputs
  float y1 = 0.0f, y2 = 0.0f;  // previous outputs

  // Puts the section in the starting state above with the given rate and ramp
  // lengths.
  void prepare(float rate, int rampLength = 30, int defaultRampLength = 30);

  // Cookbook designs, frequency in Hz. w is limited to 0.0006 pi .. 0.9 pi and
  // Q to at most 100. With `immediate` the coefficients take their new values at
  // once and the memory is cleared.
  void setLowpass(float freq, float q, bool immediate);
  void setBandpass(float freq, float q, bool immediate); // peak gain Q
  void setHighpass(float freq, float q, bool immediate);

  // The low-pass and high-pass designs with alpha given as k sin w (k =
  // 1 / 2Q) rather than through Q, for voicings specified by k; same w limits.
  void setLowpassK(float freq, float k, bool immediate);
  void setHighpassK(float freq, float k, bool immediate);

  // The same designs at w * 2^wExp radians per sample and Q = q * 2^qExp
  // (fast 2^x); they always glide.
  void setLowpassExp(float w, float wExp, float q, float qExp);
  void setBandpassExp(float w, float wExp, float q, float qExp);
  void setHighpassExp(float w, float wExp, float q, float qExp);

  // First-order high-pass (frequency in Hz, no limits); b2 and a2 go out of use.
  void setOnePoleHighpass(float freq, bool immediate);

  // A first-order section: b0, b1, a0, a1 go to their ramps, b2 and a2 take 0
  // at once with their ramp length back to defaultLength. The gain ramp is
  // left alone; immediate takes the targets at once and clears the memory.
  // Coefficients that are not finite, or an a0 that is not positive, change
  // nothing (answer false).
  bool setFirstOrder(float nb0, float nb1, float na0, float na1, bool immediate);

  // Peaking section and high shelf at w radians per sample, gain a linear
  // amplitude ratio; no limits; they always glide. The shelf leaves the gain
  // ramp alone.
  void setPeak(float w, float gain, float q);
  void setShelf(float w, float gain, float q);

  // Sets the six targets as given, without limits (b2 = a2 = 0 for a
  // first-order section); with `immediate` they are taken at once and the
  // memory is cleared. The gain ramp is left alone. Coefficients that are not
  // finite, or an a0 that is not positive, change nothing.
  void setCoefficients(float nb0, float nb1, float nb2, float na0, float na1, float na2,
                       bool immediate);

  // Advances all seven ramps by one step (b0, b1, b2, a0, a1, a2, gain).
  void step() {
    b0.step();
    b1.step();
    b2.step();
    a0.step();
    a1.step();
    a2.step();
    gain.step();
  }

  // Every ramp takes its target and the memory is cleared.
  void jump();
  // Every ramp takes its target; the memory is kept.
  void settle();

  // Clears the memory unless all of it is finite: a NaN or an infinity that
  // came in would otherwise stay there for good. Owners call it once per
  // block; filterChainAtRest does so itself.
  void keepFinite() { clear_unless_finite(x1, x2, y1, y2); }

  // The steps until every ramp is at rest: 0 when filter() keeps the
  // coefficients as they are.
  int stepsToRest() const {
    const int r[7] = {b0.remaining, b1.remaining, b2.remaining, a0.remaining,
                      a1.remaining, a2.remaining, gain.remaining};
    int most = 0;
    for (int v : r)
      most = v > most ? v : most;
    return most;
  }
  bool atRest() const { return stepsToRest() == 0; }

  // filter() through N sections in series over a block while every one
  // atRest(), with the coefficients and the memory in registers: the same
  // samples. Sample by sample, so the sections' recursions overlap. in and
  // out may be one buffer.
  template <int N>
  static void filterChainAtRest(SmoothedBiquad* sections, const float* in, float* out,
                                int frames);
  // The same with the input of frame i from source(i) and each output
  // handed to sink(i, y), so that work around the chain runs in the same
  // loop, in the shadow of the recursions.
  template <int N, class Source, class Sink>
  static void filterChainAtRest(SmoothedBiquad* sections, int frames, Source&& source,
                                Sink&& sink);

  // One sample through the section: output from the present coefficients,
  // then one ramp step, then the memory moves on. The tiny constant added to
  // the input keeps the recursion out of denormal numbers.
  float filter(float x) {
    const float y = (b0.value * (x + 1e-22f) + b1.value * x1 + b2.value * x2 -
                     a1.value * y1 - a2.value * y2) /
                    a0.value;
    step();
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }

  // The same for a section used as a first-order filter (x2, y2 unused).
  float filterFirstOrder(float x) {
    const float y = (b0.value * (x + 1e-22f) + b1.value * x1 - a1.value * y1) / a0.value;
    step();
    x1 = x;
    y1 = y;
    return y;
  }

 private:
  struct Registers {
    float c0, c1, c2, d0, d1, d2, x1, x2, y1, y2;
  };
  void setSecondOrder(int shape, float w, float q, bool immediate);
  // alpha = k sin w when k > 0, else sin w / 2Q.
  void designSecondOrder(int shape, float w, float Q, float k, bool immediate);
  bool setTargets(float nb0, float nb1, float nb2, float na0, float na1, float na2, bool withGain);
};

template <int N, class Source, class Sink>
void SmoothedBiquad::filterChainAtRest(SmoothedBiquad* sections, int frames, Source&& source,
                                       Sink&& sink) {
  Registers r[N];
  for (int k = 0; k < N; ++k) {
    const SmoothedBiquad& s = sections[k];
    r[k] = {s.b0.value, s.b1.value, s.b2.value, s.a0.value, s.a1.value,
            s.a2.value, s.x1,       s.x2,       s.y1,       s.y2};
  }
  for (int i = 0; i < frames; ++i) {
    float x = source(i);
    for (int k = 0; k < N; ++k) {
      Registers& q = r[k];
      const float y = (q.c0 * (x + 1e-22f) + q.c1 * q.x1 + q.c2 * q.x2 - q.d1 * q.y1 - q.d2 * q.y2) / q.d0;
      q.x2 = q.x1;
      q.x1 = x;
      q.y2 = q.y1;
      q.y1 = y;
      x = y;
    }
    sink(i, x);
  }
  for (int k = 0; k < N; ++k) {
    sections[k].x1 = r[k].x1;
    sections[k].x2 = r[k].x2;
    sections[k].y1 = r[k].y1;
    sections[k].y2 = r[k].y2;
    sections[k].keepFinite();
  }
}

template <int N>
void SmoothedBiquad::filterChainAtRest(SmoothedBiquad* sections, const float* in, float* out,
                                       int frames) {
  filterChainAtRest<N>(
      sections, frames, [in](int i) { return in[i]; }, [out](int i, float y) { out[i] = y; });
}
