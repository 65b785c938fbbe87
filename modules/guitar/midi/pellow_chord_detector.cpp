/*
 * Turns held keys into notes on six guitar strings and codes for a strummer. The process method
 * walks the block's events and advances a detection timer between them; keys and strum codes start
 * it, and when it expires detectChord looks the keys up in the shape libraries or, failing that,
 * voices them by rule. Then playFingering compares the result with stringNote, the record of what
 * each string sounds, and sends the differences and the trigger codes. Some releases bypass the
 * timer and change stringNote directly. A final sort puts notes ahead of the strums of their
 * frame.
 */
#include "modules/guitar/midi/pellow_chord_detector.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int open_note(int stringIndex) { return kGuitarOpenStringNote[stringIndex]; }

// The second modulo keeps negative inputs in 0 to 11: a root computed as -2 gives 10.
int pitch_class(int note) { return ((note % 12) + 12) % 12; }

// The fifth a chord's shapes are built around, even for a chord that omits it.
int chord_fifth(const GuitarChord& k) {
  if (k.triad == 3 || k.extension1 == 1 || k.extension2 == 1)
    return 6;
  if (k.triad == 4 || k.extension1 == 2 || k.extension2 == 2)
    return 8;
  return 7;
}

// A shape with a fixed key serves only that root; the others can be transposed to any root.
bool usable_shape(const ChordFingering& s, int rootClass) { return !s.keyFixed || s.key == rootClass; }

bool has_usable(const std::vector<ChordFingering>& list, int rootClass) {
  for (const ChordFingering& s : list)
    if (usable_shape(s, rootClass))
      return true;
  return false;
}

// Moves the second voice an octave up to the end: (a, b, c, d) -> (a, c, d, b + 12).
void rotate_upper_voices(int* v, int count) {
  if (count < 2)
    return;
  const int b = v[1] + 12;
  for (int i = 1; i + 1 < count; ++i)
    v[i] = v[i + 1];
  v[count - 1] = b;
}

// Tests the three upper voices only. The first is left out because voiceFourNotes picks the string
// set from its pitch.
bool placement_fits(const int* v, const int* strings, int allowance) {
  for (int i = 1; i < 4; ++i)
    if (v[i] < open_note(strings[i]) + allowance)
      return false;
  return true;
}

// Notes and controllers above 50 set the strings up, so sortOutputEvents puts them ahead of the
// action codes of the same frame.
bool is_priority_event(const MidiEvent& e) {
  const int kind = e.status & 0xF0;
  return kind == 0x80 || kind == 0x90 || (kind == 0xB0 && e.data1 > 50);
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

void PellowChordDetectorBase::clearState() {
  std::memset(held, 0, sizeof held);
  heldCount = 0;
  // A silent string is marked by -1. String indices run from 0, the highest string, to 5, the
  // lowest, and also serve as MIDI channels on the output.
  for (int& n : stringNote)
    n = -1;
  lastOutputFrame = FIRST_OUTPUT_FRAME;
  timer = 0;
  chordStarted = false;
  pendingCode = CODE_STRUM_FIRST;
  pending = false;
  firstVelocity = 0;
  strummed = false;
  unchanged = false;
  pedalDown = false;
  matched = second_;
  fallbackUsed = false;
  memory = HammerOn();
  hammerRequest = false;
  hammerVelocity = 0;
  overrideSelect = false;
  overrideString = 0;
  lastChangedString = 0;
  bassString = altBassString = 5;
  bassNote = altBassNote = -1;
  fallback = ChordFingering();
  rockG = false;
  std::memset(keyswitches, 0, sizeof keyswitches);
  linkedMidiToCv = nullptr;
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    pluck[s] = legato[s] = false;
    // Far enough in the past that the first note on a string does not fall into the 20 ms pluck
    // window of placeKeyboardNote.
    lastPluckTime[s] = -1000.0;
    stringHammer[s] = HammerOn();
  }
  std::memset(placed, 0, sizeof placed);
  blockClock = 0.0;
  lastPlayingMode = KEYBOARD;
}

void PellowChordDetectorBase::addDisplayParameters() {
  static const char* const kNames[GUITAR_STRINGS] = {"DisplayString0", "DisplayString1", "DisplayString2",
                                                     "DisplayString3", "DisplayString4", "DisplayString5"};
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    // Values 0 to 4 are places in the diagram, 5 is a silent string and 6 a fret beyond the drawn
    // rows; updateDiagram computes them.
    displayString[s].init(ID_DISPLAY_STRING + s, 0.0f, 6.0f, 5.0f, kNames[s], 0);
    addParameter(&displayString[s], 21);
  }
}

void PellowChordDetectorBase::addInformationParameters() {
  addParameter(&displayLowestFret, 21);
  addParameter(&chordName, 21);
  addParameter(&omitInfo, 21);
  addParameter(&matchingInfo, 21);
  addParameter(&rootIndicator, 21);
  addParameter(&intInfo, 21);
  useRockOpenG.id = ID_ROCK_G;
  useRockOpenG.min = 0.0f;
  useRockOpenG.max = 1.0f;
  useRockOpenG.value = 0.0f;
  useRockOpenG.name = "use_rock_open_g";
  addParameter(&useRockOpenG, 5);
}

namespace {

void init_common_parameters(PellowChordDetectorBase& d, int chordModeId, int autoStrumId, int rootPositionId) {
  d.detectionTime.init(PellowChordDetectorBase::ID_DETECTION_TIME, 0.001f, 0.05f, 0.025f, "chord_detection_time", 14);
  d.chordMode.init(chordModeId, PellowChordDetectorBase::MOVABLE_ROOT, "chord_mode", "Movable-Root", "Movable-Lowest",
                   "Open-Root", "Open-Lowest", "Drop-Lowest", "Powerchord", static_cast<const char*>(nullptr));
  d.autoHammerOn.init(PellowChordDetectorBase::ID_AUTO_HAMMER_ON, 0.0f, 1.0f, 1.0f, "auto_hammer_on", 9);
  d.autoStrum.init(autoStrumId, 0.0f, 1.0f, 0.0f, "auto_strum", 9);
  d.rootPosition.init(rootPositionId, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret", "5th Fret",
                      "6th Fret", "7th Fret", "8th Fret", static_cast<const char*>(nullptr));
  d.displayLowestFret.init(PellowChordDetectorBase::ID_LOWEST_FRET, 0.0f, 25.0f, 25.0f, "DisplayLowestFret", 0);
  d.chordName.init(PellowChordDetectorBase::ID_CHORD_NAME, 128, "", nullptr);
  // The positions are 1 for a missing third plus 2 for a missing fifth; the
  // item texts follow that sum.
  d.omitInfo.init(PellowChordDetectorBase::ID_OMIT_INFO, 0, "chord_omit_info", "", "Omit 3", "Omit 5", "Omit 3 & 5",
                  static_cast<const char*>(nullptr));
  d.matchingInfo.init(PellowChordDetectorBase::ID_MATCHING_INFO, 0, "chord_matching_info", "Match", "No Match",
                      static_cast<const char*>(nullptr));
  d.intInfo.init(PellowChordDetectorBase::ID_INT_INFO, 0.0f, 100000000.0f, 0.0f, "chord_int_info", 0);
}

} // namespace

void PellowChordDetectorModule::init(std::istream&) {
  variant = 1;
  clearState();
  addDisplayParameters();
  init_common_parameters(*this, ID_CHORD_MODE, ID_AUTO_STRUM, ID_ROOT_POSITION);
  addParameter(&detectionTime, 0);
  addParameter(&chordMode, 0);
  addParameter(&autoHammerOn, 0);
  addParameter(&autoStrum, 0);
  addParameter(&rootPosition, 0);
  const int mode = effectiveChordMode();
  rootIndicator.init(ID_ROOT_INDICATOR, 0.0f, 1.0f, mode == OPEN_ROOT || mode == OPEN_LOWEST ? 0.0f : 1.0f, nullptr, 0);
  addInformationParameters();
  markAllPorts();
}

