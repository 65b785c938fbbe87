// Feedback-delay reverberation: the stereo room "reverberator" and the
// "soundboard" body resonator, both four loops of reverb_network.h with
// prime lengths scaled by the rate and a size factor.
//
// "reverberator": inputs left, right; outputs left, right. Two early taps on
// a stereo input line feed a network whose lines are mixed by a cyclic
// permutation with a Householder correction. Value messages: 1 room (0..3:
// size factors 0.65, 1, 1.5, 2), 2 decay, 3 low_freq_cutoff, 4 cutoff (the
// knob runs backwards), 5 diffusion, 6 mix, 7 on/off (0 off, 1 on, 2 on as a
// send: back from bypass its dry signal is at its mix level at once instead
// of gliding there from the whole input), 11 size factor (0.25 at 0 .. 2 at
// 127), 12 the room's glide in ms (0 .. 127): a new decay or cutoff glides
// over that time, and switched on again while its wet signal still fades
// out the echo goes on, where 0 (the default) sets them at once and empties
// the lines. Dry and wet glide over 100 ms.
// "soundboard": one input; outputs left, right. Four independent loops from
// one of four body presets; a stereo control weights the difference of the
// loops. Value messages: 1 size (0..3: 0.3, 0.7, 1, 1.3), 2..6 as above
// (kind 7 as plain values), 7 on/off (a 10 ms master fade), 8 preset, 9
// stereo.
//
// Creation line "rate block name", complete, with a positive finite rate.
// Every length fits its line; state texts are held within the parameters'
// ranges.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "modular/module.h"
#include "modular/parameters/parameter_t.h"
#include "modular/toolkit/linear_ramp.h"
#include "modules/effects/reverb_network.h"

typedef Parameter_T<ExponentialDriver, ParameterFloatValue> t_reverb_exponential;
typedef Parameter_T<LinearDriver, ParameterFloatValue> t_reverb_linear;
typedef Parameter_T<LinearDriver, ParameterIntValue> t_reverb_choice;
typedef Parameter_T<SquareDriver, ParameterFloatValue> t_reverb_square;

// Message 7's value that switches the reverberator on as a send.
constexpr int kReverberatorSend = 2;

constexpr int kReverbLine = 65536;   // reverberator loop lines; its input line holds half as many stereo frames
constexpr int kBodyLine = 32768;

// Lengths at 44.1 kHz: allpasses 0-3, early taps 4-5, loops 6-9.
extern const int reverb_line_lengths[10];
// One row per body preset (3, 4 and 5 alike); entries 4-5 are unused.
extern const int soundboard_line_lengths[6][16];

// largest_prime_at_most(trunc(1/44100 x s x rate x entry)), the reverberator's
// rule (no limit: the table's own numbers).
int reverb_prime_length(int index, float size_factor, float rate);
// The soundboard's rule, row `preset` (0..5; any other row 0).
int soundboard_prime_length(int index, int preset, float size_factor, float rate);

struct t_reverberator {
  t_module module;
  float sample_rate;
  float input_line[kReverbLine]; // interleaved left, right
  int tap1_length, tap2_length;
  int input_write, tap1_index, tap2_index;
  t_reverb_network<kReverbLine> net;
  t_linear_ramp dry, wet;
  uint8_t fading;
  t_reverb_exponential decay;          // 2, 0.4 .. 4.2 s
  t_reverb_exponential cutoff;         // 4, 0.05 .. 0.5
  t_reverb_exponential low_freq_cutoff; // 3, 20 .. 500 Hz
  t_reverb_linear diffusion;           // 5, -0.01 .. -0.63
  t_reverb_linear size;                // 1, 0 .. 1
  t_reverb_linear mix;                 // 6, 0 .. pi/2
  float size_factor;
  uint8_t clear_request;
  uint8_t bypass;
  uint8_t decay_glide_ms; // 12: a new decay or cutoff glides over this many ms
};

struct t_soundboard {
  t_module module;
  float sample_rate;
  int stereo_countdown;
  t_reverb_network<kBodyLine> net;
  t_linear_ramp dry, wet; // 500 frames
  float stereo_gain;
  t_reverb_exponential decay;          // 2, 0.04 .. 0.6 s
  t_reverb_exponential cutoff;         // 4, 0.05 .. 0.7
  t_reverb_exponential low_freq_cutoff; // 3, 20 .. 700 Hz
  t_reverb_linear diffusion;           // 5, -0.01 .. -0.95
  t_reverb_linear size;                // 1, 0 .. 1
  t_reverb_linear mix;                 // 6, 0 .. pi/2
  t_reverb_choice preset;              // 8, 0 .. 3
  t_reverb_square stereo;              // 9, 0 .. 1
  t_linear_ramp stereo_value;          // 400 steps, one per ten frames
  float last_stereo;
  uint8_t stereo_changed, stereo_jump;
  float size_factor;
  t_linear_ramp master; // 10 ms
  uint8_t bypass;
};

t_module* create_reverberator(const char* line);
void reverberator_tick(t_module* m);
void reverberator_process(t_module* m, int frames);
// The same work a frame at a time, the order the passes of
// reverberator_process reproduce to the bit (for comparing the two).
void reverberator_process_frames(t_module* m, int frames);
int reverberator_set_value(t_module* m, t_message* message);
int reverberator_get_value(t_module* m, int id, t_message* out);
int reverberator_save(t_module* m, std::ostream& out, const char* indent);
int reverberator_load(t_module* m, std::istream& in);
void reverberator_set_sample_rate(t_module* m, int rate);
void reverberator_reset(t_module* m);
void reverberator_reset_lines(t_reverberator* r);

t_module* create_soundboard(const char* line);
void soundboard_tick(t_module* m);
void soundboard_process(t_module* m, int frames);
int soundboard_set_value(t_module* m, t_message* message);
int soundboard_get_value(t_module* m, int id, t_message* out);
int soundboard_save(t_module* m, std::ostream& out, const char* indent);
int soundboard_load(t_module* m, std::istream& in);
void soundboard_set_sample_rate(t_module* m, int rate);
void soundboard_reset(t_module* m);
void soundboard_reset_lines(t_soundboard* s);
