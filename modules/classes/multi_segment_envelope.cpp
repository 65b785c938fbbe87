#include "modules/classes/multi_segment_envelope.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "modular/module_helpers.h"
#include "modules/classes/float_bits.h"

namespace {

// Exponential segments run x += k (aim - x) with k = EXP_SPAN / samples and an
// aim EXP_OVERSHOOT of the move beyond the target, so that after the planned
// samples the value stands next to the target (the segment's end sets it).
const float EXP_SPAN = 3.4906588f;
const float EXP_OVERSHOOT = 1.0313935f;

// Whole samples in a float count: 0 below 1 (or for NaN), at most INT_MAX.
int sampleCount(float samples) {
  if (!(samples >= 1.0f)) {
    return 0;
  }
  if (samples >= 2147483520.0f) {
    return INT_MAX;
  }
  return static_cast<int>(samples);
}

// The exponential per-sample factor. Above 1 (segments of one to three
// samples) the step would overshoot the move several times over, so it is
// held at 1: such a segment reaches its aim in one step.
float expFactor(float samples) {
  const float k = EXP_SPAN / samples;
  return k > 1.0f ? 1.0f : k;
}

} // namespace

bool MultiSegmentEnvelope::addSegment(float level, float time, int curve, bool sustain) {
  if (!(time >= 0.0f)) {
    return false;
  }
  Segment s;
  s.curve = curve;
  s.level = level;
  s.time = time;
  if (sustain && sustainIndex == -1) {
    s.sustain = true;
    sustainIndex = static_cast<int>(segments.size());
  }
  segments.push_back(s);
  return true;
}

void MultiSegmentEnvelope::setLoop(int start, int end) {
  if ((start == -1 && end == -1) || start < 0 || end > static_cast<int>(segments.size())) {
    loopStart = -1;
    loopEnd = -1;
  } else {
    loopStart = start;
    loopEnd = end;
  }
}

MultiSegmentEnvelope::Segment* MultiSegmentEnvelope::segmentAt(unsigned index) {
  return index < segments.size() ? &segments[index] : nullptr;
}

void MultiSegmentEnvelope::setSegmentCurve(unsigned index, int curve) {
  if (Segment* s = segmentAt(index)) {
    s->curve = curve;
  }
}

void MultiSegmentEnvelope::setSegmentTimeMod(unsigned index, float timeMod) {
  if (Segment* s = segmentAt(index)) {
    s->timeMod = timeMod;
  }
}

void MultiSegmentEnvelope::setSegmentLevelMod(unsigned index, float levelMod) {
  if (Segment* s = segmentAt(index)) {
    s->levelMod = levelMod;
  }
}

// Re-plans the running ramp from the present value to `target` over `left`
// seconds; under one sample the value takes the target at once.
void MultiSegmentEnvelope::planRest(float left) {
  const int n = left > 0.0f ? sampleCount(sampleRate * left) : 0;
  if (n < 1) {
    remaining = 0;
    value = target;
    return;
  }
  remaining = n;
  if (linear) {
    increment = (target - value) / n;
  } else {
    factor = expFactor(sampleRate * left);
    decay = factor - 1.0f;
    asymptote = value + (target - value) * EXP_OVERSHOOT;
  }
}

void MultiSegmentEnvelope::setSegmentTime(unsigned index, float time) {
  Segment* s = segmentAt(index);
  if (!s) {
    return;
  }
  s->time = time;
  if (static_cast<int>(index) != current) {
    return;
  }
  float d = time * fast_exp2_inline(-lastTimeMod * s->timeMod);
  if (!(d > 0.0f)) {
    d = 0.0f;
  }
  // The new duration minus the time already spent.
  const float left = remaining / sampleRate - duration + d;
  planRest(left);
  duration = d;
}