void Pellow2ChordDetectorModule::init(std::istream&) {
  variant = 2;
  clearState();
  addDisplayParameters();
  init_common_parameters(*this, ID_CHORD_MODE, ID_AUTO_STRUM, ID_ROOT_POSITION);
  playingMode.init(ID_PLAYING_MODE, KEYBOARD, "playing_mode", "Keyboard", "Guitarist", "Loops",
                   static_cast<const char*>(nullptr));
  addParameter(&detectionTime, 0);
  addParameter(&chordMode, 0);
  addParameter(&autoHammerOn, 0);
  addParameter(&autoStrum, 0);
  addParameter(&rootPosition, 0);
  addParameter(&playingMode, 0);
  const int mode = chordMode.getPosition();
  // Keyboard playing ignores the open chord modes, as openMode does, so the indicator starts at 1
  // there.
  const bool open = (mode == OPEN_ROOT || mode == OPEN_LOWEST) && playingMode.getPosition() != KEYBOARD;
  rootIndicator.init(ID_ROOT_INDICATOR, 0.0f, 1.0f, open ? 0.0f : 1.0f, nullptr, 0);
  addInformationParameters();
  markAllPorts();
}

namespace {

void follow_chord_mode(PellowChordDetectorBase& d) {
  const int mode = d.chordMode.getPosition();
  const int indicator =
      mode == PellowChordDetectorBase::OPEN_ROOT || mode == PellowChordDetectorBase::OPEN_LOWEST ? 0 : 1;
  if (d.rootIndicator.getPosition() == indicator)
    return;
  d.rootIndicator.setValue(static_cast<float>(indicator));
  d.notifyParameter(&d.rootIndicator);
}

} // namespace

void PellowChordDetectorModule::parameterChanged(int id, int mode) {
  if (id == ID_CHORD_MODE && mode != 0)
    follow_chord_mode(*this);
  else if (id == ID_ROCK_G)
    rockG = useRockOpenG.value > 0.5f;
}

void Pellow2ChordDetectorModule::parameterChanged(int id, int mode) {
  if (id == ID_CHORD_MODE && mode != 0) {
    follow_chord_mode(*this);
  } else if (id == ID_ROCK_G) {
    rockG = useRockOpenG.value > 0.5f;
  } else if (id == ID_PLAYING_MODE && mode != 0) {
    // A hammer-on begun under the old playing mode must not turn a later release into a pull-off.
    for (HammerOn& h : stringHammer)
      h.active = false;
    memory.active = false;
  }
}

bool PellowChordDetectorBase::control(int kind, va_list* args) {
  if (kind != CTRL_POINTER || !args)
    return false;
  t_module* other = static_cast<t_module*>(va_arg(*args, void*));
  // The name given has 17 characters, so this is a prefix test that also accepts longer ids
  // beginning with it.
  if (!other || !other->type_id || std::strncmp(other->type_id, "pellow_midi_to_cv", 17) != 0)
    return false;
  linkedMidiToCv = other;
  return true;
}

int pellow_2_chord_detector_playing_mode(t_module* record) {
  // The type has to be checked before the cast below, which is valid only for a record of this
  // class. Null records and other types give -1, which no playing mode uses.
  if (!record || !record->type_id || std::strcmp(record->type_id, Pellow2ChordDetectorModule::typeId) != 0)
    return -1;
  StandardModule* object = standard_module_of(record);
  return object ? static_cast<Pellow2ChordDetectorModule*>(object)->playingMode.getPosition() : -1;
}

// ---------------------------------------------------------------------------
// Settings

int PellowChordDetectorBase::effectiveChordMode() const {
  // In the first detector a held keyswitch overrides the parameter, and the lowest index wins when
  // several are held.
  if (!second_) {
    if (keyswitches[0])
      return MOVABLE_LOWEST;
    if (keyswitches[1])
      return OPEN_LOWEST;
    if (keyswitches[2])
      return DROP_LOWEST;
  }
  return chordMode.getPosition();
}

int PellowChordDetectorBase::rootFret() const {
  // The tens digit of the keyswitch value selects the fret: 37 gives fret 3, and 10 to 89 cover
  // frets 1 to 8. Anything else falls back to the parameter, whose positions count from 0.
  const int v = second_ ? 0 : keyswitches[4];
  if (v >= 10 && v <= 89)
    return v / 10;
  return rootPosition.getPosition() + 1;
}

bool PellowChordDetectorBase::openMode(int mode) const {
  return (mode == OPEN_ROOT || mode == OPEN_LOWEST) && !keyboardMode();
}

int PellowChordDetectorBase::minimumFret() const { return openMode(effectiveChordMode()) ? 0 : rootFret(); }

bool PellowChordDetectorBase::autoStrumActive() const {
  if (!second_)
    return autoStrum.getPosition() != 0;
  // Keyboard mode strums by itself whatever the parameter says, while LOOPS does not strum even
  // with the parameter on.
  const int mode = playingMode.getPosition();
  return mode == KEYBOARD || (mode == GUITARIST && autoStrum.getPosition() != 0);
}

int PellowChordDetectorBase::strumDelay() const {
  // With auto strum a code waits as long as the chord detection does, 1200 frames for 25 ms at 48
  // kHz, so it does not overtake the chord its keys bring.
  return autoStrumActive() ? parameter_trunc_int(detectionTime.value() * static_cast<float>(sampleRate)) : 1;
}

// ---------------------------------------------------------------------------
// Output

void PellowChordDetectorBase::add(int frame, int status, int data1, int data2) {
  if (out_ && frame >= 0)
    out_->addEvent(static_cast<uint32_t>(frame), static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
                   static_cast<uint8_t>(data2));
}

void PellowChordDetectorBase::noteOnAt(int frame, int stringIndex, int note, int velocity) {
  add(frame, 0x90 | stringIndex, note, velocity);
}

void PellowChordDetectorBase::noteOffAt(int frame, int stringIndex, int note) { add(frame, 0x90 | stringIndex, note, 0); }

void PellowChordDetectorBase::codeAt(int frame, int code, int value) {
  add(frame, 0xB0 | GUITAR_CONTROL_CHANNEL, code, value);
}

// True means that playFingering may add a hammer-on of its own; a strum or pluck code already
// placed on the frame takes precedence.
bool PellowChordDetectorBase::noActionCodeAt(int frame) const {
  if (!out_ || frame < 0)
    return true;
  for (uint32_t i = 0; i < out_->count; ++i) {
    const MidiEvent& e = out_->storage[i];
    if (e.frame == static_cast<uint32_t>(frame) && (e.status & 0xF0) == 0xB0 && e.data1 <= 49)
      return false;
  }
  return true;
}

// An insertion sort confined to single frames. A priority event moves in front of the others of
// its frame but stops behind earlier priority events, so their own order is kept. A strum code
// queued before a note-on of the same frame thus ends up after it, and the strum finds the string
// fretted.
void PellowChordDetectorBase::sortOutputEvents() {
  if (!out_)
    return;
  for (uint32_t i = 1; i < out_->count; ++i) {
    const MidiEvent& e = out_->storage[i];
    if (!is_priority_event(e))
      continue;
    uint32_t to = i;
    while (to > 0 && out_->storage[to - 1].frame == e.frame && !is_priority_event(out_->storage[to - 1]))
      --to;
    if (to != i)
      out_->moveEvent(i, to);
  }
}

// ---------------------------------------------------------------------------
// Block processing

