// The fields both plucked-string records (the acoustic string in its two
// editions and the electric string) keep alike: the waveguide state the
// signal path works on (a head and a tail) and the parameters both answer to. Each record's
// state and parameter set extend these with the fields only it has.
#pragma once

#include <cstdint>

#include "modules/instruments/guitar/guitar_parameters.h"
#include "modules/instruments/guitar/string_waveguide_steps.h"

// A record's state is the head, the record's own fields, then the tail:
// the signal path finds the fields it reads together near each other.
struct StringWaveguideHead {
  float sample_rate;
  float open_frequency;  // 261.625 x 2^(semitone_offset / 12)
  float half_period;     // sample_rate / (2 x current frequency)
  float line_r1[kStringRing], line_l1[kStringRing], line_r2[kStringRing], line_l2[kStringRing];
  float string_impedance;
  GuitarStringIndexes index[2];  // s1, s2
  float junction_z, incoming_z;
  float junction_z_target, incoming_z_target;
  float ramp_rate_minus_one, ramp_rate;
  float switching_rate_minus_one, switching_rate;
  float muting_rate_minus_one, muting_rate;
  float pluck_rate_minus_one, pluck_rate;
  float pluck_delay;
  int countdown;
  float last_fret_pitch;  // octaves relative to 261.625 Hz
  uint8_t pitch_changed, open_string, muted, mute_change_pending, right_hand_down, hammer_active,
      glide_active;
  float glide_delay;
  int glide_countdown;
  uint8_t palm_active;
  int palm_start_countdown;
  float palm_modulation;  // the modulation input of the palm filter in use
  int plectrum_idle;
  float compression;
  float contact_rate;
  float compression_per_force;
  float velocity_per_force;
  float stiffness, speed, damping, protrusion;
  uint8_t pluck_pending;
  int junction_mode;  // 0 steady, 1 crossfade, 2 impedance ramp
  uint8_t active_set;
  t_smooth_var balance_ramp_1, balance_ramp_2;  // output gains g1, g2
  float coupling_cos, coupling_sin;
  float dispersion_delay_s1, dispersion_delay_s2;
  float loss_delay_s1, loss_delay_s1_fretted, loss_delay_s1_open;
  float loss_delay_s2, loss_delay_s2_fretted, loss_delay_s2_open;
  uint8_t loss_dirty, dispersion_dirty, taps_dirty;
};

struct StringWaveguideTail {
  // First-order loss states {w, previous w}.
  float loss_state_s1[2], loss_state_s2[2];
  // Fourth-order all-passes b0..b4, a0..a4, w0..w4: s1 set 1, s1 set 0,
  // s2 set 1, s2 set 0.
  float junction_dispersion[4][15];
  float nut_lowpass[4], nut_state_s1[2], nut_state_s2[2];
  float palm_lowpass[4], palm_state_s1[2], palm_state_s2[2];
  float hammer_filter[6], hammer_state[3];
  float force_filter[4], force_state[2];
  // s1 set 1, s1 set 0, s2 set 1, s2 set 0: five Lagrange weights, five
  // samples of the outgoing line, five of the returning line.
  float junction_interpolation[4][15];
  float glide_weights[5], glide_history_s1[5], glide_history_s2[5];
  float palm_weights[3], palm_history_s1[3], palm_history_s2[3];
};

// The parameters both records answer to (the number after each is its id); a
// member with an offset companion is followed by its effective value
// (`_real`).
struct StringParameterCore {
  GuitarLinearParameter Gamma_offset;               // 1
  GuitarLinearParameter inharmonicity_offset;       // 2
  GuitarLinearParameter mode_coupling_offset;       // 3
  GuitarLinearParameter ham_amplitude_offset;       // 64
  GuitarLinearParameter nut_frequency_offset;       // 55
  GuitarLinearParameter pm_frequency_offset;        // 70
  GuitarLinearParameter plectrum_stiffness_offset;  // 34
  GuitarLinearParameter plectrum_soft_hard_offset;  // 36
  GuitarLinearParameter velocity_mod_offset;        // 4
  GuitarLinearParameter plectrum_position_offset;   // 37
  GuitarExpParameter delta0_s1;                     // 5
  GuitarExpParameter Gamma_s1;                      // 6
  float Gamma_s1_real;
  GuitarExpParameter inharmonicity_s1;  // 7
  float inharmonicity_s1_real;
  GuitarExpParameter delta0_s2;  // 8
  GuitarExpParameter Gamma_s2;   // 9
  float Gamma_s2_real;
  GuitarExpParameter inharmonicity_s2;  // 10
  float inharmonicity_s2_real;
  GuitarLinearParameter balance_s1_s2;     // 18
  GuitarExpParameter switching_time;       // 22
  GuitarExpParameter muting_time;          // 23
  GuitarExpParameter Z_mute;               // 30
  GuitarExpParameter plectrum_protrusion;  // 40
  GuitarExpParameter plectrum_stiffness;   // 41
  float plectrum_stiffness_real;
  GuitarExpParameter plectrum_speed;        // 42
  GuitarExpParameter plectrum_damping;      // 43
  GuitarLinearParameter plectrum_position;  // 46
  float plectrum_position_real;
  GuitarExpParameter plectrum_soft_hard;  // 47
  float plectrum_soft_hard_real;
  GuitarIntParameter plectrum_type;  // 39
  GuitarExpParameter mode_coupling;  // 50
  float mode_coupling_real;
  GuitarLinearParameter nut_amplitude;  // 56
  GuitarExpParameter nut_frequency;     // 57
  float nut_frequency_real;
  GuitarLinearParameter plectrum_stiffness_mod;  // 45
  float plectrum_stiffness_mod_real;
  GuitarLinearParameter plectrum_damping_mod;  // 44
  float plectrum_damping_mod_real;
  GuitarExpParameter ham_amplitude;  // 66
  float ham_amplitude_real;
  GuitarExpParameter ham_frequency;         // 67
  GuitarLinearParameter ham_amplitude_mod;  // 68
  float ham_amplitude_mod_real;
  GuitarLinearParameter pm_amplitude;      // 71
  GuitarExpParameter pm_frequency;         // 72
  float pm_frequency_real;
  GuitarLinearParameter pm_frequency_mod;  // 73
  DirectParameter semitone_offset;         // 110
};
