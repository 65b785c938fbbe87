/*
 * Plays standard MIDI files into a MIDI event list, as two modules over a common base: one holds a
 * single file run by a play parameter or a gate, the other holds several slots and changes between
 * them on incoming MIDI messages. Loading parses the bytes into a MidiFile, builds a cursor on it
 * and sets the timing, all under the lock. Whatever must be sent or shown afterwards is left in
 * flags, because only process has the output list. process merely tries the lock, works off the
 * flags, then turns clock ticks into a file position, 240 sub-ticks to one file tick, and emits
 * what the cursor has up to there. Functions called with the lock held enter it again, so it has
 * to be re-entrant.
 */
#include "modules/midi/midi_file_players.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "modular/midi_event_list.h"
#include "modular/module_queues.h"
#include "modular/parameter_list.h"
#include "modular/parameters/parameter_values.h"
#include "modular/state_text.h"
#include "modules/classes/direct_parameter_setup.h"

// loadMessage accepts at most kMidiPlayerMaxMessage bytes; raising that limit past half of
// STATE_VALUE_MAX stops the build here.
static_assert(2u * kMidiPlayerMaxMessage <= STATE_VALUE_MAX,
              "a saved slot must fit the state reader's longest value");

namespace {

// Registration flags.
constexpr int kSavedAndLoaded = 0;
constexpr int kNotSavedNotLoaded = PARAM_NO_LOAD | PARAM_NO_SAVE;                 // 5
constexpr int kDisplayOnly = PARAM_NO_LOAD | PARAM_NO_SAVE | PARAM_NO_SET;        // 21
constexpr int kStateOnly = PARAM_NO_SET;                                          // 16
constexpr int kHiddenState = PARAM_NO_GET | PARAM_NO_SET;                         // 24

// The largest sub-tick step one clock tick may take: far beyond any useful
// speed, small enough that position arithmetic stays in 64 bits.
constexpr double kMaxSubTickStep = 1099511627776.0; // 2^40

void setDisplay(DirectParameter& p, float value) {
  p.setValue(value);
}

void displaySetup(DirectParameter& p, int id, const char* name, float value) {
  direct_parameter_setup(p, id, name, -kDirectParameterLimit, kDirectParameterLimit, value);
}

int enumValue(const EnumParameter& p) { return static_cast<int>(p.getValue()); }

void postText(t_module* record, const StringParameter& p) {
  if (record && record->gui_writer)
    record->gui_writer->postString(record, p.id, p.text.c_str());
}

// Sets a text to a small decimal number without allocating (the texts keep
// their reserved room).
void setNumberText(StringParameter& p, int value) {
  // The longest int, -2147483648, takes 11 characters and the terminator, so 16 are enough.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  p.text.assign(buffer);
}

// The whole beats in a position of beats. A file's meter can make a beat a
// fraction of a tick (division 1 in 4/64: 1/16 tick), so a long file's count
// passes the int range: it is kept in 64 bits. A beat of no ticks (division
// 0) gives no number, which counts none.
int64_t wholeBeats(float beats) {
  // The comparisons are also false for NaN, and the upper bound lies just under 2^63, so the cast
  // is reached only with a value that int64_t can hold.
  return beats >= 0.0f && beats < 9.2e18f ? static_cast<int64_t>(beats) : 0;
}

void allNotesOff(MidiEventList* out, uint32_t frame) {
  if (out)
    out->addEvent(frame, 0xB0, 123, 0);
}

} // namespace

// Brings the first MIDI channel to rest at one frame: pitch bend to its centre (64 * 128 = 8192),
// channel pressure, controllers and the pressure of each note to 0. Controllers 120 (all sound
// off) and 123 (all notes off) are left out; allNotesOff sends 123 separately. With sustain this
// adds 1 + 1 + 125 + 128 = 255 events, without it 254.
void midi_player_controller_reset(MidiEventList* out, uint32_t frame, bool withSustain) {
  if (!out)
    return;
  out->addEvent(frame, 0xE0, 0, 64);
  out->addEvent(frame, 0xD0, 0, 0);
  for (int controller = 1; controller < 128; ++controller) {
    if (controller == 120 || controller == 123 || (controller == 64 && !withSustain))
      continue;
    out->addEvent(frame, 0xB0, static_cast<uint8_t>(controller), 0);
  }
  for (int note = 0; note < 128; ++note)
    out->addEvent(frame, 0xA0, static_cast<uint8_t>(note), 0);
}

