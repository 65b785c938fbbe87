// Pieces the record-based keyboards and controller modules share: their
// creation lines, the link to one channel summary of the synth's MIDI input
// context, parameter positions and the key-value lines of their state text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/midi_context.h"
#include "modular/module.h"
#include "modular/record_creation.h"
#include "modular/toolkit/record_values.h"
#include "modular/toolkit/state_keys.h"
#include "modules/midi/polyphony_manager.h"

// Most voices a polyphonic keyboard record has room for.
enum { KEY_RECORD_MAX_VOICES = 32 };

// The fields of a keyboard or controller creation line:
//   controllers          "rate newHandling channel name"
//   monophonic keyboards "rate newHandling range channel name"
//   polyphonic keyboards "rate newHandling range channel voices name"
struct t_key_line {
  float sample_rate;       // a rate that is not positive or not finite reads as 44100
  float pitch_wheel_range; // volts of bend at full deflection
  bool any_channel;        // MIDI Channel 0: follow the context's channel
  int channel;             // channel index 0..15 (0 with any_channel)
  int voices;              // 1..KEY_RECORD_MAX_VOICES
  char name[64];
};

enum KeyLineKind { KEY_LINE_CONTROLLER, KEY_LINE_MONO, KEY_LINE_POLY };

// Reads the line of that kind. When "New MIDI Channel Handling" is not 1,
// MIDI Channel 1 reads as 0 (older graphs meant "follow the context" by it).
// A missing or malformed field, a MIDI Channel outside 0..16, a range that is
// not finite or a voice count of 0 or less gives false after a report
// (module_report) naming the type and the line; counts above the record's
// room read as KEY_RECORD_MAX_VOICES.
bool read_key_line(const char* line, KeyLineKind kind, const char* type, t_key_line* out);

// The channel a record listens to, and the context it reads it from.
struct t_midi_link {
  t_midi_context* context; // null until control kind 0
  bool any_channel;
  int channel; // summary index 0..16
  // The index whose use this record holds: the synth acquires the channel
  // the record reports before it first attaches the context, which for a
  // record following the context's channel is not the one it then reads.
  int held; // -1 until the first attach
};

void midi_link_init(t_midi_link* link, const t_key_line& line);
// Control kind 0: keeps the context; a record that follows the context's
// channel takes it (16, the all-channels summary, in omni mode). The first
// attach notes the channel the synth acquired for the record.
void midi_link_attach(t_midi_link* link, t_midi_context* context);
// The set_midi_channel slot's work for a 1-based channel n: outside 1..17
// nothing changes; otherwise, when n is another channel, the use the record
// holds is released and the new channel acquired (only the channel is stored
// while no context is attached). Answers 0.
int midi_link_set_channel(t_midi_link* link, int n);
// The summary the record reads, or null.
t_midi_channel_state* midi_link_summary(const t_midi_link* link);

// A linear ramp of a fixed number of frames per glide: the bends, the
// controller outputs and the tuning glides of the records here.
struct t_key_ramp {
  float value;
  float target;
  float step;
  int32_t left;   // frames left, 0: none running
  int32_t length; // frames of every glide
};

// Glides from the current value to target over length frames; a target equal
// to the value, or a length of 0 or less, lands at once.
inline void key_ramp_to(t_key_ramp* r, float target) {
  r->target = target;
  if (target != r->value && r->length > 0) {
    r->step = (target - r->value) / static_cast<float>(r->length);
    r->left = r->length;
  } else {
    r->value = target;
    r->left = 0;
  }
}

// One frame: the last step lands exactly on the target.
inline float key_ramp_step(t_key_ramp* r) {
  if (r->left == 1) {
    r->value = r->target;
    r->left = 0;
  } else if (r->left > 1) {
    r->value += r->step;
    --r->left;
  }
  return r->value;
}

// What every record here keeps of the synth's MIDI: its channel link, where
// the current call starts in the host block and how far it has read the
// summary's notes, and (polyphonic keyboards) the voice wake-up.
struct t_key_channel {
  t_midi_link link;
  uint32_t frame_position; // 0 at the start of every host block
  int32_t event_cursor;    // next unread note of the summary
  bool takes_time_saver;   // control kind 6 attaches `activation`
  PolyphonicVoiceActivator activation;
};

