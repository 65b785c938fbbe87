// Small value-message utilities for control signals and display.
//
// "hold" (sample and hold): inputs trigger, signal; one output holding the
//   signal sampled on a rising edge of the trigger through 0.1 (compared in
//   single precision, so a trigger of exactly 0.1 neither fires nor re-arms)
//   or one frame after its hold button (parameter 1) is pressed. Creation
//   line "rate block name"; "block name" when the line holds exactly two
//   words (the rate then comes only through set_sample_rate). No state text.
// "holder": inputs trigger, signal; once armed (parameter 2) and triggered
//   (rising or falling edge through 0.1 compared in double precision, or the
//   manual trigger, parameter 3) it records 4096 frames of the signal, 511 of
//   them from before the trigger, then loops a window of the recording with a
//   32-frame marker (8 frames 0, 8 frames 1, 16 frames 0) between repeats.
//   Parameter 1 picks the trigger mode (position 2 rising, 1 falling, 0
//   manual), 4 the window length, 5 its offset. Output is 0 on recording
//   frames. Creation line "rate block name".
// "panpot": inputs signal, modulation; outputs left, right. A constant-power
//   pan on the cubic quarter sine S (sine_cubic), re-evaluated every 101
//   frames, the two gains gliding over 100 frames. Parameter 1 sets the
//   angle, 2 the modulation amount (both position / 127). The block path
//   sends S(0.25 - h) to output 1 and S(h) to output 2; the one-frame tick
//   swaps them. Creation line "rate block angle range name" (range is read
//   and not kept).
// "inverter": output = -input. Creation line "rate block name".
//
// Every creation line must be complete, with a positive finite rate;
// otherwise the creator answers null. Value messages of kinds other than 1
// and 2 change nothing.
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modular/toolkit/linear_ramp.h"

// hold states.
enum {
  HOLD_WAITING = 0,    // for a rising edge
  HOLD_SAMPLE_NEXT = 1, // the hold button was pressed: sample at the next frame
  HOLD_HOLDING = 2     // the trigger is still high or the button is down
};

struct t_hold {
  t_module module;
  float sample_rate; // set by set_sample_rate (and by a three-word line)
  float held;
  int hold_button;   // the position last sent for parameter 1, truncated
  int state;
};

constexpr int kHolderHistory = 512;   // frames of pre-trigger history
constexpr int kHolderRecording = 4096;
constexpr int kHolderMarker = 32;

// Trigger modes of the holder.
enum { HOLDER_RISING = 1, HOLDER_FALLING = 2, HOLDER_MANUAL = 3 };
// Its armed field.
enum { HOLDER_ARMED = 1, HOLDER_NOT_ARMED = 2 };

struct t_holder_trigger {
  int mode;
  int armed;
  int manual_request;
  float previous;
};

struct t_holder {
  t_module module;
  float sample_rate;
  float history[kHolderHistory];
  int history_write;
  int history_read; // one ahead of history_write: reads the frame written 511 frames ago
  float recording[kHolderRecording];
  int position;     // read or write position in the recording
  int marker_countdown;
  float offset;     // seconds, -0.01 .. 0.01
  float length;     // seconds
  int window_start; // positions in the recording, within 0..4095
  int window_end;
  int recording_now; // 0 playing, 1 recording
  t_holder_trigger trigger;
  int trigger_mode; // as the GUI shows it
  int arm_display;  // 1 while armed and waiting
};

struct t_panpot {
  t_module module;
  float sample_rate;
  t_linear_ramp gain_a; // output 1 in the block path
  t_linear_ramp gain_b; // output 2 in the block path
  float angle;          // 0..1
  float modulation;     // 0..1
  int countdown;        // frames until the next evaluation of the pan law
};

struct t_inverter {
  t_module module;
  float sample_rate;
};

t_module* create_hold(const char* line);
t_module* create_holder(const char* line);
t_module* create_panpot(const char* line);
t_module* create_inverter(const char* line);

void hold_tick(t_module* m);
void hold_process(t_module* m, int frames);
int hold_set_value(t_module* m, t_message* message);
int hold_get_value(t_module* m, int id, t_message* out);
int hold_save(t_module* m, std::ostream& out, const char* indent);
int hold_load(t_module* m, std::istream& in);
void hold_set_sample_rate(t_module* m, int rate);

// True when the trigger fires on input x (see the holder above); x becomes
// the previous input whatever the answer.
bool holder_trigger_step(t_holder_trigger* trigger, float x);
// The window for an offset and a length in seconds at a rate: start =
// offset x rate + 512 truncated (0 when offset x rate <= -512), end = start +
// length x rate truncated, at most 4095; both kept within 0..4095 whatever
// the numbers.
void holder_window(float rate, float offset, float length, int* start, int* end);
void holder_tick(t_module* m);
void holder_process(t_module* m, int frames);
int holder_set_value(t_module* m, t_message* message);
int holder_get_value(t_module* m, int id, t_message* out);
int holder_save(t_module* m, std::ostream& out, const char* indent);
int holder_load(t_module* m, std::istream& in);

// The pan position h (0 .. 0.25 for modulation samples within -1..1) of an
// angle, a modulation amount and a modulation sample.
float panpot_position(float angle, float modulation, float sample);
void panpot_tick(t_module* m);
void panpot_process(t_module* m, int frames);
int panpot_set_value(t_module* m, t_message* message);
int panpot_get_value(t_module* m, int id, t_message* out);
int panpot_save(t_module* m, std::ostream& out, const char* indent);
int panpot_load(t_module* m, std::istream& in);
void panpot_set_sample_rate(t_module* m, int rate);

void inverter_tick(t_module* m);
void inverter_process(t_module* m, int frames);
