#include "modules/classes/tempo_clock.h"

namespace {

const float ONE_SIXTIETH = 0.016666668f;

} // namespace

void TempoClock::init(float rate) {
  sampleRate = rate;
  phase = 0.0f;
  increment = 0.0f;
  startPhase = 0.0f;
  tempo = 120.0f;
  clockScale = 1.0f;
  gateRestart = false;
  lastGate = 0.0f;
  restartPending = true;
  firstClock = false;
  externalSync = false;
  lastClock = 0.0f;
  clockCount = 0;
  updateRate();
}

void TempoClock::setTempo(float bpm) {
  // Written so that NaN, like a negative tempo, stands the phase still.
  tempo = bpm >= 0.0f ? bpm : 0.0f;
  updateRate();
}

void TempoClock::setExternalSync(bool on) {
  if (!externalSync && on) {
    firstClock = true;
    clockCount = 0;
  }
  externalSync = on;
}

void TempoClock::updateRate() {
  if (externalSync) {
    return;
  }
  if (!(sampleRate > 0.0f)) {
    // No usable rate: stand still instead of producing inf or NaN.
    increment = 0.0f;
    return;
  }
  const float perSecond = tempo * ONE_SIXTIETH;
  const float nyquist = sampleRate / 2.0f;
  increment = (perSecond < nyquist ? perSecond : nyquist) / sampleRate;
}
