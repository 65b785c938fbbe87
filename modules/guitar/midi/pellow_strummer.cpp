// "pellow_strummer" and its edition variants (pellow_strummer.h).
#include "modules/guitar/midi/pellow_strummer.h"

#include <algorithm>

namespace {

// Range tables: "strum_to" position to the treble-side index, "strum_from"
// position to the bass-side index.
const int kToIndex[4] = {3, 2, 1, 0};
// Strings count from the treble side, so kFromIndex gives the upper end of a range and kToIndex
// the lower. "From 3" with "To 4" is the one pair that crosses: it gives 3..2.
const int kFromIndex[4] = {5, 4, 3, 2};

// Bit i stands for string index i, so strings 0, 1 and 2 held alone give 0x07.
int held_mask(const bool held[GUITAR_STRINGS]) {
  int m = 0;
  for (int i = 0; i < GUITAR_STRINGS; ++i)
    m |= held[i] ? 1 << i : 0;
  return m;
}

} // namespace

void PellowStrummerModule::init(std::istream&) {
  initState();
  registerHeadParameters();
  strumFrom.init(ID_STRUM_FROM, 0, "strum_from", "From 6", "From 5", "From 4", "From 3",
                 static_cast<const char*>(nullptr));
  strumTo.init(ID_STRUM_TO, 3, "strum_to", "To 4", "To 3", "To 2", "To 1", static_cast<const char*>(nullptr));
  altStrumFrom.init(ID_ALT_STRUM_FROM, 0, "alt_strum_from", "From 6", "From 5", "From 4", "From 3",
                    static_cast<const char*>(nullptr));
  altStrumTo.init(ID_ALT_STRUM_TO, 3, "alt_strum_to", "To 4", "To 3", "To 2", "To 1",
                  static_cast<const char*>(nullptr));
  strumRangeVeloMod.init(ID_STRUM_RANGE_VELO_MOD, 0.0f, 1.0f, 0.0f, "strum_range_velo_mod", 2);
  altStrumSwitch.init(ID_ALT_STRUM_SWITCH, 0.0f, 1.0f, 0.0f, nullptr, 0);
  addParameter(&strumFrom, 0);
  addParameter(&strumTo, 0);
  addParameter(&altStrumFrom, 0);
  addParameter(&altStrumTo, 0);
  addParameter(&strumRangeVeloMod, 0);
  addParameter(&altStrumSwitch, 21);
  registerTailParameters();
  // The variants call this init first and flip these switches afterwards, so the defaults set here
  // must not be written later than init.
  classicMode = true;
  rankPicks = nearestPicks = false;
  markAllPorts();
}

// Keeps "From 3" and "To 4" from standing together, since they give an empty range. The parameter
// just changed gives way by one step: "from" returns to position 2 (range 3..3) or "to" moves to
// position 1 (range 2..2).
void PellowStrummerModule::fixRange(EnumParameter& from, EnumParameter& to, EnumParameter& changed, int position) {
  if (from.getPosition() != 3 || to.getPosition() != 0)
    return;
  changed.setPosition(position);
  notifyParameter(&changed);
}

void PellowStrummerModule::parameterChanged(int id, int mode) {
  out_ = getOutputSignal(1);
  if (commonParameterChanged(id, mode))
    return;
  switch (id) {
  case ID_STRUM_FROM:
    fixRange(strumFrom, strumTo, strumFrom, 2);
    break;
  case ID_STRUM_TO:
    fixRange(strumFrom, strumTo, strumTo, 1);
    break;
  case ID_ALT_STRUM_FROM:
    fixRange(altStrumFrom, altStrumTo, altStrumFrom, 2);
    break;
  case ID_ALT_STRUM_TO:
    fixRange(altStrumFrom, altStrumTo, altStrumTo, 1);
    break;
  default:
    break;
  }
}

void PellowStrummerModule::process(int frames) { routeBlock(frames); }