// Replaces the content of file. On failure the file is left cleared, with length 0 and division
// 384, so callers can go on deriving tempo, meter and timing from it without a special case.
bool midi_player_read_file(MidiFile& file, const uint8_t* bytes, size_t length) {
  file.clear();
  bool ok = false;
  try {
    MidiFileReader reader(&file);
    // The result of read decides, not the reader's status code: a file with a broken track still
    // loads with the events that were read, as long as the header and the announced chunks were
    // found.
    ok = bytes && length > 0 && reader.read(bytes, length);
  } catch (...) {
    ok = false;
  }
  // Without a division a tick has no length: such a file cannot play.
  if (ok && file.division == 0)
    ok = false;
  if (!ok)
    file.clear();
  return ok;
}

void MidiPlayerDisplays::add(StandardModule& module) {
  displaySetup(tempo, MIDI_PLAYER_TEMPO_DISPLAY, "tempo_bpm_display_float", 120.0f);
  module.addParameter(&tempo, kDisplayOnly);
  displaySetup(numerator, MIDI_PLAYER_NUMERATOR_DISPLAY, "tempo_numerator_display_float", 4.0f);
  module.addParameter(&numerator, kDisplayOnly);
  displaySetup(denominator, MIDI_PLAYER_DENOMINATOR_DISPLAY, "tempo_denominator_display_float", 4.0f);
  module.addParameter(&denominator, kDisplayOnly);
  displaySetup(bar, MIDI_PLAYER_BAR_DISPLAY, "current_bar_float", 1.0f);
  module.addParameter(&bar, kDisplayOnly);
  displaySetup(beat, MIDI_PLAYER_BEAT_DISPLAY, "current_beat_float", 1.0f);
  module.addParameter(&beat, kDisplayOnly);
}

void MidiPlayerDisplays::notifyAll(StandardModule& module) {
  module.notifyParameter(&beat);
  module.notifyParameter(&bar);
  module.notifyParameter(&tempo);
  module.notifyParameter(&numerator);
  module.notifyParameter(&denominator);
}

// Only stores the values. The callers set displaysDirty as well, and process then reports them
// through notifyAll.
void MidiPlayerDisplays::showMeter(float beatsPerMinute, int numeratorValue, int denominatorValue) {
  setDisplay(tempo, beatsPerMinute);
  setDisplay(numerator, static_cast<float>(numeratorValue));
  setDisplay(denominator, static_cast<float>(denominatorValue));
}

// ---------------------------------------------------------------------------
// both players

MidiPlayerBase::MidiPlayerBase() : lock(critical_section_create()) {}

MidiPlayerBase::~MidiPlayerBase() { critical_section_free(lock); }

void MidiPlayerBase::initTiming() {
  rate = static_cast<float>(sampleRate);
  // At 48000 samples per second this is 50 samples. Two halves last 1/480 second, which is 1/240
  // of a beat at 120 beats per minute, matching the 240 by which process divides sub-ticks.
  internalClock.halfPeriod = rate / 960.0f;
  internalClock.phase = 0.0f;
  internalClock.value = 1.0f;
  ticksPerQuarter = 96;
  length = 0;
  ticksPerBeat = 96.0f;
  beatsPerBar = 4;
  lastBar = 0;
  lastBeat = 0;
}

void MidiPlayerBase::readTempoAndMeter(const MidiFile& file, float& tempo, int& numerator, int& denominator) {
  tempo = 120.0f;
  numerator = 4;
  denominator = 4;
  // The numerator and denominator come back as at least 1 and the tempo above 0, which the
  // divisions in setMeter and in the beat counting rely on.
  file.getTempoAndMeter(tempo, numerator, denominator);
  internalClock.retune(rate, tempo);
}

// Uses ticksPerQuarter, so that has to be set from the new file first. With 384 ticks per quarter
// in 6/8, a beat has 384 * 4 / 8 = 192 ticks and a bar has 6 beats.
void MidiPlayerBase::setMeter(int numerator, int denominator) {
  ticksPerBeat = static_cast<float>(ticksPerQuarter) * 4.0f / static_cast<float>(denominator);
  beatsPerBar = static_cast<unsigned>(numerator);
}

void MidiPlayerBase::rewindBarAndBeat() {
  lastBar = 0;
  lastBeat = 0;
  setDisplay(displays.beat, 1.0f);
  setDisplay(displays.bar, 1.0f);
}

