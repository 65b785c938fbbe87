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

void PellowKeyswitchModule::clearState() {
  std::memset(keyDown, 0, sizeof keyDown);
  pedalDown = false;
  lastStrumKey = 72;
  strumArmed = false;
  holdOn = false;
  altStrumOn = false;
  allNotesOffPending = false;
}

void PellowKeyswitchModule::init(std::istream&) {
  clearState();
  onOff.init(ID_ON_OFF, 0.0f, 1.0f, 1.0f, "on_off", 9);
  is8va.init(ID_IS_8VA, 0, "is_8va", "Std", "8va", static_cast<const char*>(nullptr));
  holdPedalBehaviour.init(ID_HOLD_PEDAL, HOLD_CHORD, "hold_pedal_behaviour", "Hold Chord", "Alt Strum",
                          static_cast<const char*>(nullptr));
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

void PellowKeyswitchModule::copy(uint32_t frame, int status, int data1, int data2) {
  if (MidiEventList* out = getOutputSignal(1))
    out->addEvent(frame, static_cast<uint8_t>(status), static_cast<uint8_t>(data1), static_cast<uint8_t>(data2));
}

void PellowKeyswitchModule::code(uint32_t frame, int number, int value) {
  if (MidiEventList* out = getOutputSignal(2))
    out->addEvent(frame, 0xB0 | GUITAR_CONTROL_CHANNEL, static_cast<uint8_t>(number), static_cast<uint8_t>(value));
}

void PellowKeyswitchModule::endHeldStrum(uint32_t frame) {
  if (strumArmed)
    code(frame, CODE_END_STRUM, 0);
}

void PellowKeyswitchModule::updateHold(uint32_t frame) {
  const bool target = keyDown[76] || keyDown[77];
  if (target == holdOn)
    return;
  holdOn = target;
  code(frame, CODE_HOLD, target ? 1 : 0);
}

void PellowKeyswitchModule::updateAltStrum(uint32_t frame) {
  const bool target = keyDown[71] || (pedalDown && holdPedalBehaviour.getPosition() == ALT_STRUM);
  if (target == altStrumOn)
    return;
  altStrumOn = target;
  code(frame, CODE_ALT_STRUM, target ? 1 : 0);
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
        lastStrumKey = key;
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
  if (is_strum_key(key) && key == lastStrumKey)
    endHeldStrum(frame);
  else if (key == 76 || key == 77)
    updateHold(frame);
  else if (key == 71)
    updateAltStrum(frame);
  strumArmed = false;
}

void PellowKeyswitchModule::process(int frames) {
  const MidiEventList* in = getInputSignal(1);
  if (in)
    work_.copyFrom(*in);
  else
    work_.clear();
  keyswitch_sort_events(work_);

  if (allNotesOffPending) {
    copy(0, 0xB0, 123, 0);
    std::memset(keyDown, 0, sizeof keyDown);
    allNotesOffPending = false;
  }

  const bool on = onOff.getPosition() != 0;
  const bool octaveUp = is8va.getPosition() == 1;
  for (uint32_t i = 0; i < work_.count; ++i) {
    const MidiEvent& e = work_.storage[i];
    if (frames < 0 || e.frame >= static_cast<uint32_t>(frames))
      break;
    const int s = e.status, kind = midi_status_kind(e), channel = midi_channel_message_channel(e);
    const bool ch1 = channel == 0;
    // 1. The wheels and pressure of channel 1 go to the control channel.
    if (ch1 && (kind == 0xE0 || kind == 0xD0 || midi_is_controller(e, 1))) {
      copy(e.frame, s + 6, e.data1, e.data2);
      continue;
    }
    // 2. Switched off: everything else passes.
    if (!on) {
      copy(e.frame, s, e.data1, e.data2);
      continue;
    }
    // 3. Action keys.
    if (ch1 && midi_is_note(e) && e.data1 > 70) {
      actionKey(e);
      continue;
    }
    // 4. Keyswitch keys go to the keyswitch channel.
    if (ch1 && midi_is_note(e) && e.data1 <= 22) {
      copy(e.frame, s + 7, e.data1, e.data2);
      continue;
    }
    // 5. Played notes and key pressure, with the octave raise and the lower bound.
    if ((channel >= 0 && midi_is_note(e)) || kind == 0xA0) {
      int note = e.data1;
      if (octaveUp && note <= 115)
        note += 12;
      if (note >= 40)
        copy(e.frame, s, note, e.data2);
      continue;
    }
    // 6. The sustain pedal.
    if (ch1 && midi_is_controller(e, 64)) {
      pedalDown = e.data2 != 0;
      if (holdPedalBehaviour.getPosition() == ALT_STRUM)
        updateAltStrum(e.frame);
      else
        copy(e.frame, s, e.data1, e.data2);
      continue;
    }
    // 7. Everything else passes; all-notes-off also resets the action keys
    //    and reaches the keyswitch readers on channel 8.
    copy(e.frame, s, e.data1, e.data2);
    if (midi_is_all_off(e)) {
      std::memset(keyDown, 0, sizeof keyDown);
      endHeldStrum(e.frame);
      updateAltStrum(e.frame);
      updateHold(e.frame);
      // Only channels 1..9 stay controllers on the move; a higher channel
      // would turn into a program change.
      if (channel <= 8)
        copy(e.frame, s + 7, e.data1, e.data2);
    }
  }
}