// ---------------------------------------------------------------------------

void PellowStrummerModule::stepB(int code, int v, uint32_t frame) {
  switch (code) {
  case 16:
  case 18:
  case 20:
    strumDown(code, v, frame);
    break;
  case 17:
  case 19:
  case 21:
    strumUp(code, v, frame);
    break;
  case 22:
  case 23:
  case 24:
  case 25:
  case 26:
  case 27:
  case 28:
    singlePick(code, v, frame);
    break;
  case CODE_STRING_PAIR:
    setStringPair(v, frame);
    break;
  case CODE_ALT_BASS_NOTE:
    pairNote = static_cast<uint8_t>(v);
    break;
  case CODE_ALT_STRUM:
    altStrumOn = v != 0;
    // The switch is moved and announced only when it differs from the new state, so a repeated
    // code causes no further notification.
    if (altStrumSwitch.getPosition() != (altStrumOn ? 1 : 0)) {
      altStrumSwitch.setPosition(altStrumOn ? 1 : 0);
      notifyParameter(&altStrumSwitch);
    }
    break;
  case 57:
    if (extended())
      pluckMute = v != 0;
    break;
  case 58:
    if (extended())
      pluckPalm = v != 0;
    break;
  default: // 30..50, 53
    // Codes without a case go on unchanged as controllers on the control channel.
    add(frame, 0xB6, code, v);
    break;
  }
}

// Maps velocity to 0..1, which strumRange turns into how many strings sound. The two slopes put 64
// exactly at 0.5 and 127 at 1. Keyswitch 13 forces the full range and takes precedence over 14,
// which bypasses the parameter.
float PellowStrummerModule::velocityRangeCurve(int v) const {
  const double r = v <= 64 ? v / 128.0 : 0.5 + (v - 64) / 126.0;
  if (keyswitches[13])
    return 1.0f;
  if (keyswitches[14])
    return static_cast<float>(r);
  const double b = strumRangeVeloMod.value();
  // Above 0.5 the curve bends from r towards r squared: with b = 1, velocity 64 gives 0.25.
  if (b > 0.5)
    return static_cast<float>(r * (1.0 + 2.0 * (r - 1.0) * (b - 0.5)));
  // Below 0.5 the curve reaches 1 early, at r = 2b. With b = 0 the comparison holds for r = 0 too,
  // so the division by zero is never reached.
  return static_cast<float>(r >= 2.0 * b ? 1.0 : r / (2.0 * b));
}

