/*
 * Spreads one stream of MIDI events over per-voice event lists, each voice playing one note at a
 * time. process takes the polyphony and strategy, carries out a pending reset and then walks the
 * events: with several voices a note-on passes through chooseVoice and voiceOn, while a single
 * voice uses separate mono state that falls back to the latest key still held. One counter stamps
 * both the starts and the releases of voices, so the lowest stamp finds the voice free the longest
 * or sounding the longest. The output lists are known only while process runs.
 */
#include "modules/midi/polyphony_logic.h"

#include <cstring>

#include "modules/midi/midi_event_logic.h"

void PolyphonyLogic::clear() {
  activeCount = 0;
  roundRobinIndex = 0;
  // The counter starts above the voices' stamp of 0, so a voice never used is taken before one
  // that has been released.
  stampCounter = 1;
  for (Voice& v : voices)
    v = Voice{false, 0, 0, false};
  resetPending = false;
  monoNote = -1;
  std::memset(monoHeld, 0, sizeof monoHeld);
  std::memset(monoStamps, 0, sizeof monoStamps);
  monoStampCounter = 1;
  monoVelocity = 0;
  for (int& f : releaseFrames)
    f = -1;
}

void PolyphonyLogic::configure(int polyphony, int strategy) {
  // The lower limit of 1 also keeps the modulo in chooseRoundRobin from dividing by zero.
  n_ = polyphony < 1 ? 1 : (polyphony > MAX_VOICES ? MAX_VOICES : polyphony);
  strategy_ = strategy;
}

void PolyphonyLogic::append(int voice, uint32_t frame, uint8_t status, int data1, int data2) {
  // Without a list only the event is dropped; the callers still update their voice state.
  if (!outs_ || !outs_[voice])
    return;
  outs_[voice]->addEvent(frame, status, static_cast<uint8_t>(data1), static_cast<uint8_t>(data2));
}

void PolyphonyLogic::appendCopy(int voice, const MidiEvent& e) {
  if (outs_ && outs_[voice])
    outs_[voice]->addEventRecord(e);
}

void PolyphonyLogic::voiceOff(int voice, uint32_t frame, int velocity) {
  if (voice < 0 || voice >= MAX_VOICES || !voices[voice].active)
    return;
  releaseFrames[voice] = static_cast<int>(frame);
  append(voice, frame, 0x80, voices[voice].note, velocity);
  voices[voice].active = false;
  // From here on the stamp tells when the voice was released. Its note is left in place, so
  // chooseSmart can find the voice again for the same note.
  voices[voice].stamp = stampCounter++;
  activeCount -= 1;
}

void PolyphonyLogic::voiceOn(int voice, int note, int velocity, uint32_t frame) {
  if (voice < 0 || voice >= MAX_VOICES)
    return;
  // Releasing first lowers activeCount, so the increment below keeps it right. A release at frame
  // 10 moves the new note to frame 11.
  if (voices[voice].active)
    voiceOff(voice, frame, stealVelocity);
  // A voice released at this very frame starts its new note one frame later,
  // so that the note-off and the note-on never share a frame.
  if (static_cast<int64_t>(releaseFrames[voice]) == static_cast<int64_t>(frame))
    frame += 1;
  append(voice, frame, 0x90, note, velocity);
  voices[voice].active = true;
  voices[voice].keyUp = false;
  voices[voice].stamp = stampCounter++;
  voices[voice].note = note;
  activeCount += 1;
  wakeVoice(voice);
}

// Picks the inactive voice with the lowest stamp: of voices released with stamps 7 and 5, the one
// with 5. Returns -1 when none is to be had.
int PolyphonyLogic::freeVoiceReleasedLongestAgo() const {
  const int n = voiceCount();
  if (activeCount >= n)
    return -1;
  int best = -1;
  for (int v = 0; v < n; ++v) {
    if (voices[v].active)
      continue;
    if (best < 0 || voices[v].stamp < voices[best].stamp)
      best = v;
  }
  return best;
}