void PellowChordDetectorBase::process(int frames) {
  const MidiEventList* in = getInputSignal(1);
  out_ = getOutputSignal(1);
  if (frames < 0)
    frames = 0;
  if (second_)
    changePlayingMode();

  int previous = 0;
  if (in) {
    for (uint32_t i = 0; i < in->count; ++i) {
      const MidiEvent& e = in->eventAtConst(i);
      if (e.frame >= static_cast<uint32_t>(frames))
        break;
      const int frame = static_cast<int>(e.frame);
      // The timer runs up to the event's frame first, so a detection due by then does not yet see
      // this event.
      advanceDetectionTimer(previous, frame - previous);
      previous = frame;
      const int channel = e.channel();
      // Channels other than the three handled here are not passed on.
      if (channel == 0) {
        channelOneEvent(e, frame);
      } else if (channel == GUITAR_CONTROL_CHANNEL) {
        controlChannelEvent(e, frame);
      } else if (channel == GUITAR_KEYSWITCH_CHANNEL) {
        if (!second_)
          keyswitch_note_state(keyswitches, e);
        if (out_)
          out_->addEvent(e.frame, e.status, e.data1, e.data2, e.extra, e.value);
      }
    }
  }
  advanceDetectionTimer(previous, frames - previous);
  // The last output is kept relative to the current block, so it moves back by the block length
  // and may turn negative. The starting value is left alone because it stands for no output yet.
  if (lastOutputFrame >= FIRST_OUTPUT_FRAME + 1)
    lastOutputFrame -= frames;
  sortOutputEvents();
  if (second_ && sampleRate > 0)
    blockClock += static_cast<double>(frames) / sampleRate;
}

void PellowChordDetectorBase::channelOneEvent(const MidiEvent& e, int frame) {
  if (midi_is_note_on(e)) {
    noteOn(e.data1, e.data2);
  } else if (midi_is_note_off(e)) {
    noteOff(e.data1, frame);
  } else if (midi_is_controller(e, 123)) {
    allNotesOff(frame);
  } else if (midi_is_controller(e, 120)) {
    // The pedal goes up first; with it down, the releases that follow would leave the strings
    // ringing.
    sustainPedal(false, frame);
    allNotesOff(frame);
  } else if (midi_is_controller(e, 64)) {
    sustainPedal(e.data2 > 63, frame);
  }
}

void PellowChordDetectorBase::controlChannelEvent(const MidiEvent& e, int frame) {
  const int delay = strumDelay();
  const bool strumCode = (e.status & 0xF0) == 0xB0 && ((e.data1 >= 16 && e.data1 <= 49) || e.data1 == CODE_END_STRUM);
  if (strumCode) {
    // Starting the timer clears the pending code, so this has to come before a new one is stored.
    if (timer == 0)
      startDetectionTimer();
    if (pending || !autoStrumActive() || e.data1 == CODE_END_STRUM) {
      add(frame + delay, e.status, e.data1, e.data2);
    } else {
      // The first strum code in the window takes the place of the automatic strum. It waits for
      // the chord and sets the window back to full length, so keys struck slightly after it still
      // belong to it.
      pendingCode = e.data1;
      firstVelocity = e.data2;
      pending = true;
      timer = static_cast<int>(detectionTime.value() * static_cast<float>(sampleRate));
    }
    strummed = true;
    return;
  }
  // Every other control-channel event (a bend, pressure, the modulation
  // wheel, the codes above 49) goes out with the same delay as the strum
  // codes, one frame while auto strum is off, so it keeps its place among
  // the codes and after the chord that the keys of its frame bring (the
  // chord comes out a frame after them). Downstream a wheel therefore moves
  // the strings one frame after its key frame.
  if (out_)
    out_->addEvent(static_cast<uint32_t>(frame + delay), e.status, e.data1, e.data2, e.extra, e.value);
}

void PellowChordDetectorBase::changePlayingMode() {
  const int now = playingMode.getPosition();
  if (now == lastPlayingMode)
    return;
  if (now == KEYBOARD || lastPlayingMode == KEYBOARD) {
    // The keys are let go under the rules they were pressed under.
    playingMode.setPosition(lastPlayingMode);
    // Sustained strings have to be let go too, so the pedal is lifted for the releases and then
    // put back, since no pedal event has lifted it.
    if (pedalDown) {
      sustainPedal(false, 0);
      allNotesOff(0);
      sustainPedal(true, 0);
    } else {
      allNotesOff(0);
    }
    playingMode.setPosition(now);
  }
  lastPlayingMode = now;
}

// ---------------------------------------------------------------------------
// Timer and keys

void PellowChordDetectorBase::startDetectionTimer() {
  // A running timer is not restarted here: the keys that arrive before it expires join the same
  // chord.
  if (timer != 0)
    return;
  // Saturating: a plain detection time far outside its range has no int.
  timer = autoStrumActive() ? parameter_trunc_int(detectionTime.value() * static_cast<float>(sampleRate)) : 1;
  // Zero means idle, so even a tiny detection time has to last one frame.
  if (timer < 1)
    timer = 1;
  pending = false;
  pendingCode = CODE_STRUM_FIRST;
}

void PellowChordDetectorBase::advanceDetectionTimer(int from, int span) {
  if (timer == 0)
    return;
  if (timer > span) {
    timer -= span;
    return;
  }
  const int expiry = from + timer;
  // A new key or an empty hand needs a full detection. A waiting strum code without a new key goes
  // out alone, because the strings are already fretted.
  if (chordStarted || heldCount == 0) {
    detectChord(expiry);
    chordStarted = false;
  } else if (pending) {
    codeAt(expiry, pendingCode, firstVelocity);
    pending = false;
  } else if (unchanged) {
    // Nothing changed at the last output: a release has nothing to redo.
  } else {
    // Reached with keys held but no new one, as after a release. Within a tenth of a second of the
    // last output, 4800 frames at 48 kHz, the chord is corrected; later the strings keep their
    // notes although a key is up.
    const int since = expiry - lastOutputFrame;
    if (since >= 0 && since < static_cast<int>(sampleRate / 10))
      detectChord(expiry);
  }
  timer = 0;
}

void PellowChordDetectorBase::noteOn(int note, int velocity) {
  // A repeated note-on for a held key is ignored, which keeps heldCount equal to the number of set
  // entries in held.
  if (note < 40 || note > 127 || held[note])
    return;
  if (!chordStarted) {
    chordStarted = true;
    firstVelocity = velocity;
  }
  // Only a release that comes before any further key may pull off, so each new key forgets the
  // hammer-on.
  memory.active = false;
  startDetectionTimer();
  held[note] = static_cast<uint8_t>(velocity);
  if (++heldCount == 1)
    strummed = false;
  placed[note] = 0;
}

void PellowChordDetectorBase::noteOff(int note, int frame) {
  if (note <= 127)
    placed[note] = 0;
  if (note < 40 || note > 127 || !held[note]) {
    memory.active = false;
    return;
  }
  held[note] = 0;
  --heldCount;
  const int at = outputFrame(frame);
  if (keyboardMode() && !pedalDown) {
    keyboardRelease(note, frame);
  } else if (strummed && memory.active && stringNote[memory.string] == note) {
    // Pull-off back to the note the string sounded before the hammer-on.
    const int s = memory.string;
    noteOffAt(at, s, note);
    noteOnAt(at, s, memory.previous, memory.velocity);
    codeAt(at, CODE_LEFT_TRIG_FIRST + s, memory.velocity);
    stringNote[s] = memory.previous;
    updateDiagram();
  } else if (fallbackUsed && heldCount == 1 && !pedalDown) {
    // When a two-note voicing made by rule loses one key, the released string is simply stopped. A
    // new detection could move the remaining note to another string.
    int soundingCount = 0;
    for (int n : stringNote)
      soundingCount += n >= 0;
    if (soundingCount == 2) {
      for (int s = 0; s < GUITAR_STRINGS; ++s) {
        if (stringNote[s] == note) {
          noteOffAt(at, s, note);
          stringNote[s] = -1;
        }
      }
      for (int s = 0; s < GUITAR_STRINGS; ++s) {
        if (stringNote[s] < 0)
          continue;
        bassString = altBassString = s;
        bassNote = altBassNote = stringNote[s];
        // The byte holds the alternate bass string in its high half and the bass string in its low
        // half. With both equal to s that is 16 * s + s, such as 68 for string 4.
        codeAt(at, CODE_STRING_PAIR, 17 * s);
        if (second_)
          codeAt(at, CODE_ALT_BASS_NOTE, stringNote[s]);
        codeAt(at, CODE_SELECT_STRING, s);
        overrideSelect = false;
        break;
      }
      updateDiagram();
    }
  } else {
    startDetectionTimer();
  }
  memory.active = false;
}

