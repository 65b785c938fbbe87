/*
 * Turns the keys held in a low range into a chord on the output. In keyboard mode process passes
 * events through and only mirrors the keys, so that changeMode can make a first chord of them. In
 * the other modes guitaristEvent separates pedal, strum keys and chord keys, and emit runs build,
 * voice and send in that order. The steps share chordNotes (the chord, which the pedal can hold),
 * keysDown (keys physically down) and sounding (what went out), so whatever sends a chord note has
 * to update sounding too.
 */
#include "modules/guitar/midi/pellow_auto_chord.h"

#include <cstring>

namespace {

// How far below a root its minor and seventh marker keys lie, by pitch
// class: the nearest white or black key that is not the root's neighbour in
// the chord.
const int kMinorMarker[12] = {2, 3, 1, 2, 1, 2, 3, 1, 2, 1, 2, 1};
// The minor markers work out as the nearest black key below the root, the seventh markers as the
// nearest white key. For C (index 0) that is 2 down to B flat and 1 down to B.
const int kSeventhMarker[12] = {1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 1, 2};

const int kChordLow = 40, kChordHigh = 71; // the notes a chord is made of

void note_on(MidiEventList& out, uint32_t frame, int note, int velocity) {
  out.addEvent(frame, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
}

} // namespace

// Forgets the chord without sending note-offs, so a caller that clears while notes sound also has
// to send or forward a controller that silences them. The pedal and the restart flag stay as they
// are.
void PellowAutoChordModule::clearTables() {
  std::memset(chordNotes, 0, sizeof chordNotes);
  std::memset(keysDown, 0, sizeof keysDown);
  std::memset(sounding, 0, sizeof sounding);
  for (double& t : pressTime)
    t = 0.0;
  keyCount = 0;
}

void PellowAutoChordModule::setUp() {
  clearTables();
  pedal = 0;
  generated = false;
  lastNote = 0;
  lastVelocity = 0;
  lastOutputTime = 0.0;
  clock = 0.0;
  restart = false;
  silencePending = false;
  playingMode.init(ID_PLAYING_MODE, KEYBOARD, "playing_mode", "Keyboard", "Guitarist", "Loops",
                   static_cast<const char*>(nullptr));
  chordMode.init(ID_CHORD_MODE, MOVABLE_ROOT, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root",
                 "Open-Lowest", "Drop-Lowest", "Powerchord", static_cast<const char*>(nullptr));
  rootPosition.init(ID_ROOT_POSITION, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret",
                    "5th Fret", "6th Fret", "7th Fret", "8th Fret", static_cast<const char*>(nullptr));
  autoStrum.init(ID_AUTO_STRUM, 0, "auto_strum", "Off", "On", static_cast<const char*>(nullptr));
  addParameter(&playingMode, 0);
  addParameter(&chordMode, 0);
  addParameter(&rootPosition, 0);
  addParameter(&autoStrum, 0);
  lastMode = playingMode.getPosition();
  markAllPorts();
}

void PellowAutoChordModule::init(std::istream&) {
  immediateRefresh = false;
  setUp();
}

void PellowAutoChordImmediateRefreshModule::init(std::istream&) {
  immediateRefresh = true;
  setUp();
}

void PellowAutoChordModule::changeMode(int mode, MidiEventList& out) {
  if (lastMode == KEYBOARD || mode == KEYBOARD) {
    // The keys held now become the chord of the new mode.
    uint8_t kept[128] = {};
    int count = 0;
    for (int n = kChordLow; n <= kChordHigh; ++n)
      if (keysDown[n]) {
        kept[n] = keysDown[n];
        ++count;
      }
    // The copy is taken first because this wipes keysDown. It also zeroes pressTime, so two kept
    // keys tie in build and the lower one counts as pressed first.
    clearTables();
    std::memcpy(chordNotes, kept, sizeof kept);
    std::memcpy(keysDown, kept, sizeof kept);
    keyCount = count;
    // The table sounding was just emptied without note-offs, so controller 120 silences what still
    // rings. The pedal value has to follow it, because the chord detector lifts its pedal on 120.
    out.addEvent(0, 0xB0, 120, 0);
    out.addEvent(0, 0xB0, 64, static_cast<uint8_t>(pedal));
    generated = false;
  }
  if (mode == GUITARIST || mode == LOOPS) {
    // The strum and keyswitch ranges of the keyboard mode must not hang.
    for (int n = 24; n <= 36; ++n)
      note_on(out, 0, n, 0);
    for (int n = 72; n <= 84; ++n)
      note_on(out, 0, n, 0);
  }
  lastMode = mode;
}

void PellowAutoChordModule::followKeyboard(const MidiEvent& e) {
  if (midi_is_note(e) && e.data1 >= kChordLow && e.data1 <= kChordHigh) {
    if (midi_is_note_on(e)) {
      if (!keysDown[e.data1]) {
        keysDown[e.data1] = e.data2;
        ++keyCount;
      }
    } else if (keysDown[e.data1]) {
      keysDown[e.data1] = 0;
      if (keyCount > 0)
        --keyCount;
    }
  } else if (midi_is_controller(e, 64)) {
    pedal = e.data2;
  } else if (midi_is_controller(e, 120)) {
    pedal = 0;
  }
}

void PellowAutoChordModule::build(const MidiEvent& e, uint8_t built[128]) {
  std::memset(built, 0, 128);
  int lo = -1, hi = -1, count = 0, sum = 0;
  for (int n = kChordLow; n <= kChordHigh; ++n)
    if (chordNotes[n]) {
      if (lo < 0)
        lo = n;
      hi = n;
      ++count;
      sum += chordNotes[n];
    }
  if (count == 0) {
    generated = false;
    return;
  }
  const int span = hi - lo;
  // A pressed key gives a generated chord its own velocity; for other events the average is used,
  // such as 90 for keys at 80 and 100.
  const uint8_t u = static_cast<uint8_t>(midi_is_note_on(e) ? e.data2 : sum / count);
  auto isChordNote = [&](int n) { return n >= kChordLow && n < hi && chordNotes[n] != 0; };
  // Two semitones reach every marker except the minor ones of C sharp and F sharp, which lie 3
  // below. For these a span of 3 counts too, unless the key 2 below the root is held: 46 with 49
  // is C sharp minor, while 46, 47 and 49 pass as three plain notes.
  if (span <= 2 || (span == 3 && count <= 3 && (hi % 12 == 1 || hi % 12 == 6) && !chordNotes[hi - 2])) {
    // A root with marker keys below it.
    const bool minor = isChordNote(hi - kMinorMarker[hi % 12]);
    const bool seventh = isChordNote(hi - kSeventhMarker[hi % 12]);
    // Roots from 60 up drop an octave so that the highest note stays inside the chord range: 59 +
    // 10 is 69. Key 48 alone gives 48, 52 and 55; with 47 held as well, 58 joins them.
    const int root = hi >= 60 ? hi - 12 : hi;
    built[root] = built[root + (minor ? 3 : 4)] = built[root + 7] = u;
    if (seventh)
      built[root + 10] = u;
    generated = true;
    return;
  }
  // Keys 52 and 55 give 52, 55 and 59; keys 48 and 55 with 55 pressed first give 55, 59 and 62.
  if (count == 2) {
    // A triad on one of two keys: a minor third apart, on the lower one;
    // otherwise a major triad on the key pressed first.
    int root = span == 3 || pressTime[lo] <= pressTime[hi] ? lo : hi;
    if (root >= 60)
      root -= 12;
    built[root] = built[root + (span == 3 ? 3 : 4)] = built[root + 7] = u;
    generated = true;
    return;
  }
  for (int n = kChordLow; n <= kChordHigh; ++n)
    built[n] = chordNotes[n];
  generated = false;
}

// Moves the chord by whole octaves until its lowest note lies within reach of the chosen position.
// The follow event moves along with its note, or send would look for the played key at its old
// pitch.
void PellowAutoChordModule::voice(uint8_t built[128], MidiEvent& follow) {
  int notes = 0;
  for (int n = 0; n < 128; ++n)
    notes += built[n] != 0;
  const int mode = chordMode.getPosition();
  if (notes <= 2 || lastMode == KEYBOARD || mode == DROP_LOWEST)
    return;
  const bool followsNote = midi_is_note(follow);
  int start = 40, top = 52;
  if (mode == OPEN_ROOT || mode == OPEN_LOWEST) {
    top = 51;
  } else {
    const int r = rootPosition.getPosition();
    if (r > 0) {
      // The window starts at the low E string on fret r + 1 and spans 12 notes: the third position
      // gives 43 to 54.
      start = 41 + r;
      top = 52 + r;
      int lowest = -1;
      for (int n = 40; n < start && n <= 59; ++n)
        if (built[n]) {
          lowest = n;
          break;
        }
      // One note below the window lifts every chord note up to 59. The loop runs downwards so that
      // a note just moved up is not met and moved again, and where two notes meet the louder
      // velocity stays.
      if (lowest >= 0)
        for (int n = 59; n >= lowest; --n) {
          if (!built[n])
            continue;
          if (built[n] > built[n + 12])
            built[n + 12] = built[n];
          built[n] = 0;
          if (followsNote && follow.data1 == n)
            follow.data1 = static_cast<uint8_t>(n + 12);
        }
    }
  }
  int lowest = -1;
  for (int n = start; n < 128; ++n)
    if (built[n]) {
      lowest = n;
      break;
    }
  if (lowest <= top)
    return;
  // Rounds the distance up to whole octaves. With top 52, a lowest note of 60 gives (8 + 11) / 12
  // = 1 octave and lands on 48; 65 gives 2 and lands on 41.
  const int shift = 12 * ((lowest - top + 11) / 12);
  for (int n = lowest; n < 128; ++n) {
    if (!built[n])
      continue;
    built[n - shift] = built[n];
    built[n] = 0;
    if (followsNote && follow.data1 == n)
      follow.data1 = static_cast<uint8_t>(n - shift);
  }
}

void PellowAutoChordModule::sendSilence(uint32_t frame, MidiEventList& out) {
  for (int n = kChordLow; n <= kChordHigh; ++n)
    if (sounding[n]) {
      note_on(out, frame, n, 0);
      sounding[n] = 0;
    }
}

void PellowAutoChordModule::send(uint8_t built[128], const MidiEvent& follow, uint32_t frame, double t,
                                 bool refresh, MidiEventList& out) {
  bool changed = false;
  bool unchangedBefore[128] = {};
  for (int n = kChordLow; n <= kChordHigh; ++n) {
    if (built[n] == sounding[n]) {
      unchangedBefore[n] = true;
      continue;
    }
    note_on(out, frame, n, built[n]);
    if (!sounding[n] && built[n])
      changed = true;
    sounding[n] = built[n];
  }
  const bool followOn = midi_is_note_on(follow);
  const int fn = follow.data1;
  if (followOn && fn >= kChordLow && fn <= kChordHigh && sounding[fn] && unchangedBefore[fn]) {
    // The played note sounds already: strike it again.
    note_on(out, frame, fn, 0);
    // The release just sent is needed because the chord detector ignores a note-on for a key it
    // already holds.
    note_on(out, frame, fn, follow.data2);
    sounding[fn] = follow.data2;
    changed = true;
  }
  if (!changed) {
    // Without a new note the detector would not start a chord, so the lowest note is struck again
    // for a key played into a generated chord or for a refresh.
    if (!((followOn && generated) || refresh))
      return;
    int low = -1;
    for (int n = kChordLow; n <= 70; ++n)
      if (sounding[n]) {
        low = n;
        break;
      }
    if (low < 0)
      return;
    const int v = followOn ? follow.data2 : (follow.data2 ? follow.data2 : lastVelocity);
    sounding[low] = static_cast<uint8_t>(v);
    note_on(out, frame, low, 0);
    note_on(out, frame, low, v);
  }
  lastOutputTime = t;
}

void PellowAutoChordModule::emit(const MidiEvent& e, double t, bool refresh, bool self, MidiEventList& out) {
  uint8_t built[128];
  build(e, built);
  MidiEvent follow = e;
  voice(built, follow);
  send(built, self ? e : follow, e.frame, t, refresh, out);
}

void PellowAutoChordModule::chordKey(const MidiEvent& e, double t, MidiEventList& out) {
  const int note = e.data1;
  const bool on = midi_is_note_on(e);
  const bool strum = autoStrum.getPosition() == 1;
  if (on) {
    if (!keysDown[note]) {
      if (restart) {
        // The first key after a release under the pedal starts a new chord.
        std::memset(chordNotes, 0, sizeof chordNotes);
        std::memset(keysDown, 0, sizeof keysDown);
        for (double& p : pressTime)
          p = 0.0;
        keyCount = 0;
        // Auto strum sends the new chord at once, so the old one stops here; otherwise it rings on
        // until the next strum key.
        if (strum)
          sendSilence(e.frame, out);
        else
          silencePending = true;
      }
      restart = false;
      ++keyCount;
    }
    chordNotes[note] = keysDown[note] = e.data2;
    pressTime[note] = t;
  } else if (pedal == 0) {
    if (keysDown[note] && keyCount > 0)
      --keyCount;
    keysDown[note] = 0;
    chordNotes[note] = 0;
    pressTime[note] = 0.0;
  } else {
    if (keysDown[note] && keyCount > 0)
      --keyCount;
    keysDown[note] = 0;
    if (keyCount == 0)
      restart = true;
  }

  int notes = 0;
  for (int n = 38; n <= kChordHigh; ++n)
    notes += chordNotes[n] != 0;
  // Keys that move within 75 ms of the last output, 3600 frames at 48 kHz, still correct that
  // chord. Later ones wait for a strum key unless a setting sends them at once.
  const bool recent = (t - lastOutputTime) / static_cast<double>(sampleRate) <= 0.075;
  if (on) {
    if (recent || immediateRefresh)
      emit(e, t, strum, false, out);
    else if (strum)
      emit(e, t, true, false, out);
    lastNote = note;
    lastVelocity = e.data2;
  } else if (notes > 0) {
    if (recent || immediateRefresh)
      emit(e, t, true, false, out);
  } else if (immediateRefresh) {
    emit(e, t, true, false, out);
  } else if (strum || pedal == 0) {
    emit(e, t, false, false, out);
  }
}

void PellowAutoChordModule::guitaristEvent(MidiEvent e, MidiEventList& out) {
  const double t = clock + e.frame;
  if (e.status == 0x80 && e.data2 <= 63)
    e.data2 = 64;
  if (midi_is_controller(e, 120) || (midi_is_controller(e, 123) && pedal == 0)) {
    pedal = midi_is_controller(e, 120) ? 0 : pedal;
    clearTables();
    out.addEventRecord(e);
    return;
  }
  if (midi_is_controller(e, 123)) {
    restart = true; // swallowed under the pedal
    return;
  }
  if (midi_is_controller(e, 64)) {
    if (e.data2 > 0) {
      pedal = e.data2;
    } else if (pedal > 0) {
      bool had = false;
      for (int n = 0; n < 128; ++n)
        had = had || chordNotes[n] != 0;
      pedal = 0;
      // Lifting the pedal cuts the chord back to the keys still down. With none left, emit builds
      // an empty chord and thereby sends the note-offs.
      std::memcpy(chordNotes, keysDown, sizeof chordNotes);
      if (keyCount == 0 && had)
        emit(e, t, false, false, out);
    }
    return;
  }
  if (!midi_is_note(e)) {
    out.addEventRecord(e);
    return;
  }
  if (e.data1 < 38 || e.data1 > kChordHigh) {
    if (midi_is_note_on(e)) {
      // A strum or keyswitch key: the chord goes out just before it.
      if (silencePending) {
        sendSilence(e.frame, out);
        silencePending = false;
      }
      emit(e, t, true, true, out);
    }
    out.addEventRecord(e);
    return;
  }
  chordKey(e, t, out);
}

void PellowAutoChordModule::process(int frames) {
  MidiEventList* out = getOutputSignal(1);
  const MidiEventList* in = getInputSignal(1);
  if (!out || frames <= 0)
    return;
  const int mode = playingMode.getPosition();
  if (mode != lastMode)
    changeMode(mode, *out);
  const uint32_t count = in ? in->count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MidiEvent& e = in->storage[i];
    if (e.frame >= static_cast<uint32_t>(frames))
      break;
    if (mode == KEYBOARD) {
      out->addEventRecord(e);
      followKeyboard(e);
    } else {
      guitaristEvent(e, *out);
    }
  }
  clock += frames;
}
