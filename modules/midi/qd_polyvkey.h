// "qd_polyvkey" and "honest_polyvkey": the voice-mode polyphonic keyboard.
// The notes of one MIDI channel drive a fixed set of voices, each with a gate
// (outputs 3v+1), a pitch in octaves from MIDI note 60 (3v+2) and a velocity
// (3v+3). Beyond "polyvkey" it offers note priorities, a mono mode, unison
// with delayed and detuned copies of every note, tuning by reference note
// with stretch and random error, a smoothed wheel, the damper pedal, an
// arpeggiator (input 1 is its sync clock) and per-note tuning sent by the
// scripts as internal messages (0xF0, 0x80, note, value in octaves).
//
// Per call: voice reset (when due, at the call's start), hold stage,
// arpeggiator (when on), note assignment to voices, rendering. The rendering
// keeps output buffers whose values do not change (a settled voice is not
// rewritten).
//
// Creation line "rate newHandling range channel voices name" (key_records.h):
// a line without every field, or with fewer than one voice, is refused; more
// than 32 voices read as 32. The two types differ only in the `honest` flag:
// "honest_polyvkey" gives a new note no gap on a silent voice and does not
// wake a voice whose gate reopens after a gap. Both store the type id
// "qd_polyvkey" and version 2; a version-1 state's reference frequency
// (tuning_int, tuning_dec) is turned into the detune parameters on load.
#pragma once

#include <cstdint>
#include <memory>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modules/midi/key_records.h"
#include "modules/midi/note_hold_arpeggiator.h"
#include "modules/midi/voice_allocators.h"

enum {
  QD_POLYVKEY_VOICE_EVENTS = 1024,
  QD_UNISON_REGION = 131072, // floats of one voice group's delay line
  QD_UNISON_MASK = QD_UNISON_REGION - 1,
  QD_BEND_RAMP = 800
};

// A note event given to a voice (-1: none); frames in the host-block base.
// A note-on carries the random draw of its pitch error, taken in event
// order so that the draws do not depend on how a block is cut into calls.
struct VoiceEvent {
  uint32_t frame;
  int32_t note;
  int32_t velocity;
  int32_t voice;
  int32_t random;
};

struct PolyVoice {
  int32_t note;        // -1 before the first
  float gate;          // target gate, 0 or 1
  float pitch;         // octaves, without the wheel
  float velocity;      // after the curve
  float output_gate;   // gate written last (to see it reopen)
  int32_t gap;         // frames the gate output is still held at 0
  bool settled;        // the buffers hold the constant values up to settled_frame
  int32_t settled_frame;
};

struct FreeDeleter {
  void operator()(float* p) const;
};

struct t_qd_polyvkey {
  typedef Parameter_T<LinearDriver, ParameterIntValue> IntParameter;
  typedef Parameter_T<LinearDriver, ParameterFloatValue> FloatParameter;
  typedef Parameter_T<ExponentialDriver, ParameterFloatZeroValue> ExpParameter;

  t_module module;
  float sample_rate = 44100.0f;
  // Block frame (frame_position), read position (event_cursor), the MIDI
  // link and the time-saver activation.
  t_key_channel channel;
  int32_t voices = 0;      // Number of Voices
  int32_t polyphony = 0;   // voices in use, never above `voices`
  int32_t voice_groups = 0; // voices that take notes: polyphony / unison factor
  PolyVoice voice[KEY_RECORD_MAX_VOICES];
  bool honest = false;
  t_module_load_fn default_load = nullptr;

  IntParameter tuning_int, tuning_dec, tuning_type, tuning_note_ref;
  FloatParameter tuning_fine;
  IntParameter octave_detune, semitone_detune;
  FloatParameter stretch, error, velocity_curve;
  IntParameter mono_poly, voice_mode, arp_active, unison_mode;
  ExpParameter unison_detune, unison_delay;
  IntParameter alt_unison_on, alt_unison_mode, do_hold_pedal, unused_switch;
  IntParameter frequency_digit[5]; // thousands .. tenths of the reference frequency
  FloatParameter wheel_range;
  IntParameter polyphony_setting; // polyphony - 2

  int32_t previous_mono_poly = 1;
  int32_t current_voice_mode = 2;
  int32_t current_unison = 0;
  float pitch_wheel_range = 1.0f;
  t_key_ramp bend{0.0f, 0.0f, 0.0f, 0, QD_BEND_RAMP}; // current, target, step, countdown
  float last_tuning_offset = 0.0f;
  bool arp_on = false;
  bool retrigger_pending = false;
  bool reset_pending = false;
  // By unison factor 1, 2, 4: age (last-note), low-note and high-note
  // priority allocators.
  std::unique_ptr<AgeVoiceAllocator> age_allocator[3];
  std::unique_ptr<LowNoteVoiceAllocator> low_allocator[3];
  std::unique_ptr<HighNoteVoiceAllocator> high_allocator[3];
  VoiceAllocator* allocator = nullptr;
  int32_t last_mono_note = -1;
  int32_t held_velocity[NOTE_STAGE_NOTES];
  int32_t held_order[NOTE_STAGE_NOTES];
  int32_t order_counter = 0;
  // Gate, pitch and velocity delay lines of the unison copies: voices x
  // 65536 floats each, voice group g at g x 131072.
  std::unique_ptr<float[], FreeDeleter> unison_line[3];
  int32_t line_write = 0;
  int32_t line_read[3] = {0, 0, 0};
  float unison_delay_seen = 0.0f;
  Arpeggiator arpeggiator;
  SustainStage hold_stage;
  float note_pitch[NOTE_STAGE_NOTES]; // octaves from note 60, per-note tuning included

  // The call's voice events and touched marks.
  int32_t event_count = 0;
  VoiceEvent events[QD_POLYVKEY_VOICE_EVENTS];
  bool touched[KEY_RECORD_MAX_VOICES];
};

// Parameter ids.
enum {
  QDP_STRETCH = 2,
  QDP_ERROR = 3,
  QDP_VELOCITY_CURVE = 4,
  QDP_MONO_POLY = 5,
  QDP_VOICE_MODE = 6,
  QDP_UNISON_MODE = 7,
  QDP_UNISON_DETUNE = 8,
  QDP_UNISON_DELAY = 9,
  QDP_TUNING_INT = 10,
  QDP_TUNING_DEC = 11,
  QDP_OCTAVE_DETUNE = 12,
  QDP_SEMITONE_DETUNE = 13,
  QDP_HOLD_PEDAL = 14,
  QDP_UNUSED = 15,
  QDP_TUNING_NOTE_REF = 16,
  QDP_TUNING_FINE = 17,
  QDP_TUNING_TYPE = 18,
  QDP_DIGIT_0 = 20, // .. 24
  QDP_WHEEL_RANGE = 25,
  QDP_POLYPHONY = 26,
  QDP_ALT_UNISON_ON = 28,
  QDP_ALT_UNISON_MODE = 29,
  QDP_ARP_ACTIVE = 136
};

t_module* create_qd_polyvkey_common(const char* line, bool honest);
t_module* create_qd_polyvkey(const char* line);
t_module* create_honest_polyvkey(const char* line);

// The read indexes of the unison copies from the write index and
// "unisson_delay".
void qd_polyvkey_read_indexes(t_qd_polyvkey* k);
