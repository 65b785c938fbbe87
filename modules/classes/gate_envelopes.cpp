#include "modules/classes/gate_envelopes.h"

#include "modular/module.h"
#include "modular/module_helpers.h"
#include "modular/parameter_list.h"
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

// ------------------------------------------------------------ QdVadsr2Module

namespace {

enum { kLoopOff = 0, kLoopAD = 1, kLoopADR = 2, kLoopOnce = 3 };

// Segment curve of a curve switch: 0 linear at position 0, else 1
// exponential.
int curve_of(const EnumParameter& p) { return p.getPosition() != 0 ? 1 : 0; }

}  // namespace

void QdVadsr2Module::init(std::istream&) {
  silent = false;
  zeroFrames = 0;
  setVersion(2);
  prepare_envelope(envelope, sampleRate);
  envelope.retriggerTime = 0.001f;
  envelope.addSegment(1.0f, 1.0f, 0, false); // attack
  envelope.addSegment(0.0f, 1.0f, 0, false); // decay to the sustain level
  envelope.addSegment(0.0f, 1.0f, 0, true);  // timed sustain, the sustain point
  envelope.addSegment(0.0f, 1.0f, 0, false); // release ("Once": second attack)
  envelope.addSegment(0.0f, 1.0f, 0, false); // "Once": release
  attack.init(1, 0.0001f, 30.0f, 0.1f, "attack", 14);
  decay.init(2, 0.001f, 30.0f, 1.0f, "decay", 14);
  sustain.init(3, 0.0f, 1.0f, 1.0f, "sustain", 1);
  sustainTime.init(4, 0.1f, 1000.0f, 1000.0f, "sustain_time", 14);
  releaseTime.init(5, 0.001f, 30.0f, 0.1f, "release", 14);
  ampMod.init(6, 0.0f, 8.0f, 0.0f, "amp_mod", 0);
  attackMod.init(7, 0.0f, 8.0f, 0.0f, "attack_mod", 0);
  linExp.init(8, 1, "lin_exp", "Lin", "Exp", nullptr);
  linExpD.init(9, 1, "lin_expD", "Lin", "Exp", nullptr);
  linExpS.init(10, 1, "lin_expS", "Lin", "Exp", nullptr);
  linExpR.init(11, 1, "lin_expR", "Lin", "Exp", nullptr);
  legato.init(13, 0, "legato", "Off", "On", nullptr);
  freeRun.init(14, 0, "free_run", "Off", "On", nullptr);
  loop.init(15, 0, "loop", "Off", "AD", "ADR", "Once", nullptr);
  onOff.init(65535, 1, "on_off", "Off", "On", nullptr);
  linExpNotSaved.init(12, 1, "lin_exp_not_saved", "Lin", "Exp", nullptr);
  Parameter* list[] = {&attack, &decay,   &sustain, &sustainTime, &releaseTime, &ampMod,
                       &attackMod, &linExp, &linExpD, &linExpS,   &linExpR,     &legato,
                       &freeRun, &loop,   &onOff};
  for (Parameter* p : list)
    addParameter(p, 0);
  addParameter(&linExpNotSaved, PARAM_NO_LOAD | PARAM_NO_SAVE);
}

// Every segment takes the curve of a curve switch at that position.
void QdVadsr2Module::setAllCurves(int position) {
  const int curve = position != 0 ? 1 : 0;
  for (unsigned k = 0; k < 5; ++k)
    envelope.setSegmentCurve(k, curve);
}

void QdVadsr2Module::applyLoop() {
  const int mode = loop.getPosition();
  const bool timedSustain = mode == kLoopOff || mode == kLoopOnce;
  const float sustainLength = freeRun.getPosition() != 0 ? 0.0f : sustainTime.value();
  envelope.setSegmentTime(2, timedSustain ? sustainLength : 0.0f);
  if (mode == kLoopAD)
    envelope.setLoop(0, 2);
  else if (mode == kLoopADR)
    envelope.setLoop(0, 4);
  else
    envelope.setLoop(-1, -1);
  if (mode == kLoopOnce) {
    // A second attack to full level after the timed sustain, then the
    // release in segment 4.
    envelope.setSegmentLevel(3, 1.0f);
    envelope.setSegmentCurve(3, curve_of(linExp));
    envelope.setSegmentTime(3, attack.value());
    envelope.setSegmentTimeMod(3, attackMod.value());
  } else {
    envelope.setSegmentLevel(3, 0.0f);
    envelope.setSegmentCurve(3, curve_of(linExpR));
    envelope.setSegmentTime(3, releaseTime.value());
    envelope.setSegmentTimeMod(3, 0.0f);
  }
  if (mode == kLoopADR || mode == kLoopOnce) {
    envelope.setSegmentCurve(4, curve_of(linExpR));
    envelope.setSegmentTime(4, releaseTime.value());
  } else {
    envelope.setSegmentTime(4, 0.0f);
  }
}

