/*
 * Keeps a phase and advances it by an increment that comes either from a tempo or from the
 * measured spacing of external clock pulses. The setters change the tempo or the mode and refresh
 * the increment; tempo_clock_step applies it once per sample. init comes first, since the
 * increment depends on the sample rate it stores.
 */
#include "modules/classes/tempo_clock.h"

#include "modular/toolkit/tempo_sync.h"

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

float tempo_clock_step(TempoClock& c, float clockIn, float resetIn) {
  if (c.gateRestart && resetIn > 0.5f && !(c.lastGate > 0.5f))
    c.restartPending = true;
  if (c.externalSync) {
    // Held at the largest int, since one more count would overflow.
    if (c.clockCount < 2147483647)
      ++c.clockCount;
    if (clockIn > 0.5f && !(c.lastClock > 0.5f)) {
      if (c.firstClock) {
        c.firstClock = false;
      } else {
        // With 100 samples between edges and clockScale 1 this is 1 / 24000 of a cycle per sample.
        const float increment =
            1.0f / (static_cast<float>(c.clockCount) * 240.0f * c.clockScale);
        c.increment = increment < 0.5f ? increment : 0.5f;
      }
      c.clockCount = 0;
    }
  }
  c.phase += c.increment;
  if (c.phase > 1.0f)
    c.phase -= 1.0f;
  // Done after the advance, so the restarting sample answers startPhase itself and not startPhase
  // plus one increment.
  if (c.restartPending) {
    c.phase = c.startPhase;
    c.restartPending = false;
  }
  c.lastClock = clockIn;
  c.lastGate = resetIn;
  return c.phase;
}

void tempo_clock_follow_speed(TempoClock& c, float speed) {
  if (speed != c.tempo)
    c.setTempo(speed);
}

void tempo_clock_follow_sync_index(TempoClock& c, int index, float speed) {
  if (index >= 1 && index < kSyncDivisionCount) {
    c.clockScale = get_sync_division_table()[index] * 0.25f;
    c.setExternalSync(true);
  } else if (c.externalSync) {
    // The mode goes first: updateRate leaves the increment alone while externalSync is set.
    c.setExternalSync(false);
    c.setTempo(speed);
  }
}