// ---------------------------------------------------------------------------
// midi_file_player_2

MidiFilePlayer2Module::MidiFilePlayer2Module() {
  file.clear();
  file.division = 1;
  internalClock.value = 1.0f;
}

MidiFilePlayer2Module::~MidiFilePlayer2Module() { cursor.reset(); }

void MidiFilePlayer2Module::init(std::istream&) {
  initTiming();

  play.init(MIDI_PLAYER_PLAY, 0, "play", "Stop", "Play", nullptr);
  addParameter(&play, kNotSavedNotLoaded);
  clockSource.init(MIDI_PLAYER_CLOCK_SOURCE, 1, "clock_source", "Internal", "External", nullptr);
  addParameter(&clockSource, kSavedAndLoaded);
  infoText.init(MIDI_PLAYER_INFO_TEXT, 48, "120 BPM, 4/4", "");
  addParameter(&infoText, kDisplayOnly);
  barText.init(MIDI_PLAYER_BAR_TEXT, 16, "1", "");
  addParameter(&barText, kDisplayOnly);
  beatText.init(MIDI_PLAYER_BEAT_TEXT, 16, "1", "");
  addParameter(&beatText, kDisplayOnly);
  displays.add(*this);
  markOutput(1);
}

bool MidiFilePlayer2Module::control(int kind, va_list* args) {
  if (kind != CTRL_DATA_BUFFER || !args)
    return false;
  const char* bytes = va_arg(*args, const char*);
  const int size = va_arg(*args, int);
  return loadSequence(reinterpret_cast<const uint8_t*>(bytes), size);
}

// Registration is ignored, since the initial value 0 would otherwise queue a stop. A stop
// overwrites the pending bits while a start is added to them: play, stop, play between two blocks
// leaves both bits set, and the block rewinds before it starts.
void MidiFilePlayer2Module::parameterChanged(int id, int mode) {
  // The audio thread must not wait for a load: the change is carried out by
  // the first block that gets the lock.
  if (id != MIDI_PLAYER_PLAY || mode == PARAM_CHANGED_REGISTERED)
    return;
  if (enumValue(play) == 0)
    pendingPlay.store(kPendingStop); // a start before it is undone
  else
    pendingPlay.fetch_or(kPendingStart); // after a stop: rewind, then start

}

bool MidiFilePlayer2Module::loadSequence(const uint8_t* bytes, int size) {
  ScopedCriticalSection hold(lock);
  // Has to be tested before the read below, which clears the tracks of the old file.
  if (!file.tracks.empty())
    resetPending = true;
  const bool ok = midi_player_read_file(file, bytes, size > 0 ? static_cast<size_t>(size) : 0);
  length = file.length;
  ticksPerQuarter = file.division;
  cursor.reset();
  try {
    // The cursor copies the file, so it must be built anew after each load. After a failed load it
    // covers an empty file; length is then 0 and process switches play off.
    cursor.reset(new MidiSequenceCursor(file));
  } catch (const std::bad_alloc&) {
    cursor.reset(); // without a cursor the module does not play
  }
  position = 0;
  subTicks = 0;
  float tempo;
  int numerator, denominator;
  readTempoAndMeter(file, tempo, numerator, denominator);
  setMeter(numerator, denominator);
  // No output list is at hand here, so the release of sounding notes waits for the next block that
  // gets the lock.
  notesOffPending = true;
  char info[64];
  std::snprintf(info, sizeof info, "%d/%d, (%d BPM)", numerator, denominator, static_cast<int>(tempo));
  infoText.text.assign(info);
  infoTextDirty = true;
  displays.showMeter(tempo, numerator, denominator);
  displaysDirty = true;
  return ok;
}

// Goes back to the start without touching the play parameter. When process calls it for a pending
// stop, the flags set here are worked off in the same block; when a falling gate calls it inside
// the sample loop, they wait for the next block.
void MidiFilePlayer2Module::stop() {
  ScopedCriticalSection hold(lock);
  if (!cursor)
    return;
  cursor->rewind();
  position = 0;
  subTicks = 0;
  rewindBarAndBeat();
  barText.text.assign("1");
  beatText.text.assign("1");
  positionTextsDirty = true;
  displaysDirty = true;
  notesOffPending = true;
}