void PellowStrummerModule::strumRange(int v, int& lo, int& hi) const {
  const int h = heldCount();
  // With one or two strings held the range is simply what is held; parameters, keyswitches,
  // velocity and hold have no say.
  if (h == 1 || h == 2) {
    lo = lowestHeld();
    hi = highestHeld();
    return;
  }
  const auto fromTo = [&](const EnumParameter& from, const EnumParameter& to) {
    int f = std::clamp(from.getPosition(), 0, 3);
    const int t = std::clamp(to.getPosition(), 0, 3);
    // The KT2 variants leave crossed parameters as they are, so the crossing is resolved here as
    // well, without touching the parameters.
    if (f == 3 && t == 0)
      f = 2;
    lo = kToIndex[t];
    hi = kFromIndex[f];
  };
  if (altStrumOn) {
    if (keyswitches[10]) {
      lo = 3;
      hi = 5;
    } else if (keyswitches[11]) {
      lo = 1;
      hi = 4;
    } else if (keyswitches[12]) {
      lo = 0;
      hi = 2;
    } else {
      fromTo(altStrumFrom, altStrumTo);
    }
  } else if (keyswitches[10] || keyswitches[11] || keyswitches[12]) {
    lo = 0;
    hi = 5;
  } else {
    fromTo(strumFrom, strumTo);
  }

  const int mask = held_mask(held);
  // Strings 0-2, 2-4 or 3-5 held alone form a compact chord: velocity does not thin it, and only
  // the lower end is raised to the chord. Otherwise velocity narrows ranges that start at index 2
  // or below.
  if (mask == 0x07 || mask == 0x1C || mask == 0x38) {
    lo = std::max(lo, lowestHeld());
  } else if (lo <= 2) {
    const double q = velocityRangeCurve(v);
    // Inverts the two slopes of velocityRangeCurve to get back to a 0..127 scale; the 0.1 keeps
    // truncation from losing a step. A curve value of 0.25 gives 32, which limits the range to
    // 1..4 below.
    const int k = q <= 0.5 ? static_cast<int>(128.0 * q + 0.1) : static_cast<int>(126.0 * (q - 0.5) + 0.1) + 64;
    const auto ruleR = [&]() {
      if (!classicMode && h == 6) {
        hi = std::min(hi, 4);
        lo = std::max(lo, 2);
      } else {
        hi = std::min(hi, 3);
        lo = std::max(lo, 1);
      }
    };
    if (k <= 15) {
      if (held[2] && held[3]) {
        hi = std::min(hi, 3);
        lo = std::max(lo, 2);
      } else {
        ruleR();
      }
    } else if (k <= 31) {
      ruleR();
    } else if (k <= 63) {
      hi = std::min(hi, 4);
      lo = std::max(lo, 1);
    } else if (k <= 95) {
      if (classicMode || h > 4)
        lo = std::max(lo, 1);
    }
  }
  if (h >= 1 && holdOn)
    hi = pairFirst > 3 ? std::min(hi, 3) : std::min(hi, pairFirst - 1);
}

void PellowStrummerModule::strumDown(int code, int v, uint32_t frame) {
  const int interval = strumInterval(v);
  int lo, hi;
  if (extended() && code == 18) {
    bool byVelocity;
    bassStringsRange(v, lo, hi, byVelocity);
    mechanicalStrumDown(lo, hi, frame, interval, v, 1.0f, 1.0f);
    return;
  }
  // The pair's note must be back on its first string before the plucks are added. During a hold
  // the pair is left alone.
  if (!holdOn)
    switchPairToFirst(frame);
  strumRange(v, lo, hi);
  plainStrumDown(lo, hi, frame, interval, v);
}

void PellowStrummerModule::strumUp(int code, int v, uint32_t frame) {
  if (!holdOn)
    switchPairToFirst(frame);
  int lo, hi;
  strumRange(v, lo, hi);
  strumUpWithRange(code, v, frame, lo, hi);
}

// ---------------------------------------------------------------------------
// Single picks and the string pair

void PellowStrummerModule::singlePick(int code, int v, uint32_t frame) {
  // The pluck may land later than the action, but the string selection below is still sent at the
  // action's own frame.
  const uint32_t at = scheduleSinglePick(frame);
  const int velocity = modulatedVelocity(v);
  const bool keyboard = playingMode_ == 0;
  int string;
  if (code == 22 || code == 23) {
    if (keyboard) {
      string = pickByPitchRank(code == 22 || extended() ? 5 : 4);
      pluckString(string, velocity, at);
    } else {
      string = code == 22 ? pairFirst : pairSecond;
      pluckPairString(string, velocity, at);
    }
  } else {
    // Codes 24..28 become k = 4..0. Keyboard mode overrides the variants' finger rules.
    const int k = 28 - code;
    if (keyboard)
      string = pickNearestHeld(keyboardFinger(k));
    else if (nearestPicks)
      string = pickNearestHeld(k);
    else if (rankPicks)
      string = pickByPitchRank(k);
    else
      string = pickFingerString(k);
    pluckString(string, velocity, at);
  }
  add(frame, 0xB6, CODE_SELECT_STRING, string);
}

