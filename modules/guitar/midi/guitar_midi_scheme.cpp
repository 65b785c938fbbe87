/*
 * Keeps the caller's record of held keyswitches up to date, one event per call and in order, and
 * reports what changed.
 */
#include "modules/guitar/midi/guitar_midi_scheme.h"

const uint8_t kGuitarOpenStringNote[GUITAR_STRINGS] = {64, 59, 55, 50, 45, 40};

int keyswitch_note_state(uint8_t state[KEYSWITCH_COUNT], const MidiEvent& event) {
  if (midi_channel_message_channel(event) != GUITAR_KEYSWITCH_CHANNEL)
    return -1;
  if (midi_is_note(event)) {
    const int n = event.data1;
    if (n >= KEYSWITCH_COUNT)
      return -1;
    const uint8_t v = midi_is_note_on(event) ? event.data2 : 0;
    // A repeated velocity is no change but a different one is: note-ons of 100, 100 and 90 answer
    // n, -1 and n.
    if (v == state[n])
      return -1;
    state[n] = v;
    return n;
  }
  if (midi_is_all_off(event)) {
    int set = 0, which = -1;
    for (int k = 0; k < KEYSWITCH_COUNT; ++k) {
      if (state[k]) {
        ++set;
        which = k;
      }
      state[k] = 0;
    }
    return set == 0 ? -1 : set == 1 ? which : KEYSWITCH_SEVERAL_UP;
  }
  return -1;
}
