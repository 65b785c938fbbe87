// The building blocks the reverberator and the soundboard share: prime line
// lengths from tables at 44.1 kHz, and four feedback loops, each a delay line
// with a Schroeder allpass embedded at its head, a one-pole high-pass and a
// one-pole low-pass with gain, tuned by a 60 dB decay law.
#pragma once

#include <cmath>
#include <cstring>

// 1/44100 as a float: the scale of the length tables.
constexpr float kReverbTableScale = 0.000022675737f;
// The denormal guard added to every value written into a loop.
constexpr float kReverbGuard = 1e-22f;

// The largest n' <= trunc(x) with no divisor from isqrt(n') down to 2;
// values below 4 come back as they are (0..3 count as prime).
int largest_prime_at_most(float x);

// trunc(product) held within 1 .. limit - 1 and lowered to a prime: a line
// length that is never empty and always fits its line of `limit` frames.
int reverb_fit_length(float product, int limit);

// Four loops on lines of Size frames (a power of two).
template <int Size>
struct t_reverb_network {
  static constexpr int kMask = Size - 1;

  float line[4][Size];
  int loop_length[4];
  int allpass_length[4];
  int write_index[4];
  int allpass_index[4];
  int read_index; // common to the four lines
  float loop_gain[4];
  float lowpass_gain[4];     // b of y = b x + a y
  float lowpass_feedback[4]; // stored as -a
  float highpass_state[4];
  float previous_output[4];
  float highpass_coefficient;
  float output[4]; // the low-pass outputs, fed back at the next frame
  // A glide of the low-pass's gain and pole to new values, a step per frame
  // for glide_frames frames (0: at rest).
  float lowpass_gain_step[4];
  float lowpass_feedback_step[4];
  float lowpass_gain_target[4];
  float lowpass_feedback_target[4];
  int glide_frames;