void key_channel_init(t_key_channel* channel, const t_key_line& line, bool takes_time_saver);
// Control kind 0 (context, position): attaches the context and restarts the
// frame position and the note cursor; kind 6 (time-saver block) when taken.
// Answers 1 for a kind taken, else 0.
int key_channel_control(t_key_channel* channel, int kind, va_list args);

// The control, query, set_midi_channel and get_midi_channel slots of a record
// R whose member `channel` is its t_key_channel.
template <class R>
int key_record_control(t_module* m, int kind, ...) {
  va_list args;
  va_start(args, kind);
  const int answer = key_channel_control(&reinterpret_cast<R*>(m)->channel, kind, args);
  va_end(args);
  return answer;
}

template <class R>
int key_record_query(t_module* m, int kind) {
  return kind == CTRL_MIDI_IN ? reinterpret_cast<R*>(m)->channel.link.channel + 1 : 0;
}

template <class R>
int key_record_set_midi_channel(t_module* m, int n) {
  return midi_link_set_channel(&reinterpret_cast<R*>(m)->channel.link, n);
}

template <class R>
int key_record_get_midi_channel(t_module* m) {
  return reinterpret_cast<R*>(m)->channel.link.channel + 1;
}

template <class R>
void install_key_channel_slots(t_module* m) {
  m->control = key_record_control<R>;
  m->query = key_record_query<R>;
  m->set_midi_channel = key_record_set_midi_channel<R>;
  m->get_midi_channel = key_record_get_midi_channel<R>;
}

// The type's own slots (the non-null ones) and the key channel's.
template <class R>
void install_key_record_slots(t_module* m, const t_record_slots& slots) {
  module_install_slots(m, slots);
  install_key_channel_slots<R>(m);
}

// The knobs the keyboards share: 2 "Stretch", 3 "Error", 4 "Velocity" (the
// velocity types only), with the state keys "stretch", "error" and
// "velocity_curve". The error law differs between the monophonic and the
// polyphonic keyboards (the same 0..0.02 V, reached in other steps).
struct t_key_knobs {
  float stretch;
  float error;          // volts
  float velocity_curve; // exponent of the velocity output
  bool with_velocity;
  float (*error_of)(float position);
};

void key_knobs_init(t_key_knobs* knobs, bool with_velocity, float (*error_of)(float));
// The set_value work: answers true when the message set one of the knobs.
bool key_knobs_set(t_key_knobs* knobs, int id, float position);
// The get_value answer for ids 2..4; fill_unknown for other ids.
int key_knobs_get(t_module* module, const t_key_knobs& knobs, int id, t_message* out);
void key_knobs_save(const t_key_knobs& knobs, std::ostream& out, const char* indent);
// Reads the block up to its "}" and reports the knobs to the GUI writer.
void key_knobs_load(t_module* module, t_key_knobs* knobs, std::istream& in);
// (velocity x / 128) to the power of the curve.
float key_velocity(int velocity, float curve);

// The answer for an id the record does not know: kind, id and slot only.
int fill_unknown(t_module* module, int id, t_message* out);

// One state line: the indent, the key after one blank, padded with blanks to
// 19 characters, the value (a float with 6 significant digits) and a line end.
void write_state_float(std::ostream& out, const char* indent, const char* key, float value);
void write_state_int(std::ostream& out, const char* indent, const char* key, int value);

// The next key and value of a block; false at its "}" (taken) or at the end
// of the text.
bool next_state_pair(std::istream& in, std::string& key, std::string& value);
// A state value as a flag: the leading integer, nonzero meaning on.
bool state_value_flag(const std::string& text);

// After a load: reports each id to the record's GUI writer when the record
// takes part in state saving.
void report_loaded_parameters(t_module* module, const int* ids, int count);

// A float held within [lo, hi]; NaN reads as lo.
inline float clamp_float(float v, float lo, float hi) {
  return v >= lo ? (v <= hi ? v : hi) : lo;
}

// A count of frames from a float, truncated and held within +/- 2^30 (an
// absurd sample rate cannot overflow it).
inline int32_t frames_of(float v) {
  return static_cast<int32_t>(clamp_float(v, -1073741824.0f, 1073741824.0f));
}