void MidiFilePlayer2Module::emitUpTo(MidiEventList* out, uint32_t tick, int frame) {
  MidiFileEvent event;
  int track = 0;
  // The cursor hands out events strictly before its limit, so 1 is added to include tick itself.
  // At the highest 32-bit value the addition would wrap to 0 and nothing would be due.
  const uint32_t until = tick == 0xFFFFFFFFu ? tick : tick + 1;
  // Events of other tracks and non-channel messages are dropped only after the cursor has passed
  // them; left in place, they would hold up everything behind them.
  while (cursor->next(until, event, track)) {
    if (track == 0 && event.status < 0xF0 && out)
      out->addEvent(static_cast<uint32_t>(frame), event.status, event.data1, event.data2);
  }
}

void MidiFilePlayer2Module::showPosition() {
  // With 384 ticks per beat in 4/4, position 1920 is 5 whole beats: bar 5 / 4 = 1 and beat 5 % 4 =
  // 1, both shown as 2. A position equal to length counts as bar 0, the first bar of the next
  // round.
  const int64_t beats = wholeBeats(static_cast<float>(position) / ticksPerBeat);
  const int bar = position < length ? ParameterIntValue::saturate(beats / beatsPerBar) : 0;
  const int beat = static_cast<int>(beats % beatsPerBar);
  if (beat != lastBeat) {
    lastBeat = beat;
    setNumberText(beatText, beat + 1);
    postText(record, beatText);
    setDisplay(displays.beat, static_cast<float>(beat + 1));
    notifyParameter(&displays.beat);
  }
  if (bar != lastBar) {
    lastBar = bar;
    setNumberText(barText, bar + 1);
    postText(record, barText);
    setDisplay(displays.bar, static_cast<float>(bar + 1));
    notifyParameter(&displays.bar);
  }
}

void MidiFilePlayer2Module::process(int frames) {
  if (!critical_section_try_enter(lock))
    return; // a load or stop holds the file: this block is skipped
  MidiEventList* out = getOutputSignal(1);
  // Takes all pending bits in one step, so a request arriving after this line is kept for the next
  // block.
  const int change = pendingPlay.exchange(0);
  if (change & kPendingStop)
    stop();
  // Preloads the count so that the first clock tick brings it to exactly 240. With division 384 it
  // starts at -144, and -144 + 384 = 240 moves the position to 1, which emits the events of ticks
  // 0 and 1 at once.
  if (change & kPendingStart)
    subTicks = 240 - static_cast<int64_t>(ticksPerQuarter);
  if (resetPending) {
    midi_player_controller_reset(out, 0, true);
    resetPending = false;
  }
  if (displaysDirty) {
    displays.notifyAll(*this);
    displaysDirty = false;
  }
  if (infoTextDirty) {
    postText(record, infoText);
    infoTextDirty = false;
  }
  if (positionTextsDirty) {
    postText(record, barText);
    postText(record, beatText);
    positionTextsDirty = false;
  }
  if (notesOffPending) {
    allNotesOff(out, 0);
    notesOffPending = false;
  }
  // Comes after the flags, so the notes off of a replaced or failed file is still sent. It also
  // keeps a length of 0 away from the modulo in the loop.
  if (!cursor || length == 0) {
    if (enumValue(play) == 1) {
      play.setValue(0.0f);
      notifyParameter(&play);
    }
    // The lock was entered by hand, without a scope object, so this early return has to leave it
    // itself.
    critical_section_leave(lock);
    return;
  }
  const float* clock = getInput(1);
  const float* gate = getInput(2);
  const bool external = enumValue(clockSource) == 1;
  for (int k = 0; k < frames; ++k) {
    const float value = external ? (clock ? clock[k] : 0.0f) : internalClock.step();
    // The edge detector is fed on each sample, even while stopped, so that it does not lose track
    // of the clock level between starts.
    const bool tickNow = clockEdges.step(value);

    const bool gateHigh = gate && gate[k] >= 0.5f;
    // Acts on the edges of the gate only; a gate that merely stays high does not restart a file
    // that was stopped by the parameter.
    if (gateHigh && !previousGate) {
      play.setValue(1.0f);
      notifyParameter(&play);
      subTicks = 240 - static_cast<int64_t>(ticksPerQuarter);
    } else if (!gateHigh && previousGate) {
      play.setValue(0.0f);
      notifyParameter(&play);
      stop();
    }
    previousGate = gateHigh;

    if (!tickNow || enumValue(play) != 1)
      continue;
    // Each clock tick adds the division, and each full 240 is one file tick. With division 96 the
    // count runs 96, 192, 288: the third clock tick moves one file tick and keeps 48. Over 240
    // clock ticks this gives 240 * 96 / 240 = 96 file ticks, one quarter note.
    subTicks += ticksPerQuarter;
    if (subTicks <= 239)
      continue;
    uint64_t next = position + static_cast<uint64_t>(subTicks / 240);
    subTicks %= 240;
    // Loops with the overshoot kept: for length 1536 and next 1538, events up to 1536 go out, the
    // cursor rewinds and the position becomes 2. A position equal to length does not wrap yet. The
    // controller reset goes between the last events of the old round and the first of the new one,
    // and leaves sustain alone.
    if (next > length) {
      emitUpTo(out, length, k);
      cursor->rewind();
      next %= length;
      midi_player_controller_reset(out, static_cast<uint32_t>(k), false);
    }
    position = static_cast<unsigned>(next);
    emitUpTo(out, position, k);
    showPosition();
  }
  critical_section_leave(lock);
}