void PellowChordDetectorBase::keyboardRelease(int note, int frame) {
  const int at = outputFrame(frame);
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    if (stringNote[s] != note)
      continue;
    // A string hammered on from a key one or two semitones away falls back to that key's note
    // instead of stopping. The loop further down drops the hammer-on once the earlier key itself
    // is released, so a later pull-off does not revive it.
    HammerOn& h = stringHammer[s];
    const int distance = note > h.previous ? note - h.previous : h.previous - note;
    if (h.active && (distance == 1 || distance == 2)) {
      noteOffAt(at, s, note);
      noteOnAt(at, s, h.previous, h.velocity);
      codeAt(at, CODE_LEFT_TRIG_FIRST + s, h.velocity);
      stringNote[s] = h.previous;
    } else {
      if (h.previous == note)
        h.active = false;
      noteOffAt(at, s, note);
      stringNote[s] = -1;
    }
  }
  for (HammerOn& h : stringHammer)
    if (h.active && h.previous == note)
      h.active = false;
  if (heldCount == 0) {
    // Note 255 matches no string note downstream: those strings ring on.
    for (int s = 0; s < GUITAR_STRINGS; ++s) {
      if (stringNote[s] >= 0) {
        noteOffAt(at, s, 255);
        stringNote[s] = -1;
      }
    }
  }
  for (int s = GUITAR_STRINGS - 1; s >= 0; --s) {
    if (stringNote[s] < 0)
      continue;
    bassString = altBassString = s;
    bassNote = altBassNote = stringNote[s];
    codeAt(at, CODE_STRING_PAIR, 17 * s);
    codeAt(at, CODE_ALT_BASS_NOTE, stringNote[s]);
    codeAt(at, CODE_SELECT_STRING, s);
    overrideSelect = false;
    break;
  }
  updateDiagram();
  NoteSet rest;
  // The strings stay as they are from here on; only the name is looked up again for the keys that
  // remain.
  note_set_from_held(rest, held);
  showChordName(library3.find(rest.pattern), rest.count ? rest.notes[0] : 0, rest.pattern);
}

void PellowChordDetectorBase::sustainPedal(bool down, int frame) {
  if (!pedalDown && down) {
    pedalDown = true;
    return;
  }
  if (!pedalDown || down)
    return;
  pedalDown = false;
  const int at = outputFrame(frame);
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    const int n = stringNote[s];
    if (n < 0)
      continue;
    const bool keyHeld = n <= 127 && held[n];
    // In keyboard mode each string follows its own key, so those without one stop. In the other
    // modes a string need not match a held key, so the chord stops as a whole once no key is left.
    if ((keyboardMode() && !keyHeld) || heldCount == 0) {
      noteOffAt(at, s, n);
      stringNote[s] = -1;
    }
  }
  updateDiagram();
}

void PellowChordDetectorBase::allNotesOff(int frame) {
  // Without this, the releases below could pull off to earlier notes and start them again.
  if (second_)
    for (HammerOn& h : stringHammer)
      h.active = false;
  for (int n = 40; n < 128; ++n)
    if (held[n])
      noteOff(n, frame);
}

// ---------------------------------------------------------------------------
// Detection

const GuitarChord* PellowChordDetectorBase::chordForNoteSet(const NoteSet& q, const ChordShapeLibrary& library) const {
  const GuitarChord* e = library.find(q.pattern);
  if (!e || q.count == 0)
    return nullptr;
  // An entry whose shapes are all fixed to other keys is of no use here, so it is reported as not
  // found and the next library gets its turn.
  return has_usable(e->fingerings, pitch_class(q.notes[0] - e->rootOffset)) ? e : nullptr;
}

void PellowChordDetectorBase::detectChord(int frame) {
  const int mode = effectiveChordMode();
  matched = false;
  const bool keyboard = keyboardMode();
  // Root modes can read an inversion as its root chord, so that C over E is played from C; lowest
  // modes keep the lowest key as the bass.
  const bool rootMode = !keyboard && (mode == MOVABLE_ROOT || mode == OPEN_ROOT || mode == POWERCHORD);
  const bool lowestMode = keyboard || mode == MOVABLE_LOWEST || mode == OPEN_LOWEST || mode == DROP_LOWEST;

  NoteSet q;
  note_set_from_held(q, held);
  const GuitarChord* k = library3.find(q.pattern);
  // A single interval counts as a chord only when it is uninverted and lacks a third (triad 2);
  // other pairs go on without a name.
  if (k && k->intervals.size() <= 1 && !(k->triad == 2 && k->inversion == 0))
    k = nullptr;

  auto reroot = [&]() {
    // The bass lies rootOffset semitones above the root, so with 52 as the E of a C chord the root
    // becomes 48. The set is then rebuilt and looked up again, because its pattern changes with
    // the bass.
    int root = q.notes[0] - k->rootOffset;
    // From an offset of 10 the root is nearer above the bass than below it: bass 50 with offset 10
    // gives 52 instead of 40.
    if (!second_ && k->rootOffset >= 10)
      root += 12;
    while (root < 40)
      root += 12;
    if (root > 127)
      root -= 12 * ((root - 116) / 12);
    note_set_reroot(q, q, static_cast<uint8_t>(root));
    k = library3.find(q.pattern);
  };
  if (k && rootMode && (mode == MOVABLE_ROOT || mode == OPEN_ROOT) && k->inversion != 0) {
    reroot();
  } else if (k && mode == POWERCHORD) {
    // A fifth in the bass stays there: G at 43 under a C chord becomes 43, 48 and 55. Other
    // inversions are turned to the root first.
    if (k->inversion != 0 && k->rootOffset != chord_fifth(*k))
      reroot();
    if (k) {
      const int low = q.notes[0];
      const int fifth = chord_fifth(*k);
      int count = 0;
      int notes[3];
      notes[count++] = low;
      if (!k->hasFifth) {
        if (second_)
          notes[count++] = low + 7;
      } else {
        notes[count++] = k->inversion != 0 ? low + 12 - fifth : low + fifth;
      }
      notes[count++] = low + 12;
      for (int i = 0; i < count; ++i)
        q.notes[i] = static_cast<uint8_t>(notes[i] > 255 ? 255 : notes[i]);
      q.count = count;
      note_set_update_pattern(q);
    }
  }

  // The second detector looks for a chord that lacks its fifth as the full chord.
  if (second_ && k && !k->hasFifth && q.count > 0 && q.count < 12 &&
      (mode == MOVABLE_ROOT || mode == MOVABLE_LOWEST || mode == OPEN_ROOT || mode == OPEN_LOWEST)) {
    // The fifth is counted from the bass: 7 semitones in root position, 3 when the major third
    // (offset 4) is lowest. It is inserted in order because the notes have to stay ascending, with
    // the bass first.
    const int fifth = q.notes[0] + pitch_class(7 - k->rootOffset);
    int at = q.count;
    while (at > 0 && q.notes[at - 1] > fifth)
      --at;
    for (int i = q.count; i > at; --i)
      q.notes[i] = q.notes[i - 1];
    q.notes[at] = static_cast<uint8_t>(fifth);
    ++q.count;
    note_set_update_pattern(q);
  }

  const int base = q.count ? q.notes[0] : 0;
  bool played = false;
  if (heldCount > 0 && !keyboard) {
    const ChordShapeLibrary* order[3];
    int candidates = 0;
    // The libraries are tried in order of preference, and the first shape whose bass passes the
    // test below wins.
    if (mode == OPEN_ROOT || mode == OPEN_LOWEST) {
      order[candidates++] = &library2;
      order[candidates++] = &library3;
      order[candidates++] = &library1;
    } else if (mode == MOVABLE_ROOT || mode == MOVABLE_LOWEST) {
      order[candidates++] = &library3;
      order[candidates++] = &library1;
    } else {
      order[candidates++] = &library1;
    }
    for (int c = 0; c < candidates && !played; ++c) {
      const GuitarChord* entry = chordForNoteSet(q, *order[c]);
      if (!entry)
        continue;
      const bool drop = second_ && order[c] == &library1 && mode == DROP_LOWEST;
      int t = 0;
      const ChordFingering* g = chooseFingering(q, *entry, lowestMode, drop, t);
      if (!g)
        continue;
      const int bs = g->bassString();
      const int bassNoteOfShape = g->frets[bs] + open_note(bs - 1) + t;
      const int d = bassNoteOfShape - base;
      // An exact bass passes for every library. In the root modes, shapes outside library1 may
      // also lie 1 to 11 semitones below the lowest key; other distances pass only if both notes
      // are at most 51. Base 55 with a bass of 48 passes, base 40 with 52 does not.
      bool accept = d == 0;
      if (!accept && order[c] != &library1 && rootMode)
        accept = (d >= -11 && d < 0) || ((d > 0 || d < -11) && base <= 51 && bassNoteOfShape <= 51);
      if (!accept)
        continue;
      fallbackUsed = false;
      playFingering(frame, q.averageVelocity, *g, t, k);
      showChordName(k, q.notes[0], q.pattern);
      matched = true;
      played = true;
    }
  }

  if (!played && heldCount > 0) {
    int root = q.notes[0];
    if (rootMode && k) {
      root = q.notes[0] - k->rootOffset;
      while (root < 40)
        root += 12;
    }
    voiceHeldNotes(fallback, q, root, mode == POWERCHORD, frame);
    fallbackUsed = true;
    playFingering(frame, q.averageVelocity, fallback, 0, k);
    showChordName(k, q.notes[0], q.pattern);
  } else if (heldCount == 0) {
    matched = true;
    const int at = outputFrame(frame);
    // With the pedal down the strings ring on and the name stays; lifting the pedal silences them
    // later.
    if (!pedalDown) {
      chordName.text.clear();
      omitInfo.setPosition(0);
      intInfo.setValue(0.0f);
      notifyParameter(&chordName);
      notifyParameter(&omitInfo);
      notifyParameter(&intInfo);
      for (int s = 0; s < GUITAR_STRINGS; ++s) {
        if (stringNote[s] >= 0) {
          noteOffAt(at, s, stringNote[s]);
          stringNote[s] = -1;
        } else if (second_ && s == altBassString && altBassNote >= 0) {
          // The alternate bass was announced by a code of its own and this string has no entry in
          // stringNote, so it needs a separate release.
          noteOffAt(at, s, altBassNote);
        }
      }
    }
    if (pending)
      codeAt(at, pendingCode, firstVelocity);
  }

  const int matching = matched ? 0 : 1;
  if (matchingInfo.getPosition() != matching) {
    matchingInfo.setPosition(matching);
    notifyParameter(&matchingInfo);
  }
  updateDiagram();
  if (!second_)
    showChordName(k, q.count ? q.notes[0] : 0, q.pattern);
}

