#include "modules/classes/stereo_lfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "modular/module_ports.h"
#include "modular/sync_input_port.h"
#include "modules/classes/float_bits.h"
#include "modules/classes/held_runs.h"
#include "modular/toolkit/record_dsp.h"
#include "platform/random15.h"

namespace {

// x brought into [0, 1).
float wrapUnit(float x) {
  if (!(x >= 0.0f && x < 1.0f)) {
    x -= std::floor(x);
    if (!(x < 1.0f) || !(x >= 0.0f))
      x = 0.0f; // rounding up to 1, or a value that is not a number
  }
  return x;
}

constexpr int kWaveformKinds[7] = {
    ZvStereoLfoModule::kSine,       ZvStereoLfoModule::kSquare,   ZvStereoLfoModule::kTriangle,
    ZvStereoLfoModule::kRampUp,     ZvStereoLfoModule::kRampDown, ZvStereoLfoModule::kSampleHold,
    ZvStereoLfoModule::kRandomRamp};

} // namespace

const float ZvStereoLfoModule::kSyncRateValues[kSyncRates] = {
    8.0f,  6.0f,           4.0f,    3.0f,          2.0f,   1.5f,          1.0f,    0.75f,
    0.5f,  0.375f,         1.0f / 3, 0.3125f,      0.25f,  0.1875f,       1.0f / 6, 0.125f,
    1.0f / 12, 0.0625f,    1.0f / 24, 0.03125f,    1.0f / 48, 0.015625f};

float ZvStereoLfoModule::drawRandom() {
  return static_cast<float>(kvf_rand()) / 32768.0f * 2.0f - 1.0f;
}

int ZvStereoLfoModule::waveformKind(float item) {
  int i = parameter_trunc_int(item);
  i = i < 0 ? 0 : (i > 6 ? 6 : i);
  return kWaveformKinds[i];
}

float ZvStereoLfoModule::syncRateLength(float item) {
  int i = parameter_trunc_int(item);
  i = i < 0 ? 0 : (i >= kSyncRates ? kSyncRates - 1 : i);
  return kSyncRateValues[i];
}

float ZvStereoLfoModule::syncedIncrement(double tempo, unsigned sampleRate, float syncRateItem) {
  return tempo / (static_cast<float>(sampleRate) * 240.0f * syncRateLength(syncRateItem));
}

void WaveLfoModule::initWaveParameters() {
  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  waveform.init(1, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down",
                "Sample and Hold", "Random Ramp", nullptr);
  rate.init(2, 0.01f, 10.0f, 2.0f, "rate", 3);
  sync.init(3, 0, "sync", "Off", "On", nullptr);
  syncRate.init(4, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1", "3/4", "1/2", "3/8",
                "1/3", "5/16", "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24", "1/32", "1/48",
                "1/64", nullptr);
}

void WaveLfoModule::addWaveParameters() {
  addParameter(&onOff, 0);
  addParameter(&waveform, 0);
  addParameter(&rate, 0);
  addParameter(&sync, 0);
  addParameter(&syncRate, 0);
  addParameter(&amount, 0);
}

float ZvStereoLfoModule::Shape::value(float g) const {
  switch (kind) {
  case kSquare: return g < width ? -1.0f : 1.0f;
  case kTriangle: return g < width ? 4.0f * g - 1.0f : 3.0f - 4.0f * g;
  case kSine: return sine_quintic(g);
  case kRampUp: return 2.0f * g - 1.0f;
  case kRampDown: return 1.0f - 2.0f * g;
  case kSampleHold: return nextRandom;
  case kRandomRamp: return (1.0f - g) * previousRandom + g * nextRandom;
  default: return 0.0f;
  }
}