void MultiSegmentEnvelope::setSegmentLevel(unsigned index, float level) {
  Segment* s = segmentAt(index);
  if (!s) {
    return;
  }
  s->level = level;
  if (static_cast<int>(index) != current) {
    return;
  }
  target = level * fast_exp2_inline(s->levelMod * lastLevelMod);
  planRest(remaining / sampleRate);
}

void MultiSegmentEnvelope::startSegment(const Segment& segment, float levelAmount,
                                        float timeAmount) {
  target = segment.level * fast_exp2_inline(levelAmount * segment.levelMod);
  const float d = segment.time * fast_exp2_inline(-timeAmount * segment.timeMod);
  const int n = sampleCount(sampleRate * d);
  remaining = n;
  linear = segment.curve != 1;
  if (n < 1) {
    duration = 0.0f;
    remaining = 0;
    value = target;
    return;
  }
  if (linear) {
    increment = (target - value) / n;
  } else {
    factor = expFactor(sampleRate * d);
    decay = factor - 1.0f;
    asymptote = value + (target - value) * EXP_OVERSHOOT;
  }
  duration = d;
}

double MultiSegmentEnvelope::segmentEnergy(float from, float to, float seconds, int curve, float rate,
                                           double samples, int* length) {
  const int n = sampleCount(rate * seconds);
  if (length) {
    *length = n;
  }
  const double count = samples < n ? std::floor(samples) : n;
  if (!(count >= 1)) {
    return 0.0;
  }
  const double a = from, m = to - from;
  if (curve != 1) {
    // a + m k / n for k = 0 .. count - 1.
    const double s1 = count * (count - 1) / 2, s2 = (count - 1) * count * (2 * count - 1) / 6;
    return count * a * a + 2 * a * m * s1 / n + m * m * s2 / (static_cast<double>(n) * n);
  }
  // x_k = aim + (from - aim) q^k, q = 1 - factor.
  const double aim = a + m * EXP_OVERSHOOT, d = a - aim;
  if (d == 0) {
    return count * aim * aim;  // a level held
  }
  const double q = 1.0 - expFactor(rate * seconds);
  double geometric = count, squares = count;  // sums of q^k and q^2k
  if (q < 1) {
    const double qn = std::pow(q, count);
    geometric = (1 - qn) / (1 - q);
    squares = (1 - qn * qn) / (1 - q * q);
  }
  return count * aim * aim + 2 * aim * d * geometric + d * d * squares;
}

bool MultiSegmentEnvelope::isShort(int index) const {
  return shortRate * segments[index].time < 1.0f;
}

int MultiSegmentEnvelope::findReleaseSegment() const {
  const int count = static_cast<int>(segments.size());
  if (count == 0) {
    return -1;
  }
  int r;
  if (hasLoop()) {
    r = loopEnd > count - 1 ? count - 1 : loopEnd;
  } else if (sustainIndex >= 0) {
    if (sustainIndex >= count - 1) {
      return -1;
    }
    r = sustainIndex + 1;
  } else {
    r = count - 1;
  }
  if (r < 0) {
    return -1;
  }
  if (!isShort(r)) {
    return r;
  }
  for (int i = r + 1; i < count; ++i) {
    if (!isShort(i)) {
      return i;
    }
  }
  const int lowest = sustainIndex >= 0 ? sustainIndex + 1 : 0;
  for (int i = r - 1; i >= lowest; --i) {
    if (!isShort(i)) {
      return i;
    }
  }
  return r;
}

// Ends the envelope at `level`: idle, nothing left to run.
void MultiSegmentEnvelope::stopAt(float level) {
  value = level;
  target = level;
  linear = true;
  remaining = 0;
  duration = 0.0f;
  current = -1;
}

void MultiSegmentEnvelope::runSteps(int n, float* out) {
  float v = value;
  // A step that gives back the value it started from, to the bit, gives it
  // back at every step after it: the run holds that value (a linear segment
  // between equal levels, an exponential one that has settled).
  if (same_bits(stepper().next(v), v)) {
    if (out)
      for (int k = 0; k < n; ++k)
        out[k] = v;
    remaining -= n;
    return;
  }
  if (linear) {
    for (int k = 0; k < n; ++k) {
      if (out)
        out[k] = v;
      v = v + increment;
    }
  } else {
    for (int k = 0; k < n; ++k) {
      if (out)
        out[k] = v;
      v = asymptote * factor - v * decay;
    }
  }
  value = v;
  remaining -= n;
}

