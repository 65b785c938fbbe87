#include "modules/guitar/midi/pellow_keyswitch2.h"

#include <cstring>

#include "modules/guitar/midi/pellow_chord_detector.h"

namespace {

// Action keys 24..36 (and the same 48 keys up): code, whether the key is the
// one a held strum belongs to, whether the strum stays armed, and the steps
// before the code.
struct ActionKey2 {
  int code;
  bool setsRegister;
  bool armed;
  bool hold;  // update the hold first
  bool end;   // end the held strum first
  bool group; // update the group first
};
const ActionKey2 kActions[13] = {
    {16, true, true, true, false, false},    // 24
    {18, true, true, false, true, false},    // 25
    {17, true, true, true, false, false},    // 26
    {23, true, false, true, true, false},    // 27
    {22, false, false, true, true, false},   // 28
    {24, false, false, false, true, false},  // 29
    {20, true, true, false, true, false},    // 30
    {25, false, false, false, true, false},  // 31
    {21, true, true, false, true, false},    // 32
    {26, false, false, false, true, false},  // 33
    {29, false, false, false, true, true},   // 34
    {27, false, false, false, true, false},  // 35
    {28, false, false, false, true, false},  // 36
};
const ActionKey2 kGroupKey = {29, false, false, false, true, true}; // 37, 38, 39

// The action of a key, or null for a key with none (85 and up).
const ActionKey2* action_of(int key) {
  if (key >= 72)
    key -= 48;
  if (key >= 24 && key <= 36)
    return &kActions[key - 24];
  if (key >= 37 && key <= 39)
    return &kGroupKey;
  return nullptr;
}

bool is_hold_key(int key) { return key == 27 || key == 28 || key == 75 || key == 76; }
bool is_group_key(int key) { return key == 34 || key == 37 || key == 38 || key == 39 || key == 82; }

} // namespace

// ---------------------------------------------------------------------------

void Pellow2KeyswitchModule::init(std::istream&) {
  clearKeys();
  groupOn = false;
  detector = nullptr;
  initOnOff(ID_ON_OFF);
  initHoldPedal(ID_HOLD_PEDAL);
  addParameter(&onOff, 0);
  addParameter(&holdPedalBehaviour, 0);
  markAllPorts();
}

void Pellow2KeyswitchModule::parameterChanged(int id, int mode) {
  if (id != ID_HOLD_PEDAL || mode == 0)
    return;
  MidiEventList* out = getOutputSignal(1);
  if (!out)
    return;
  if (holdPedalBehaviour.getPosition() == HOLD_CHORD)
    out->addEvent(0, 0xB0, 64, pedalDown ? 127 : 0);
  else if (pedalDown)
    out->addEvent(0, 0xB0, 64, 0);
}

bool Pellow2KeyswitchModule::control(int kind, va_list* args) {
  if (kind != CTRL_POINTER || !args)
    return false;
  t_module* other = static_cast<t_module*>(va_arg(*args, void*));
  if (!other || !other->type_id || std::strncmp(other->type_id, "pellow_2_chord_detector", 23) != 0)
    return false;
  detector = other;
  return true;
}

void Pellow2KeyswitchModule::code(uint32_t frame, int number, int value) {
  actions_.addEvent(frame, 0xB0 | GUITAR_CONTROL_CHANNEL, static_cast<uint8_t>(number), static_cast<uint8_t>(value));
}

void Pellow2KeyswitchModule::updateHold(uint32_t frame) {
  updateSwitch(keyDown[27] || keyDown[28] || keyDown[75] || keyDown[76], holdOn, CODE_HOLD, frame);
}

void Pellow2KeyswitchModule::updateGroup(uint32_t frame) {
  updateSwitch(keyDown[34] || keyDown[37] || keyDown[38] || keyDown[39] || keyDown[82], groupOn, CODE_GROUP, frame);
}

