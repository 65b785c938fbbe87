// "keyboard" and "vkeyboard": the notes and the pitch wheel of one MIDI
// channel as control signals for a monophonic patch. High-note priority with
// a memory of four held notes; output 1 is the gate, output 2 the pitch (1 V
// per octave, 0 at note 60, plus the wheel's bend), and "vkeyboard" adds the
// velocity of the sounding note on output 3. A new highest note holds the
// gate at 0 for 16 frames so that envelopes downstream restart.
//
// Creation line: "rate newHandling range channel name" (key_records.h).
// Parameters: 2 "Stretch", 3 "Error", 4 "Velocity" (vkeyboard); id 1 sets
// the frame counter. State keys "stretch", "error", "velocity_curve".
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modules/midi/key_records.h"

enum { KEYBOARD_HELD_NOTES = 4 };

struct t_keyboard {
  t_module module;
  float sample_rate; // stored only
  t_key_channel channel; // frame_position counts the frames of the host block
  int32_t retrigger_gap; // 16
  int32_t gate_hold;     // frames of forced gate 0 still to output
  t_key_knobs knobs;
  float gate_value;
  float note_pitch;
  float velocity_out; // vkeyboard
  t_key_ramp bend; // volts; 500 frames
  float pitch_wheel_range;
  int32_t last_note;
  int16_t held_notes[KEYBOARD_HELD_NOTES]; // 0: empty slot
  int16_t held_velocities[KEYBOARD_HELD_NOTES];
  bool reset_pending;
};

t_module* create_keyboard(const char* line);
t_module* create_vkeyboard(const char* line);