// With all voices sounding, the stamps are those of their note-ons, so the lowest belongs to the
// note held longest; equal stamps go to the lower index.
int PolyphonyLogic::oldestVoice() const {
  const int n = voiceCount();
  if (n <= 1)
    return 0;
  int best = 0;
  for (int v = 1; v < n; ++v)
    if (voices[v].stamp < voices[best].stamp)
      best = v;
  return best;
}

// Prefers a sounding voice whose key is already up, the oldest of them, so that a note still held
// down is cut only when there is no other choice.
int PolyphonyLogic::voiceToTake() const {
  const int n = voiceCount();
  int best = -1;
  for (int v = 0; v < n; ++v)
    if (voices[v].active && voices[v].keyUp && (best < 0 || voices[v].stamp < voices[best].stamp))
      best = v;
  return best >= 0 ? best : oldestVoice();
}

// With 4 voices, index 3 and voice 3 busy, a free voice 0 is taken and the index becomes 1. If all
// are busy, the voice at the index is taken and the index moves on by one.
int PolyphonyLogic::chooseRoundRobin() {
  const int n = voiceCount();
  // The stored index may date from a larger polyphony.
  const int start = roundRobinIndex % n;
  for (int k = 0; k < n; ++k) {
    const int v = (start + k) % n;
    if (!voices[v].active) {
      roundRobinIndex = (v + 1) % n;
      return v;
    }
  }
  roundRobinIndex = (start + 1) % n;
  return start;
}

// The voice that last played this note wins, sounding or not, so a repeated note does not spread
// over several voices.
int PolyphonyLogic::chooseSmart(int note) const {
  const int n = voiceCount();
  for (int v = 0; v < n; ++v)
    if (voices[v].note == note)
      return v;
  const int free = freeVoiceReleasedLongestAgo();
  return free >= 0 ? free : voiceToTake();
}

// Lets a note occupy up to two voices, so a repeat can start while the earlier one fades. From the
// second match on it reuses the first or last match: the inactive one if they differ, otherwise
// the one with the older stamp.
int PolyphonyLogic::chooseGlitchAvoider(int note) const {
  const int n = voiceCount();
  int first = -1, last = -1, matches = 0;
  bool allActive = true;
  for (int v = 0; v < n; ++v) {
    if (!voices[v].active)
      allActive = false;
    if (voices[v].note == note) {
      if (first < 0)
        first = v;
      last = v;
      ++matches;
    }
  }
  if (matches < 2) {
    const int free = freeVoiceReleasedLongestAgo();
    return free >= 0 ? free : voiceToTake();
  }
  if (allActive)
    return first;
  const Voice& a = voices[first];
  const Voice& b = voices[last];
  if (a.active == b.active)
    return a.stamp < b.stamp ? first : last;
  return a.active ? last : first;
}

int PolyphonyLogic::chooseVoice(uint32_t frame, int note) {
  int v;
  switch (strategy_) {
  case ROUND_ROBIN:
    v = chooseRoundRobin();
    break;
  case GLITCH_AVOIDER:
    v = chooseGlitchAvoider(note);
    break;
  default:
    v = chooseSmart(note);
    break;
  }
  // A voice taken while sounding is released here, which records the frame and so makes voiceOn
  // start the new note one frame later.
  if (v >= 0 && v < MAX_VOICES && voices[v].active)
    voiceOff(v, frame, stealVelocity);
  return v;
}

// The sounding note ends at the given frame and the new one starts a frame later: off at 20, on at
// 21. The stamp records the order of key presses for monoNoteOff.
void PolyphonyLogic::monoNoteOn(int note, int velocity, uint32_t frame) {
  if (monoNote >= 0) {
    append(0, frame, 0x80, monoNote, 64);
    frame += 1;
  }
  monoNote = note;
  monoVelocity = velocity;
  append(0, frame, 0x90, note, velocity);
  monoStamps[note] = monoStampCounter++;
  monoHeld[note] = true;
  wakeVoice(0);
}

