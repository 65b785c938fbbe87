/*
 * Runs a low-frequency oscillator whose phase comes from a TempoClock, free-running or measured
 * from input pulses. parameterChanged() turns parameter values into clock settings and precomputed
 * wave constants; process() handles the gate and picks a level path. On each path advance() moves
 * the clock one frame at a time, and wave(), where it is used, reads the resulting phase.
 * lastPhase links successive frames so that the random shapes notice a new cycle.
 */
#include "modules/classes/direct_sync_lfo.h"

#include <cmath>

#include "modular/toolkit/record_dsp.h"
#include "modular/toolkit/tempo_sync.h"
#include "modules/classes/direct_parameter_setup.h"
#include "modules/classes/parameter_registration.h"
#include "platform/random15.h"

float DirectSyncLFO::drawRandom() { return static_cast<float>(kvf_rand()) / 16384.0f - 1.0f; }

void DirectSyncLFO::init(std::istream&) {
  clock.init(static_cast<float>(sampleRate));
  shape = kSine;
  pulseWidth = clampedWidth = fallWidth = 0.5f;
  slopeDown = -4.0f;
  slopeUp = 4.0f;
  offsetDown = 1.0f;
  offsetUp = -3.0f;
  lastPhase = 0.0f;
  // Two draws, so that the smooth random wave has both of its end points from the first cycle.
  randomBefore = drawRandom();
  randomNow = drawRandom();

  // The level ramps last 0.05 s, which is 2400 steps at 48000 Hz.
  const int ramp = static_cast<int>(0.05f * static_cast<float>(sampleRate));
  direct_smooth_setup(on, 1, "On", 0.0f, kDirectParameterLimit, 1.0f, ramp);
  direct_smooth_setup(gain, 2, "Gain", 0.0f, kDirectParameterLimit, 1.0f, ramp);
  direct_parameter_setup(waveshape, 3, "Waveshape", 0.0f, 6.0f, 0.0f);
  direct_parameter_setup(pulseWidthParameter, 4, "PulseWidth", 0.0f, 1.0f, 0.5f);
  direct_parameter_setup(lfoSync, 5, "LfoSync", 0.0f, sync_division_count() - 1.0f, 0.0f);
  direct_parameter_setup(lfoRate, 6, "LfoRate", 5.9604645e-8f, kDirectParameterLimit, 120.0f);
  direct_parameter_setup(resetOnGate, 7, "ResetOnGate", 0.0f, 1.0f, 0.0f);
  direct_parameter_setup(dephase, 8, "Dephase", 0.0f, 1.0f, 0.0f);
  direct_parameter_setup(qr1Compatibility, 9, "QR1Compatibility", 0.0f, 1.0f, 0.0f);
  add_parameters(*this, {&on, &gain, &waveshape, &pulseWidthParameter, &lfoSync, &lfoRate, &resetOnGate, &dephase,
                         &qr1Compatibility});

  clock.lastGate = 0.0f;
  gateInput = 3;
}

void DirectSyncLFO::parameterChanged(int id, int) {
  switch (id) {
  case 5:
  case 6: {
    // Rounds to the nearest index: 0.4 gives 0, the free rate, and 2.6 gives division 3.
    int index = static_cast<int>(lfoSync.value + 0.5f);
    if (index >= 1) {
      if (index > kSyncDivisionCount - 1)
        index = kSyncDivisionCount - 1;
      clock.setExternalSync(true);
      clock.clockScale = 0.25f * get_sync_division_table()[index];
    } else {
      clock.setExternalSync(false);
      clock.setTempo(lfoRate.value);
    }
    break;
  }
  case 4: {
    const float w = pulseWidthParameter.value;
    pulseWidth = w;
    clampedWidth = w < 0.0025f ? 0.0025f : (w > 0.9975f ? 0.9975f : w);
    fallWidth = 1.0f - w;
    // For widths 0 to 1, e stays within 0.05 to 0.95, so neither slope divides by 0. Width 0.5
    // gives e = 0.5, slopes -4 and 4 and offsetUp -3, the values init() starts with.
    const float e = 0.9f * w + 0.05f;
    slopeDown = -2.0f / e;
    offsetDown = 1.0f;
    slopeUp = 2.0f / (1.0f - e);
    offsetUp = -1.0f - e * slopeUp;
    break;
  }
  case 8: {
    const float d = dephase.value;
    // Shifts the running phase by the change in start phase: phase 0.9 with the start moved from
    // 0.25 to 0.5 gives 1.15, wrapped to 0.15.
    float p = clock.phase + d - clock.startPhase;
    while (p >= 1.0f)
      p -= 1.0f;
    while (p < 0.0f)
      p += 1.0f;
    clock.phase = p;
    clock.startPhase = d;
    break;
  }
  case 3: {
    switch (static_cast<int>(waveshape.value + 0.5f)) {
    case 0: shape = kSine; break;
    case 1: shape = kTriangle; break;
    // QR1Compatibility is read only while Waveshape is handled; its own id 9 falls to the default
    // case.
    case 2: shape = qr1Compatibility.value >= 0.5f ? kSquareInverted : kSquare; break;
    case 3: shape = kSteppedRandom; break;
    case 4: shape = kSmoothRandom; break;
    case 5: shape = kSkewedTriangle; break;
    default: break; // no change
    }
    break;
  }
  default:
    break;
  }
}