void PellowStrummerModule::pluckPairString(int string, int v, uint32_t frame) {
  if (string == pairFirst)
    switchPairToFirst(frame);
  else if (string == pairSecond)
    switchPairToSecond(frame);
  pluckString(string, v, frame);
}

void PellowStrummerModule::switchPairToFirst(uint32_t frame) {
  if (!pairActive || !sounding[pairSecond])
    return;
  // A note-on with velocity 0 ends the note, so the second string stops before the first starts.
  // Only `sounding` changes; `held` still describes the chord.
  add(frame, 0x90 + pairSecond, note[pairSecond], 0);
  sounding[pairSecond] = false;
  add(frame, 0x90 + pairFirst, note[pairFirst], 64);
  sounding[pairFirst] = true;
}

void PellowStrummerModule::switchPairToSecond(uint32_t frame) {
  if (pairActive && sounding[pairFirst]) {
    add(frame, 0x90 + pairFirst, note[pairFirst], 0);
    sounding[pairFirst] = false;
    add(frame, 0x90 + pairSecond, note[pairSecond], 64);
    sounding[pairSecond] = true;
  } else if (!classicMode) {
    // Outside classic mode the first string keeps sounding and the second gets the alternate bass
    // note, or a note-off when the first is silent.
    add(frame, 0x90 + pairSecond, pairNote, sounding[pairFirst] ? 64 : 0);
    sounding[pairSecond] = sounding[pairFirst];
  }
}

void PellowStrummerModule::setStringPair(int x, uint32_t frame) {
  // The low four bits name the first string and the high four the second, both capped at 5: 0x45
  // gives first 5, second 4.
  pairFirst = static_cast<uint8_t>(std::min(x & 15, 5));
  pairSecond = static_cast<uint8_t>(std::min(x >> 4, 5));
  // The note can only move between the two strings when exactly one of them is held.
  pairActive = classicMode && held[pairSecond] != held[pairFirst];
  resyncStrings(frame);
}

void PellowStrummerModule::trackStringNote(const MidiEvent& e, int i) {
  if (midi_is_note_on(e)) {
    held[i] = sounding[i] = true;
    note[i] = e.data1;
  } else if (midi_is_note_off(e)) {
    // A late note-off for an earlier pitch must not silence the current note. The second string
    // also accepts pairNote, which switchPairToSecond may have put there.
    if (e.data1 != note[i] && !(i == pairSecond && e.data1 == pairNote))
      return;
    held[i] = sounding[i] = false;
    // The second string may be sounding in place of the first, so it has to end with it.
    if (i == pairFirst && pairActive && sounding[pairSecond]) {
      sounding[pairSecond] = false;
      add(e.frame, 0x90 + pairSecond, note[pairSecond], 0);
    }
  } else if (midi_is_all_off(e)) {
    for (int s = 0; s < GUITAR_STRINGS; ++s)
      held[s] = sounding[s] = false;
  }
}

// ---------------------------------------------------------------------------
// Edition variants

void PellowStrummerModuleKT2::init(std::istream& line) {
  PellowStrummerModule::init(line);
  classicMode = false;
}

void PellowStrummerModuleKT2::parameterChanged(int id, int mode) {
  // These ids skip the range correction, so a crossed pair stays visible as set and strumRange
  // resolves it.
  if (id == ID_STRUM_FROM || id == ID_STRUM_TO || id == ID_ALT_STRUM_FROM || id == ID_ALT_STRUM_TO)
    return;
  PellowStrummerModule::parameterChanged(id, mode);
}

void PellowStrummerModuleKT2Oskan::init(std::istream& line) {
  PellowStrummerModuleKT2::init(line);
  // This also makes extended() true, which enables codes 57 and 58, the bass-strings strum on 18
  // and rank 5 for code 23 in keyboard mode.
  rankPicks = true;
}

void PellowStrummerModuleKT2Taumel::init(std::istream& line) {
  PellowStrummerModuleKT2::init(line);
  nearestPicks = true;
}