void ZvStereoLfoModule::init(std::istream&) {
  initWaveParameters();
  amount.init(5, 0.0f, 1.0f, 1.0f, static_cast<int>(sampleRate / 1000), "amount", 22);
  stereoMode.init(6, 1, "stereo_mode", "Spin", "Phase", nullptr);
  relativeSpin.init(7, 0.0f, 1.0f, 0.5f, "relative_spin", 6);
  relativePhase.init(8, 0.0f, 1.0f, 0.0f, "relative_phase", 1);
  phaseParameter.init(9, 0.0f, 1.0f, 0.0f, "phase", 1);

  for (Shape& s : shape) {
    s.kind = kSine;
    s.width = 0.5f;
    s.nextRandom = 0.0f;
    s.previousRandom = 0.0f;
    s.lastPhase = 0.0f;
  }
  randomDrawn = false;
  phase[0] = phase[1] = 0.0f;
  increment[0] = increment[1] = 0.0f;
  rateFactor = 1.0f;
  forgetClock();
  lastPhaseParameter = phaseParameter.value();

  addWaveParameters();
  addParameter(&stereoMode, 0);
  addParameter(&relativeSpin, 0);
  addParameter(&relativePhase, 0);
  addParameter(&phaseParameter, 0);
}

bool ZvStereoLfoModule::syncOn() const { return sync.value() >= 0.5f; }

bool ZvStereoLfoModule::phaseMode() const { return stereoMode.value() >= 0.5f; }

float ZvStereoLfoModule::syncedIncrement() const {
  return syncedIncrement(clock->current.tempo, sampleRate, syncRate.value());
}

void ZvStereoLfoModule::stereoOffset() {
  if (syncOn() || phaseMode()) {
    phase[1] = wrapUnit(phase[0] + relativePhase.value());
    increment[1] = increment[0];
  } else {
    increment[1] = increment[0] * (1.0f + relativeSpin.value());
  }
}

void ZvStereoLfoModule::parameterChanged(int id, int mode) {
  switch (id) {
  case 65535:
    // Switching on by a message starts at the amount's target, without a
    // glide; switching off by one fades the output out over 20 ms, so that
    // what it drives does not jump.
    fadeOut = 0;
    if (mode == 2 && onOff.value() >= 0.5f)
      StandardModule::reset();
    else if (mode == 2 && running) {
      fadeOut = fadeLength();
      fadeLevel = amount.currentValue();
    }
    break;
  case 6:
  case 7:
  case 8:
    stereoOffset();
    if (id == 6 && !phaseMode() && !syncOn())
      phase[1] = wrapUnit(phase[0] * (1.0f + relativeSpin.value()));
    break;
  case 9:
    phase[0] = wrapUnit(phase[0] + (phaseParameter.value() - lastPhaseParameter));
    stereoOffset();
    lastPhaseParameter = phaseParameter.value();
    break;
  case 3:
    if (syncOn() && clock) {
      increment[0] = syncedIncrement();
    } else {
      increment[0] = rate.value() / static_cast<float>(sampleRate);
      if (!phaseMode())
        phase[1] = wrapUnit(phase[0] * (1.0f + relativeSpin.value()));
    }
    stereoOffset();
    break;
  case 2:
    if (!syncOn()) {
      increment[0] = rate.value() / static_cast<float>(sampleRate);
      stereoOffset();
    }
    break;
  case 1: {
    shape[0].kind = shape[1].kind = waveformKind(waveform.value());
    rateFactor = shape[0].kind == kSampleHold ? 2.0f : 1.0f;
    break;
  }
  default:
    break;
  }
}

void ZvStereoLfoModule::reset() {
  amount.snap();
  fadeOut = 0;
}

int ZvStereoLfoModule::fadeLength() const { return std::max(1, static_cast<int>(sampleRate / 50)); }