// Releasing a key that is not sounding only forgets it. Otherwise the latest key still held
// returns: with 60 and then 64 down, letting go of 64 brings back 60, at the velocity of the last
// note-on.
void PolyphonyLogic::monoNoteOff(int note, uint32_t frame) {
  monoHeld[note] = false;
  if (note != monoNote)
    return;
  append(0, frame, 0x80, note, 64);
  int latest = -1;
  for (int k = 0; k < 128; ++k)
    if (monoHeld[k] && (latest < 0 || monoStamps[k] > monoStamps[latest]))
      latest = k;
  monoNote = latest;
  if (latest >= 0) {
    append(0, frame, 0x90, latest, monoVelocity);
    wakeVoice(0);
  }
}

void PolyphonyLogic::process(const MidiEventList& in, MidiEventList* const* outs, int frames,
                             int polyphony, int strategy) {
  configure(polyphony, strategy);
  outs_ = outs;
  const int n = voiceCount();

  // Frames count from the start of each block, so releases of the previous block must not delay
  // notes in this one.
  for (int& f : releaseFrames)
    f = -1;

  if (resetPending) {
    resetPending = false;
    // Runs over all MAX_VOICES, so voices above a lowered polyphony are released too.
    for (int v = 0; v < MAX_VOICES; ++v)
      if (voices[v].active)
        voiceOff(v, 0, 64);
    if (monoNote >= 0)
      append(0, 0, 0x80, monoNote, 64);
    monoNote = -1;
    std::memset(monoHeld, 0, sizeof monoHeld);
  }

  for (uint32_t i = 0; i < in.count; ++i) {
    const MidiEvent& e = in.eventAtConst(i);
    // Stops at the first event past the block, which relies on the events being in frame order.
    if (frames <= 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    if (e.channel() != 0)
      continue;
    const int st = e.status & 0xF0;
    const int note = e.data1 & 0x7F;
    if (st == 0x90 && e.data2 != 0) {
      if (n == 1) {
        monoNoteOn(note, e.data2, e.frame);
      } else {
        const int v = chooseVoice(e.frame, note);
        if (v >= 0)
          voiceOn(v, note, e.data2, e.frame);
      }
    } else if ((st == 0x80 || st == 0x90) && midi_is_key_up_mark(e)) {
      // The mark sends nothing: the voice sounds on until its real note-off, but voiceToTake may
      // now prefer it.
      for (int v = 0; v < n; ++v)
        if (voices[v].active && voices[v].note == note)
          voices[v].keyUp = true;
    } else if (st == 0x80 || st == 0x90) {
      if (n == 1) {
        monoNoteOff(note, e.frame);
      } else {
        int velocity = 64;
        // A played release velocity equal to stealVelocity is sent as 64, so that value in a
        // note-off stands only for a stolen voice. A note-on with velocity 0 also ends with 64.
        if (st == 0x80 && e.data2 != stealVelocity)
          velocity = e.data2;
        for (int v = 0; v < n; ++v)
          if (voices[v].active && voices[v].note == note)
            voiceOff(v, e.frame, velocity);
      }
    } else if (st == 0xA0) {
      // Pressure goes only to voices sounding that note; a single voice takes it for any note
      // while it sounds.
      if (n == 1) {
        if (monoNote >= 0)
          appendCopy(0, e);
      } else {
        for (int v = 0; v < n; ++v)
          if (voices[v].active && voices[v].note == e.data1)
            appendCopy(v, e);
      }
    } else {
      // Other messages are not tied to a note, so every voice in use gets a copy.
      for (int v = 0; v < n; ++v)
        appendCopy(v, e);
    }
  }
  outs_ = nullptr;
}