// Makes up to two passes over the shapes. The first seeks the highest bass that does not exceed
// the lowest key and stops at an exact hit. The second runs if the first finds nothing and takes
// the lowest bass there is. Ties go to the earlier shape in the list.
const ChordFingering* PellowChordDetectorBase::chooseFingering(const NoteSet& q, const GuitarChord& k, bool lowest,
                                                               bool drop, int& transposition) const {
  transposition = 0;
  const bool open = openMode(effectiveChordMode());
  const int m = open ? 0 : 1;
  const int r = open ? 0 : rootFret();
  const int low = q.count ? q.notes[0] : 0;
  const int rootClass = pitch_class(low - k.rootOffset);
  const std::vector<ChordFingering>& list =
      lowest && has_usable(k.fingerings, rootClass) ? k.fingerings : k.rootFingerings;
  if (list.empty())
    return nullptr;

  auto shift = [&](const ChordFingering& s) {
    const int rs = s.rootString;
    // The number of frets that brings the shape's root string to the wanted root. A shape with its
    // root open on the low E string, pitch class 4, needs (7 - 4 - 0 + 12) % 12 = 3 frets for G.
    return (rootClass - kOpenStringPitchClass[rs] - s.frets[rs] + 12) % 12;
  };
  const ChordFingering* best = nullptr;
  int bestBass = 0, bestT = 0;
  if (low != 0) {
    for (const ChordFingering& s : list) {
      if (!usable_shape(s, rootClass))
        continue;
      // The second detector wants movable shapes to have a note on one of the two lowest strings,
      // unless a dropped voicing is asked for.
      if (second_ && !drop && !s.keyFixed && !s.played(5) && !s.played(6))
        continue;
      int t = shift(s);
      bool raised = false;
      // Outside the open modes m is 1, so a string at fret 0 or below lifts the whole shape an
      // octave. The low E string is tested apart and may stay at fret 0.
      for (int str = 1; str <= 5 && !raised; ++str) {
        if (s.played(str) && s.frets[str] + t < m) {
          t += 12;
          raised = true;
        }
      }
      if (!raised && s.played(6) && s.frets[6] + t < 0)
        t += 12;
      const int b = s.bassString();
      // Keeps the bass at or above the chosen root fret by going up an octave; a bass on the low E
      // string is exempt.
      if (!open && b != 6 && r > s.frets[b] + t)
        t += 12;
      const int bass = s.frets[b] + open_note(b - 1) + t;
      if (bass > bestBass && bass <= low) {
        best = &s;
        bestBass = bass;
        bestT = t;
        if (bass == low)
          break;
      }
    }
  }
  if (!best) {
    bestBass = 128;
    for (const ChordFingering& s : list) {
      if (!usable_shape(s, rootClass))
        continue;
      int t = shift(s);
      for (int str = 1; str <= 6; ++str) {
        if (s.played(str) && s.frets[str] + t < 0) {
          t += 12;
          break;
        }
      }
      const int b = s.bassString();
      const int bass = s.frets[b] + open_note(b - 1) + t;
      if (bass < bestBass) {
        best = &s;
        bestBass = bass;
        bestT = t;
        if (bass == low)
          break;
      }
    }
  }
  if (!best)
    return nullptr;
  transposition = bestT;
  // A movable shape exactly one octave below the key moves up to meet it. At two or three octaves
  // it moves by just one as well.
  if (!best->keyFixed && (low == bestBass + 12 || low == bestBass + 24 || low == bestBass + 36))
    transposition = bestT + 12;
  return best;
}