// ---------------------------------------------------------------------------
// multi_midi_file_player

MultiMidiFilePlayerModule::MultiMidiFilePlayerModule() {}

MultiMidiFilePlayerModule::~MultiMidiFilePlayerModule() {
  // currentCursor is a plain pointer to one of the cursors, which own the objects, so it is
  // cleared before they go.
  currentCursor = nullptr;
  for (auto& c : cursors)
    c.reset();
}

void MultiMidiFilePlayerModule::init(std::istream&) {
  initTiming();
  ticksPerClockTick = 96;
  // Output is placed about one millisecond late, 48 frames at 48000. This delay lets process take
  // back events that it has already placed ahead of the current frame when a pattern is switched.
  eventOffset = static_cast<int>(rate * 0.001f);

  direct_parameter_setup(speedMultiplier, MIDI_PLAYER_SPEED, "speed_multiplier", 0.0f,
                         kDirectParameterLimit, 1.0f);
  addParameter(&speedMultiplier, kSavedAndLoaded);
  direct_parameter_setup(intensity, MIDI_PLAYER_INTENSITY, "intensity", 5.9604645e-8f,
                         kDirectParameterLimit, 1.0f);
  addParameter(&intensity, kSavedAndLoaded);
  clockSource.init(MIDI_PLAYER_CLOCK_SOURCE, 1, "clock_source", "Internal", "External", nullptr);
  addParameter(&clockSource, kSavedAndLoaded);
  displays.add(*this);
  displaySetup(currentSequenceParameter, MIDI_PLAYER_CURRENT_SEQUENCE, "current_sequence", 0.0f);
  addParameter(&currentSequenceParameter, kStateOnly);
  // The slot parameters need consecutive ids, because parameterChanged finds the slot by
  // subtracting the first id.
  for (int s = 0; s < kSlots; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "loaded_sequence_%d", s);
    loadedSequence[s].init(MIDI_PLAYER_LOADED_SEQUENCE + s, 5120, "", name);
    addParameter(&loadedSequence[s], kHiddenState);
  }
  markOutput(1);
  markInput(2);
}

bool MultiMidiFilePlayerModule::control(int kind, va_list* args) {
  if (!args)
    return false;
  if (kind == CTRL_DATA_BUFFER) {
    const char* bytes = va_arg(*args, const char*);
    const int size = va_arg(*args, int);
    return loadMessage(reinterpret_cast<const uint8_t*>(bytes), size);
  }
  if (kind == CTRL_POINTER) {
    transport.attach(static_cast<t_module*>(va_arg(*args, void*)));
    return false;
  }
  return false;
}

// Handles values coming from text only. A slot's stored message is passed to the record's control
// function for loading, while a stored sequence number is merely noted as a request, for the next
// start message or beat check in process to carry out.
void MultiMidiFilePlayerModule::parameterChanged(int id, int mode) {
  if (mode != PARAM_CHANGED_FROM_TEXT)
    return;
  if (id >= MIDI_PLAYER_LOADED_SEQUENCE && id < MIDI_PLAYER_LOADED_SEQUENCE + kSlots) {
    const std::string& stored = loadedSequence[id - MIDI_PLAYER_LOADED_SEQUENCE].text;
    if (!stored.empty() && record && record->control)
      record->control(record, CTRL_DATA_BUFFER, stored.data(), static_cast<int>(stored.size()));
  } else if (id == MIDI_PLAYER_CURRENT_SEQUENCE) {
    const float v = currentSequenceParameter.value;
    // The range is tested on the float, before the cast; a NaN fails the test and changes nothing.
    if (v >= 0.0f && v < static_cast<float>(kSlots)) {
      ScopedCriticalSection hold(lock);
      requestedSequence = static_cast<int>(v);
    }
  }
}

