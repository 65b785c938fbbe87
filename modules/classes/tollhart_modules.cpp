/*
 * Computes the noise, pitch, modulation and gain signals of a synthesizer voice, one class per
 * module. In each class init sets the state and registers any parameters, parameterChanged turns
 * new settings into filter coefficients, envelope segments, phase increments or glide targets, and
 * process reads these for every block. State that outlives a block, such as countdowns, phases,
 * previous gates and ramps, sits in the members, so results do not depend on where blocks are cut,
 * except where a value is read once per block. The LFO borrows its waveforms and random draws from
 * ZvStereoLfoModule.
 */
#include "modules/classes/tollhart_modules.h"

#include <cmath>
#include <cstring>

#include "modular/midi_event_list.h"
#include "modular/module_helpers.h"
#include "modular/parameter_list.h"
#include "modular/sync_input_port.h"
#include "modules/classes/parameter_registration.h"
#include "platform/random15.h"

namespace {

// One twelfth, as every conversion of semitones into octaves here uses it.
constexpr float kTwelfth = 0.083333336f;

// A frequency held within 50..18000 Hz; one that is not a number counts as 50.
float audibleBand(float hz) { return hz >= 50.0f ? (hz <= 18000.0f ? hz : 18000.0f) : 50.0f; }

void stepAll(const std::vector<t_smooth_var*>& values) {
  for (t_smooth_var* v : values)
    v->step();
}

}  // namespace

// -------------------------------------------------------- TollhartNoiseSource