void PellowChordDetectorBase::playFingering(int frame, int velocity, const ChordFingering& g, int transposition,
                                            const GuitarChord* k) {
  const int at = outputFrame(frame);
  int next[GUITAR_STRINGS];
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    // These are MIDI notes by string index with -1 for silence, the form of stringNote, so the two
    // can be compared directly.
    next[s] = g.played(s + 1) ? g.frets[s + 1] + open_note(s) + transposition : -1;
    // Keys near the top of the range can voice above MIDI's last note.
    if (next[s] > 127)
      next[s] = -1;
  }
  // An open G chord listed from the highest string down. The option replaces the open B string,
  // 59, with its third fret, 62.
  static const int kOpenG[GUITAR_STRINGS] = {67, 59, 55, 50, 47, 43};
  if (!second_ && rockG && std::memcmp(next, kOpenG, sizeof next) == 0)
    next[1] = 62;

  // Stays true if no string changes, which tells advanceDetectionTimer that a later release has
  // nothing to redo.
  unchanged = true;
  int changed = 0;
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    // A string that keeps its note is left ringing; a changed one is released before its new note
    // starts.
    if (next[s] == stringNote[s])
      continue;
    unchanged = false;
    if (stringNote[s] >= 0)
      noteOffAt(at, s, stringNote[s]);
    if (next[s] >= 0)
      noteOnAt(at, s, next[s], velocity);
    stringNote[s] = next[s];
    lastChangedString = s;
    ++changed;
  }
  // This reads stringNote, so it has to come after the loop that updates it.
  updateBassInfo(g, k);
  if (!keyboardMode()) {
    codeAt(at, CODE_STRING_PAIR, (16 * altBassString + bassString) % 256);
    if (second_)
      codeAt(at, CODE_ALT_BASS_NOTE, altBassNote < 0 ? 0 : altBassNote);
  }
  lastOutputFrame = at;
  if (!second_ && next[altBassString] < 0 && altBassNote >= 0) {
    // Fret the alternate bass on its silent string so the strummer finds it there.
    noteOnAt(at, altBassString, altBassNote, velocity);
    noteOffAt(at, altBassString, altBassNote);
  }
  int select = 0;
  // The selected string is normally the highest one in the shape; a key that pluckString put on a
  // string of its own overrides that for one output.
  if (overrideSelect) {
    select = overrideString;
  } else {
    for (int s = 0; s < GUITAR_STRINGS; ++s) {
      if (g.played(s + 1)) {
        select = s;
        break;
      }
    }
  }
  codeAt(at, CODE_SELECT_STRING, select);
  overrideSelect = false;

  // Only a new key triggers the strings; a detection that follows a release just changes the
  // fretting.
  if (chordStarted) {
    if (keyboardMode()) {
      if (pending) {
        codeAt(at, pendingCode, firstVelocity);
      } else {
        for (int s = 0; s < GUITAR_STRINGS; ++s) {
          const int n = stringNote[s];
          const int v = n >= 0 && n <= 127 ? held[n] : 0;
          // Each string answers its own key: a plucked note gets a right-hand code, a hammered one
          // a left-hand code, both at that key's velocity.
          if (pluck[s]) {
            codeAt(at, CODE_RIGHT_PLUCK_FIRST + s, v);
            pluck[s] = false;
          } else if (legato[s]) {
            codeAt(at, CODE_LEFT_TRIG_FIRST + s, v);
            legato[s] = false;
          }
        }
      }
      strummed = true;
    } else if (autoStrumActive()) {
      // A waiting code comes first, then a hammer-on found by addedKey, and the plain strum only
      // if there is neither.
      if (pending)
        codeAt(at, pendingCode, firstVelocity);
      else if (hammerRequest)
        codeAt(at, CODE_LEFT_TRIG_FIRST + lastChangedString, hammerVelocity);
      else
        codeAt(at, CODE_STRUM_FIRST, firstVelocity);
      strummed = true;
    } else if (noActionCodeAt(at) && strummed) {
      // With auto strum off the keys only fret, so a left-hand code is sent just when the strings
      // have been strummed before and no action code shares this frame.
      if (hammerRequest) {
        codeAt(at, CODE_LEFT_TRIG_FIRST + lastChangedString, hammerVelocity);
      } else if (changed == 1 && stringNote[lastChangedString] >= 0 && g.soundingStrings() == 1) {
        const double w = firstVelocity / 127.0;
        // The power of 20 lets only hard presses through: velocity 127 gives 127, 115 gives 17,
        // and from 114 down, below 0.9 of the range, the value is 0.
        const int value = w >= 0.9 ? static_cast<int>(127.0 * std::pow(w, 20.0)) : 0;
        codeAt(at, CODE_LEFT_TRIG_FIRST + lastChangedString, value);
      }
    }
  }
  hammerRequest = false;
}

// Looks for a fifth near the bass as an alternate bass note. Until one is found both bass entries
// name the same note, and a chord whose bass is not its root leaves it at that.
void PellowChordDetectorBase::updateBassInfo(const ChordFingering& g, const GuitarChord* k) {
  const int bs = g.bassString();
  bassString = bs - 1;
  bassNote = stringNote[bassString];
  altBassString = bassString;
  altBassNote = bassNote;
  if (bassNote < 0 || bs != g.rootString || (k && k->inversion != 0))
    return;
  int found = 0;
  for (int s = GUITAR_STRINGS - 1; s >= 0 && !found; --s) {
    if (stringNote[s] < 0)
      continue;
    const int interval = pitch_class(stringNote[s] - bassNote);
    if (interval >= 6 && interval <= 8)
      found = interval;
  }
  // A perfect fifth settles the interval. Otherwise the chord's own fifth is used when one of the
  // two lowest strings is silent, and failing that the altered fifth that was found, 6 or 8
  // semitones.
  int c;
  if (found == 7)
    c = 7;
  else if (k && k->hasFifth && (stringNote[5] < 0 || stringNote[4] < 0))
    c = chord_fifth(*k);
  else if (found)
    c = found;
  else
    return;
  int altString = bassString, altNote = bassNote;
  if (bassString == 5) {
    // With the bass on the low E string the fifth is sought on the A string, then on the D string.
    // An open G chord has 47 on the A string, not 43 + 7, but its open D string is 50, so that
    // becomes the alternate.
    const int x = bassNote + c;
    if (stringNote[4] == x || (stringNote[4] < 0 && c != 8)) {
      altString = 4;
      altNote = x;
    } else if (g.soundingStrings() == 6 && 40 + g.frets[6] + c == 50 + g.frets[4]) {
      altString = 3;
      altNote = x;
    }
  } else {
    // The fifth below lies on the next lower string: C at 48 on the A string gives 48 - 12 + 7 =
    // 43, fret 3 of the low E string.
    altString = bassString + 1;
    altNote = bassNote - 12 + c;
  }
  // A note under the open string cannot be fretted, so the bass stays its own alternate.
  if (altNote < open_note(altString))
    return;
  altBassString = altString;
  altBassNote = altNote;
}

void PellowChordDetectorBase::showChordName(const GuitarChord* k, int root, int pattern) {
  int bassClass = 0;
  // The bass is read from the strings and not from the keys, so the slash in the name follows what
  // is actually fretted.
  for (int s = GUITAR_STRINGS - 1; s >= 0; --s) {
    if (stringNote[s] >= 0) {
      bassClass = pitch_class(stringNote[s]);
      break;
    }
  }
  double info;
  if (k) {
    const int rootClass = pitch_class(root - k->rootOffset);
    // Within the capacity reserved at init: no allocation here.
    char name[128];
    std::snprintf(name, sizeof name, "%.123s%s%s", k->names[rootClass].c_str(), bassClass != rootClass ? "/" : "",
                  bassClass != rootClass ? kPitchClassNames[bassClass] : "");
    chordName.text.assign(name);
    // Packs three numbers into one: the pattern, the root class in steps of 2048 and the bass
    // class in steps of 32768. A root of C over E adds 4 * 32768 = 131072. While the pattern stays
    // below 2048 the sum is under 2 to the 24th, so the float holds it exactly.
    info = pattern + 2048.0 * rootClass + 32768.0 * bassClass;
    omitInfo.setPosition((k->triad == 2 ? 1 : 0) + (k->hasFifth ? 0 : 2));
  } else {
    chordName.text.clear();
    omitInfo.setPosition(0);
    info = second_ ? pattern + 32768.0 * bassClass : 0.0;
  }
  intInfo.setValue(static_cast<float>(info));
  notifyParameter(&chordName);
  notifyParameter(&omitInfo);
  notifyParameter(&intInfo);
}

