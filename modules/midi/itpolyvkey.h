// "itpolyvkey": a polyphonic keyboard with gate, pitch and velocity per voice
// (outputs 3v+1 .. 3v+3) that retunes the held chord towards just intonation
// while it sounds, and gives each note its own vibrato.
//
// After every note event the allocator computes a pitch offset per sounding
// voice from the intervals between the held notes (a tuning snapshot); each
// sounding voice then glides to its new target over "Tuning Time", and a new
// note starts off its target by a random "Tuning Error" and glides in.
//
// Creation line: "rate newHandling range channel voices name" (key_records.h).
// Parameters: 10 "Tuning Depth", 11 "Tuning Time", 12 "Tuning Error",
// 13 "Tuning On-Off", 20 "Tempered Lowest", 21 "Lowest Muted", 30..34 the
// vibrato (on-off, depth, speed, error, delay), 40 "Velocity".
#pragma once

#include <cstdint>
#include <memory>

#include "modular/module.h"
#include "modules/midi/key_records.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyphony_manager.h"
#include "modules/midi/voice_allocators.h"

// A value law over the knob positions: 10^((offset + x * span / 120) / 20),
// so that positions 0..120 span the law's range.
struct t_value_law {
  float offset;
  float span;
};
float law_value(const t_value_law& law, float position);
// The position a value reads back as: the inverse of law_value, rounded and
// held within 0..127; 0 for a value of 0 or less.
float law_position(const t_value_law& law, float value);

struct t_in_tune_voice {
  int32_t note = -1; // of the last note-on
  float gate_value = 0.0f;
  // Before bend and vibrato; its length is the frames of a tuning glide.
  t_key_ramp pitch{0.0f, 0.0f, 0.0f, 0, 1000};
  float velocity_out = 0.0f;
  int32_t gate_hold = 0;
  float vibrato_depth_factor = 0.0f;
  float vibrato_rate_factor = 0.0f;
  float vibrato_phase = 0.0f; // cycles
  int32_t vibrato_delay_left = 0;
  bool idle = false;
  int32_t idle_frames = 0;
  bool touched = false;
};

enum { IT_LIST_CAPACITY = 1 + 2 * KEY_NOTES_PER_CALL };

struct t_itpolyvkey {
  t_module module;
  float sample_rate = 44100.0f;
  int32_t voices = 0;
  t_key_channel channel;
  t_in_tune_voice voice[KEY_RECORD_MAX_VOICES];
  bool tuning_on = false;
  float tuning_depth = 1.0f;
  float tuning_error = 0.0f; // cents
  float tuning_time = 1000.0f; // milliseconds
  bool lowest_muted = false;
  bool vibrato_on = false;
  float vibrato_depth = 0.0083333338f; // octaves
  float vibrato_speed = 2.0f;          // Hz
  float vibrato_error = 1.0f;
  float vibrato_delay = 0.0f; // milliseconds
  float velocity_curve = 1.0f;
  bool tuning_dirty = false;
  t_poly_bend bend;
  std::unique_ptr<ITVoiceAllocator> allocator;
  int32_t muted_voice_written = -1; // the voice muted in the buffers, -1: none
  // The call's note records and tuning snapshots, in frame order.
  int32_t list_count = 0;
  std::unique_ptr<TunedNoteEvent[]> list;
};

extern const t_value_law k_tuning_error_law;
extern const t_value_law k_tuning_time_law;
extern const t_value_law k_vibrato_depth_law;
extern const t_value_law k_vibrato_speed_law;
extern const t_value_law k_vibrato_error_law;
extern const t_value_law k_vibrato_delay_law;

t_module* create_itpolyvkey(const char* line);