bool MultiSegmentEnvelope::steady(bool g) const {
  return (current == -1 && !retriggering) ||
         (!hasLoop() && g && !freeRun && current >= 0 && current == sustainIndex);
}

// The sample at which the running segment has no steps left (or the envelope
// is idle): the value takes the target, and the next segment, if any, starts.
void MultiSegmentEnvelope::endOfSegment(bool gate, float levelAmount, float timeAmount) {
  value = target;
  if (current == -1 && !retriggering) {
    return;
  }
  const bool loop = hasLoop();
  if (!loop && gate && !freeRun && current >= 0 && current == sustainIndex) {
    return; // hold at the sustain point
  }
  const int count = static_cast<int>(segments.size());
  const int ended = current; // -1 after the retrigger glide
  int next = ended + 1;
  bool toLoopStart = false;
  while (next < count && isShort(next)) {
    if (gate && loop && next == loopEnd) {
      if (ended < loopEnd) {
        next = loopStart;
        toLoopStart = true;
      }
      break;
    }
    if (gate && next == sustainIndex && !loop && !freeRun) {
      break;
    }
    ++next;
  }
  if (!toLoopStart && loop && ended < loopEnd && next >= loopEnd && (gate || freeRun)) {
    next = loopStart;
  }
  current = next;
  if (next >= 0 && next < count) {
    startSegment(segments[next], levelAmount, timeAmount);
    lastLevelMod = levelAmount;
    lastTimeMod = timeAmount;
  } else {
    stopAt(target);
  }
  retriggering = false;
}

// Inline, so that the per-sample gate calls keep a loop without output.
inline void MultiSegmentEnvelope::runSamples(bool g, float levelAmount, float timeAmount,
                                             float* out, int i, int frames) {
  while (i < frames) {
    if (remaining > 0) {
      // A stretch of plain steps of the running segment.
      const int n = remaining < frames - i ? remaining : frames - i;
      runSteps(n, out ? out + i : nullptr);
      i += n;
    } else if (steady(g)) {
      // Every further end of segment would only take the target.
      if (out) {
        out[i++] = value;
        while (i < frames)
          out[i++] = target;
      }
      value = target;
      return;
    } else {
      if (out)
        out[i] = value;
      ++i;
      endOfSegment(g, levelAmount, timeAmount);
    }
  }
}

float MultiSegmentEnvelope::gate(bool g, float levelAmount, float timeAmount, int frames) {
  const int count = static_cast<int>(segments.size());
  if (g && !previousGate) {
    if (count > 0) {
      if (retrigger && retriggerTime > 0.0f && value > 0.0001f) {
        // Glide to the start level first; the first segment follows.
        current = -1;
        linear = true;
        target = startLevel;
        const int n = sampleCount(sampleRate * retriggerTime);
        if (n <= 0) {
          value = startLevel;
          duration = 0.0f;
          remaining = 0;
        } else {
          remaining = n;
          duration = retriggerTime;
          increment = (startLevel - value) / n;
        }
        retriggering = true;
      } else {
        if (retrigger || current == -1) {
          value = target = startLevel;
          linear = true;
          remaining = 0;
          duration = 0.0f;
        }
        retriggering = false;
        int first = 0;
        while (first < count && isShort(first)) {
          ++first;
        }
        if (first == count) {
          first = 0;
        }
        current = first;
        startSegment(segments[first], levelAmount, timeAmount);
      }
    }
  } else if (!g && releasePending && !freeRun) {
    const int r = findReleaseSegment();
    if (r == -1) {
      if (stopWithoutRelease) {
        stopAt(value);
      } else if (count > 0) {
        startSegment(segments[count - 1], levelAmount, timeAmount);
        stopAt(target);
      } else {
        current = -1;
      }
    } else if (r != current) {
      current = r;
      startSegment(segments[r], levelAmount, timeAmount);
    }
  }
  const float out = value;
  runSamples(g, levelAmount, timeAmount, nullptr, 0, frames);
  previousGate = g;
  releasePending = g ? true : freeRun;
  return out;
}

