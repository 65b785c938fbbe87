#include "modular/sync_input_port.h"

#include <cmath>

CSyncInputPort::~CSyncInputPort() = default;

int CSyncInputPort::isAttached() const { return 0; }

int CSyncInputPort::isHostSynced() const { return isAttached(); }

void CSyncInputPort::advance(int samples, float rate) {
  current = next;
  const float beats = static_cast<float>(samples) / (rate / next.tempo * 60.0f);
  const double position = next.position + beats;
  // A rate of 0 (or a broken tempo) must not leave an infinite or NaN beat
  // counter behind for good: the counter then stands still.
  if (std::isfinite(position)) {
    next.position = position;
  }
}

int KvfSyncInputPort::isAttached() const { return 1; }

void KvfSyncInputPort::advance(int samples, float rate) {
  if (!transport) {
    CSyncInputPort::advance(samples, rate);
    return;
  }
  current.tempo = static_cast<float>(transport->tempo);
  current.running = transport->playing;
  // A stopped transport keeps the beat counter running from the position
  // predicted at the end of the previous block.
  current.position = transport->playing ? transport->ppq : next.position;
  next = current;
  const float predicted = current.samplesToBeats(samples, rate);
  if (std::isfinite(predicted)) {
    next.position = predicted;
  }
}
