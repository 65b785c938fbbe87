#include "plugin/output_meters.h"

#include <cmath>

namespace {

const float TWO_PI = 6.2831855f;

// The peak-hold slot keeps the larger of its value and the new peak. The
// script clears it by exchanging it for 0 at any moment: only a compare and
// swap keeps that clear from being overwritten with the peak it just read.
void holdPeak(std::atomic<float>& slot, float peak) {
  float held = slot.load(std::memory_order_relaxed);
  while (peak > held && !slot.compare_exchange_weak(held, peak, std::memory_order_relaxed)) {
  }
}

} // namespace

void OutputLevelMeter::init(float rate, float seconds) {
  sampleRate = rate;
  timeConstant = seconds;
  k = TWO_PI / (timeConstant * sampleRate);
  kMinus1 = k - 1.0f;
  state = 0.0f;
}

OutputLevelReading OutputLevelMeter::process(const float* samples, int n) {
  float s = state;
  float largest = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float x2 = samples[i] * samples[i];
    s = step(s, x2);
    if (x2 > largest) {
      largest = x2;
    }
  }
  settle(s);
  return OutputLevelReading{state, std::sqrt(largest)};
}

void OutputLevelMeter::settle(float s) { state = std::isfinite(s) ? s : 0.0f; }

void output_soft_clip_block(float* samples, int n) {
  for (int i = 0; i < n; ++i) {
    samples[i] = output_soft_clip(samples[i]);
  }
}

void output_hard_clip_block(float* samples, int n) {
  for (int i = 0; i < n; ++i) {
    samples[i] = output_hard_clip(samples[i]);
  }
}

void OutputMeterStage::init(float rate) {
  leftFast.init(rate, FAST_SECONDS);
  rightFast.init(rate, FAST_SECONDS);
  leftSlow.init(rate, SLOW_SECONDS);
  rightSlow.init(rate, SLOW_SECONDS);
}

void OutputMeterStage::process(float* const* outputs, int n, int channels,
                               std::atomic<float>* slots, bool softClip) {
  if (channels < 2 || !outputs || !outputs[0] || !outputs[1] || !slots) {
    return;
  }
  float* left = outputs[0];
  float* right = outputs[1];

  // The four meters in one pass: each keeps its own order of operations, and
  // their independent recurrences overlap instead of running one after another.
  float lf = leftFast.state, rf = rightFast.state;
  float ls = leftSlow.state, rs = rightSlow.state;
  float leftLargest = 0.0f, rightLargest = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float l2 = left[i] * left[i];
    const float r2 = right[i] * right[i];
    lf = leftFast.step(lf, l2);
    rf = rightFast.step(rf, r2);
    ls = leftSlow.step(ls, l2);
    rs = rightSlow.step(rs, r2);
    if (l2 > leftLargest) {
      leftLargest = l2;
    }
    if (r2 > rightLargest) {
      rightLargest = r2;
    }
  }
  leftFast.settle(lf);
  rightFast.settle(rf);
  leftSlow.settle(ls);
  rightSlow.settle(rs);

  slots[OUTPUT_SLOT_LEFT_FAST].store(leftFast.state, std::memory_order_relaxed);
  slots[OUTPUT_SLOT_RIGHT_FAST].store(rightFast.state, std::memory_order_relaxed);
  slots[OUTPUT_SLOT_LEFT_SLOW].store(leftSlow.state, std::memory_order_relaxed);
  slots[OUTPUT_SLOT_RIGHT_SLOW].store(rightSlow.state, std::memory_order_relaxed);
  holdPeak(slots[OUTPUT_SLOT_LEFT_PEAK], std::sqrt(leftLargest));
  holdPeak(slots[OUTPUT_SLOT_RIGHT_PEAK], std::sqrt(rightLargest));

  if (softClip) {
    output_soft_clip_block(left, n);
    output_soft_clip_block(right, n);
  } else {
    output_hard_clip_block(left, n);
    output_hard_clip_block(right, n);
  }
}