void TollhartNoiseSource::init(std::istream&) {
  frequencyScale = 1.0f;
  // Integer division: at 48000 Hz the first modulation check comes after 480 frames. Later ones
  // load countdown with reload + 1 and so lie 481 frames apart.
  reload = sampleRate / 100;
  countdown = static_cast<int>(reload);

  envelope.sampleRate = static_cast<float>(sampleRate);
  envelope.shortRate = static_cast<float>(sampleRate);
  envelope.value = 0.0f;
  // The order of these three calls fixes the segment indices 0, 1 and 2 by which parameterChanged
  // reaches attack, decay and release.
  envelope.addSegment(1.0f, 0.2f, 0, false); // attack
  envelope.addSegment(1.0f, 2.0f, 0, true);  // decay to the sustain level
  envelope.addSegment(0.0f, 2.2f, 0, false); // release
  for (SmoothedBiquad& f : filters)
    f.prepare(static_cast<float>(sampleRate));

  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  volume.init(1, 0.001f, 1.0f, 0.1f, static_cast<int>(sampleRate / 100), "volume", 10);
  volumeMod.init(2, -1.0f, 1.0f, 0.0f, "volume_mod", 22);
  filterType.init(4, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP", nullptr);
  filterFreq.init(5, 50.0f, 18000.0f, 1000.0f, "filter_freq", 3);
  filterFreqMod.init(6, -1.0f, 1.0f, 1.0f, "filter_freq_mod", 22);
  filterEnvToFreqMod.id = 7;
  filterEnvToFreqMod.name = "filter_env_to_freq_mod";
  filterEnvToFreqMod.setValue(0.0f);
  filterQ.init(8, 0.2f, 3.0f, 0.707f, "filter_Q", 22);
  filterWidth.init(9, 0.5f, 9.0f, 1.0f, "filter_width", 22);
  attackTime.init(10, 0.0005f, 20.0f, 0.2f, "attack_time", 14);
  decayTime.init(11, 0.002f, 60.0f, 2.0f, "decay_time", 14);
  sustainAmp.init(12, 0.0f, 1.0f, 0.0f, "sustain_amp", 10);
  releaseTime.init(13, 0.002f, 60.0f, 2.0f, "release_time", 14);

  add_parameters(*this, {&onOff, &volume, &volumeMod, &filterType, &filterFreq, &filterFreqMod,
                         &filterEnvToFreqMod, &filterQ, &filterWidth, &attackTime, &decayTime,
                         &sustainAmp, &releaseTime});
}

// Builds on the frequencyScale of the last modulation check, so turning a filter knob does not
// drop the modulation until the next check. The second filter is designed for the pair alone;
// process leaves it out for the other types.
void TollhartNoiseSource::setFilter(bool immediate) {
  const float f = filterFreq.value() * frequencyScale;
  const float q = filterQ.value();
  switch (parameter_trunc_int(filterType.value())) {
  case 0:
    filters[0].setLowpass(f, q, immediate);
    break;
  case 1:
    filters[0].setHighpass(f, q, immediate);
    break;
  case 2:
    filters[0].setBandpass(f, q, immediate);
    break;
  default: {
    // The pass band spans filter_width octaves around f.
    const float e = fast_exp2(0.5f * filterWidth.value());
    // Half the width goes to each side: f = 1000 and a width of 2 octaves give e = 2, a low-pass
    // at 2000 Hz and a high-pass at 500 Hz. Each edge is clamped after the scaling, so a wide band
    // near the end of the range loses only the side that runs out.
    filters[0].setLowpass(audibleBand(f * e), 0.707f, immediate);
    filters[1].setHighpass(audibleBand(f / e), 0.707f, immediate);
    break;
  }
  }
}

// Ids 1, 2, 6 and 7 have no case because process reads those values itself in each block.
void TollhartNoiseSource::parameterChanged(int id, int) {
  switch (id) {
  case 4:
  case 5:
  case 8:
  case 9:
    setFilter(true);
    break;
  case 10:
    envelope.setSegmentTime(0, attackTime.value());
    break;
  case 11:
    envelope.setSegmentTime(1, decayTime.value());
    break;
  case 12:
    envelope.setSegmentLevel(1, sustainAmp.value());
    break;
  case 13:
    envelope.setSegmentTime(2, releaseTime.value());
    break;
  case 65535:
    // While switched off, process runs neither the envelope nor the filters. Without this reset a
    // later switch-on would go on from the stage and level at which they stopped.
    if (onOff.value() == 0.0f) {
      envelope.reset();
      for (SmoothedBiquad& f : filters)
        f.jump();
    }
    break;
  default:
    break;
  }
}

void TollhartNoiseSource::reset() {
  envelope.reset();
  for (SmoothedBiquad& f : filters)
    f.jump();
  StandardModule::reset();
}

void TollhartNoiseSource::snap() {
  for (SmoothedBiquad& f : filters)
    f.settle();
  StandardModule::snap();
}

void TollhartNoiseSource::process(int frames) {
  const float* gateIn = getInput(1);
  const float* freqIn = getInput(2);
  const float* volumeIn = getInput(3);
  const float* through = getInput(4);
  float* out = getOutput(1);
  if (onOff.value() == 0.0f) {
    // memmove and not memcpy, since the output may share its buffer with the through input.
    std::memmove(out, through, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  const bool pair = parameter_trunc_int(filterType.value()) == 3;
  const float volumeDepth = volumeMod.value();
  const float freqDepth = filterFreqMod.value();
  const float envDepth = filterEnvToFreqMod.value;
  t_smooth_var& level = *volume.getSmoothVar(0);
  // Frame by frame: the envelope, a draw, the modulation check, the filters,
  // the level. Done here in passes over chunks, in the same order per frame:
  // nothing else draws meanwhile, and the filters change only at a check.
  KvfRandDraws random;
  for (int start = 0; start < frames; start += kChunk) {
    const int n = frames - start < kChunk ? frames - start : kChunk;
    // The envelope of each frame, run by run of a constant gate: the same
    // values as one gate call per frame.
    for (int i = 0; i < n;) {
      // A run ends where the gate changes or the chunk ends: a gate that rises at frame 100 of a
      // 256-frame chunk gives one call for frames 0 to 99 and one for 100 to 255.
      const bool gate = gateIn[start + i] > 0.5f;
      int end = i + 1;
      while (end < n && (gateIn[start + end] > 0.5f) == gate)
        ++end;
      envelope.gateValues(gate, 0.0f, 0.0f, envelopeValues + i, end - i);
      i = end;
    }
    // A 15-bit draw is scaled by 2 / 32767 and shifted: 0 becomes -1 and 32767 becomes 1.
    for (int k = 0; k < n; ++k)
      filtered[k] = static_cast<float>(random.next()) * 6.103702e-05f - 1.0f;
    // The noise through the filters, run by run between checks.
    for (int k = 0; k < n;) {
      if (countdown < 1) {
        countdown = static_cast<int>(reload) + 1;
        // With no depth set and the scale at 1 the redesign is skipped, as it would clear the
        // filter memory for nothing. The test of frequencyScale allows one more redesign after
        // both depths return to 0, which brings the scale back from its last modulated value.
        if (freqDepth != 0.0f || envDepth != 0.0f || frequencyScale != 1.0f) {
          frequencyScale =
              fast_exp2(freqDepth * freqIn[start + k]) * fast_exp2(envelopeValues[k] * envDepth);
          setFilter(true);
        }
      }
      // At least 1, because countdown was just reloaded if it had run out, so the loop always
      // moves on. From 481 a first chunk of 256 leaves 225; the next chunk runs 225 frames,
      // checks, then runs its last 31 and leaves 450.
      const int run = countdown < n - k ? countdown : n - k;
      countdown -= run;
      float* x = filtered + k;
      // The block routine needs coefficients that have stopped moving, in both filters when the
      // pair is in use. Otherwise each sample goes through filter(), the first filter feeding the
      // second.
      if (filters[0].atRest() && (!pair || filters[1].atRest())) {
        if (pair)
          SmoothedBiquad::filterChainAtRest<2>(filters, x, x, run);
        else
          SmoothedBiquad::filterChainAtRest<1>(filters, x, x, run);
      } else {
        for (int i = 0; i < run; ++i)
          x[i] = pair ? filters[1].filter(filters[0].filter(x[i])) : filters[0].filter(x[i]);
      }
      k += run;
    }
    // Without a ramp or modulation one level holds for the whole chunk, so the stepping and the
    // exponentials of the loop below can be left out.
    if (volumeDepth == 0.0f && level.remaining == 0) {
      // The usual case: a steady volume without modulation.
      const float g = level.value;
      for (int k = 0; k < n; ++k)
        out[start + k] = g * (filtered[k] * envelopeValues[k]) + through[start + k];
      continue;
    }
    for (int k = 0; k < n; ++k) {
      const int i = start + k;
      float v = filtered[k] * envelopeValues[k];
      // An input of 0 would give the factor 2^0 = 1, so the exponential is skipped. An input of 1
      // at depth 0.5 raises the volume by about 1.41.
      if (volumeDepth != 0.0f && volumeIn[i] != 0.0f)
        v = v * fast_exp2(volumeIn[i] * volumeDepth);
      // The level is used before it is stepped, so the first frame of a ramp still has the old
      // value.
      out[i] = level.value * v + through[i];
      stepAll(smoothedValues);
    }
  }
}

// -------------------------------------------------------- TollhartPitchModule

void TollhartPitchModule::init(std::istream&) {
  envelope.sampleRate = static_cast<float>(sampleRate);
  envelope.shortRate = static_cast<float>(sampleRate);
  envelope.startLevel = 0.0f;
  envelope.addSegment(1.0f, 0.0f, 0, false); // the jump
  envelope.addSegment(0.0f, 0.5f, 1, false); // the fall

  envAmount.init(1, -1.0f, 1.0f, 0.0f, "pitch_env_amount", 22);
  envAmountMod.init(2, -1.0f, 1.0f, 0.0f, "pitch_env_amount_mod", 22);
  envTime.init(3, 0.001f, 10.0f, 0.5f, "pitch_env_time", 14);
  fineTune.init(4, -0.5f, 0.5f, 0.0f, "fine_tune", 22);
  transpose.init(5, -48.0f, 48.0f, 0.0f, "transpose", 22);
  add_parameters(*this, {&envAmount, &envAmountMod, &envTime, &fineTune, &transpose});
}

void TollhartPitchModule::parameterChanged(int id, int) {
  switch (id) {
  case 1: {
    // The segment holds only the size of the jump; process applies the sign. An amount of -0.25
    // gives a level of 0.25 that is subtracted from the pitch.
    const float a = envAmount.value();
    envelope.setSegmentLevel(0, a < 0.0f ? -a : a);
    break;
  }
  case 2:
    envelope.setSegmentLevelMod(0, envAmountMod.value());
    break;
  case 3:
    envelope.setSegmentTime(1, envTime.value());
    break;
  default:
    break;
  }
}

void TollhartPitchModule::reset() { envelope.reset(); }

// The envelope's own gate run would pass over the jump, a segment of no
// length, when it picks the first segment; here the jump is the start.
float TollhartPitchModule::envelopeFrame(bool gate, float levelMod) {
  // Only a rising gate acts here. A held gate does not restart the envelope, and releasing it does
  // not cut the fall short: the fall runs to its end either way.
  MultiSegmentEnvelope& e = envelope;
  if (gate && !e.previousGate) {
    e.current = 0;
    e.startSegment(e.segments[0], levelMod, 0.0f);
    e.lastLevelMod = levelMod;
    e.lastTimeMod = 0.0f;
  }
  e.previousGate = gate;
  // Read before the step below, so each frame answers the value reached so far and the advance
  // shows on the next one.
  const float value = e.value;
  if (e.remaining > 0) {
    e.stepSample();
  } else if (e.current >= 0) {
    // The running segment has ended: its level, and the next one starts
    // (to take its first step on the next frame), or the envelope rests.
    e.value = e.target;
    if (e.current == 0) {
      e.current = 1;
      e.startSegment(e.segments[1], levelMod, 0.0f);
      e.lastLevelMod = levelMod;
    } else {
      // With current at -1 and remaining at 0 neither branch above is entered again, so the value
      // rests at the target until the next rising gate.
      e.current = -1;
      e.remaining = 0;
      e.linear = true;
      e.duration = 0.0f;
    }
  }
  return value;
}

void TollhartPitchModule::process(int frames) {
  const float* gateIn = getInput(1);
  const float* a = getInput(2);
  const float* b = getInput(3);
  const float* levelIn = getInput(4);
  float* out = getOutput(1);
  // Semitones to octaves: transpose 7 and fine_tune 0.5 give 7.5 / 12 = 0.625.
  const float offset = (transpose.value() + fineTune.value()) * kTwelfth;
  const float amount = envAmount.value();
  // The envelope stands still in this case, its memory of the gate included, since envelopeFrame
  // is not called.
  if (amount == 0.0f) {
    for (int i = 0; i < frames; ++i)
      out[i] = a[i] + b[i] + offset;
    return;
  }
  if (amount > 0.0f) {
    for (int i = 0; i < frames; ++i) {
      const float env = envelopeFrame(gateIn[i] > 0.5f, levelIn[i]);
      out[i] = env + offset + a[i] + b[i];
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      const float env = envelopeFrame(gateIn[i] > 0.5f, levelIn[i]);
      out[i] = offset + a[i] + b[i] - env;
    }
  }
}

// ---------------------------------------------------- TollhartCustomLfoModule

namespace {

// x brought below 1 and to 0 or above, in one step: adding or taking 1 one
// at a time never ends once |x| >= 2^24 (x +- 1 == x), and a state text's
// phase or rate reaches far beyond. The result is the one the steps gave
// (both are exact); an x that is not finite has no phase and reads 0.
float wrapPhase(float x) {
  if (!std::isfinite(x))
    return 0.0f;
  // Taking off the floor works in both directions: 2.25 becomes 0.25 and -0.25 becomes 0.75.
  x -= std::floor(x);
  // A tiny negative x rounds up to 1.
  return x < 1.0f ? x : 0.0f;
}

}  // namespace

void TollhartCustomLfoModule::init(std::istream&) {
  initWaveParameters();
  amount.init(5, 0.0f, 1.0f, 1.0f, static_cast<int>(sampleRate / 1000), "amount", 11);
  phaseParameter.init(7, 0.0f, 1.0f, 0.0f, "phase", 1);
  retrig.init(8, 1, "retrig", "Off", "On", nullptr);

  forgetClock();
  phase = 0.0f;
  increment = 0.0f;
  rateFactor = 1.0f;
  shape.kind = ZvStereoLfoModule::kSine;
  shape.width = 0.5f;
  // The starting point for later changes of "phase", which are applied as differences from this
  // value.
  lastPhaseParameter = phaseParameter.value();
  shape.previousRandom = ZvStereoLfoModule::drawRandom();
  shape.nextRandom = ZvStereoLfoModule::drawRandom();
  shape.lastPhase = 0.0f;
  previousGate = false;

  // Registered last, when the shape, phase and increment already have their starting values for
  // parameterChanged to work on.
  addWaveParameters();
  addParameter(&phaseParameter, 0);
  addParameter(&retrig, 0);
}

float TollhartCustomLfoModule::syncedIncrement() const {
  return ZvStereoLfoModule::syncedIncrement(clock->current.tempo, sampleRate, syncRate.value());
}

void TollhartCustomLfoModule::parameterChanged(int id, int mode) {
  switch (id) {
  case 65535:
    // The phase is left alone. process returns before advancing it while the module is off, so the
    // LFO goes on from the point where it stopped.
    if (mode == PARAM_CHANGED_BY_MESSAGE && onOff.value() != 0.0f)
      StandardModule::reset();
    break;
  case 8:
    // Voice copies stop following their own gates: all run in this phase.
    if (retrig.value() == 0.0f && record) {
      // The type test must come before the cast, because the list is not taken to hold modules of
      // this class alone.
      for (t_module_node* node = record->slaves; node; node = node->next) {
        t_module* copy = node->module;
        if (copy && copy->type_id && std::strcmp(copy->type_id, typeId) == 0)
          static_cast<TollhartCustomLfoModule*>(standard_module_of(copy))->phase = phase;
      }
    }
    break;
  case 7:
    // Moves the running phase by the change and does not jump to the new setting: at phase 0.9 a
    // move of the parameter from 0 to 0.25 gives 1.15, wrapped to 0.15.
    phase = wrapPhase(phase + (phaseParameter.value() - lastPhaseParameter));
    lastPhaseParameter = phaseParameter.value();
    break;
  case 3:
    // Sync without a clock falls back to the free rate. A change of sync_rate needs no case of its
    // own, since process recomputes the synced increment in every block.
    if (sync.value() == 1.0f && clock)
      increment = syncedIncrement();
    else
      increment = rate.value() / static_cast<float>(sampleRate);
    break;
  case 2:
    if (sync.value() == 0.0f)
      increment = rate.value() / static_cast<float>(sampleRate);
    break;
  case 1: {
    shape.kind = ZvStereoLfoModule::waveformKind(waveform.value());
    // The random level changes when the phase wraps, so the factor 2 gives two new levels in the
    // time of one cycle of the other waveforms.
    rateFactor = shape.kind == ZvStereoLfoModule::kSampleHold ? 2.0f : 1.0f;
    break;
  }
  default:
    break;
  }
}

void TollhartCustomLfoModule::reset() { StandardModule::reset(); }

void TollhartCustomLfoModule::process(int frames) {
  const float* gateIn = getInput(1);
  const float* amountIn = getInput(2);
  const float* rateIn = getInput(3);
  float* out = getOutput(1);
  float m = fast_exp2(amountIn[0]);
  float r = fast_exp2(rateIn[0]);
  if (onOff.value() == 0.0f) {
    std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    return;
  }
  // Read once per block: a tempo change takes effect at the next block's start. A reported clock
  // start puts the phase on the "phase" setting first.
  if (sync.value() == 1.0f && clock) {
    if (clockStarted())
      phase = wrapPhase(phaseParameter.value());
    increment = syncedIncrement();
  }
  const float fastest = 10.0f / static_cast<float>(sampleRate);
  const bool retriggers = retrig.value() != 0.0f;
  const t_smooth_var& level = *amount.getSmoothVar(0);
  float lastAmountIn = amountIn[0];
  float lastRateIn = rateIn[0];
  for (int i = 0; i < frames; ++i) {
    const bool gate = gateIn[i] > 0.5f;
    if (gate && !previousGate && retriggers) {
      // Wrapped like every other phase: the shapes read a phase in [0, 1).
      phase = wrapPhase(phaseParameter.value());
      // The two levels move up together, so previousRandom is always the draw before nextRandom;
      // the wrap below does the same.
      shape.previousRandom = shape.nextRandom;
      shape.nextRandom = ZvStereoLfoModule::drawRandom();
    }
    // The exponential is recomputed only when the input differs from the last one used, which
    // spares the work for steady modulation. The rate input is treated alike.
    if (amountIn[i] != lastAmountIn) {
      lastAmountIn = amountIn[i];
      m = fast_exp2(lastAmountIn);
    }
    if (rateIn[i] != lastRateIn) {
      lastRateIn = rateIn[i];
      r = fast_exp2(lastRateIn);
    }
    // Kept up to date with retrig off as well, so switching it on under a held gate does not count
    // as a rising edge.
    previousGate = gate;
    const float p = phase;
    const float y = shape.value(p);
    shape.lastPhase = p;
    const float v = y * level.value * m;
    // The clamp comes after both factors: a wave value of 0.8 with amount 1 and a modulation
    // factor of 2 would be 1.6 and leaves as 1.
    out[i] = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    float step = r * increment;
    // The limit applies before rateFactor, so sample and hold can reach 20 wraps a second where
    // the others stop at 10. At 48000 Hz the limit is about 0.000208 cycles per frame.
    step = (fastest < step ? fastest : step) * rateFactor;
    step = step > 0.5f ? 0.5f : step;
    phase += step;
    if (phase >= 1.0f) {
      shape.previousRandom = shape.nextRandom;
      shape.nextRandom = ZvStereoLfoModule::drawRandom();
      phase = wrapPhase(phase);
    } else if (!(phase >= 0.0f)) {
      // A negative tempo or a modulation that is not a number.
      phase = phase < 0.0f ? wrapPhase(phase) : 0.0f;
    }
    stepAll(smoothedValues);
  }
}

// ---------------------------------------------------------- TollhartStereoAmp

void TollhartStereoAmp::init(std::istream&) {
  for (SmoothVar& g : glides) {
    // 2 ms in frames: 96 at 48000 Hz.
    g.steps = static_cast<int>(sampleRate / 500);
    g.jump(1.0f);
    g.increment = 0.0f;
  }
  balanceModulation = 0.0f;
  gain.init(1, 0.0f, 2.0f, 1.0f, "gain", 10);
  pan.init(2, -1.0f, 1.0f, 0.0f, "pan", 22);
  addParameter(&gain, 0);
  addParameter(&pan, 0);
}

void TollhartStereoAmp::setTargets(float g, float p, float modulation) {
  float b = p + modulation;
  b = b < -1.0f ? -1.0f : (b > 1.0f ? 1.0f : b);
  glides[0].setTarget(b > 0.0f ? g * (1.0f - b) : g);
  glides[1].setTarget(b < 0.0f ? g * (b + 1.0f) : g);
}

void TollhartStereoAmp::parameterChanged(int, int mode) {
  // Registration leaves the gains at the 1 that init gave them. After that a message starts a
  // glide, while a change of another kind lands at once through reset.
  if (mode == PARAM_CHANGED_REGISTERED)
    return;
  setTargets(gain.value(), pan.value(), balanceModulation);
  if (mode != PARAM_CHANGED_BY_MESSAGE)
    reset();
}

void TollhartStereoAmp::reset() {
  for (SmoothVar& g : glides)
    g.snap();
}

void TollhartStereoAmp::process(int frames) {
  const float* left = getInput(1);
  const float* right = getInput(2);
  const float* balance = getInput(3);
  float* outLeft = getOutput(1);
  float* outRight = getOutput(2);
  const float g = gain.value();
  const float p = pan.value();
  SmoothVar& l = glides[0];
  SmoothVar& r = glides[1];
  for (int i = 0; i < frames; ++i) {
    balanceModulation = balance[i];
    // Both glides must have ended before they are aimed again, so a balance that keeps moving is
    // followed in successive 2 ms ramps. Changes made during a ramp wait for its end.
    if (!l.isRamping() && !r.isRamping())
      setTargets(g, p, balanceModulation);
    outLeft[i] = l.value * left[i];
    outRight[i] = right[i] * r.value;
    l.step();
    r.step();
  }
}

// ------------------------------------------------- TollhartStereoVolumeModule

void TollhartStereoVolumeModule::init(std::istream&) {
  gain.init(1, 0.0f, 2.0f, 1.0f, static_cast<int>(sampleRate / 1000), "gain", 11);
  addParameter(&gain, 0);
}

void TollhartStereoVolumeModule::process(int frames) {
  const float* left = getInput(1);
  const float* right = getInput(2);
  float* outLeft = getOutput(1);
  float* outRight = getOutput(2);
  const float g = gain.currentValue();
  for (int i = 0; i < frames; ++i) {
    outLeft[i] = g * left[i];
    outRight[i] = g * right[i];
  }
  t_smooth_var& s = *gain.getSmoothVar(0);
  // Moves the ramp on by the block's frames, or fewer if it ends sooner. A ramp of 48 steps is
  // over after one 64-frame block: that block has the old gain throughout, the next one the new
  // gain.
  for (int i = 0; i < frames && s.step(); ++i) {
  }
}

// ----------------------------------------------- TollhartMidiModulationSource

void TollhartMidiModulationSource::init(std::istream&) {
  for (int k = 0; k < 3; ++k) {
    raw[k] = 0;
    values[k] = 0.0f;
    filled[k] = 0;
  }
  markInput(1);
}

// raw and values survive, so the next block writes the last known bend, wheel and pressure again
// and does not fall back to 0.
void TollhartMidiModulationSource::reset() {
  StandardModule::reset();
  // A graph reset clears the signal buffers: every output is written again.
  for (int& f : filled)
    f = 0;
}

void TollhartMidiModulationSource::process(int frames) {
  float* out[3] = {getOutput(1), getOutput(2), getOutput(3)};
  // For each output, the frame up to which this block has been written; the rest is still due.
  int position[3] = {0, 0, 0};
  bool changed[3] = {false, false, false};
  const auto fill = [](float* buffer, int from, int to, float value) {
    for (int i = from; i < to; ++i)
      buffer[i] = value;
  };
  if (const MidiEventList* events = getInputSignal(1)) {
    for (uint32_t e = 0; e < events->count; ++e) {
      const MidiEvent& event = events->eventAtConst(e);
      // Stopping here, and filling only forwards below, relies on events sorted by frame.
      if (event.frame >= static_cast<uint32_t>(frames))
        break;
      // Data bytes are 7-bit: a byte above 127 is taken as its low 7 bits.
      const int data1 = event.data1 & 0x7F;
      const int data2 = event.data2 & 0x7F;
      int k;
      int value;
      float scaled;
      // The mask drops the channel bits, so events of all channels act on the same three values.
      switch (event.status & 0xF0) {
      case 0xE0:
        k = 0;
        // The centre, data2 = 64 and data1 = 0, gives 0. The range is uneven, -8192 to 8191, so
        // each side has its own scale and both ends reach exactly -1 and about 1.
        value = data2 * 128 + data1 - 8192;
        scaled = value < 0 ? static_cast<float>(value) / 8192.0f
                           : static_cast<float>(value) * 0.00012208521f;
        break;
      case 0xB0:
        if (data1 != 1)
          continue;
        k = 1;
        value = data2;
        scaled = static_cast<float>(data2) * 0.007874016f;
        break;
      case 0xD0:
        k = 2;
        value = data1;
        scaled = static_cast<float>(data1) * 0.007874016f;
        break;
      default:
        continue;
      }
      // A repeated value leaves changed unset, so an output that already holds it need not be
      // written again.
      if (value == raw[k])
        continue;
      const int frame = static_cast<int>(event.frame);
      // Writes the old value up to the event before taking the new one. Bends at frames 10 and 40
      // of a 64-frame block give the old value on 0 to 9, the first on 10 to 39 and the second on
      // 40 to 63.
      fill(out[k], position[k], frame, values[k]);
      raw[k] = value;
      values[k] = scaled;
      position[k] = frame;
      changed[k] = true;
    }
  }
  for (int k = 0; k < 3; ++k) {
    if (changed[k] || filled[k] < frames) {
      fill(out[k], position[k], frames, values[k]);
      // A change after frame 0 leaves two or more values in the buffer, so 0 makes the next block
      // write it whole. Once one value fills the buffer, later blocks of the same or smaller size
      // skip it. This needs the buffer to stay untouched between blocks.
      filled[k] = position[k] == 0 ? frames : 0;
    }
  }
}
