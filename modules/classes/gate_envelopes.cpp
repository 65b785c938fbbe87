#include "modules/classes/gate_envelopes.h"

#include "modular/module.h"
#include "modular/module_helpers.h"
#include "modules/classes/direct_parameter_setup.h"

namespace {

// Gate levels above this are on.
constexpr float kGateThreshold = 0.1f;
// Per-frame fall of a legato-smoothed gate level.
constexpr float kLegatoFall = 0.95f;

// An envelope at rest on 0 at the module's rate, before its segments are
// added.
void prepare_envelope(MultiSegmentEnvelope& e, unsigned rate) {
  e.sampleRate = static_cast<float>(rate);
  e.shortRate = static_cast<float>(rate);
  e.value = 0.0f;
  e.duration = 0.0f;
  e.target = 0.0f;
  e.remaining = 0;
  e.linear = true;
}

}  // namespace

// ---------------------------------------------------- VoltaraOstrel2FilterEnv

void VoltaraOstrel2FilterEnv::init(std::istream&) {
  silent = false;
  amplitude = 1.0f;
  previousLevel = 0.0f;
  prepare_envelope(envelope, sampleRate);
  envelope.addSegment(1.0f, 1.0f, 1, true);  // the decay: exponential, held at its end
  envelope.addSegment(1.0f, 1.0f, 0, false); // the release: linear
  // Every note start puts v back to 0 and starts the decay afresh.
  envelope.retrigger = true;
  envelope.retriggerTime = 0.0f;
  envelope.startLevel = 0.0f;
  direct_parameter_setup(decayTime, 1, "decay", -kDirectParameterLimit, kDirectParameterLimit, 1.0f);
  direct_parameter_setup(releaseTime, 2, "release", -kDirectParameterLimit, kDirectParameterLimit,
                         0.1f);
  direct_parameter_setup(ampMod, 3, "amp_mod", -kDirectParameterLimit, kDirectParameterLimit,
                         0.0f);
  direct_parameter_setup(legato, 4, "legato", -kDirectParameterLimit, kDirectParameterLimit, 0.0f);
  addParameter(&decayTime, 0);
  addParameter(&releaseTime, 0);
  addParameter(&ampMod, 0);
  addParameter(&legato, 0);
}

void VoltaraOstrel2FilterEnv::parameterChanged(int id, int) {
  if (id == 1)
    envelope.setSegmentTime(0, decayTime.value);
  else if (id == 2)
    envelope.setSegmentTime(1, releaseTime.value);
}

void VoltaraOstrel2FilterEnv::reset() {
  StandardModule::reset();
  envelope.reset();
  silent = false;
}

int VoltaraOstrel2FilterEnv::query(int kind) {
  if (kind == CTRL_CAN_STOP_VOICE)
    return envelope.current == -1 && silent ? 1 : 0;
  return 0;
}

void VoltaraOstrel2FilterEnv::process(int frames) {
  const float* gateIn = getInput(1);
  const float* modIn = getInput(2);
  float* out = getOutput(1);
  float* gateOut = getOutput(2);
  const float smoothing = legato.value;
  bool allZero = true;
  for (int i = 0; i < frames; ++i) {
    float a = gateIn[i];
    if (!(a == a))
      a = 0.0f; // a level that is not a number is off
    float b = modIn[i] - 0.5f;
    if (!(b == b))
      b = 0.0f; // no modulation rather than a value no later note could leave
    bool on = false;
    bool gateOff = false;
    if (smoothing > 0.0f) {
      const float sum = a + previousLevel;
      a = kLegatoFall * (sum < 1.0f ? sum : 1.0f);
      if (a < kGateThreshold) {
        a = 0.0f;
        gateOff = true;
      }
    }
    if (!gateOff) {
      on = a > kGateThreshold;
      if (on && previousLevel <= kGateThreshold) {
        // Held within the float range, so that (1 - v) x amplitude stays a
        // number whatever amp_mod holds.
        float e = ampMod.value * b;
        e = e >= -126.0f ? (e <= 126.0f ? e : 126.0f) : (e == e ? -126.0f : 0.0f);
        amplitude = fast_exp2_inline(e);
      }
    }
    const float v = envelope.gate(on, b, b, 1);
    const float y = (1.0f - v) * amplitude;
    out[i] = y;
    gateOut[i] = on ? 1.0f : 0.0f;
    allZero = allZero && y == 0.0f;
    previousLevel = a;
  }
  silent = allZero;
}

// -------------------------------------------------- DirectDelayFadeEnvelope

void DirectDelayFadeEnvelope::init(std::istream&) {
  prepare_envelope(envelope, sampleRate);
  envelope.addSegment(0.0f, 0.0f, 0, false); // the delay
  envelope.addSegment(1.0f, 0.0f, 0, true);  // the fade, the sustain point
  // Every rising edge starts afresh from 0.
  envelope.retrigger = true;
  direct_parameter_setup(delay, 1, "Delay", 0.0f, kDirectParameterLimit, 0.0f);
  direct_parameter_setup(fade, 2, "Fade", 0.0f, kDirectParameterLimit, 0.0f);
  addParameter(&delay, 0);
  addParameter(&fade, 0);
}

void DirectDelayFadeEnvelope::parameterChanged(int id, int) {
  if (id == 1) {
    envelope.setSegmentTime(0, delay.value);
  } else if (id == 2) {
    envelope.setSegmentTime(1, fade.value);
    // A fade of a sample or more runs to its end whatever the gate does; a
    // shorter one has no release, so a gate that falls stops the envelope
    // where it stands.
    const bool runs = static_cast<float>(sampleRate) * fade.value >= 1.0f;
    envelope.freeRun = runs;
    envelope.stopWithoutRelease = !runs;
  }
}

void DirectDelayFadeEnvelope::resetEnvelope() { envelope.reset(); }

void DirectDelayFadeEnvelope::process(int frames) {
  const float* gateIn = getInput(1);
  float* out = getOutput(1);
  for (int j = 0; j < frames; ++j)
    out[j] = envelope.gate(gateIn[j] > 0.5f, 0.0f, 0.0f, 1);
  for (int i = 2; i <= numInputs; ++i) {
    if (!isInputConnected(i) || !isOutputConnected(i))
      continue;
    const float* in = getInput(i);
    float* scaled = getOutput(i);
    for (int j = 0; j < frames; ++j)
      scaled[j] = out[j] * in[j];
  }
}