  // Lengths, then indices: each line delays by its loop length, and its
  // allpass spans the newest allpass-length frames of it.
  void set_lengths(const int* loops, const int* allpasses) {
    read_index = 0;
    for (int k = 0; k < 4; ++k) {
      loop_length[k] = loops[k];
      allpass_length[k] = allpasses[k];
      write_index[k] = loops[k] & kMask;
      allpass_index[k] = (loops[k] - allpasses[k]) & kMask;
    }
  }
  // What a clear of the whole lines does, as far as the output can tell,
  // at a fraction of the cost, once set_lengths has placed the heads: until
  // a line's write head has gone once round, the read head and the allpass
  // read the frames from 0 up to where the write head started (the loop
  // length) before anything writes them, and every other frame they read
  // the write head wrote first. Those frames of line k from clear[k] on are
  // cleared (the frames before clear[k] known clear already). An allpass is
  // never longer than its loop (the length tables see to it); one that
  // were would read from the line's end, and its line is cleared whole.
  void clear_ahead(const int* clear) {
    for (int k = 0; k < 4; ++k) {
      if (allpass_length[k] > loop_length[k]) {
        std::memset(line[k], 0, sizeof line[k]);
        continue;
      }
      const int from = clear[k] > 0 ? clear[k] : 0;
      if (loop_length[k] > from)
        std::memset(line[k] + from, 0, static_cast<size_t>(loop_length[k] - from) * sizeof(float));
    }
  }
  // gain k = 10^(-3 L_k / (T rate)): 60 dB down after T seconds of passes.
  void set_loop_gains(float seconds, float rate) {
    for (int k = 0; k < 4; ++k)
      loop_gain[k] = static_cast<float>(
          std::pow(10.0, -3.0 * loop_length[k] / (static_cast<double>(seconds) * rate)));
  }
  // The loop low-pass of cutoff h: DC passes with the loop gain, the top
  // with gain^((1 - h) / h) at 44.1 kHz; never above the loop gain.
  void set_lowpass(float h, float rate) {
    glide_frames = 0;
    const float q = (1.0f - h) / h;
    const float r = (1.0f / rate) * 44100.0f;
    for (int k = 0; k < 4; ++k) {
      const float p = std::pow(loop_gain[k], q);
      float a = 1.0f + r * ((1.0f - p) / (1.0f + p) - 1.0f);
      // Below 44.1 kHz the law can give a negative pole, which lifts the
      // treble above the loop gain (past 1 at high gains, and the loop
      // grows): such a loop is left flat at its gain instead.
      if (!(a >= 0.0f))
        a = 0.0f;
      lowpass_gain[k] = loop_gain[k] * (1.0f - a);
      lowpass_feedback[k] = -a;
    }
  }
  // The loops' gains and low-passes, set as by set_loop_gains and
  // set_lowpass, reached along a straight glide of `frames` frames from
  // where the filters stand (at once for frames < 1). A loop whose gain
  // steps scales everything it holds at once, a step the output hears; a
  // glide turns it over many passes of the sample rate, and every filter
  // on the way is a one-pole low-pass between two stable ones.
  void glide_loops_to(float seconds, float h, float rate, int frames) {
    float from_gain[4], from_feedback[4];
    for (int k = 0; k < 4; ++k) {
      from_gain[k] = lowpass_gain[k];
      from_feedback[k] = lowpass_feedback[k];
    }
    set_loop_gains(seconds, rate);
    set_lowpass(h, rate);
    if (frames < 1) {
      glide_frames = 0;
      return;
    }
    const float n = static_cast<float>(frames);
    for (int k = 0; k < 4; ++k) {
      lowpass_gain_target[k] = lowpass_gain[k];
      lowpass_feedback_target[k] = lowpass_feedback[k];
      lowpass_gain_step[k] = (lowpass_gain[k] - from_gain[k]) / n;
      lowpass_feedback_step[k] = (lowpass_feedback[k] - from_feedback[k]) / n;
      lowpass_gain[k] = from_gain[k];
      lowpass_feedback[k] = from_feedback[k];
    }
    glide_frames = frames;
  }
  // One frame of the glide; the last lands on the targets exactly.
  void step_glide() {
    if (--glide_frames > 0) {
      for (int k = 0; k < 4; ++k) {
        lowpass_gain[k] += lowpass_gain_step[k];
        lowpass_feedback[k] += lowpass_feedback_step[k];
      }
    } else {
      for (int k = 0; k < 4; ++k) {
        lowpass_gain[k] = lowpass_gain_target[k];
        lowpass_feedback[k] = lowpass_feedback_target[k];
      }
    }
  }
  void stop_glide() {
    if (glide_frames > 0)
      for (int k = 0; k < 4; ++k) {
        lowpass_gain[k] = lowpass_gain_target[k];
        lowpass_feedback[k] = lowpass_feedback_target[k];
      }
    glide_frames = 0;
  }
  void set_highpass(float cutoff, float rate) {
    highpass_coefficient = 1.0f / (cutoff * 6.2f / rate + 1.0f);
  }
  void clear_states() {
    for (int k = 0; k < 4; ++k) {
      highpass_state[k] = 0.0f;
      previous_output[k] = 0.0f;
      output[k] = 0.0f;
    }
  }

  // The head of line k: the allpass sample, read before the line is written.
  float allpass_tap(int k) const { return line[k][allpass_index[k]]; }
  // Writes x = u + g a into line k and the allpass output a - g x behind it.
  void write_head(int k, float a, float x, float g) {
    line[k][write_index[k]] = x;
    line[k][allpass_index[k]] = a - g * x;
    write_index[k] = (write_index[k] + 1) & kMask;
    allpass_index[k] = (allpass_index[k] + 1) & kMask;
  }
  // The four line outputs through the high-pass and the low-pass into output.
  void run_filters() {
    for (int k = 0; k < 4; ++k) {
      const float o = line[k][read_index];
      highpass_state[k] = highpass_coefficient * (highpass_state[k] + o - previous_output[k]);
      previous_output[k] = o;
      output[k] = lowpass_gain[k] * highpass_state[k] - lowpass_feedback[k] * output[k];
    }
    read_index = (read_index + 1) & kMask;
  }
};
