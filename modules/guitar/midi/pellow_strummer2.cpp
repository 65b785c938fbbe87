// "pellow_2_strummer" (pellow_strummer.h).
#include <algorithm>

#include "modules/guitar/midi/pellow_strummer.h"

void Pellow2StrummerModule::init(std::istream&) {
  initState();
  acceptsFirstDetector_ = false;
  // Has to follow initState(), which sets classicMode to true. With it false, mechanicalStrumUp()
  // gives each string of an upstroke the same value v instead of a stronger first pluck and a
  // fade.
  classicMode = false;
  registerHeadParameters();
  registerTailParameters();
  markAllPorts();
}

void Pellow2StrummerModule::parameterChanged(int id, int mode) {
  // Refreshed before the shared handler because a change of modulation source can emit reset
  // events through add(), which writes to out_.
  out_ = getOutputSignal(1);
  commonParameterChanged(id, mode);
}

// Merging comes last, when routeBlock() has written the forwarded events and generated plucks of
// the block to the list.
void Pellow2StrummerModule::process(int frames) {
  routeBlock(frames);
  if (out_)
    mergePlucks(*out_);
}

int Pellow2StrummerModule::mergeWindow() const {
  return static_cast<int>(static_cast<float>(sampleRate) * 0.08f);
}

// Joins two plucks of one string that lie less than the window apart: the earlier is removed and
// the later keeps the larger velocity. Velocity 90 at frame 0 and 60 at frame 100 become one pluck
// at frame 100 with 90. The slot is then emptied, so a third pluck starts a new comparison.
void Pellow2StrummerModule::mergePlucks(MidiEventList& list) const {
  const long long window = mergeWindow();
  struct Kept {
    long long frame;
    int velocity;
    long long index;
  };
  const Kept none = {-window - 1, 0, -1};
  Kept kept[GUITAR_STRINGS];
  std::fill(kept, kept + GUITAR_STRINGS, none);
  for (uint32_t i = 0; i < list.count;) {
    MidiEvent& e = list.storage[i];
    const int s = e.data1 - CODE_RIGHT_PLUCK_FIRST;
    if (e.status != 0xB6 || s < 0 || s >= GUITAR_STRINGS) {
      ++i;
      continue;
    }
    Kept& k = kept[s];
    if (static_cast<long long>(e.frame) - k.frame >= window || k.index < 0) {
      k = {static_cast<long long>(e.frame), e.data2, i};
      ++i;
      continue;
    }
    // Must be written before removeAt(), which shifts the entries so that e no longer refers to
    // this event.
    if (k.velocity > e.data2)
      e.data2 = static_cast<uint8_t>(k.velocity);
    const long long removed = k.index;
    list.removeAt(static_cast<uint32_t>(removed));
    // The removal moved later entries down by one, so remembered positions above it must follow or
    // they would point at the wrong event.
    for (Kept& other : kept)
      if (other.index > removed)
        --other.index;
    k = none;
    // The current event moved down to i - 1; the walk goes on after it.
  }
}

// ---------------------------------------------------------------------------

void Pellow2StrummerModule::stepB(int code, int v, uint32_t frame) {
  const bool keyboard = playingMode_ == 0;
  switch (code) {
  case 16:
  case 18:
  case 20:
    strumDown(code, v, frame);
    break;
  case 17:
  case 19:
  case 21: {
    int lo, hi;
    strumRange(lo, hi);
    strumUpWithRange(code, v, frame, lo, hi);
    break;
  }
  case 22:
  case 23:
    if (keyboard)
      singlePick(pickNearestHeld(keyboardFinger(5)), false, v, frame);
    else if (code == 22)
      singlePick(pairFirst, false, v, frame);
    else
      singlePick(pairSecond, true, v, frame);
    break;
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
    // Codes 24 to 28 give fingers 4 to 0. With strings 4 and 5 both free, code 24 asks for string
    // 3 instead of 4.
    singlePick(pickNearestHeld(keyboardFinger(28 - code)), false, v, frame);
    break;
  case CODE_STRING_PAIR:
    setStringPair(v, frame);
    break;
  case CODE_ALT_BASS_NOTE:
    alternateBassNote(v, frame);
    break;
  case 57:
    pluckMute = v != 0;
    break;
  case 58:
    pluckPalm = v != 0;
    break;
  default: // 30..50, 53, 56
    add(frame, 0xB6, code, v);
    break;
  }
}

