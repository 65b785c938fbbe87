// Breakpoint envelope: a list of segments, each a move to a level over a time
// on a linear or exponential curve, with an optional sustain point, an
// optional loop, a retrigger glide and a free-run mode. Levels and times can
// be modulated per note by base-2 exponents.
//
// Owners set sampleRate and shortRate to their sample rate, add segments, and
// then either call gate() (gate edges plus a run of samples) or drive the same
// state themselves with startSegment(), findReleaseSegment() and stepSample().
#pragma once

#include <vector>

class MultiSegmentEnvelope {
 public:
  struct Segment {
    int curve = 0;         // 1 = exponential, any other value = linear
    bool sustain = false;  // this segment is the sustain point
    float level = 0.0f;    // level the segment moves to
    float time = 0.0f;     // duration in seconds (at least 0)
    float levelMod = 0.0f; // exponent scale of the level modulation
    float timeMod = 0.0f;  // exponent scale of the time modulation
  };

  float value = 0.0f;      // the output
  float duration = 0.0f;   // seconds of the running segment, after modulation
  float target = 0.0f;     // level the running segment moves to
  float increment = 1.0f;  // per-sample step of a linear segment
  float asymptote = 0.0f;  // aim point of an exponential segment
  float decay = 0.0f;      // exponential factor minus 1
  float factor = 0.0f;     // exponential per-sample factor
  int remaining = 0;       // samples left in the running segment
  float sampleRate = 44100.0f; // converts seconds into samples
  bool linear = true;      // the running segment is linear
  std::vector<Segment> segments;
  int sustainIndex = -1;   // index of the sustain segment, -1 = none
  float startLevel = 0.0f; // level a started envelope begins from
  bool retrigger = false;  // a new gate glides to startLevel first
  float retriggerTime = 0.0f; // seconds of that glide
  int loopStart = -1, loopEnd = -1; // segments loopStart .. loopEnd - 1 repeat; -1 = no loop
  bool freeRun = false;    // the gate's end is ignored: no sustain hold, no release
  bool stopWithoutRelease = false; // no release segment: stop where it stands
  int current = -1;        // index of the running segment, -1 = idle
  bool previousGate = false;
  bool releasePending = false;  // the next gate-off call starts the release
  float lastLevelMod = 0.0f;    // modulation amounts of the last segment change
  float lastTimeMod = 0.0f;     // inside the run loop
  bool retriggering = false;    // the retrigger glide is running
  float shortRate = 44100.0f;   // rate that finds segments shorter than one sample

  // Appends a segment; false (nothing added) for a negative or NaN time. The
  // first segment added with sustain becomes the sustain point.
  bool addSegment(float level, float time, int curve, bool sustain);
  // Segments start .. end - 1 repeat while the gate is on; (-1, -1), a
  // negative start or an end beyond the list switch the loop off.
  void setLoop(int start, int end);

  // Setters of one segment's field; an index beyond the list is ignored.
  void setSegmentCurve(unsigned index, int curve);
  void setSegmentTimeMod(unsigned index, float timeMod);
  void setSegmentLevelMod(unsigned index, float levelMod);
  // These two also re-plan the rest of the segment when it is running.
  void setSegmentTime(unsigned index, float time);
  void setSegmentLevel(unsigned index, float level);

  // Begins a segment from the present value.
  void startSegment(const Segment& segment, float levelAmount, float timeAmount);
  // The sum of the squares of the values a segment of `seconds` on `curve`
  // takes from `from` towards `to` at `rate`, one for each of its first
  // `samples` samples (all of them, at most; the value before the sample's
  // step), as startSegment plans it; 0 for a segment shorter than a sample.
  // `length` answers its samples.
  static double segmentEnergy(float from, float to, float seconds, int curve, float rate,
                              double samples = 1e300, int* length = nullptr);
  // The segment where a release begins, -1 when there is none.
  int findReleaseSegment() const;

  // Handles the gate edge, runs `frames` samples, and returns the value after
  // the edge handling and before the samples ran (the value after the run is
  // in `value`).
  float gate(bool gate, float levelAmount, float timeAmount, int frames);

  // The gate's edge alone: gate(g, levelAmount, timeAmount, 0), skipped
  // where it would change nothing (no edge, no release to start, the gate
  // memories as they are).
  void takeEdge(bool g, float levelAmount, float timeAmount) {
    if (!edgeless(g))
      gate(g, levelAmount, timeAmount, 0);
  }
  // The gate g would change nothing of what the envelope remembers of it.
  bool edgeless(bool g) const { return g == previousGate && releasePending == (g || freeRun); }

  // The same as `frames` calls of gate(gate, levelAmount, timeAmount, 1),
  // writing what each call returns to out[0..frames): the value of every
  // sample before its step. Stretches where the envelope is idle or held at
  // its sustain point are filled without stepping.
  void gateValues(bool gate, float levelAmount, float timeAmount, float* out, int frames);

  // Idle, or held at the sustain point while the gate is on: an end of
  // segment would only take the target.
  bool steady(bool gate) const;

  // Idle at 0: nothing runs while the gate stays as it is (a gate that goes
  // off may still start a release).
  bool idleAtZero() const {
    return current == -1 && !retriggering && remaining == 0 && value == 0.0f && target == 0.0f;
  }
  // Idle at 0 and staying there until the gate next goes on: nothing runs,
  // and a gate that goes off starts no release.
  bool silentUntilGateOn() const { return idleAtZero() && (freeRun || !releasePending); }

  // n plain steps of the running segment (n no more than `remaining`); with
  // out, the value before each step is written there.
  void runSteps(int n, float* out);

  // The running segment's step, for owners that run its plain steps in a
  // loop of their own beside other work: next(v) is the value one step
  // makes of v, as runSteps and stepSample step it.
  struct Stepper {
    bool linear;
    float increment, asymptote, factor, decay;
    float next(float v) const { return linear ? v + increment : asymptote * factor - v * decay; }
  };
  Stepper stepper() const { return {linear, increment, asymptote, factor, decay}; }
  // After n plain steps run that way (n no more than `remaining`) from
  // `value`, v the value they reached.
  void tookSteps(int n, float v) {
    value = v;
    remaining -= n;
  }

  // gate(g, levelAmount, timeAmount, frames) on two envelopes at once: where
  // both run plain steps their recursions share one loop and overlap. The
  // same states as the two calls one after the other.
  static void gateTogether(MultiSegmentEnvelope& a, MultiSegmentEnvelope& b, bool g,
                           float levelAmount, float timeAmount, int frames);

  // One sample of the running segment (nothing once it has no samples left).
  void stepSample() {
    if (remaining > 0) {
      value = stepper().next(value);
      remaining = remaining - 1;
    }
  }

  void reset();

 private:
  Segment* segmentAt(unsigned index); // null beyond the list
  bool isShort(int index) const;
  bool hasLoop() const { return loopStart != -1 && loopEnd != -1; }
  void planRest(float left);
  void stopAt(float level);
  void endOfSegment(bool gate, float levelAmount, float timeAmount);
  // Samples i .. frames - 1 with the gate as it is (no edge handling); with
  // out, the value of every sample before its step is written there.
  void runSamples(bool gate, float levelAmount, float timeAmount, float* out, int i, int frames);
};
