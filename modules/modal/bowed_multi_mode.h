// bowed_multi_mode: the modes of a mode set excited by a bow. Every sample a
// friction force follows from the bow velocity, the bow force and the body's
// velocity at the bow (the previous sample's modal sum), plus friction noise
// from the engine's 15-bit random source (one draw per sample). Mode
// selection, pitch handling and coefficients are those of multi_mode, with
// the numerator divided by the sample rate and no damper.
//
// Ports: inputs 1 bow velocity, 2 bow force, 3 pitch; output 1 signal.
// Value ids: 1 amp, 3 decay, 4 damp/freq, 6 mod, 7 force, 8 velocity,
// 9 noise, 10 amp/freq and 32 frequency deviation (both kept and saved only).
#pragma once

#include <iosfwd>

#include "modular/module.h"
#include "modules/modal/modal_modes.h"

struct t_bowed_multi_mode {
  t_module module;
  float rate;
  float modulation;
  int mode_limit;
  int active_modes;
  int excitation;
  int listening;
  int spare;
  float damp_freq;
  float amp_freq;
  float frequency_deviation;
  int recompute;
  float amplitude;
  float force;
  float velocity;
  float noise;
  float body_velocity;
  int countdown;
  float* damping_per_sample;
  float* damping;
  float* frequency;
  float* gain;
  float* numerator;
  float* a1;
  float* a2;
  float* y1;
  float* y2;
  float e1, e2;
  float last_pitch_product;
};

// The resonator of the bowed object modules, made from a mode set that it
// takes over (released whatever the answer). Null as multi_mode_from_set.
t_module* bowed_multi_mode_from_set(const t_modal_line& line, t_mode_set* set);

// Creator of the type id "bowed_multi_mode" from a creation line: always
// null (a mode set cannot travel in text), with a diagnostic.
t_module* create_bowed_multi_mode(const char* line);

inline t_bowed_multi_mode* bowed_multi_mode_data(t_module* m) {
  return reinterpret_cast<t_bowed_multi_mode*>(m);
}

void bowed_multi_mode_tick(t_module* module);
void bowed_multi_mode_process(t_module* module, int frames);
int bowed_multi_mode_save(t_module* module, std::ostream& out, const char* indent);
int bowed_multi_mode_load(t_module* module, std::istream& in);
void bowed_multi_mode_free(t_module* module);