void Pellow2KeyswitchModule::actionKey(const MidiEvent& e) {
  const int key = e.data1;
  const uint32_t frame = e.frame;
  // Data bytes above 127 are keys of no table.
  const bool inTable = key < 128;
  const ActionKey2* a = action_of(key);
  if (midi_is_note_on(e)) {
    if (inTable)
      keyDown[key] = 1;
    if (!a) {
      strumArmed = false;
      return;
    }
    if (a->hold)
      updateHold(frame);
    if (a->group)
      updateGroup(frame);
    if (a->end)
      endHeldStrum(frame);
    code(frame, a->code, e.data2);
    if (a->setsRegister)
      strumKey = key;
    strumArmed = a->armed;
    return;
  }
  if (inTable)
    keyDown[key] = 0;
  if (a && a->setsRegister && key == strumKey)
    endHeldStrum(frame);
  if (is_hold_key(key))
    updateHold(frame);
  if (is_group_key(key))
    updateGroup(frame);
  strumArmed = false;
}

void Pellow2KeyswitchModule::releaseSwitches(uint32_t frame) {
  updateHold(frame);
  updateGroup(frame);
}

void Pellow2KeyswitchModule::process(int frames) {
  sortInput();
  actions_.clear();
  keyboardDetector_ = pellow_2_chord_detector_playing_mode(detector) == PellowChordDetectorBase::KEYBOARD;
  route(frames);
  if (MidiEventList* out = getOutputSignal(1))
    for (uint32_t i = 0; i < actions_.count; ++i)
      out->addEventRecord(actions_.storage[i]);
}

// ---------------------------------------------------------------------------

void PellowModeKeyswitchModule::init(std::istream&) {
  std::memset(keyDown, 0, sizeof keyDown);
  pedalDown = false;
  pedalChord = false;
  loopRunning = false;
  gateHigh = false;
  playingMode.init(ID_PLAYING_MODE, KEYBOARD, "playing_mode", "Keyboard", "Guitarist", "Loops",
                   static_cast<const char*>(nullptr));
  lastMode = playingMode.getPosition();
  addParameter(&playingMode, 0);
  markAllPorts();
}

void PellowModeKeyswitchModule::stopLoop(uint32_t frame) {
  if (MidiEventList* out = getOutputSignal(3))
    out->addEvent(frame, LOOP_STOP, 0, 0);
  loopRunning = false;
}

void PellowModeKeyswitchModule::startLoop(uint32_t frame) {
  loopRunning = true;
  MidiEventList* out = getOutputSignal(3);
  if (!out)
    return;
  for (uint32_t i = 0; i < out->count; ++i) {
    if (out->storage[i].frame == frame && out->storage[i].status == LOOP_STOP) {
      out->removeAt(i);
      return;
    }
  }
  out->addEvent(frame, LOOP_START, 0, 0);
}

int PellowModeKeyswitchModule::chordKeysDown() const {
  int n = 0;
  for (int k = 40; k <= 71; ++k)
    n += keyDown[k] != 0;
  return n;
}

void PellowModeKeyswitchModule::pass(const MidiEvent& e, int data1) {
  if (MidiEventList* out = getOutputSignal(lastMode == KEYBOARD ? 2 : 1))
    out->addEvent(e.frame, e.status, static_cast<uint8_t>(data1), e.data2, e.extra, e.value);
}