void PellowChordDetectorBase::updateDiagram() {
  int lowest = 1000;
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    const int fret = stringNote[s] - open_note(s);
    if (stringNote[s] >= 0 && fret >= 0 && fret < lowest)
      lowest = fret;
  }
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    int value = 5;
    const int fret = stringNote[s] - open_note(s);
    if (stringNote[s] >= 0 && fret >= 0) {
      // Fretted chords start in row 1 whatever their position: frets 3, 5, 5, 4, 3, 3 show as 1,
      // 3, 3, 2, 1, 1. With an open string the frets are used as they are.
      const int j = fret - lowest + (lowest != 0 ? 1 : 0);
      value = j > 4 ? 6 : j;
    }
    displayString[s].setValue(static_cast<float>(value));
    notifyParameter(&displayString[s]);
  }
  // The value 25 means that there is no position to show: an open chord, silence or a lowest fret
  // above 24.
  displayLowestFret.setValue(static_cast<float>(lowest >= 1 && lowest <= 24 ? lowest : 25));
  notifyParameter(&displayLowestFret);
  notifyParameter(&chordName);
}

// ---------------------------------------------------------------------------
// Voicing held keys by rule

int PellowChordDetectorBase::preferredString(int note) const {
  // The search goes from the highest string down and takes the first on which the note reaches the
  // minimum fret. With minimum 1, note 60 lies below the high E string and lands on the B string
  // at fret 1. Notes too low for all of them end on the low E string.
  const int m = minimumFret();
  for (int s = 0; s < GUITAR_STRINGS; ++s)
    if (note - open_note(s) >= m)
      return s;
  return 5;
}

bool PellowChordDetectorBase::isPowerShape(const NoteSet& q) const {
  if (q.count == 0)
    return false;
  const int low = q.notes[0];
  if (low > 115)
    return true;
  const bool fourth = low + 5 <= 127 && held[low + 5];
  const bool fifth = low + 7 <= 127 && held[low + 7];
  // Exactly one of fourth and fifth must be held, with nothing else but the octave: 40, 47 and 52
  // pass, 40, 45 and 47 do not.
  if (fourth == fifth)
    return false;
  for (int n = low + 1; n <= 126; ++n)
    if (held[n] && n != low + 5 && n != low + 7 && n != low + 12)
      return false;
  return true;
}

void PellowChordDetectorBase::voicePowerChord(int frets[GUITAR_STRINGS], int& rootIndex, const NoteSet& q) {
  if (q.count == 0)
    return;
  const int root = q.notes[0];
  // Keys that are all one pitch class give a set of one note: root and octave.
  const int interval = q.count >= 2 ? q.notes[1] - root : 12;
  // Neighbouring strings lie 5 semitones apart except G to B, so the second note sits k frets from
  // the root: 2 for a fifth, 0 for a fourth. Two strings up is 10 semitones, which puts the octave
  // at base + 2.
  const int k = interval - 5;
  const bool octave = (root + 12 <= 127 && held[root + 12]) ||
                      (effectiveChordMode() == POWERCHORD && heldCount > 2) || interval == 12;
  const int m = minimumFret();
  // Root on string index idx, the other interval on the next higher string,
  // the octave two strings up (no B string between them below index 3).
  auto place = [&](int idx, bool withOctave) {
    const int base = root - open_note(idx);
    frets[idx] = base;
    if (interval <= 11)
      frets[idx - 1] = base + k;
    if (withOctave)
      frets[idx - 2] = base + 2;
    rootIndex = idx;
  };
  // Each threshold asks whether the root would miss the minimum fret on the next higher string.
  // Root 43 with minimum 1 misses the A string, since 43 - 45 is -2, and goes to the low E string
  // as frets 3, 5, 5.
  if (m > root - 45) {
    place(5, octave);
  } else if (m > root - 50 || (m > root - 55 && octave)) {
    place(4, octave);
  } else if (m > root - 55) {
    place(3, false);
  } else if (m > root - 59 || octave) {
    // From G to B is only 4 semitones, so the second note sits one fret further up and the octave
    // on the high E string three.
    frets[2] = root - 55;
    if (interval <= 11)
      frets[1] = root - 55 + 1 + k;
    if (octave)
      frets[0] = root - 55 + 3;
    rootIndex = 2;
  } else {
    frets[1] = root - 59;
    frets[0] = root - 59 + k;
  }
}

bool PellowChordDetectorBase::voiceFourNotes(int frets[GUITAR_STRINGS], const NoteSet& q, bool drop) const {
  for (int s = 0; s < GUITAR_STRINGS; ++s)
    frets[s] = NO_FRET;
  if (q.count < 3)
    return false;
  int v[4];
  for (int i = 0; i < 3; ++i)
    v[i] = q.notes[i];
  // A chord of three notes doubles its lowest one an octave up to supply the fourth voice.
  v[3] = q.count >= 4 ? q.notes[3] : q.notes[0] + 12;
  while (v[0] < 40)
    for (int& x : v)
      x += 12;
  const bool open = openMode(effectiveChordMode());
  const int r = open ? 0 : rootFret();
  const int allowance = open ? 0 : 1;
  // Opens the close voicing: 48, 52, 55, 60 becomes 48, 55, 60, 64. With root fret 1 that falls on
  // the middle strings as frets 3, 5, 5, 5.
  rotate_upper_voices(v, 4);
  static const int kLow[4] = {5, 3, 2, 1}, kMiddle[4] = {4, 3, 2, 1}, kHigh[4] = {3, 2, 1, 0};
  const int* strings;
  if (v[0] < 45 + r) {
    // The low set skips the A string, so the voices need a wider gap above the bass: 43, 50, 55,
    // 59 turns into 43, 55, 59, 62, which is frets 3, 5, 4, 3.
    rotate_upper_voices(v, 4);
    strings = kLow;
  } else if (v[0] < 50 + r || (second_ && !drop)) {
    strings = kMiddle;
  } else {
    strings = kHigh;
  }
  if (!placement_fits(v, strings, allowance)) {
    // One more rotation raises the upper voices. If they still do not reach their strings, the
    // caller places the keys one by one.
    rotate_upper_voices(v, 4);
    if (!placement_fits(v, strings, allowance))
      return false;
  }
  for (int i = 0; i < 4; ++i)
    frets[strings[i]] = v[i] - open_note(strings[i]);
  return true;
}

void PellowChordDetectorBase::pluckString(int stringIndex, int velocity) {
  if (!pending) {
    pendingCode = CODE_RIGHT_PLUCK_FIRST + stringIndex;
    firstVelocity = velocity;
    pending = true;
  }
  overrideSelect = true;
  overrideString = stringIndex;
}

// Expects exactly one sounding string whose key is held and one further key, as voiceHeldNotes
// checks; both searches below rely on that to end on a valid entry.
void PellowChordDetectorBase::addedKey(int frets[GUITAR_STRINGS], int& rootIndex) {
  int s = 0;
  while (stringNote[s] < 0)
    ++s;
  const int c = stringNote[s];
  int n = 40;
  while (n < 128 && (!held[n] || n == c))
    ++n;
  const int velocity = held[n];
  frets[s] = c - open_note(s);
  const int d = n - c;
  const int f = n - open_note(s);
  auto placeOn = [&](int t) {
    frets[t] = n - open_note(t);
    pluckString(t, velocity);
  };
  if ((f > 12 && s != 0 && d >= 5 && d <= 7)) {
    placeOn(s - 1);
    rootIndex = s;
  } else if ((f <= 12 || s == 0) && n >= open_note(s) && d >= -2 && d <= 2) {
    // A step of up to two semitones stays on the string as a hammer-on, as from fret 2 to fret 4.
    // The old note goes into memory so that noteOff can pull off to it.
    frets[s] = f;
    rootIndex = s;
    hammerRequest = true;
    hammerVelocity = velocity;
    memory.active = true;
    memory.string = s;
    memory.previous = c;
    memory.velocity = velocity;
  } else if (d >= 5 && d <= 7 && s != 0) {
    placeOn(s - 1);
    rootIndex = s;
  } else if (d >= -7 && d <= -5 && s != 5 && n >= open_note(s + 1)) {
    placeOn(s + 1);
    rootIndex = s + 1;
  } else {
    // For other intervals the new key takes its preferred string, or a neighbour that can reach it
    // if the old note is on that string.
    const int o = preferredString(n);
    int t;
    if (o != s)
      t = o;
    else if (c > n)
      t = s <= 4 && n >= open_note(s + 1) ? s + 1 : s;
    else if (s > 0 && n >= open_note(s - 1))
      t = s - 1;
    else
      t = s <= 4 && n - open_note(s + 1) <= 20 ? s + 1 : s;
    placeOn(t);
    rootIndex = s > t ? s : t;
  }
}

