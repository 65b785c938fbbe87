// guitar_soundboard and guitar_soundboard_kt1: the body of an acoustic
// guitar around the string signal. A "plate" (four recirculating delay lines
// with frequency-dependent losses, summed through a high-pass) and a "body"
// (two resonant modes near 187 and 97 Hz, scaled by the soundboard size) work
// in parallel on input 1; inputs 2 to 8 are subtracted from the output, so a
// graph can cancel paths it also feeds elsewhere.
//
// guitar_soundboard_kt1 mixes its lines through an orthogonal matrix with
// unequal gains, has third-order plate losses and other line lengths.
#pragma once

#include <cstdint>

#include "modular/module.h"
#include "modular/parameters/enum_parameter.h"
#include "modules/instruments/guitar/guitar_parameters.h"

constexpr int kSoundboardLine = 1024;
constexpr int kSoundboardLineMask = kSoundboardLine - 1;

enum GuitarSoundboardVariant : uint8_t { guitar_soundboard_variant_first = 0, guitar_soundboard_variant_kt1 = 1 };

struct t_guitar_soundboard {
  t_module module;
  float sample_rate;
  int lengths[4];
  int read_index;  // common to the four lines
  int write_index[4];
  float lines[4][kSoundboardLine];
  float matrix[16];  // row k: the weights of the filtered line outputs feeding line k
  float input_gains[4];
  float output_gains[4];
  float loss[4][8];        // {b0, b1, b2, b3, a0, a1, a2, a3}
  float loss_state[4][4];  // {w0, w1, w2, w3}
  float highpass[9];       // {a0, a1, a2, b0, b1, b2, w0, w1, w2}
  float body_1[9];
  float body_2[9];
  int size_index;
  GuitarLinearParameter decay_offset;  // 20
  EnumParameter soundboard_size;       // 1
  GuitarExpParameter body_decay;       // 3
  float body_decay_real;
  GuitarExpParameter body_tone;        // 2, never registered
  GuitarExpParameter plate_decay;      // 5
  float plate_decay_real;
  GuitarExpParameter plate_tone;       // 4
  // First variant: the controller positions last received for ids 3, 5, 4.
  float body_decay_position;
  float plate_decay_position;
  float plate_tone_position;
  DirectParameter body_amp_1;  // 8080
  DirectParameter body_amp_2;  // 8081
  GuitarSoundboardVariant variant;
};

// Creators: "%f %d %63s" (sample rate, block size, instance name). Null when
// the rate is not positive, a field is missing or memory runs out. Both
// records carry the type id "guitar_soundboard".
t_module* create_guitar_soundboard(const char* line);
t_module* create_guitar_soundboard_kt1(const char* line);

// Callbacks of both editions (the record says which it is).
void guitar_soundboard_tick(t_module* module);
void guitar_soundboard_process(t_module* module, int frames);
int guitar_soundboard_set_value(t_module* module, t_message* message);
int guitar_soundboard_get_value(t_module* module, int id, t_message* out);
int guitar_soundboard_save(t_module* module, std::ostream& out, const char* indent);
int guitar_soundboard_load(t_module* module, std::istream& in);
void guitar_soundboard_set_sample_rate(t_module* module, int rate);
void guitar_soundboard_reset(t_module* module);

// Lengths, gains, every coefficient; lines and states cleared.
void guitar_soundboard_update(t_guitar_soundboard* board);
// The plate loss filters from the effective plate decay and the tone.
void guitar_soundboard_update_plate(t_guitar_soundboard* board);
// The two body modes from the effective body decay, the tone and the
// amplitudes.
void guitar_soundboard_update_body(t_guitar_soundboard* board);