void PellowModeKeyswitchModule::loopsNote(const MidiEvent& e, int k) {
  const bool down = midi_is_note_on(e);
  const uint32_t frame = e.frame;
  static const int kLoopKeys[7] = {72, 74, 76, 77, 79, 81, 83};
  for (int loop = 0; loop < 7; ++loop) {
    if (k != kLoopKeys[loop])
      continue;
    if (down) {
      if (MidiEventList* out = getOutputSignal(3))
        out->addEvent(frame, LOOP_SELECT, static_cast<uint8_t>(loop), 0);
      if (pedalChord || chordKeysDown() > 0)
        startLoop(frame);
    }
    return;
  }
  if (k == 84) {
    if (down)
      stopLoop(frame);
    return;
  }
  if (k == 82) {
    if (down)
      stopLoop(frame);
    pass(e, k);
    return;
  }
  if (k == 73 || k == 75 || k == 78 || k == 80)
    return;
  bool newChordKey = false;
  if (k < 128) {
    newChordKey = down && k >= 40 && k <= 71 && !keyDown[k];
    keyDown[k] = down ? 1 : 0;
  }
  const int held = chordKeysDown();
  if (down) {
    if (pedalDown && held != 0)
      pedalChord = true;
    if (held == 1 && newChordKey)
      startLoop(frame);
  } else {
    if (!pedalDown && held == 0)
      pedalChord = false;
    if (held == 0 && loopRunning && !pedalDown)
      stopLoop(frame);
  }
  pass(e, k);
}

void PellowModeKeyswitchModule::process(int frames) {
  const int mode = playingMode.getPosition();
  if (mode != lastMode) {
    pedalChord = false;
    stopLoop(0);
    lastMode = mode;
    std::memset(keyDown, 0, sizeof keyDown);
  }

  if (const float* gate = getInput(2)) {
    MidiEventList* out = getOutputSignal(1);
    for (int i = 0; i < frames; ++i) {
      const bool high = gate[i] > 0.5f;
      if (high && !gateHigh) {
        if (loopRunning)
          stopLoop(static_cast<uint32_t>(i));
        if (out)
          out->addEvent(static_cast<uint32_t>(i), 0xB0, 64, 0);
      }
      gateHigh = high;
    }
  }

  const MidiEventList* in = getInputSignal(1);
  if (!in)
    return;
  for (uint32_t i = 0; i < in->count; ++i) {
    const MidiEvent& e = in->eventAtConst(i);
    if (frames < 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    const int channel = midi_channel_message_channel(e);
    if (midi_is_all_off(e)) {
      std::memset(keyDown, 0, sizeof keyDown);
      if (e.data1 == 120) {
        pedalDown = false;
        pedalChord = false;
      }
      if (mode == LOOPS && !pedalDown)
        stopLoop(e.frame);
      pass(e, e.data1);
    } else if (midi_is_controller(e, 64)) {
      if (mode == LOOPS && pedalDown) {
        if (e.data2 == 0) {
          bool anyDown = false;
          for (int k = 40; k <= 83 && !anyDown; ++k)
            anyDown = keyDown[k] != 0;
          if (loopRunning && !anyDown)
            stopLoop(e.frame);
          pedalDown = false;
          pedalChord = false;
        }
      } else {
        pedalDown = e.data2 != 0;
        if (!pedalDown)
          pedalChord = false;
      }
      pass(e, e.data1);
    } else if (channel != 0 || !midi_is_note(e) || mode == KEYBOARD) {
      pass(e, e.data1);
    } else {
      const int k = e.data1 >= 24 && e.data1 <= 36 ? e.data1 + 48 : e.data1;
      if (mode == GUITARIST)
        pass(e, k);
      else
        loopsNote(e, k);
    }
  }
}

// ---------------------------------------------------------------------------

void PellowSortKeyswitchModule::init(std::istream&) { markAllPorts(); }

void PellowSortKeyswitchModule::process(int frames) {
  const MidiEventList* in = getInputSignal(1);
  MidiEventList* out = getOutputSignal(1);
  if (!in || !out)
    return;
  moved_.clear();
  // Only this block's events: an event stamped beyond it is taken in the
  // block where it falls, so it is never copied twice.
  for (uint32_t i = 0; i < in->count; ++i) {
    const MidiEvent& e = in->eventAtConst(i);
    if (frames < 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    if (midi_is_note(e) && (e.data1 < 40 || e.data1 > 71))
      moved_.addEventRecord(e);
    else
      out->addEventRecord(e);
  }
  for (uint32_t i = 0; i < moved_.count; ++i)
    out->addEventRecord(moved_.storage[i]);
}