void PellowChordDetectorBase::voiceHeldNotes(ChordFingering& fingering, const NoteSet& q, int root, bool power,
                                             int frame) {
  int frets[GUITAR_STRINGS];
  for (int& f : frets)
    f = NO_FRET;
  int rootIndex = 5;
  int soundingCount = 0, heldSounding = 0;
  for (int n : stringNote) {
    soundingCount += n >= 0;
    heldSounding += n >= 0 && n <= 127 && held[n];
  }
  // The order of the cases matters: a second key added to a sounding note has to be caught before
  // the power test, which would also accept it when the two form a fifth.
  if (keyboardMode()) {
    keyboardVoicing(frets, rootIndex, frame);
  } else if (heldCount == 1) {
    int n = 40;
    while (n < 128 && !held[n])
      ++n;
    const int s = preferredString(n);
    frets[s] = n - open_note(s);
    rootIndex = s;
    matched = true;
  } else if (heldCount == 2 && soundingCount == 1 && heldSounding == 1) {
    addedKey(frets, rootIndex);
    matched = true;
  } else if (power || isPowerShape(q)) {
    voicePowerChord(frets, rootIndex, q);
    matched = true;
  } else {
    NoteSet thin;
    note_set_reroot(thin, q, static_cast<uint8_t>(root < 0 ? 0 : root > 127 ? 127 : root));
    note_set_thin(thin);
    const bool drop = effectiveChordMode() == DROP_LOWEST;
    if (voiceFourNotes(frets, thin, drop)) {
      // Index 5 is the lowest string, so the last hit is the string that carries the bass.
      for (int s = 0; s < GUITAR_STRINGS; ++s)
        if (frets[s] != NO_FRET)
          rootIndex = s;
    } else {
      // As a last resort the keys, from low to high, try their preferred string, then the next
      // higher and then the next lower one. A key that finds none of them usable is left out.
      for (int n = 40; n < 128; ++n) {
        if (!held[n])
          continue;
        const int s = preferredString(n);
        if (frets[s] == NO_FRET)
          frets[s] = n - open_note(s);
        else if (s > 0 && frets[s - 1] == NO_FRET && n >= open_note(s - 1))
          frets[s - 1] = n - open_note(s - 1);
        else if (s <= 4 && frets[s + 1] == NO_FRET)
          frets[s + 1] = n - open_note(s + 1);
      }
    }
  }
  // The root string is counted from 1 here, and the frets go from the low E string to the high
  // one, the reverse of the array order.
  fingering.set(rootIndex + 1, frets[5], frets[4], frets[3], frets[2], frets[1], frets[0], false, 0);
}

void PellowChordDetectorBase::keyboardVoicing(int frets[GUITAR_STRINGS], int& rootIndex, int frame) {
  for (int s = 0; s < GUITAR_STRINGS; ++s) {
    // Starts from what the strings sound now, so keys placed earlier keep their strings and only
    // new ones are placed.
    frets[s] = stringNote[s] >= 0 ? stringNote[s] - open_note(s) : NO_FRET;
    pluck[s] = legato[s] = false;
  }
  uint8_t wasPlaced[128];
  // The loop tests a copy because placeKeyboardNote changes the flags while other keys are still
  // waiting their turn.
  std::memcpy(wasPlaced, placed, sizeof wasPlaced);
  for (int n = 40; n < 128; ++n)
    if (held[n] && !wasPlaced[n])
      placeKeyboardNote(n, held[n], frame, frets);
  rootIndex = 5;
  for (int s = 0; s < GUITAR_STRINGS; ++s)
    if (frets[s] != NO_FRET)
      rootIndex = s;
}

int PellowChordDetectorBase::placeKeyboardNote(int note, int velocity, int frame, int frets[GUITAR_STRINGS]) {
  int target = -1;
  bool hammer = false;
  int previous = 0;
  // A string that sounds the same note, or one up to two semitones away, attracts the key. With
  // the pedal down only the same note does, so that both notes can ring.
  for (int i = 0; i < GUITAR_STRINGS && target < 0; ++i) {
    if (frets[i] == NO_FRET)
      continue;
    const int c = frets[i] + open_note(i);
    const int distance = c > note ? c - note : note - c;
    if (c == note) {
      target = i;
    } else if (!pedalDown && (distance == 1 || distance == 2)) {
      if (note >= open_note(i)) {
        target = i;
        hammer = true;
        previous = c;
      } else if (i < GUITAR_STRINGS - 1) {
        // The key is too low for this string, so the note moves to the next lower one: with 64
        // open on the high E string, key 63 goes to fret 4 of the B string. Clearing stringNote
        // here keeps playFingering from releasing the old note a second time.
        frets[i] = NO_FRET;
        noteOffAt(frame, i, c);
        stringNote[i] = -1;
        stringHammer[i + 1].active = true;
        stringHammer[i + 1].previous = c;
        stringHammer[i + 1].velocity = velocity;
        target = i + 1;
      }
    }
  }
  if (target < 0) {
    const int s = preferredString(note);
    if (frets[s] == NO_FRET) {
      target = s;
    } else {
      const int r = rootFret();
      auto higher = [&]() {
        // The nearest free string above is tried, or the highest one even if it is taken; the
        // result is -1 if the note lies below its open string.
        for (int j = s - 1; j >= 0; --j)
          if (j == 0 || frets[j] == NO_FRET)
            return note >= open_note(j) ? j : -1;
        return -1;
      };
      auto lower = [&]() {
        // Only the first free string below is considered, and only up to 12 frets above the root
        // position, so fret 13 at most for root fret 1.
        for (int j = s + 1; j < GUITAR_STRINGS; ++j)
          if (frets[j] == NO_FRET)
            return note - open_note(j) <= r + 12 ? j : -1;
        return -1;
      };
      const int stringNoteOfS = frets[s] + open_note(s);
      if (note >= stringNoteOfS) {
        target = higher();
        if (target < 0)
          target = lower();
      } else {
        target = lower();
        if (target < 0)
          target = higher();
      }
      if (target < 0) {
        // With no other string to go to, the key takes over the preferred one. Marking the
        // displaced note as placed keeps it from being placed again while its key stays down.
        target = s;
        if (stringNoteOfS >= 0 && stringNoteOfS <= 127)
          placed[stringNoteOfS] = 1;
      }
    }
  }
  frets[target] = note - open_note(target);
  // The clock holds the seconds of the finished blocks, so this time runs on across block borders.
  const double now = (sampleRate > 0 ? static_cast<double>(frame) / sampleRate : 0.0) + blockClock;
  // A note within 20 ms of the last pluck on this string is plucked as well, even where it would
  // otherwise be a hammer-on.
  if (now - lastPluckTime[target] < 0.02) {
    pluck[target] = true;
    legato[target] = false;
  } else {
    pluck[target] = !hammer;
    legato[target] = hammer;
  }
  if (hammer) {
    stringHammer[target].active = true;
    stringHammer[target].previous = previous;
    stringHammer[target].velocity = velocity;
  } else {
    // Hammer-ons leave the pluck time alone, so a run of them does not extend the 20 ms window.
    lastPluckTime[target] = now;
  }
  placed[note] = 1;
  return target;
}