// The caller must hold the lock. currentCursor is cleared before the cursor is destroyed, as it
// would otherwise point to freed memory.
void MultiMidiFilePlayerModule::emptySlot(int slot) {
  files[slot].clear();
  if (currentCursor == cursors[slot].get())
    currentCursor = nullptr;
  cursors[slot].reset();
  loadedSequence[slot].text.clear();
}

// The first byte is the slot and the rest is the file. An empty message empties all slots, and a
// single byte such as {0} empties just that slot.
bool MultiMidiFilePlayerModule::loadMessage(const uint8_t* bytes, int size) {
  if (size < 0 || (size > 0 && !bytes) || size > kMidiPlayerMaxMessage)
    return false;
  if (size == 0) {
    ScopedCriticalSection hold(lock);
    for (int s = 0; s < kSlots; ++s)
      emptySlot(s);
    return true;
  }
  const int slot = bytes[0];
  if (slot >= kSlots)
    return false;
  ScopedCriticalSection hold(lock);
  if (size == 1) {
    emptySlot(slot);
    return true;
  }
  const bool ok = loadSequence(bytes + 1, size - 1, slot);
  std::string& stored = loadedSequence[slot].text;
  // The bytes may be the stored text itself, when parameterChanged passes it on for loading. The
  // pointer comparison then spares copying the string onto itself.
  if (!ok)
    stored.clear(); // the slot is empty now: a saved state must not bring the old file back
  else if (stored.data() != reinterpret_cast<const char*>(bytes))
    loadedSequence[slot].setStringN(reinterpret_cast<const char*>(bytes), size);
  return ok;
}

bool MultiMidiFilePlayerModule::loadSequence(const uint8_t* bytes, int size, int slot) {
  if (slot < 0 || slot >= kSlots)
    return false;
  ScopedCriticalSection hold(lock);
  // Compares slot numbers, not cursors: a current slot that was empty has no cursor, but must
  // still be selected once a file arrives.
  const bool current = slot == currentSequence;
  if (current && !files[slot].tracks.empty())
    resetPending = true;
  // The old cursor plays from its own copy, so it stays usable after the file is replaced and can
  // still be rewound by stopCurrent.
  const bool ok = midi_player_read_file(files[slot], bytes, size > 0 ? static_cast<size_t>(size) : 0);
  // The notes of the file being replaced are released before its cursor goes.
  if (currentCursor && currentCursor == cursors[slot].get())
    stopCurrent();
  cursors[slot].reset();
  try {
    cursors[slot].reset(new MidiSequenceCursor(files[slot]));
  } catch (const std::bad_alloc&) {
    cursors[slot].reset();
  }
  if (current)
    select(slot, true);
  return ok;
}

void MultiMidiFilePlayerModule::stopCurrent() {
  if (!currentCursor)
    return;
  ScopedCriticalSection hold(lock);
  // Slots keep their cursors between uses, so the rewind on leaving makes a slot begin at its
  // first event when it is selected again.
  currentCursor->rewind();
  position = 0;
  subTicks = 0;
  rewindBarAndBeat();
  displaysDirty = true;
  notesOffPending = true;
  currentCursor = nullptr;
}

double MultiMidiFilePlayerModule::transportTempo() const { return transport.tempo(); }

double MultiMidiFilePlayerModule::subTickStep() const {
  const double step = static_cast<double>(ticksPerClockTick) * static_cast<double>(speedMultiplier.value);
  // Written as a negated comparison so that a NaN product also gives 0.
  if (!(step >= 0.0))
    return 0.0;
  return step > kMaxSubTickStep ? kMaxSubTickStep : step;
}

