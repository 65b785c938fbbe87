// The level that strikes close together share, apart from the module layer.
//
// Struck at once, the voices of a chord add: their first swings (and the
// strikes' contact) lie together, so a chord of eight stands up to eight
// times as high as one of its notes. A player's chord is struck as one
// gesture, and its strikes share one force: each note-on counts as a strike
// for `window` frames from its own frame on, and while n strikes count, every
// strike (and the one made at that frame) sounds at
//   share(n) = 1                                   for n <= threshold,
//   share(n) = (threshold / n) ^ exponent          above it,
// so that a note struck alone, or with a few others, keeps its level, and a
// chord's peak grows more slowly than its count of notes. Strikes past the
// memory's room (kMostStrikes within one window) count as kMostStrikes.
#pragma once

#include <cstdint>

#include "modular/midi_event_list.h"
#include "modules/midi/midi_event_logic.h"

class MalletStrikeShareCore {
public:
  static constexpr int kMostStrikes = 128;

  // The window in seconds, the count up to which strikes keep their level,
  // and the exponent above it, as read from a creation line; values that are
  // not finite or out of range take the nearest allowed (window 1 frame to
  // 1 s, threshold 1..kMostStrikes, exponent 0..2). Forgets every strike.
  void setup(float sampleRate, float windowSeconds, float threshold, float exponent);

  // Forgets every strike: the share is 1 again.
  void reset();

  // Writes frames [0, frames) of out: the share as the events' note-ons
  // (velocity above 0, not a key-up mark of the damper pedal) at their
  // frames make it, and as strikes leave the window. Events at or past
  // `frames` are left for no one (the block ends there); an event earlier
  // than one before it counts at the later one's frame. Calls held(from, to,
  // value) for each run written. Answers false, writing nothing, when the
  // block would be the share held throughout and `unchangedFrames` (the
  // frames of out known to hold `current()` already) covers it.
  template <class Held>
  bool process(const MidiEventList* events, float* out, int frames, int unchangedFrames, Held&& held);

  float current() const { return shares_[count_]; }
  int count() const { return count_; }
  int window() const { return window_; }

private:
  void forgetBefore(int64_t time);
  void strike(int64_t time);

  float shares_[kMostStrikes + 1] = {};
  int64_t times_[kMostStrikes] = {};
  int first_ = 0; // oldest strike remembered
  int count_ = 0;
  int window_ = 1;
  int64_t now_ = 0; // frames since setup at frame 0 of the block
};

template <class Held>
bool MalletStrikeShareCore::process(const MidiEventList* events, float* out, int frames,
                                    int unchangedFrames, Held&& held) {
  if (frames <= 0)
    return false;
  const uint32_t eventCount = events ? events->count : 0;
  // Nothing counts and nothing comes: the block holds the share of no
  // strike, which may be there already.
  if (count_ == 0 && eventCount == 0) {
    now_ += frames;
    held(0, frames, shares_[0]);
    if (unchangedFrames >= frames)
      return false;
    for (int i = 0; i < frames; ++i)
      out[i] = shares_[0];
    return true;
  }
  uint32_t e = 0;
  int i = 0;
  while (i < frames) {
    forgetBefore(now_ + i);
    for (; e < eventCount; ++e) {
      const MidiEvent& event = events->eventAtConst(e);
      if (static_cast<int64_t>(event.frame) > i)
        break;
      if (midi_is_note_on(event) && !midi_is_key_up_mark(event))
        strike(now_ + i);
    }
    int next = frames;
    if (e < eventCount && static_cast<int64_t>(events->eventAtConst(e).frame) < next)
      next = static_cast<int>(events->eventAtConst(e).frame);
    if (count_ > 0) {
      const int64_t leaves = times_[first_] + window_ - now_;
      if (leaves < next)
        next = static_cast<int>(leaves);
    }
    const float value = shares_[count_];
    for (int k = i; k < next; ++k)
      out[k] = value;
    held(i, next, value);
    i = next;
  }
  now_ += frames;
  return true;
}