void DirectSyncLFO::snapRamps() {
  clock.restartPending = true;
  on.smooth.snap();
  gain.smooth.snap();
}

float DirectSyncLFO::wave(float p) {
  switch (shape) {
  case kSine:
    return sine_quintic(p);
  case kTriangle:
    // A pulseWidth of 0 never enters this branch, so the division is by a positive width. With
    // width 0.25 the wave rises from -1 at phase 0 through 0 at 0.125, then falls from 1 at 0.25.
    if (p < pulseWidth)
      return 2.0f * p / pulseWidth - 1.0f;
    // With PulseWidth 1 the falling part has no width; its limit is +1.
    if (!(fallWidth > 0.0f))
      return 1.0f;
    return (pulseWidth - p) * 2.0f / fallWidth + 1.0f;
  case kSquare:
    return p < pulseWidth ? -1.0f : 1.0f;
  case kSquareInverted:
    return p < pulseWidth ? 1.0f : -1.0f;
  case kSteppedRandom:
  case kSmoothRandom:
    // A phase below the previous one means a wrap or a restart. The old target becomes the new
    // starting level, so after a wrap the smooth wave continues from where it was heading.
    if (p < lastPhase) {
      randomBefore = randomNow;
      randomNow = drawRandom();
    }
    return shape == kSteppedRandom ? randomNow : randomNow * p + (1.0f - p) * randomBefore;
  case kSkewedTriangle:
    if (p < pulseWidth)
      return slopeDown * p + offsetDown;
    if (p < 1.0f)
      return slopeUp * p + offsetUp;
    return slopeDown + offsetDown;
  default:
    return 0.0f;
  }
}

void DirectSyncLFO::advance(const float* clockIn, const float* secondIn, int i) {
  TempoClock& c = clock;
  const bool restart = c.restartPending;
  if (c.externalSync) {
    // Counted before the edge test and zeroed at each edge, so the count is the distance in frames
    // between pulses.
    c.clockCount += 1;
    if (clockIn[i] > 0.5f && c.lastClock <= 0.5f) {
      if (c.firstClock) {
        c.firstClock = false; // the first pulse only starts the count
      } else {
        // With clockScale 0.25 and pulses 100 frames apart, the step is 1/6000, one cycle in 6000
        // frames. The cap of 0.5 leaves at least two frames per cycle.
        const float inc =
            1.0f / (240.0f * static_cast<float>(c.clockCount) * c.clockScale);
        c.increment = inc < 0.5f ? inc : 0.5f;
      }
      c.clockCount = 0;
    }
  }
  c.phase += c.increment;
  if (c.phase > 1.0f)
    c.phase -= 1.0f;
  // Applied after the phase step, so the restarted frame sounds at exactly startPhase.
  if (restart) {
    c.phase = c.startPhase;
    c.restartPending = false;
  }
  c.lastClock = clockIn[i];
  c.lastGate = secondIn[i];
}

template <class Level> void DirectSyncLFO::run(int frames, const Level& level) {
  const float* clockIn = getInput(1);
  const float* secondIn = getInput(2);
  float* out = getOutput(1);
  for (int i = 0; i < frames; ++i) {
    advance(clockIn, secondIn, i);
    const float p = clock.phase;
    const float w = wave(p);
    // Must follow wave(), which compares the new phase with the previous frame's.
    lastPhase = p;
    out[i] = level(w);
  }
}

void DirectSyncLFO::process(int frames) {
  if (frames <= 0)
    return;
  const float* gateIn = getInput(3);
  // The gate is sampled at the first frame only, which is why an empty block has to return
  // earlier.
  const float g = gateIn[0] >= 0.5f ? 1.0f : 0.0f;
  if (g != runGate) {
    if (g > 0.0f && resetOnGate.value > 0.5f)
      clock.restartPending = true;
    // Updated even with ResetOnGate off, so switching it on under a held gate causes no restart.
    runGate = g;
  }

  t_smooth_var& a = on.smooth;
  t_smooth_var& b = gain.smooth;
  // The target must be 0 too: a factor at 0 that is about to rise needs the ramped path.
  const bool aSilent = a.value == 0.0f && a.target == 0.0f;
  const bool bSilent = b.value == 0.0f && b.target == 0.0f;
  if (aSilent || bSilent) {
    // Silent: no wave (no random draws), but the clock runs on.
    const float* clockIn = getInput(1);
    const float* secondIn = getInput(2);
    float* out = getOutput(1);
    for (int i = 0; i < frames; ++i) {
      advance(clockIn, secondIn, i);
      out[i] = 0.0f;
    }
    return;
  }
  if (a.remaining == 0 && b.remaining == 0) {
    const float va = a.value, vb = b.value;
    if (va == 1.0f && vb == 1.0f)
      run(frames, [](float w) { return w; });
    else
      run(frames, [va, vb](float w) { return w * va * vb; });
    return;
  }
  // Captured by reference so that the steps advance the parameters' own ramps; each frame uses the
  // level before its step.
  run(frames, [&a, &b](float w) {
    const float y = w * a.value * b.value;
    a.step();
    b.step();
    return y;
  });
}