// Makes a slot current. An empty slot becomes current too, but with a null cursor, and the timing
// then stays as it was. The old pattern is stopped first, because stopCurrent sets the position to
// 0 and raises the notes off.
void MultiMidiFilePlayerModule::select(int slot, bool restart) {
  ScopedCriticalSection hold(lock);
  if (currentCursor)
    stopCurrent();
  currentCursor = cursors[slot].get();
  currentSequence = slot;
  if (!currentCursor)
    return;
  const MidiFile& file = files[slot];
  float tempo;
  int numerator, denominator;
  readTempoAndMeter(file, tempo, numerator, denominator);
  length = file.length;
  ticksPerQuarter = file.division;
  // With a transport, one tick of the accumulator is one file tick, so the step is a full 240. At
  // 120 beats per minute, division 384 and 48000 samples per second, the increment is 120 * 384 /
  // 60 / 48000 = 0.016 file ticks per sample. Without a transport, the clock drives the count and
  // the step is the division.
  if (transport.get()) {
    ticksPerClockTick = 240;
    tickIncrement = transportTempo() * ticksPerQuarter / 60.0 / rate;
  } else {
    ticksPerClockTick = ticksPerQuarter;
    tickIncrement = 0.0;
  }
  if (restart) {
    position = 0;
    tickAccumulator = 0.0;
    subTicks = static_cast<int64_t>(240.0 - subTickStep());
    rewindBarAndBeat();
  }
  setMeter(numerator, denominator);
  displays.showMeter(tempo, numerator, denominator);
  setDisplay(currentSequenceParameter, static_cast<float>(slot));
  displaysDirty = true;
}

void MultiMidiFilePlayerModule::emitUpTo(MidiEventList* out, uint32_t tick, int frame) {
  if (!currentCursor)
    return;
  MidiFileEvent event;
  int track = 0;
  const uint32_t until = tick == 0xFFFFFFFFu ? tick : tick + 1;
  const float scale = intensity.value;
  const uint32_t at = static_cast<uint32_t>(frame + eventOffset);
  while (currentCursor->next(until, event, track)) {
    if (track != 0 || event.status >= 0xF0 || !out)
      continue;
    uint8_t data2 = event.data2;
    // Only notes that start are scaled. A note-on with velocity 0 means note off and must pass
    // unchanged, or the note would hang.
    if (scale != 1.0f && (event.status & 0xF0) == 0x90 && data2 > 0) {
      const float f = scale * static_cast<float>(data2);
      // Drops notes that would truncate to velocity 0, and at a scale below 0.75 also those below
      // 5. At scale 0.5, velocity 9 gives 4.5 and is dropped, while 100 gives 50; at scale 2,
      // velocity 100 is held at 127.
      if (!(f >= 1.0f) || (scale < 0.75f && f < 5.0f))
        continue;
      data2 = static_cast<uint8_t>(f < 127.0f ? f : 127.0f);
    }
    out->addEvent(at, event.status, event.data1, data2);
  }
}

void MultiMidiFilePlayerModule::flushNotesOff(MidiEventList* out, int frame) {
  if (!notesOffPending)
    return;
  allNotesOff(out, static_cast<uint32_t>(frame + eventOffset));
  notesOffPending = false;
}