void Pellow2StrummerModule::singlePick(int string, bool pairSecondPluck, int v, uint32_t frame) {
  // Call once per pick, since it also moves lastPickTime. The pluck may be delayed to a later
  // frame, while the string selection below keeps the requested one.
  const uint32_t at = scheduleSinglePick(frame);
  const int velocity = modulatedVelocity(v);
  if (pairSecondPluck) {
    add(at, 0x90 + pairSecond, pairNote, sounding[pairFirst] ? 64 : 0);
    sounding[pairSecond] = sounding[pairFirst];
  }
  pluckString(string, velocity, at);
  add(frame, 0xB6, CODE_SELECT_STRING, string);
}

void Pellow2StrummerModule::strumRange(int& lo, int& hi) const {
  const int h = heldCount();
  if (h == 1 || h == 2) {
    lo = lowestHeld();
    hi = highestHeld();
    return;
  }
  lo = 0;
  hi = 5;
  int mask = 0;
  for (int i = 0; i < GUITAR_STRINGS; ++i)
    mask |= held[i] ? 1 << i : 0;
  // These masks are strings 0-2, 2-4 and 3-5, so 0x1C raises lo to 2.
  if (mask == 0x07 || mask == 0x1C || mask == 0x38)
    lo = lowestHeld();
  if (h >= 1) {
    // With hold on, hi stays below pairFirst and at most 3: pairFirst 4 gives 3, and 0 gives -1,
    // an empty range in which nothing is plucked.
    if (holdOn)
      hi = pairFirst > 3 ? std::min(hi, 3) : std::min(hi, pairFirst - 1);
    hi = std::min(hi, static_cast<int>(pairFirst));
  }
}

void Pellow2StrummerModule::strumDown(int code, int v, uint32_t frame) {
  const int interval = strumInterval(v);
  int lo, hi;
  if (code == 18) {
    bool byVelocity;
    bassStringsRange(v, lo, hi, byVelocity);
    // Velocity fades in the extra lowest string: at v 84 the weight is 0.5, so it is plucked with
    // 42, and from 104 on it gets the full value.
    const float last = byVelocity && v <= 103 ? static_cast<float>(v - 64) * 0.025f : 1.0f;
    mechanicalStrumDown(lo, hi, frame, interval, v, 1.0f, last);
    return;
  }
  strumRange(lo, hi);
  plainStrumDown(lo, hi, frame, interval, v);
}

void Pellow2StrummerModule::setStringPair(int x, uint32_t frame) {
  // The low four bits are the first string, the high four the second, so 0x45 selects 5 and 4.
  const int a = x & 15, b = x >> 4;
  if (a == pairFirst && b == pairSecond)
    return;
  if (pairSecond != a && pairSecond != b)
    add(frame, 0x90 + pairSecond, pairNote, 0);
  pairFirst = static_cast<uint8_t>(std::min(a, 5));
  pairSecond = static_cast<uint8_t>(std::min(b, 5));
  resyncStrings(frame);
}

void Pellow2StrummerModule::alternateBassNote(int v, uint32_t frame) {
  // Stored before the early return, because singlePick() reads pairNote even when the string's
  // note stays the same.
  pairNote = static_cast<uint8_t>(v);
  if (v == note[pairSecond])
    return;
  add(frame, 0x90 + pairSecond, note[pairSecond], 0);
  note[pairSecond] = static_cast<uint8_t>(v);
}

void Pellow2StrummerModule::trackStringNote(const MidiEvent& e, int i) {
  if (midi_is_note_on(e)) {
    held[i] = sounding[i] = true;
    note[i] = e.data1;
  } else if (midi_is_note_off(e)) {
    // A late note-off for a note already replaced on this string is ignored, so the new note stays
    // held.
    if (e.data1 == note[i])
      held[i] = sounding[i] = false;
  } else if (midi_is_all_off(e)) {
    for (int s = 0; s < GUITAR_STRINGS; ++s)
      held[s] = sounding[s] = false;
  }
}
