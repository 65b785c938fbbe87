// "pellow_keyswitch": the first module of the guitar's MIDI road. It sorts the
// player's keyboard into the guitar channel scheme: played notes stay on
// channel 1, the lowest keys become keyswitch notes on channel 8, the action
// keys 71..84 become control codes on channel 7 (output 2), and the pitch
// wheel, pressure and modulation wheel of channel 1 move to channel 7. The
// sustain pedal can act as the alternate-strum switch instead.
#pragma once

#include "modules/guitar/midi/keyswitch_router.h"

class PellowKeyswitchModule : public KeyswitchRouter<PellowKeyswitchModule> {
public:
  static constexpr const char* typeId = "pellow_keyswitch";
  enum { ID_ON_OFF = 65535, ID_IS_8VA = 1, ID_HOLD_PEDAL = 2 };

  void init(std::istream& line) override;
  void process(int frames) override;
  void parameterChanged(int id, int mode) override;

  EnumParameter is8va;

  bool altStrumOn;
  bool allNotesOffPending;

private:
  friend class KeyswitchRouter<PellowKeyswitchModule>;
  // The roads of KeyswitchRouter: the modulation wheel moves with the
  // wheels; keys above 70 are action keys (71 the alternate strum); played
  // notes take the octave raise and the lower bound 40; the pedal may be the
  // alternate-strum switch; codes go to output 2.
  bool toControlChannel(const MidiEvent& e, int kind) const { return kind == 0xB0 && e.data1 == 1; }
  bool takesActionKey(const MidiEvent& e) const { return e.data1 > 70; }
  void actionKey(const MidiEvent& e);
  void playedNote(const MidiEvent& e);
  void pedal(const MidiEvent& e);
  void releaseSwitches(uint32_t frame);
  void code(uint32_t frame, int number, int value);
  void updateHold(uint32_t frame);
  void updateAltStrum(uint32_t frame);

  bool octaveUp_; // is8va, read once a block
};