void MultiMidiFilePlayerModule::process(int frames) {
  if (!critical_section_try_enter(lock))
    return; // a load holds the slots: this block is skipped
  // Computed anew for each block, so that tempo changes of the transport are followed while a
  // pattern plays.
  tickIncrement = transport.get() ? transportTempo() * ticksPerQuarter / 60.0 / rate : 0.0;
  MidiEventList* out = getOutputSignal(1);
  MidiEventList* in = getInputSignal(2);
  const uint32_t offset = static_cast<uint32_t>(eventOffset);
  if (resetPending) {
    midi_player_controller_reset(out, offset, true);
    resetPending = false;
  }
  if (notesOffPending) {
    allNotesOff(out, offset);
    notesOffPending = false;
  }
  const float* clock = getInput(1);
  const bool external = enumValue(clockSource) == 1;
  const bool linked = transport.get() != nullptr;
  uint32_t nextInput = 0;
  for (int i = 0; i < frames; ++i) {
    const float value = external ? (clock ? clock[i] : 0.0f) : internalClock.step();
    const bool tickNow = clockEdges.step(value);
    tickAccumulator += tickIncrement;

    // Takes at most one event per sample. Because the comparison is not strict, a second event at
    // the same frame is still taken, one sample later.
    if (in && nextInput < in->count && in->eventAtConst(nextInput).frame <= static_cast<uint32_t>(i)) {
      const MidiEvent& e = in->eventAtConst(nextInput++);
      // Stop (0xFC) leaves cursor and position alone; the next start (0xFA) selects the requested
      // slot from its beginning, and a start while playing is ignored. Song select (0xF3) only
      // files a request, and its flag makes choosing the current slot again count as a switch.
      if (e.status == 0xFC) {
        playing = false;
      } else if (e.status == 0xFA) {
        if (!playing) {
          select(requestedSequence, true);
          playing = true;
        }
      } else if (e.status == 0xF3 && e.data1 < kSlots) {
        requestedSequence = e.data1;
        switchRequested = true;
        setDisplay(currentSequenceParameter, static_cast<float>(e.data1));
        notifyParameter(&currentSequenceParameter);
      }
    }

    const bool tick = linked ? tickAccumulator > 1.0 : tickNow;
    if (playing && currentCursor && length != 0 && tick) {
      subTicks = static_cast<int64_t>(std::trunc(static_cast<double>(subTicks) + subTickStep()));
      // Removes whole ticks and keeps the fraction: 1.2 becomes 0.2 and 3.5 becomes 0.5. A backlog
      // gathered while stopped thus counts as a single tick.
      if (tickAccumulator > 1.0)
        tickAccumulator -= std::ceil(tickAccumulator - 1.0);
      uint64_t next = position;
      // The count may be negative just after a restart, or below 240 at low speed; the position
      // then stays where it is.
      if (subTicks >= 240) {
        next += static_cast<uint64_t>(subTicks / 240);
        subTicks %= 240;
      }
      if (next > length) {
        flushNotesOff(out, i);
        emitUpTo(out, length, i);
        currentCursor->rewind();
        // A high speed can leap over several rounds in one tick; the modulo brings the position
        // back into the pattern all the same.
        next %= length;
      }
      position = static_cast<unsigned>(next);
      const float beats = static_cast<float>(position) / ticksPerBeat;
      const int64_t whole = wholeBeats(beats);
      const int bar = position < length ? ParameterIntValue::saturate(whole / beatsPerBar) : 0;
      const int beat = static_cast<int>(whole % beatsPerBar);
      const bool switchWanted = requestedSequence != currentSequence || switchRequested;
      if (beat == lastBeat) {
        // With 384 ticks per beat, this covers the first 48 ticks of a beat. A request arriving
        // later waits for the next beat, where the other branch starts the new pattern from
        // position 0.
        if (switchWanted && beats - static_cast<float>(whole) < 0.125f) {
          // Within the first eighth of the beat the new pattern starts at
          // once, at the same offset into the quarter note; what the old
          // one placed ahead of this frame is taken back.
          if (out)
            while (out->count > 0 && out->eventAtConst(out->count - 1).frame > static_cast<uint32_t>(i))
              out->removeAt(out->count - 1);
          // Has to be read before select, which sets the position to 0 and replaces
          // ticksPerQuarter. Position 1570 with 384 ticks per quarter gives 34, so the new pattern
          // emits its ticks 0 to 34 at this frame and goes on from there.
          const unsigned r = position % ticksPerQuarter;
          select(requestedSequence, false);
          // The requested slot may be empty, which leaves no cursor to rewind.
          if (currentCursor)
            currentCursor->rewind();
          position = r;
          switchRequested = false;
        }
      } else {
        lastBeat = beat;
        setDisplay(displays.beat, static_cast<float>(beat + 1));
        notifyParameter(&displays.beat);
        if (switchWanted) {
          select(requestedSequence, false);
          switchRequested = false;
        }
      }
      if (bar != lastBar) {
        lastBar = bar;
        setDisplay(displays.bar, static_cast<float>(bar + 1));
        notifyParameter(&displays.bar);
      }
      // The all notes off of a sequence left at this frame goes before the
      // new sequence's first notes, which it would otherwise cut.
      flushNotesOff(out, i);
      emitUpTo(out, position, i);
    }
    // Also reached on samples without a tick, so the notes off raised by a start message goes out
    // at that sample instead of waiting for the next block.
    flushNotesOff(out, i);
  }
  // Placed after the loop, so a pattern selected during this block is reported with the same
  // block.
  if (displaysDirty) {
    displays.notifyAll(*this);
    notifyParameter(&currentSequenceParameter);
    displaysDirty = false;
  }
  critical_section_leave(lock);
}