void ZvStereoLfoModule::process(int frames) {
  float* out[2] = {getOutput(1), getOutput(2)};
  const bool off = onOff.value() < 0.5f;
  running = !off || fadeOut > 0;
  if (!running) {
    // Off: zeros, said to hold through the block, so that the modules that
    // read them compute once; a block that holds them already from the last
    // one is left as it is.
    for (int c = 0; c < 2; ++c) {
      const bool zeros = module_output_held(record, c + 1) >= frames && frames > 0 && same_bits(out[c][0], 0.0f);
      if (!zeros)
        std::fill(out[c], out[c] + frames, 0.0f);
      module_set_output_held(record, c + 1, frames, zeros);
    }
    return;
  }
  // What each output held before this block: a block that writes the same
  // held value again leaves its readers' stamps where they were.
  int heldBefore[2];
  float firstBefore[2];
  for (int c = 0; c < 2; ++c) {
    heldBefore[c] = frames > 0 && out[c] ? module_output_held(record, c + 1) : 0;
    firstBefore[c] = heldBefore[c] > 0 ? out[c][0] : 0.0f;
  }
  // The random levels are drawn when the generator first runs, on the
  // thread that runs it: a module that stays off draws nothing, and leaves
  // that thread's sequence to the modules that use it.
  if (!randomDrawn) {
    for (Shape& s : shape) {
      s.nextRandom = drawRandom();
      s.previousRandom = s.nextRandom;
      s.nextRandom = drawRandom();
    }
    randomDrawn = true;
  }
  const bool synced = syncOn();
  if (synced && clock) {
    if (clockStarted()) {
      // A transport start begins both channels at the chosen phase.
      phase[0] = phaseParameter.value();
      phase[1] = wrapUnit(phase[0] + relativePhase.value());
    }
    increment[0] = increment[1] = syncedIncrement();
  }
  // In sync or Phase mode both channels share one random sequence.
  const bool shareRandom = synced || phaseMode();
  // An output no net takes is not written (the tremolo's right channel): its
  // phase runs on and its random levels are drawn as ever, so that the
  // other channel, the draws of every module after it and a later
  // connection find what they would have.
  const bool heard[2] = {module_output_connected(record, 1), module_output_connected(record, 2)};
  const double fadeAngle = 3.141592653589793 / fadeLength();
  for (int i = 0; i < frames; ++i) {
    float level = amount.currentValue();
    if (off) {
      // A raised cosine from the level it had, whose slope is 0 at both
      // ends: a gain it drives bends without a corner (an amount that moves
      // with the switch, as a depth going to 0 does, is not followed).
      level = fadeLevel * static_cast<float>(0.5 - 0.5 * std::cos(fadeAngle * fadeOut));
      if (fadeOut > 0)
        --fadeOut;
    }
    for (int c = 0; c < 2; ++c) {
      Shape& s = shape[c];
      if (heard[c])
        out[c][i] = level * s.value(phase[c]);
      s.lastPhase = phase[c];
      phase[c] += increment[c] * rateFactor;
      if (!(phase[c] < 1.0f)) {
        s.previousRandom = s.nextRandom;
        s.nextRandom = c == 1 && shareRandom ? shape[0].nextRandom : drawRandom();
        phase[c] = wrapUnit(phase[c]);
      } else if (phase[c] < 0.0f) {
        phase[c] = wrapUnit(phase[c]); // a host reporting a negative tempo
      }
    }
    for (t_smooth_var* v : smoothedValues)
      v->step();
  }
  // Each output's leading run of frame 0's value, as its readers may skip
  // it: a sample-and-hold level holds between its draws, so that the
  // voices' strike values, which read it, compute once a run.
  for (int c = 0; c < 2; ++c) {
    if (frames <= 0 || !out[c] || !heard[c]) {
      module_set_output_held(record, c + 1, 0);
      continue;
    }
    uint32_t first;
    std::memcpy(&first, out[c], sizeof first);
    const int held = held_run_end(out[c], first, 1, frames);
    const bool unchanged = held >= frames && heldBefore[c] >= frames && same_bits(out[c][0], firstBefore[c]);
    module_set_output_held(record, c + 1, held > 1 ? held : 0, unchanged);
  }
}