namespace {

// n plain steps of two runs from va and vb, of the kinds named (linear or
// exponential), in one loop.
template <bool LinearA, bool LinearB>
void stepPair(const MultiSegmentEnvelope::Stepper& a, const MultiSegmentEnvelope::Stepper& b,
              float& va, float& vb, int n) {
  float x = va, y = vb;
  for (int k = 0; k < n; ++k) {
    x = LinearA ? x + a.increment : a.asymptote * a.factor - x * a.decay;
    y = LinearB ? y + b.increment : b.asymptote * b.factor - y * b.decay;
  }
  va = x;
  vb = y;
}

// A run whose first step gives back its value holds it (runSteps takes
// such runs at once).
bool holds(const MultiSegmentEnvelope& e) {
  return same_bits(e.stepper().next(e.value), e.value);
}

}  // namespace

void MultiSegmentEnvelope::gateTogether(MultiSegmentEnvelope& a, MultiSegmentEnvelope& b, bool g,
                                        float levelAmount, float timeAmount, int frames) {
  // The edges first, then the frames of both.
  a.takeEdge(g, levelAmount, timeAmount);
  b.takeEdge(g, levelAmount, timeAmount);
  int i = 0;
  while (i < frames) {
    if (a.remaining > 0 && b.remaining > 0) {
      int n = a.remaining < b.remaining ? a.remaining : b.remaining;
      if (n > frames - i)
        n = frames - i;
      if (holds(a) || holds(b)) {
        a.runSteps(n, nullptr);
        b.runSteps(n, nullptr);
      } else {
        const Stepper sa = a.stepper(), sb = b.stepper();
        float va = a.value, vb = b.value;
        if (sa.linear)
          sb.linear ? stepPair<true, true>(sa, sb, va, vb, n) : stepPair<true, false>(sa, sb, va, vb, n);
        else
          sb.linear ? stepPair<false, true>(sa, sb, va, vb, n) : stepPair<false, false>(sa, sb, va, vb, n);
        a.tookSteps(n, va);
        b.tookSteps(n, vb);
      }
      i += n;
    } else if ((a.remaining == 0 && a.steady(g)) || (b.remaining == 0 && b.steady(g))) {
      // One holds for the rest of the frames: each goes on alone.
      a.runSamples(g, levelAmount, timeAmount, nullptr, i, frames);
      b.runSamples(g, levelAmount, timeAmount, nullptr, i, frames);
      return;
    } else {
      // A segment ends in this frame for one of them (or both).
      a.runSamples(g, levelAmount, timeAmount, nullptr, i, i + 1);
      b.runSamples(g, levelAmount, timeAmount, nullptr, i, i + 1);
      ++i;
    }
  }
}

void MultiSegmentEnvelope::gateValues(bool g, float levelAmount, float timeAmount, float* out,
                                      int frames) {
  if (frames <= 0)
    return;
  // The first sample handles the gate edge; the gate stays as it is for the
  // others, so none of them sees an edge or starts a release.
  out[0] = gate(g, levelAmount, timeAmount, 1);
  runSamples(g, levelAmount, timeAmount, out, 1, frames);
}

void MultiSegmentEnvelope::reset() {
  current = -1;
  linear = true;
  remaining = 0;
  target = 0.0f;
  duration = 0.0f;
  value = 0.0f;
  previousGate = false;
  releasePending = false;
  // A glide cut short by a reset must not start the first segment by itself.
  retriggering = false;
}