void QdVadsr2Module::parameterChanged(int id, int) {
  const bool once = loop.getPosition() == kLoopOnce;
  switch (id) {
  case 1:
    envelope.setSegmentTime(0, attack.value());
    if (once)
      envelope.setSegmentTime(3, attack.value());
    break;
  case 2:
    envelope.setSegmentTime(1, decay.value());
    break;
  case 3:
    envelope.setSegmentLevel(1, sustain.value());
    break;
  case 4: {
    const int mode = loop.getPosition();
    if ((mode == kLoopOff || mode == kLoopOnce) && freeRun.getPosition() == 0)
      envelope.setSegmentTime(2, sustainTime.value());
    break;
  }
  case 5:
    envelope.setSegmentTime(once ? 4 : 3, releaseTime.value());
    break;
  case 6:
    for (unsigned k : {0u, 1u, 3u})
      envelope.setSegmentLevelMod(k, ampMod.value());
    break;
  case 7:
    envelope.setSegmentTimeMod(0, attackMod.value());
    if (once)
      envelope.setSegmentTimeMod(3, attackMod.value());
    break;
  case 8:
    if (getVersion() > 1) {
      envelope.setSegmentCurve(0, curve_of(linExp));
      if (once)
        envelope.setSegmentCurve(3, curve_of(linExp));
    } else {
      // Older states: one switch for every curve.
      setAllCurves(linExp.getPosition());
      for (EnumParameter* p : {&linExpD, &linExpS, &linExpR}) {
        p->setPosition(linExp.getPosition());
        notifyParameter(p);
      }
    }
    break;
  case 9:
    envelope.setSegmentCurve(1, curve_of(linExpD));
    break;
  case 10:
    envelope.setSegmentCurve(2, curve_of(linExpS));
    break;
  case 11:
    envelope.setSegmentCurve(once ? 4 : 3, curve_of(linExpR));
    break;
  case 12:
    setAllCurves(linExpNotSaved.getPosition());
    for (EnumParameter* p : {&linExp, &linExpD, &linExpS, &linExpR}) {
      p->setPosition(linExpNotSaved.getPosition());
      notifyParameter(p);
    }
    break;
  case 13:
    // Without legato a new gate glides from the present value to the start
    // level in the retrigger time; with it the envelope goes on.
    envelope.retrigger = legato.value() < 0.5f;
    break;
  case 14: {
    envelope.freeRun = freeRun.getPosition() == 1;
    const int mode = loop.getPosition();
    const bool untimed = freeRun.getPosition() != 0 || mode == kLoopAD || mode == kLoopADR;
    envelope.setSegmentTime(2, untimed ? 0.0f : sustainTime.value());
    break;
  }
  case 15:
    applyLoop();
    break;
  default:
    break;
  }
}

void QdVadsr2Module::reset() {
  envelope.reset();
  silent = false;
  zeroFrames = 0;
  legatoHold = 0.0f;
}

int QdVadsr2Module::query(int kind) {
  if (kind == CTRL_CAN_STOP_VOICE)
    return envelope.current == -1 && silent ? 1 : 0;
  return 0;
}

void QdVadsr2Module::process(int frames) {
  const float* gateIn = getInput(1);
  const float* modIn = getInput(2);
  float* o1 = getOutput(1);
  float* o2 = getOutput(2);
  float* o3 = getOutput(3);
  bool quiet = true;
  if (onOff.getPosition() == 0) {
    // Output 1 is known to hold zeros from the last block when that block
    // was silent and as long as this one.
    if (!(silent && frames <= zeroFrames))
      for (int i = 0; i < frames; ++i)
        o1[i] = 0.0f;
    for (int i = 0; i < frames; ++i) {
      const bool on = gateIn[i] > kGateThreshold;
      o2[i] = on ? 1.0f : 0.0f;
      o3[i] = 1.0f;
      quiet = quiet && !on;
    }
  } else {
    const bool smoothing = legato.getPosition() != 0;
    for (int i = 0; i < frames; ++i) {
      float g = gateIn[i];
      if (!(g == g))
        g = 0.0f; // a level that is not a number is off
      bool on;
      if (smoothing) {
        const float sum = g + legatoHold;
        const float h = sum < 1.0f ? sum : 1.0f;
        legatoHold = kLegatoFall * h < kGateThreshold ? 0.0f : kLegatoFall * h;
        on = h > kGateThreshold;
      } else {
        legatoHold = g;
        on = g > kGateThreshold;
      }
      float a = modIn[i] - 0.5f;
      if (!(a == a))
        a = 0.0f;
      const float v = envelope.gate(on, a, a, 1);
      o1[i] = v;
      o2[i] = v;
      o3[i] = v;
      quiet = quiet && v == 0.0f;
    }
  }
  silent = quiet;
  zeroFrames = quiet ? frames : 0;
}
