#include "modules/guitar/midi/pellow_keyswitch.h"

#include <cstring>

namespace {

// Action keys 72..84: the control code each sends and whether it strums.
struct ActionKey {
  int code;
  bool strum;
};
const ActionKey kActionKeys[13] = {
    {16, true},  {18, true},  {17, true},  {19, true},  {22, false}, {23, false}, {20, true},
    {25, false}, {21, true},  {26, false}, {29, false}, {27, false}, {28, false},
};

bool is_strum_key(int key) { return key >= 72 && key <= 84 && kActionKeys[key - 72].strum; }

bool is_keyswitch_note(const MidiEvent& e) { return midi_is_note(e) && e.data1 <= 22; }

} // namespace

void keyswitch_sort_events(MidiEventList& list) {
  uint32_t i = 0;
  while (i < list.count) {
    const uint32_t frame = list.storage[i].frame;
    uint32_t end = i, insert = list.count;
    for (; end < list.count && list.storage[end].frame == frame; ++end)
      if (insert == list.count && midi_is_note(list.storage[end]) && list.storage[end].data1 > 22)
        insert = end;
    if (insert == list.count)
      insert = end;
    for (uint32_t k = insert; k < end; ++k) {
      if (!is_keyswitch_note(list.storage[k]))
        continue;
      if (k != insert)
        list.moveEvent(k, insert);
      ++insert;
    }
    i = end;
  }
}

void PellowKeyswitchModule::init(std::istream&) {
  clearKeys();
  altStrumOn = false;
  allNotesOffPending = false;
  initOnOff(ID_ON_OFF);
  is8va.init(ID_IS_8VA, 0, "is_8va", "Std", "8va", static_cast<const char*>(nullptr));
  initHoldPedal(ID_HOLD_PEDAL);
  addParameter(&onOff, 0);
  addParameter(&is8va, 0);
  addParameter(&holdPedalBehaviour, 0);
  markAllPorts();
}

void PellowKeyswitchModule::parameterChanged(int id, int mode) {
  if (mode == 0)
    return;
  if (id == ID_IS_8VA && mode == 2)
    allNotesOffPending = true;
  if (id != ID_HOLD_PEDAL)
    return;
  MidiEventList* out = getOutputSignal(1);
  if (holdPedalBehaviour.getPosition() == ALT_STRUM) {
    // The chord detector lets go of what the pedal held.
    if (pedalDown && out)
      out->addEvent(0, 0xB0, 64, 0);
    updateAltStrum(0);
  } else if (out) {
    out->addEvent(0, 0xB0, 64, pedalDown ? 127 : 0);
  }
}

void PellowKeyswitchModule::code(uint32_t frame, int number, int value) {
  if (MidiEventList* out = getOutputSignal(2))
    out->addEvent(frame, 0xB0 | GUITAR_CONTROL_CHANNEL, static_cast<uint8_t>(number), static_cast<uint8_t>(value));
}

void PellowKeyswitchModule::updateHold(uint32_t frame) { updateSwitch(keyDown[76] || keyDown[77], holdOn, CODE_HOLD, frame); }

void PellowKeyswitchModule::updateAltStrum(uint32_t frame) {
  updateSwitch(keyDown[71] || (pedalDown && holdPedalBehaviour.getPosition() == ALT_STRUM), altStrumOn,
               CODE_ALT_STRUM, frame);
}

void PellowKeyswitchModule::actionKey(const MidiEvent& e) {
  const int key = e.data1;
  const uint32_t frame = e.frame;
  // Keys above 127 (never sent by a keyboard) have no place in the table.
  const bool inTable = key < 128;
  if (midi_is_note_on(e)) {
    if (inTable)
      keyDown[key] = 1;
    if (key == 71) {
      updateAltStrum(frame);
      strumArmed = false;
    } else if (key >= 72 && key <= 84) {
      const ActionKey& a = kActionKeys[key - 72];
      if (a.strum)
        strumKey = key;
      if (key == 76 || key == 77)
        updateHold(frame);
      endHeldStrum(frame);
      code(frame, a.code, e.data2);
      strumArmed = a.strum;
    } else {
      strumArmed = false;
    }
    return;
  }
  if (inTable)
    keyDown[key] = 0;
  if (is_strum_key(key) && key == strumKey)
    endHeldStrum(frame);
  else if (key == 76 || key == 77)
    updateHold(frame);
  else if (key == 71)
    updateAltStrum(frame);
  strumArmed = false;
}

void PellowKeyswitchModule::playedNote(const MidiEvent& e) {
  int note = e.data1;
  if (octaveUp_ && note <= 115)
    note += 12;
  if (note >= 40)
    pass(e.frame, e.status, note, e.data2);
}

void PellowKeyswitchModule::pedal(const MidiEvent& e) {
  if (holdPedalBehaviour.getPosition() == ALT_STRUM)
    updateAltStrum(e.frame);
  else
    pass(e.frame, e.status, e.data1, e.data2);
}

// After an all-notes-off: the alternate strum and the hold let go.
void PellowKeyswitchModule::releaseSwitches(uint32_t frame) {
  updateAltStrum(frame);
  updateHold(frame);
}

void PellowKeyswitchModule::process(int frames) {
  sortInput();
  if (allNotesOffPending) {
    pass(0, 0xB0, 123, 0);
    std::memset(keyDown, 0, sizeof keyDown);
    allNotesOffPending = false;
  }
  octaveUp_ = is8va.getPosition() == 1;
  route(frames);
}
