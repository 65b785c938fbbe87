// Record-based modules between the synth graph and the host's audio buffers:
// audio inputs, the audio send, the stereo output, the start/stop send and the
// level meter of the editor.
//
// The synth hands the host side over by control kinds before every block:
// kind 2 an AudioInSource (inputs), kind 3 a pair {left, right} of float
// pointers into the host's output block (stereo output). Kinds 4 and 5 come
// from the code embedding the synth: kind 4 one pointer to a pair
// {left, right} of float pointers (the audio send), kind 5 one float pointer
// (the start/stop buffer). Until a pointer arrives, outputs write nothing and
// inputs give zeros.
//
// Creation lines: "rate block name" ("%f %d %63s").
#pragma once

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"

class AudioInSource;

// "audio_in" (one output) and "stereo_audio_in" (two outputs).
struct t_audio_in {
  t_module module;
  float sample_rate;
  int block_size;
  float* cursor;         // read position in the source's channel data
  AudioInSource* source; // null until attached
};

// "audio_out", kept in the record as "audio_send": input 1 to both destinations.
struct t_audio_send {
  t_module module;
  float sample_rate;
  int block_size;
  float* left; // null until attached
  float* right;
  int on; // 1 at creation
};

typedef Parameter_T<LinearDriver, ParameterIntValue> t_int_parameter;

// "stereo_audio_out": inputs 1 and 2 to the host's left and right outputs.
struct t_stereo_audio_out {
  t_module module;
  float sample_rate;
  int block_size;
  float* left; // null until attached; advance with every call
  float* right;
  float b0, b1, a1; // the tick path's low-pass, designed at the creation rate
  float x_left, y_left, x_right, y_right;
  t_int_parameter on; // id 1, 0..1, default 1
};

// "master_recorder_trig", kept as "start_stop_send": input 1 to the start/stop buffer.
struct t_start_stop_send {
  t_module module;
  float sample_rate;
  int block_size;
  float* destination; // null until attached
};

enum { LEVEL_LAMPS = 15, LEVEL_COUNTDOWN = 1057 };

// "level": a meter for the editor (lamps 1..15, clip 21, level 20, peak 22).
struct t_level {
  t_module module;
  float sample_rate;
  float c1, c2;
  float envelope;
  float peak;
  int previous_lamps[LEVEL_LAMPS];
  int current_lamps[LEVEL_LAMPS];
  int last_level_position; // parameter 20
  int last_peak_position;  // parameter 22
  int last_clip;
  int countdown;
};

t_module* create_audio_in(const char* line);
t_module* create_stereo_audio_in(const char* line);
t_module* create_audio_out(const char* line);
t_module* create_stereo_audio_out(const char* line);
t_module* create_master_recorder_trig(const char* line);
t_module* create_level(const char* line);
