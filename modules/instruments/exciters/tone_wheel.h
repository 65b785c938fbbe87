// tone_wheel: an organ tone generator for combo organs. A wavetable
// oscillator follows a pitch input in octaves, with a footage selector (16'
// to 1'), a fine tune and four tone colours; a key-contact model opens and
// closes each note through bouncing contact envelopes after a random delay.
// Inputs: gate, pitch; output: the tone.
#pragma once

#include <iosfwd>

#include "modular/module.h"

constexpr int kToneWheelTableSize = 4096;
constexpr int kToneWheelContactSize = 512;

struct t_tone_wheel {
  t_module module;
  float sample_rate;
  int contact_state; // 0 sounding, 1 silent, 2 in a contact transition
  float fine_tune;   // octaves
  float base_pitch;  // range offset + fine tune + 8.03133
  float range_offset;
  int range_id;      // footage id 10..18, or a position 1..9 set through id 2
  float noise;       // stored and saved only
  float pitch_scale;
  float phase;       // 0..4096
  const float* wavetable;
  int tone_colour;
  int switch_quality;
  int envelope_index;
  const float* attack_table;
  const float* release_table;
  int start_delay;
  int hold_time;
};

// The process-wide tables, filled once on first use.
const float* tone_wheel_wavetable(int colour);          // colour 0..3
const float* tone_wheel_attack_table(int quality);      // quality 0..3
const float* tone_wheel_release_table(int quality);     // quality 0..3

// "rate block name"; null when a field is missing or the rate is not
// positive.
t_module* create_tone_wheel(const char* line);

void tone_wheel_process(t_module* module, int frames);
int tone_wheel_set_value(t_module* module, t_message* message);
int tone_wheel_get_value(t_module* module, int id, t_message* out);
int tone_wheel_save(t_module* module, std::ostream& out, const char* indent);
int tone_wheel_load(t_module* module, std::istream& in);
void tone_wheel_set_sample_rate(t_module* module, int rate);
